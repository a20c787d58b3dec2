// How soon after start a recording can begin: the encoder probe with this machine's FFmpeg, from its start until
// `encoders_ready` is set, against the same test runs one after another (as the probe ran them before: every
// encoder's 1280x720 test, then its 4K test when that passed, in table order). The sides alternate over the
// rounds, so a change of load weighs on both alike; prints every round, the medians and their spread, the load
// average, and the goal.
//
//   bench_encoder_probe [rounds, default 5]

#include "capture/encoders.h"
#include "capture/service.h"
#include "core/child_process.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
    std::printf("encoder probe with this machine's FFmpeg, %zu encoders: time from its start until recording may begin "
                "(load average %.1f at the start)\n",
        std::size(KNOWN_ENCODERS), load_average());
    std::vector<double> concurrent, sequential;
    for (int round = 0; round < rounds; ++round) {
        bool const concurrent_first = round % 2 == 0;
        for (int side = 0; side < 2; ++side) {
            if ((side == 0) == concurrent_first)
                concurrent.push_back(concurrent_ready_seconds());
            else
                sequential.push_back(sequential_ready_seconds());
        }
        std::printf("  round %d (%s first): side by side %.2f s, one after another %.2f s\n", round + 1,
            concurrent_first ? "side by side" : "one after another", concurrent.back(), sequential.back());
        std::fflush(stdout);
    }
    auto [clow, chigh] = std::minmax_element(concurrent.begin(), concurrent.end());
    auto [slow, shigh] = std::minmax_element(sequential.begin(), sequential.end());
    double const ready = median(concurrent);
    std::printf("ready after (median, spread): the program's probe, tests side by side %.2f s (%.2f-%.2f); one after another %.2f s "
                "(%.2f-%.2f); ratio %.2f\n",
        ready, *clow, *chigh, median(sequential), *slow, *shigh, ready / median(sequential));
    std::printf("goal: ready at most %.1f s after start on an idle machine: %s (load average %.1f at the end)\n", GOAL_SECONDS,
        ready <= GOAL_SECONDS ? "met" : "NOT met", load_average());
    return 0;
}
