// How long the windows freeze while the recording engine works, in the real GTK program under a private
// Xvfb: a page records a long segment (x11grab and the test sink's sound), pauses, resumes and stops it
// through the program's dispatcher, polling `recording_state` as the pages do. A 5 ms GLib timer on the
// main thread notes every tick; the longest gap past its period during a command is the stall the windows
// suffered meanwhile.
//
//     bench_engine_stall                 both row sets, each in a process of its own, side by side
//     bench_engine_stall --rows engine   the program's table: engine rows on the engine worker
//     bench_engine_stall --rows sync     start, pause and resume on the UI thread, as the table had them
//
// VLK_BENCH_SEGMENT_SECONDS sets how long the first segment records before the pause (default 600: the
// pause then muxes ten minutes of sound). VLK_BENCH_BEFORE names a bench_engine_stall built from an earlier
// revision of the program, run with --rows sync as a third column.

#include "app_config.h"
#include "capture/real_engine.h"
#include "commands/app_state.h"
#include "commands/dispatcher.h"
#include "commands/shell_commands.h"
#include "core/child_process.h"
#include "core/command_runner.h"
#include "core/json_read.h"
#include "core/serial_queue.h"
#include "core/tasks.h"
#include "framework/app.h"
#include "framework/test_pages.h"
#include "settings/database.h"
#include "settings/store.h"
#include "support/pulse.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

using namespace velkar;
using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

namespace {

// Serves both as the timer's interval and as the amount taken off each gap in stall_ms, so the two
// always agree. A tick that comes 12 ms after the last one counts as 7 ms late.
constexpr int PERIOD_MS = 5;
// The invoke handler times a call only when its name is listed here, and main prints two table
// lines for each name. The names must match the ones the page invokes.
constexpr char const* ENGINE_COMMANDS[] = { "start_recording", "pause_recording", "resume_recording", "stop_recording" };

// `bench_config` and `report` are answered by the handler in run_one itself, the other commands by
// the dispatcher. The poller is stopped and awaited before the report, so the last poll is still
// counted in `pollMax`. A failed command jumps to the catch, which reports the error text and so
// ends the run as well.
constexpr char const* PAGE_JS = R"JS(
const v = window.__velkar;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
let polling = true;
let pollMax = 0;
const poller = (async () => {
  while (polling) {
    const t0 = performance.now();
    await v.invoke('recording_state', {});
    pollMax = Math.max(pollMax, performance.now() - t0);
    await sleep(250);
  }
})();
try {
  const segmentMs = (await v.invoke('bench_config', {})).segmentMs;
  const request = { source: { kind: 'region', monitor: 0, x: 0, y: 0, width: 640, height: 480 },
    fps: 30, codec: 'h264', quality: 'low', cursor: false };
  await v.invoke('start_recording', { request });
  await sleep(segmentMs);
  await v.invoke('pause_recording', {});
  await sleep(1000);
  await v.invoke('resume_recording', {});
  await sleep(2000);
  await v.invoke('stop_recording', {});
  polling = false;
  await poller;
  await v.invoke('report', { pollMax });
} catch (e) {
  await v.invoke('report', { error: String(e) });
}
)JS";

// One finished command, from the handler receiving it until its reply is called.
struct Window {
    std::string command;
    Clock::time_point begin;
    Clock::time_point end;
};

// Ticks and command times are gathered separately during the run and only compared once the main
// loop has ended. That is why `ticks` needs no lock: the timer adds to it and stall_ms reads it on
// the same thread.
struct Heartbeat {
    std::vector<Clock::time_point> ticks; // Main thread only.
    std::mutex mutex;
    std::vector<Window> windows; // Guarded by mutex.
    std::vector<std::pair<std::string, Clock::time_point>> open; // Guarded by mutex.

    void begin(std::string const& command)
    {
        std::scoped_lock lock(mutex);
        open.emplace_back(command, Clock::now());
    }
    void end(std::string const& command)
    {
        // Read before the lock is taken, so that waiting for the mutex doesn't lengthen the
        // measured call.
        auto const now = Clock::now();
        std::scoped_lock lock(mutex);
        // Finds the oldest open call of that name. A reply without an open entry is ignored.
        auto found = std::find_if(open.begin(), open.end(), [&](auto const& o) { return o.first == command; });
        if (found == open.end())
            return;
        windows.push_back({ command, found->second, now });
        open.erase(found);
    }

