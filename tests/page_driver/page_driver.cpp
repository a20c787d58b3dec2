// The program as `velkar` builds it, with a page driver for the end-to-end tests. Built only beside the tests,
// never installed; the program itself has no way to run outside scripts.
//
// Each line on standard input is {"id": N, "window": "main", "script": "..."}: the script runs in that window's page
// as the body of an async function, and its outcome comes back as one line on standard output, {"id": N, "ok":
// true, "value": ...} or {"id": N, "ok": false, "error": "..."}. The end of standard input ends the program.
//
// Until the program has its recording supervisor, this one also sends "recording://state" on the supervisor's
// schedule (every 250 ms while recording, otherwise on change), so that the pages follow the recording.

#include "capture/service.h"
#include "core/child_process.h"
#include "core/fatal.h"
#include "lib.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace {

using Json = nlohmann::ordered_json;
using namespace velkar;

std::mutex g_out;

void write_line(Json const& line)
{
    std::scoped_lock lock(g_out);
    std::fputs((line.dump() + "\n").c_str(), stdout);
    std::fflush(stdout);
}

/// The script as the body of an async function, its outcome reported through the driver's command. The script
/// becomes part of the evaluated source (the page's policy forbids making code from a string).
std::string wrap(long long id, std::string const& script)
{
    auto const number = std::to_string(id);
    return "(async () => {\n"
           "  const report = (r) => window.__velkar.invoke('e2e_result', Object.assign({ id: "
        + number
        + " }, r));\n"
          "  try {\n"
          "    const value = await (async () => {\n"
        + script
        + "\n    })();\n"
          "    await report({ ok: true, value: value === undefined ? null : value });\n"
          "  } catch (e) {\n"
          "    await report({ ok: false, error: String(e && e.stack ? e.message + '\\n' + e.stack : e) });\n"
          "  }\n"
          "})();";
}

void read_commands(framework::AppHandle app)
{
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty())
            continue;
        auto request = Json::parse(line, nullptr, false);
        if (request.is_discarded() || !request.contains("id") || !request.contains("script")) {
            write_line({ { "id", nullptr }, { "ok", false }, { "error", "pedido ilegível: " + line } });
            continue;
        }
        auto id = request["id"].get<long long>();
        auto label = request.value("window", std::string("main"));
        auto window = app.window(label);
        if (!window) {
            write_line({ { "id", id }, { "ok", false }, { "error", "não há janela " + label } });
            continue;
        }
        if (auto ran = window->eval(wrap(id, request["script"].get<std::string>())); !ran)
            write_line({ { "id", id }, { "ok", false }, { "error", app_error_text(ran.error()) } });
    }
    app.exit(0);
}

void send_status(framework::AppHandle app, std::shared_ptr<capture::CaptureService> capture)
{
    if (!capture)
        return;
    std::optional<Json> last;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        auto status = capture::status_json(capture::status_snapshot(*capture));
        if (status["state"] == "recording" || status != last) {
            if (!app.emit("recording://state", status))
                return;
            last = std::move(status);
        }
    }
}

}

int main(int argc, char** argv)
{
    install_terminate_handler();
    start_child_spawner();
    std::vector<std::string> args(argv, argv + argc);

    auto steps = default_setup_steps();
    steps.run_recording_supervisor = [supervisor = steps.run_recording_supervisor](
                                         framework::AppHandle const& app, ServiceObjects const& services) {
        std::thread(send_status, app, services.capture).detach();
        supervisor(app, services);
    };

    auto builder = make_builder(args, steps);
    builder.invoke_handler([program = make_invoke_handler(make_dispatcher(steps))](framework::InvokeRequest const& request) {
        if (request.command != "e2e_result")
            return program(request);
        auto result = Json::parse(request.args_json, nullptr, false);
        write_line(result.is_discarded() ? Json { { "id", nullptr }, { "ok", false }, { "error", request.args_json } }
                                         : result);
        request.responder.resolve(nullptr);
        return true;
    });
    return run_builder(std::move(builder),
        [](framework::AppHandle const& app) { std::thread(read_commands, app).detach(); });
}
