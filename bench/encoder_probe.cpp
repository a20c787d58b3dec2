// How soon after start a recording can begin:
//   - the program (the build's program with its page driver, under a private Xvfb, a home a first run has set up):
//     from its spawn until its log says which encoders work, right before recording is let in; the probe waits
//     for the main window's page to load first;
//   - the encoder probe alone with this machine's FFmpeg, from its start until `encoders_ready` is set, against the
//     same test runs one after another (as the probe ran them before: every encoder's 1280x720 test, then its 4K
//     test when that passed, in table order).
// The probe's two sides alternate over the rounds, so a change of load weighs on both alike; prints every round,
// the medians and their spread, the load average, and the goal, which is the program's figure.
//
//   bench_encoder_probe [rounds, default 5]

#include "capture/encoders.h"
#include "capture/service.h"
#include "core/child_process.h"
#include "support/page_driver.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace velkar;
using namespace velkar::capture;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double GOAL_SECONDS = 1.5;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The probe as the program runs it; the time until the list is ready (the MP3 test that follows is not waited for
// by a recording).
double concurrent_ready_seconds()
{
    CaptureService service { "ffmpeg", std::make_shared<PreviewSlot>(), CaptureParts {} };
    ChildCommandRunner runner;
    auto const started = Clock::now();
    std::atomic<double> ready { -1 };
    std::thread watcher([&] {
        while (!service.encoders_ready.load())
            std::this_thread::sleep_for(1ms);
        ready = seconds_since(started);
    });
    probe_encoders("ffmpeg", service, runner);
    watcher.join();
    return ready;
}

double epoch_ms()
{
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The moment of the last log line that says which encoders work, in milliseconds since 1970 (the log writes UTC
// with microseconds: "2027-01-02T16:25:28.440087Z  INFO velkar_lib: encoders: [...]"); negative when there is none.
double encoders_logged_ms(std::string const& log)
{
    auto at = log.rfind(" velkar_lib: encoders: ");
    if (at == std::string::npos)
        return -1;
    auto line = log.rfind('\n', at);
    line = line == std::string::npos ? 0 : line + 1;
    std::tm utc {};
    double seconds = 0;
    if (std::sscanf(log.c_str() + line, "%d-%d-%dT%d:%d:%lfZ", &utc.tm_year, &utc.tm_mon, &utc.tm_mday, &utc.tm_hour,
            &utc.tm_min, &seconds)
        != 6)
        return -1;
    utc.tm_year -= 1900;
    utc.tm_mon -= 1;
    return static_cast<double>(::timegm(&utc)) * 1000.0 + seconds * 1000.0;
}

// The real program from its spawn until the probe's list is in (what `encoders_ready` waits for); negative when it
// never was. The program logs the list right before it sets the flag.
double program_ready_seconds(std::filesystem::path const& home)
{
    test::DrivenProgram program(home);
    double const spawned = epoch_ms();
    if (!program.start(60s)) {
        std::fprintf(stderr, "the program did not start: %s\n", program.failure().c_str());
        return -1;
    }
    double logged = -1;
    // The home's log also holds the lines of the earlier runs.
    for (auto const end = Clock::now() + 30s; logged < spawned && Clock::now() < end; std::this_thread::sleep_for(20ms))
        logged = encoders_logged_ms(program.log_text());
    program.stop();
    if (logged < spawned) {
        std::fprintf(stderr, "the encoders never came\n");
        return -1;
    }
    return (logged - spawned) / 1000.0;
}

// The same tests, each with its own time-out, one after another.
double sequential_ready_seconds()
{
    ProbeTimeouts const timeouts;
    ChildCommandRunner runner;
    auto const started = Clock::now();
    std::vector<EncoderInfo> results;
    for (auto const& known : KNOWN_ENCODERS) {
        EncoderInfo info { std::string(known.name), std::string(known.vendor), known.codec, false, false };
        info.works = runner.run_with_timeout("ffmpeg", encoder_test_args(known.name), timeouts.basic);
        if (info.works && known.name != "libopenh264")
            info.supports4k = runner.run_with_timeout("ffmpeg", encoder_4k_test_args(known.name), timeouts.uhd);
        results.push_back(std::move(info));
    }
    return seconds_since(started);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    std::size_t const middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double load_average()
{
    double loads[1] {};
    return ::getloadavg(loads, 1) == 1 ? loads[0] : -1;
}

}

int main(int argc, char** argv)
{
    int const rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    start_child_spawner();
    test::Xvfb::shared();
    test::TempDir home("velkar-bench-probe");
    if (program_ready_seconds(home.path()) < 0) // the first run sets up the home
        return 1;
    std::printf("encoder probe with this machine's FFmpeg, %zu encoders: time from its start until recording may begin "
                "(load average %.1f at the start)\n",
        std::size(KNOWN_ENCODERS), load_average());
    std::vector<double> program, concurrent, sequential;
    for (int round = 0; round < rounds; ++round) {
        program.push_back(program_ready_seconds(home.path()));
        if (program.back() < 0)
            return 1;
        bool const concurrent_first = round % 2 == 0;
        for (int side = 0; side < 2; ++side) {
            if ((side == 0) == concurrent_first)
                concurrent.push_back(concurrent_ready_seconds());
            else
                sequential.push_back(sequential_ready_seconds());
        }
        std::printf("  round %d: the program %.2f s after its spawn; the probe alone (%s first): side by side %.2f s, one "
                    "after another %.2f s\n",
            round + 1, program.back(), concurrent_first ? "side by side" : "one after another", concurrent.back(),
            sequential.back());
        std::fflush(stdout);
    }
    auto [plow, phigh] = std::minmax_element(program.begin(), program.end());
    auto [clow, chigh] = std::minmax_element(concurrent.begin(), concurrent.end());
    auto [slow, shigh] = std::minmax_element(sequential.begin(), sequential.end());
    double const ready = median(program);
    std::printf("ready after (median, spread): the program, from its spawn, %.2f s (%.2f-%.2f); the probe alone, tests side by "
                "side %.2f s (%.2f-%.2f); one after another %.2f s (%.2f-%.2f); ratio %.2f\n",
        ready, *plow, *phigh, median(concurrent), *clow, *chigh, median(sequential), *slow, *shigh,
        median(concurrent) / median(sequential));
    std::printf("goal: ready at most %.1f s after start on an idle machine: %s (load average %.1f at the end)\n", GOAL_SECONDS,
        ready <= GOAL_SECONDS ? "met" : "NOT met", load_average());
    return 0;
}