    // The longest lateness of a tick whose interval overlaps [begin, end], in ms.
    double stall_ms(Clock::time_point begin, Clock::time_point end) const
    {
        // Starting from zero means early ticks never give a negative result, and fewer than two
        // ticks give 0.
        double worst = 0;
        for (std::size_t i = 1; i < ticks.size(); ++i) {
            // Skips intervals that lie wholly outside the window. With ticks at 100, 105 and 165
            // ms and a window of 110 to 150, no tick falls inside the window, yet the interval
            // 105-165 overlaps it and gives 60 - 5 = 55 ms.
            if (ticks[i] < begin || ticks[i - 1] > end)
                continue;
            double gap = std::chrono::duration<double, std::milli>(ticks[i] - ticks[i - 1]).count() - PERIOD_MS;
            worst = std::max(worst, gap);
        }
        return worst;
    }
};

gboolean on_tick(gpointer data)
{
    static_cast<Heartbeat*>(data)->ticks.push_back(Clock::now());
    // Any other return value would remove the timer after its first tick.
    return G_SOURCE_CONTINUE;
}

int segment_seconds()
{
    // Text that isn't a number reads as 0 and is raised to 1 second, not to the default.
    if (char const* text = std::getenv("VLK_BENCH_SEGMENT_SECONDS"))
        return std::max(1, std::atoi(text));
    return 600;
}

// The table the program has, or the same table with the engine rows back on the UI thread (the stop was
// already a task).
std::vector<commands::CommandRow> table_for(std::string const& rows)
{
    // Works on a copy, so the program's own table keeps its modes. Any name other than "sync" gets
    // this copy unchanged.
    std::vector<commands::CommandRow> table(commands::command_table().begin(), commands::command_table().end());
    if (rows == "sync") {
        for (auto& row : table) {
            if (row.name == "start_recording" || row.name == "pause_recording" || row.name == "resume_recording"
                || row.name == "list_audio_devices")
                row.mode = commands::Mode::Sync;
            if (row.name == "stop_recording")
                row.mode = commands::Mode::Async;
        }
    }
    return table;
}

