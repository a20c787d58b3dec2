// The program as `velkar` builds it, with a page driver for the end-to-end tests. Built only beside the tests,
// never installed; the program itself has no way to run outside scripts.
//
// Each line on standard input is {"id": N, "window": "main", "script": "..."}: the script runs in that window's page
// as the body of an async function, and its outcome comes back as one line on standard output, {"id": N, "ok":
// true, "value": ...} or {"id": N, "ok": false, "error": "..."}. The end of standard input ends the program.
//
// With VLK_E2E_GOOGLE set to the address of a stand-in for Google's endpoints (tests/support/fake_google.h), YouTube
// sharing talks to it over plain HTTP, uploads in 16 KiB chunks (so that a short test recording takes several),
// and signs in through a scripted browser that answers the program's loopback redirect at once with a code and
// the state it was given.

#include "commands/app_state.h"
#include "platform/folders.h"
#include "youtube/service.h"
#include "core/child_process.h"
#include "core/fatal.h"
#include "lib.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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

/// The value of `name` in a query string, percent-decoded.
std::string query_value(std::string const& query, std::string const& name)
{
    auto at = query.find(name + "=");
    while (at != std::string::npos && at != 0 && query[at - 1] != '&' && query[at - 1] != '?')
        at = query.find(name + "=", at + 1);
    if (at == std::string::npos)
        return {};
    auto value = query.substr(at + name.size() + 1);
    value = value.substr(0, value.find('&'));
    std::string decoded;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '%' && i + 2 < value.size()) {
            decoded += static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            decoded += value[i] == '+' ? ' ' : value[i];
        }
    }
    return decoded;
}

/// The user's browser as the sign-in sees it: the consent is given at once and Google's redirect reaches the
/// program's loopback listener.
Result<void> scripted_browser(std::string const& url)
{
    auto query = url.substr(url.find('?') + 1);
    auto redirect = query_value(query, "redirect_uri");
    auto state = query_value(query, "state");
    auto port = std::stoi(redirect.substr(redirect.rfind(':') + 1));
    std::thread([port, state] {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return;
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) == 0) {
            auto request = "GET /?code=e2e-code&state=" + state + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
            (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
            char reply[512];
            while (::recv(fd, reply, sizeof reply, 0) > 0) { }
        }
        ::close(fd);
    }).detach();
    return {};
}

/// YouTube sharing against the stand-in at `base`, keyed like the program's own service.
std::shared_ptr<youtube::YoutubeService> test_youtube(std::string const& base)
{
    auto data = platform::app_data_dir();
    if (!data)
        fatal("page driver: no data folder");
    auto service = youtube::make_youtube_service(*data, scripted_browser);
    service->endpoints.auth = base + "/o/oauth2/v2/auth";
    service->endpoints.token = base + "/token";
    service->endpoints.upload = base;
    service->http.allow_plain_http = true;
    service->upload.chunk_size = 16 * 1024;
    service->upload.backoff_unit = std::chrono::milliseconds(10);
    return service;
}

}

int main(int argc, char** argv)
{
    install_terminate_handler();
    framework::prepare_web_engine_environment();
    start_child_spawner();
    std::vector<std::string> args(argv, argv + argc);

    auto steps = default_setup_steps();

    if (char const* google = std::getenv("VLK_E2E_GOOGLE")) {
        // Right after the state is registered, before any command can reach it.
        steps.register_hotkeys = [next = steps.register_hotkeys, base = std::string(google)](
                                     framework::AppHandle const& app, settings::HotkeySet const& hotkeys) {
            if (auto state = app.state<commands::AppState>())
                state->youtube = test_youtube(base);
            return next(app, hotkeys);
        };
    }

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
