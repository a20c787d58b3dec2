// What the segment's crash-safety costs: bare FFmpeg with a segment's arguments as the program builds
// them (the CPU encoder's threads and lookahead bounded, 100 ms Matroska clusters) against the same
// arguments without those bounds (the encoder's own thread count and lookahead, 1000 ms clusters),
// capturing 1280x720@30 of a moving picture on a private Xvfb. The two sides run one after the other in
// every round, in turns (bounded first in odd rounds, unbounded first in even ones), so a change of
// load weighs on both alike. Prints per round and side the CPU time and the bitrate, the ratio of each
// round, their mean and spread (lowest to highest), and the frames each side wrote (both must keep up).
// Usage: bench_segment_delay_cpu [seconds [rounds]]   (default 15 s, 4 rounds)

#include "capture/session.h"
#include "core/child_process.h"
#include "core/fatal.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include <sys/resource.h>

using namespace velkar;
using namespace velkar::capture;
using namespace std::chrono_literals;

namespace {

double children_cpu()
{
    rusage usage {};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The same list without the encoder bounds and with the clusters of a second.
std::vector<std::string> unbounded(std::vector<std::string> args, CapturePlan const& plan)
{
    auto const bounds = low_delay_args(plan.encoder, plan.fps);
    auto at = std::search(args.begin(), args.end(), bounds.begin(), bounds.end());
    if (at != args.end() && !bounds.empty())
        args.erase(at, at + static_cast<std::ptrdiff_t>(bounds.size()));
    auto limit = std::find(args.begin(), args.end(), "-cluster_time_limit");
    if (limit != args.end())
        *(limit + 1) = "1000";
    return args;
}

struct Run {
    double cpu { 0 };
    double kbps { 0 };
    long frames { 0 };
};

long frame_count(std::filesystem::path const& video)
{
    SpawnOptions options;
    options.program = "ffprobe";
    options.args = { "-v", "error", "-count_packets", "-select_streams", "v:0", "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0",
        video.string() };
    auto run = run_and_capture(options, 60s);
    return run && run->exit_code == 0 ? std::atol(run->stdout_text.c_str()) : 0;
}

// One capture of `duration`, ended as the program ends it (an interrupt); CPU of the reaped child.
Run record_segment(std::vector<std::string> const& args, std::filesystem::path const& video, std::chrono::milliseconds duration)
{
    double const before = children_cpu();
    SpawnOptions options;
    options.program = "ffmpeg";
    options.args = args;
    options.stdin_mode = Stdio::Pipe;
    auto child = MUST(ChildProcess::spawn(options));
    std::this_thread::sleep_for(duration);
    child.interrupt();
    if (!child.wait_for(20s))
        child.kill_and_reap();
    Run run;
    run.cpu = children_cpu() - before;
    std::error_code error;
    auto bytes = std::filesystem::file_size(video, error);
    run.kbps = error ? 0 : double(bytes) * 8 / 1000 / std::chrono::duration<double>(duration).count();
    run.frames = frame_count(video);
    std::filesystem::remove(video, error);
    return run;
}

}

int main(int argc, char** argv)
{
    double const seconds = argc > 1 ? std::atof(argv[1]) : 15.0;
    int const rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 4;
    auto const duration = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(seconds));
    auto const& display = velkar::test::Xvfb::shared().display();
    velkar::test::TempDir dir("velkar-delay-cpu");

    // A moving picture under the captured area; the player is reaped only at the end, so its CPU is in no figure.
    SpawnOptions player;
    player.program = "ffplay";
    player.args = { "-hide_banner", "-loglevel", "error", "-nostats", "-an", "-noborder", "-left", "0", "-top", "0", "-f", "lavfi", "-i",
        "testsrc2=s=1280x720:r=30" };
    player.env = { { "SDL_VIDEODRIVER", "x11" } };
    auto picture = MUST(ChildProcess::spawn(player));
    std::this_thread::sleep_for(1s);

    CapturePlan plan;
    plan.encoder = "libx264";
    plan.fps = 30;
    plan.quality = settings::Quality::Medium;
    plan.cursor = false;
    plan.display = display;
    plan.source = MonitorSource { 0, { 0, 0, 1280, 720 } };
    auto const video = dir / "seg_0001.mkv";
    // With sound, as a default recording has it (the frames' wall-clock timestamps counted from a time base).
    auto const base = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    auto const bounded_args = segment_args(plan, video, base);
    auto const unbounded_args = unbounded(bounded_args, plan);

    std::printf("segment capture of %.0f s at 1280x720@30, libx264 veryfast crf 23, moving picture (testsrc2 in ffplay)\n", seconds);
    std::vector<double> ratios;
    double bounded_cpu = 0, unbounded_cpu = 0;
    for (int round = 0; round < rounds; ++round) {
        Run bounded, free;
        if (round % 2 == 0) {
            bounded = record_segment(bounded_args, video, duration);
            free = record_segment(unbounded_args, video, duration);
        } else {
            free = record_segment(unbounded_args, video, duration);
            bounded = record_segment(bounded_args, video, duration);
        }
        bounded_cpu += bounded.cpu;
        unbounded_cpu += free.cpu;
        ratios.push_back(free.cpu > 0 ? bounded.cpu / free.cpu : 0);
        std::printf("  round %d (%s first): bounded %.2f s CPU, %.0f kb/s, %ld frames; unbounded %.2f s CPU, %.0f kb/s, %ld frames; "
                    "ratio %.3f\n",
            round + 1, round % 2 == 0 ? "bounded" : "unbounded", bounded.cpu, bounded.kbps, bounded.frames, free.cpu, free.kbps, free.frames,
            ratios.back());
    }
    double mean = 0;
    for (double ratio : ratios)
        mean += ratio;
    mean /= static_cast<double>(ratios.size());
    auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("CPU of the bounded segment against the unbounded one: mean ratio %.3f (rounds %.3f to %.3f); totals %.2f s and %.2f s\n",
        mean, *low, *high, bounded_cpu, unbounded_cpu);
    picture.kill_and_reap();
    return 0;
}