int run_one(std::string const& rows)
{
    test::Xvfb::shared();
    // These must be set before GTK and WebKit start, since they are read at start-up and inherited
    // by the web processes. They turn off accelerated compositing, choose software rendering and
    // keep the accessibility bridge out.
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    auto& pulse = test::PulseServer::shared();
    auto tone = pulse.play_tone(test::PulseServer::SYSTEM_SINK, 440, 0.5f);
    int const seconds = segment_seconds();

    test::TempDir dir("velkar-bench");
    auto const recordings = dir / "Videos";
    capture::test::RealEngine engine(recordings);
    auto db = settings::open_shared_database(dir / "velkar.db");
    if (!db) {
        fmt::print(stderr, "{}\n", app_error_text(db.error()));
        return 1;
    }
    auto state = std::make_shared<commands::AppState>();
    state->db = *db;
    state->store = std::make_shared<settings::SettingsStore>(settings::SettingsStore { recordings.string(), *db });
    state->capture = engine.service;
    state->levels = engine.levels;
    state->engine = std::make_shared<tasks::SerialQueue>();
    // The page's request says nothing about sound, so the choice is stored here: system sound from
    // the test sink, no microphone.
    auto patch = settings::read_settings_patch(Json { { "outputDir", recordings.string() }, { "recordSystemAudio", true },
        { "systemDeviceId", test::PulseServer::SYSTEM_SINK }, { "recordMic", false }, { "audioOffsetMs", 0 } });
    if (!patch || !settings::save_settings_patch(*state->store, *patch)) {
        fmt::print(stderr, "could not store the settings\n");
        return 1;
    }

    auto env = std::make_shared<commands::CommandEnv>();
    // The lambda holds the shared pointer, so the raw pointer it hands out stays valid for as long
    // as `env` lives.
    env->state = [state] { return state.get(); };
    auto shell = std::make_shared<commands::ShellServices>();
    // A fixed monitor 0 of 1920x1080, which the page's 640x480 region at the origin fits into.
    shell->monitors = [] {
        return Result<std::vector<platform::MonitorInfo>>(
            std::vector<platform::MonitorInfo> { { 0, "screen", 0, 0, 1920, 1080, 1.0 } });
    };
    env->shell = shell;
    auto const table = table_for(rows);
    auto dispatcher = std::make_shared<commands::Dispatcher const>(
        table, env, [](std::function<void()> job) { tasks::runtime().spawn(std::move(job)); });

    test::TestPages pages;
    pages
        .add("/index.html",
            R"(<!doctype html><html><head><meta charset="UTF-8"><script type="module" src="/bench.js"></script>)"
            R"(</head><body>bench</body></html>)",
            "text/html")
        .add("/bench.js", PAGE_JS, "text/javascript");
    framework::Context context;
    context.config.csp = RELEASE_POLICY;
    framework::WindowOptions main;
    main.label = "main";
    main.size = { 400, 300, true };
    context.config.windows.push_back(main);
    context.assets = pages.table();

    // The handler, the timer and the replies refer to these two locals directly, so they must
    // outlive the main loop. Both are declared before the builder and the app, and are therefore
    // destroyed after them.
    Heartbeat heartbeat;
    std::optional<Json> report;
    framework::Builder builder;
    builder.invoke_handler([&](framework::InvokeRequest const& request) {
        if (request.command == "bench_config") {
            request.responder.resolve(Json { { "segmentMs", seconds * 1000 } });
            return true;
        }
        if (request.command == "report") {
            // Stored before the exit is asked for, because the code after run() treats a missing
            // report as a failed run.
            report = Json::parse(request.args_json);
            request.responder.resolve(nullptr);
            request.app().exit(0);
            return true;
        }
        // As the program's own invoke handler does, with the engine commands timed from call to reply.
        commands::Request call;
        call.command = request.command;
        call.payload = Json::object();
        // Empty or unparsable arguments leave the payload an empty object.
        if (!request.args_json.empty()) {
            if (auto parsed = json::parse_text(request.args_json))
                call.payload = std::move(*parsed);
        }
        call.app = std::make_shared<framework::AppHandle const>(request.app());
        bool const timed = std::find(std::begin(ENGINE_COMMANDS), std::end(ENGINE_COMMANDS), request.command)
            != std::end(ENGINE_COMMANDS);
        // Must come before dispatch: a command that runs on this thread may reply before dispatch
        // returns, and end() would then find no open entry and drop the window.
        if (timed)
            heartbeat.begin(request.command);
        // The reply may run after this handler has returned, so the command and the responder are
        // copied; only the heartbeat is held by reference.
        call.reply = [&heartbeat, timed, command = request.command, responder = request.responder](
                         Result<Json> result) {
            // Noted before the answer is passed on, so delivering it to the page isn't part of the
            // call time.
            if (timed)
                heartbeat.end(command);
            if (result)
                responder.resolve(*result);
            else
                responder.reject(app_error_text(result.error()));
        };
        return dispatcher->dispatch(std::move(call));
    });
    auto app = builder.build(context);
    if (!app) {
        fmt::print(stderr, "{}\n", app_error_text(app.error()));
        return 1;
    }
    g_timeout_add(PERIOD_MS, on_tick, &heartbeat);
    auto handle = app->handle();
    // Ends a run whose page never reports: 900 s past the segment, so 1500 s with the default.
    // Exit code 2 then takes the failure branch below. The thread is detached, so it holds copies
    // only and no reference to this frame.
    std::thread([handle, seconds] {
        std::this_thread::sleep_for(std::chrono::seconds(seconds + 900));
        handle.exit(2);
    }).detach();
    auto const run_begin = Clock::now();
    int code = app->run();
    auto const run_end = Clock::now();
    if (code != 0 || !report || report->contains("error")) {
        fmt::print(stderr, "the page did not finish (exit {}): {}\n", code, report ? report->dump() : "no report");
        return 1;
    }

    // "rows" must stay the first key, because run_child looks for the text `{"rows"` to find this
    // line. The ordered JSON type keeps the insertion order, and dump() without an indent writes
    // no spaces.
    Json out { { "rows", rows }, { "segmentSeconds", seconds } };
    std::scoped_lock lock(heartbeat.mutex);
    for (auto const& window : heartbeat.windows) {
        // Keyed by command name, so a second call of the same command would replace the first. The
        // page sends each one once.
        out[window.command] = Json { { "stallMs", heartbeat.stall_ms(window.begin, window.end) },
            { "callMs", std::chrono::duration<double, std::milli>(window.end - window.begin).count() } };
    }
    // Also covers stalls outside the timed commands, such as those while the page loads. Counting
    // starts at the first tick.
    out["wholeRunStallMs"] = heartbeat.stall_ms(run_begin, run_end);
    out["statusPollMaxMs"] = (*report)["pollMax"];
    fmt::print("{}\n", out.dump());
    return 0;
}

