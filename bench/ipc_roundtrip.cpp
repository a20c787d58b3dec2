// IPC round trip, page -> command -> page, in a real WebKitGTK window under a private Xvfb.
// The page times sequential `invoke('ping')` calls and, in the same run, sequential fetches of a tiny packaged
// file (WebKit's own path from the page to the host and back); the ratio between the two is the figure to watch.
// A third run calls `app_info` through the program's own dispatcher, as the pages do.

#include "app_config.h"
#include "commands/shell_commands.h"
#include "core/tasks.h"
#include "framework/app.h"
#include "lib.h"
#include "framework/test_pages.h"
#include "support/xvfb.h"

#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <thread>

using namespace velkar;
using Json = nlohmann::ordered_json;

namespace {

constexpr char const* PAGE_JS = R"JS(
const v = window.__velkar;
const N = 1000;
// The page clock is coarse on purpose, so whole runs are timed, not single calls.
async function time(fn) {
  for (let i = 0; i < 50; i++) await fn(i);
  const t0 = performance.now();
  for (let i = 0; i < N; i++) await fn(i);
  return { mean: (performance.now() - t0) / N };
}
const invoke = await time((i) => v.invoke('ping', { i, text: 'gravação' }));
const dispatched = await time(() => v.invoke('app_info', {}));
const fetchFile = await time(() => fetch('/ping.txt', { cache: 'no-store' }).then((r) => r.text()));
await v.invoke('report', { invoke, dispatched, fetch: fetchFile });
)JS";

}

int main()
{
    test::Xvfb::shared();
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("NO_AT_BRIDGE", "1", 1);

    test::TestPages pages;
    pages
        .add("/index.html",
            R"(<!doctype html><html><head><meta charset="UTF-8"><script type="module" src="/bench.js"></script>)"
            R"(</head><body>bench</body></html>)",
            "text/html")
        .add("/bench.js", PAGE_JS, "text/javascript")
        .add("/ping.txt", "pong", "text/plain");
    framework::Context context;
    context.config.csp = RELEASE_POLICY;
    framework::WindowOptions main;
    main.label = "main";
    main.size = { 400, 300, true };
    context.config.windows.push_back(main);
    context.assets = pages.table();

    // The program's own path for a real command: bridge, the dispatcher's table and argument handling, reply.
    auto program = make_invoke_handler(std::make_shared<commands::Dispatcher const>(commands::command_table(),
        make_command_env(commands::platform_shell_services()),
        [](std::function<void()> job) { tasks::runtime().spawn(std::move(job)); }));

    std::optional<Json> report;
    framework::Builder builder;
    builder.invoke_handler([&](framework::InvokeRequest const& request) {
        if (request.command == "app_info")
            return program(request);
        if (request.command == "ping") {
            request.responder.resolve(Json::parse(request.args_json));
            return true;
        }
        if (request.command == "report") {
            report = Json::parse(request.args_json);
            request.responder.resolve(nullptr);
            request.app().exit(0);
            return true;
        }
        return false;
    });
    auto app = builder.build(context);
    if (!app) {
        fmt::print(stderr, "{}\n", app_error_text(app.error()));
        return 1;
    }
    auto handle = app->handle();
    std::thread([handle] {
        std::this_thread::sleep_for(std::chrono::seconds(120));
        handle.exit(2);
    }).detach();
    int code = app->run();
    if (code != 0 || !report) {
        fmt::print(stderr, "the page did not finish (exit {})\n", code);
        return 1;
    }
    auto const& r = *report;
    auto row = [](char const* name, Json const& t) {
        fmt::print("{:<28} {:7.3f} ms per round trip\n", name, t["mean"].get<double>());
    };
    row("invoke (page->command->page)", r["invoke"]);
    row("app_info via the dispatcher", r["dispatched"]);
    row("fetch of a packaged file", r["fetch"]);
    fmt::print("ratio invoke / fetch: {:.2f}\n", r["invoke"]["mean"].get<double>() / r["fetch"]["mean"].get<double>());
    return 0;
}
