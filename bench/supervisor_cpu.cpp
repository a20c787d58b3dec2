// CPU of the recording supervisor and the audio-level emitter, each on its own thread as the program runs
// them (a tick, then 250 ms of sleep; a round of the meters every 50 ms), against a bare loop that wakes at the
// same pace and does nothing: the floor any poller at that pace pays. Both idle and while a real recording
// runs (x11grab on the test display, the sound of the test sink with a tone playing, the real mux at the end).
// The tick is the program's own, on the real capture service; its outside world is the program's minus the
// windows: the state is serialised as it is sent, the settings come from a real database, the disk is
// measured for real every 20th tick.
// Target: the supervisor under 1% of one core, idle and recording.
//
//   bench_supervisor_cpu [seconds per side, default 20 [rounds, default 3]]

#include "capture/finalize.h"
#include "capture/real_engine.h"
#include "core/fatal.h"
#include "platform/disk.h"
#include "settings/database.h"
#include "settings/store.h"
#include "supervisor/supervisor.h"
#include "support/pulse.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <thread>
#include <vector>

namespace {

using namespace velkar;
using namespace std::chrono_literals;
using test::PulseServer;

double thread_cpu_seconds()
{
    timespec now {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

/// Runs `body` then sleeps `period`, until `length` has passed; the CPU this thread used, as a share (%) of
/// one core over the wall time.
double loop_share(std::chrono::milliseconds period, std::chrono::milliseconds length, std::function<void()> const& body)
{
    double share = 0;
    std::thread worker([&] {
        auto const cpu = thread_cpu_seconds();
        auto const started = std::chrono::steady_clock::now();
        auto const end = started + length;
        while (std::chrono::steady_clock::now() < end) {
            if (body)
                body();
            std::this_thread::sleep_for(period);
        }
        auto wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        share = 100.0 * (thread_cpu_seconds() - cpu) / wall;
    });
    worker.join();
    return share;
}

struct Sides {
    std::vector<double> supervisor;
    std::vector<double> emitter;
    std::vector<double> bare_supervisor;
    std::vector<double> bare_emitter;
};

/// The supervisor and the emitter side by side, then the two bare loops side by side.
void measure(Sides& sides, std::chrono::milliseconds length, std::function<void()> const& tick,
    std::function<void()> const& meters)
{
    double emitter = 0;
    std::thread levels([&] { emitter = loop_share(supervisor::LEVEL_PERIOD, length, meters); });
    sides.supervisor.push_back(loop_share(supervisor::TICK_PERIOD, length, tick));
    levels.join();
    sides.emitter.push_back(emitter);

    double bare_emitter = 0;
    std::thread bare_levels([&] { bare_emitter = loop_share(supervisor::LEVEL_PERIOD, length, nullptr); });
    sides.bare_supervisor.push_back(loop_share(supervisor::TICK_PERIOD, length, nullptr));
    bare_levels.join();
    sides.bare_emitter.push_back(bare_emitter);
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    auto n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void print_row(char const* what, std::vector<double> const& ours, std::vector<double> const& bare)
{
    auto [low, high] = std::minmax_element(ours.begin(), ours.end());
    auto [bare_low, bare_high] = std::minmax_element(bare.begin(), bare.end());
    std::printf("  %-22s %7.3f%% of a core (%.3f-%.3f)   bare loop %7.3f%% (%.3f-%.3f)   above bare %+.3f%%\n", what,
        median(ours), *low, *high, median(bare), *bare_low, *bare_high, median(ours) - median(bare));
}

}

int main(int argc, char** argv)
{
    double const seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    int const rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    auto const length = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(seconds));
    test::Xvfb::shared();
    auto& pulse = PulseServer::shared();
    auto tone = pulse.play_tone(PulseServer::SYSTEM_SINK, 440, 0.5f);

    test::TempDir dir("velkar-bench-supervisor");
    capture::test::RealEngine engine(dir / "gravações");
    // Limits as the defaults give them, so every 20th tick measures the session folder and the disk.
    *MUST(engine.service->limits.lock()) = capture::limits_from_settings(engine.settings);

    auto db = MUST(settings::open_shared_database(dir / "settings.db"));
    settings::SettingsStore store { (dir / "gravações").string(), db };

    std::atomic<std::size_t> sent_bytes { 0 };
    bool control_bar = false;
    supervisor::SupervisorHooks hooks;
    hooks.disk_free = [](std::filesystem::path const& path) { return platform::disk_free_bytes(path); };
    hooks.load_settings = [&store] { return settings::load_settings(store); };
    hooks.monitors = [&engine]() -> Result<std::vector<platform::MonitorInfo>> { return engine.monitors; };
    hooks.send_state
        = [&](capture::RecordingStatus const& status) { sent_bytes += capture::status_json(status).dump().size(); };
    hooks.set_tooltip = [](std::string const&) {};
    hooks.notify = [](std::string const&, std::string const&) {};
    hooks.window_exists = [&](std::string_view label) { return label == "controle" && control_bar; };
    hooks.create_control_bar = [&] { control_bar = true; };
    hooks.destroy_window = [&](std::string_view) { control_bar = false; };
    supervisor::SupervisorState state;
    auto tick = [&] { supervisor::supervisor_tick(state, *engine.service, hooks); };
    auto meters = [&] {
        if (engine.levels->active.load())
            sent_bytes += supervisor::take_levels_payload(*engine.levels).dump().size();
    };

    Sides idle;
    Sides recording;
    for (int round = 0; round < rounds; ++round) {
        measure(idle, length, tick, meters);
        MUST(engine.start());
        std::this_thread::sleep_for(1s);
        measure(recording, length, tick, meters);
        MUST(capture::stop_and_finalize(*engine.service));
        std::this_thread::sleep_for(500ms);
    }

    std::printf("supervisor and audio-level emitter, %.0f s per side, %d round(s), sides alternated; "
                "median (min-max) over rounds\n",
        seconds, rounds);
    std::printf("idle:\n");
    print_row("supervisor (250 ms)", idle.supervisor, idle.bare_supervisor);
    print_row("level emitter (50 ms)", idle.emitter, idle.bare_emitter);
    std::printf("recording 640x480@30 with system sound:\n");
    print_row("supervisor (250 ms)", recording.supervisor, recording.bare_supervisor);
    print_row("level emitter (50 ms)", recording.emitter, recording.bare_emitter);
    double worst = std::max(*std::max_element(idle.supervisor.begin(), idle.supervisor.end()),
        *std::max_element(recording.supervisor.begin(), recording.supervisor.end()));
    std::printf(
        "target: supervisor under 1%% of one core; worst round %.3f%% -> %s\n", worst, worst < 1.0 ? "met" : "NOT met");
    std::printf("(%zu bytes of events serialised)\n", sent_bytes.load());
    return 0;
}