std::optional<Json> run_child(std::filesystem::path const& binary, std::string const& rows)
{
    ChildCommandRunner runner;
    // The limit is 300 s longer than the child's own, so a stuck child normally gives up first and
    // prints its reason.
    auto output = runner.run_capture(binary, { "--rows", rows }, std::chrono::seconds(segment_seconds() + 1200));
    if (!output) {
        fmt::print(stderr, "{} --rows {} failed\n", binary.string(), rows);
        return std::nullopt;
    }
    // Searches from the end, since other output may come before the result line.
    auto const at = output->rfind("{\"rows\"");
    if (at == std::string::npos)
        return std::nullopt;
    // With exceptions turned off, bad text yields a discarded value, which becomes a failed column
    // instead of ending the whole comparison.
    auto parsed = Json::parse(output->substr(at), nullptr, false);
    if (parsed.is_discarded())
        return std::nullopt;
    return parsed;
}

}

int main(int argc, char** argv)
{
    start_child_spawner();
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "--rows")
        return run_one(args[1]);

    // Resolved to a real path here, because /proc/self means whichever process looks it up.
    std::filesystem::path const self = std::filesystem::canonical("/proc/self/exe");
    std::vector<std::pair<std::string, std::optional<Json>>> columns;
    // Each call waits for its child's output, so the runs follow one another and don't compete for
    // the machine. With the default segment that takes more than 20 minutes.
    columns.emplace_back("engine worker", run_child(self, "engine"));
    columns.emplace_back("rows on UI thread", run_child(self, "sync"));
    if (char const* before = std::getenv("VLK_BENCH_BEFORE"))
        columns.emplace_back("earlier revision", run_child(before, "sync"));

    fmt::print("main-loop stall (ms past a {} ms timer), first segment {} s\n", PERIOD_MS, segment_seconds());
    fmt::print("{:<22}", "");
    for (auto const& [name, _] : columns)
        fmt::print("{:>20}", name);
    fmt::print("\n");
    // `value` is only called for columns that have a result; a failed run prints "failed" on every
    // line.
    auto row = [&](std::string const& label, auto&& value) {
        fmt::print("{:<22}", label);
        for (auto const& [_, result] : columns) {
            if (!result)
                fmt::print("{:>20}", "failed");
            else
                fmt::print("{:>20.1f}", value(*result));
        }
        fmt::print("\n");
    };
    for (std::string command : ENGINE_COMMANDS) {
        // A command absent from a child's result shows as -1.0, which can't be mistaken for a
        // measured stall, as those are never below 0.
        row(command + " stall", [&](Json const& r) { return r.value(command, Json::object()).value("stallMs", -1.0); });
        row(command + " call", [&](Json const& r) { return r.value(command, Json::object()).value("callMs", -1.0); });
    }
    row("whole run stall", [](Json const& r) { return r.value("wholeRunStallMs", -1.0); });
    row("status poll max", [](Json const& r) { return r.value("statusPollMaxMs", -1.0); });
    // The table is printed even when a run failed; the exit code tells whether every column is
    // there.
    bool const all = std::all_of(columns.begin(), columns.end(), [](auto const& c) { return c.second.has_value(); });
    return all ? 0 : 1;
}
