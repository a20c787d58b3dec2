// Capture cost against the bare tool, in one run on a private Xvfb:
//   1. CPU of the whole program plus its FFmpeg while recording 1280x720@30 for 20 s (no audio), against
//      bare FFmpeg with the very same arguments (preview to /dev/null); target ratio at most 1.10.
//   2. Time from start to the first preview image; target under 1 s.
//   3. Wall time lost between the last frame of a segment and the first of the next across a
//      pause/resume, besides the pause itself; target under 0.5 s. Both ends are read from the
//      packet times of the segment files, which count from each segment's wall-clock time base.
// Usage: bench_capture_cpu [seconds [rounds]]   (default 20 s, 1 round of each side per screen)

#include "capture/engine_fakes.h"
#include "capture/service.h"
#include "core/child_process.h"
#include "core/fatal.h"
#include "support/packet_span.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include <sys/resource.h>

using namespace velkar;
using namespace velkar::capture;
using namespace std::chrono_literals;

namespace {

double cpu_seconds(int who)
{
    rusage usage {};
    ::getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double total_cpu() { return cpu_seconds(RUSAGE_SELF) + cpu_seconds(RUSAGE_CHILDREN); }

// Remembers each time base handed out, so segment timestamps can be put back on the wall clock.
class RecordingClock final : public Clock {
public:
    std::chrono::nanoseconds clock_elapsed() const override { return m_inner.clock_elapsed(); }
    std::uint64_t wall_clock_micros() const override
    {
        auto value = m_inner.wall_clock_micros();
        bases.push_back(value);
        return value;
    }
    std::tm local_now() const override { return m_inner.local_now(); }
    mutable std::vector<std::uint64_t> bases;

private:
    SystemClock m_inner;
};

struct Engine {
    explicit Engine(bool with_audio)
    {
        settings.output_dir = dir.path().string();
        settings.record_system_audio = with_audio;
        settings.record_mic = false;
        *MUST(service.encoders.lock()) = { { "libx264", "CPU", settings::Codec::H264, true, true } };
        service.encoders_ready.store(true);
    }
    velkar::test::TempDir dir;
    std::shared_ptr<PreviewSlot> slot = std::make_shared<PreviewSlot>();
    std::shared_ptr<RecordingClock> clock = std::make_shared<RecordingClock>();
    std::shared_ptr<ChildFfmpegRunner> runner = std::make_shared<ChildFfmpegRunner>("ffmpeg", slot);
    CaptureService service { "ffmpeg", slot,
        CaptureParts { runner, std::make_shared<capture::test::FakeAudioRecorder>(),
            std::make_shared<capture::test::FakeSegmentMuxer>(), clock, std::make_shared<ChildCommandRunner>() } };
    settings::Settings settings = settings::default_settings();
};

std::vector<MonitorInfo> const SCREEN { { 0, "screen", 0, 0, 1920, 1080, 1.0 } };
RecordingRequest const REQUEST { RegionSourceRequest { 0, 0, 0, 1280, 720 }, 30, settings::Codec::H264,
    settings::Quality::Medium, true };

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}


struct CpuFigures {
    double ours { 0 };
    double bare { 0 };
    double first_image { 0 };
    std::vector<double> ratios; // one per round
};

// 1a. The program's capture (our threads and our FFmpeg child), then 1b. bare FFmpeg with the
// same arguments, its preview going to /dev/null, for the same time.
CpuFigures compare_once(std::chrono::milliseconds duration)
{
    velkar::test::TempDir bare_dir;
    CpuFigures figures;
    std::vector<std::string> args;
    {
        Engine engine(false);
        double const before = total_cpu();
        auto const started = std::chrono::steady_clock::now();
        MUST(start_capture(engine.service, engine.settings, REQUEST, SCREEN));
        figures.first_image = seconds_since(started);
        std::this_thread::sleep_for(duration);
        MUST(pause_capture(engine.service));
        figures.ours = total_cpu() - before;
        auto const plan = *MUST(engine.service.session.lock())->plan;
        args = segment_args(plan, bare_dir / "bare.mkv", std::nullopt);
    }
    {
        double const before = total_cpu();
        SpawnOptions options;
        options.program = "ffmpeg";
        options.args = args;
        options.stdin_mode = Stdio::Pipe;
        auto child = MUST(ChildProcess::spawn(options));
        UniqueFd in = child.take_stdin();
        std::this_thread::sleep_for(duration + std::chrono::milliseconds(static_cast<long>(figures.first_image * 1000)));
        (void)!::write(in.get(), "q", 1);
        child.wait_for(20s);
        figures.bare = total_cpu() - before;
    }
    return figures;
}

// Rounds alternate the two sides, so a change of load on the machine weighs on both alike.
CpuFigures compare_cpu(std::chrono::milliseconds duration, int rounds)
{
    CpuFigures total;
    for (int i = 0; i < rounds; ++i) {
        auto const round = compare_once(duration);
        total.ours += round.ours;
        total.bare += round.bare;
        total.first_image = std::max(total.first_image, round.first_image);
        total.ratios.push_back(round.bare > 0 ? round.ours / round.bare : 0.0);
    }
    return total;
}

void print_cpu(char const* screen, double seconds, CpuFigures const& f)
{
    std::printf("capture of %.0f s at 1280x720@30 (libx264 veryfast, crf 23), %s, %zu round(s):\n", seconds, screen,
        f.ratios.size());
    std::printf("  program + FFmpeg CPU %.2f s, bare FFmpeg CPU %.2f s, ratio %.3f (target <= 1.10)\n", f.ours, f.bare,
        f.bare > 0 ? f.ours / f.bare : 0.0);
    std::printf("  ratio per round:");
    for (double ratio : f.ratios)
        std::printf(" %.3f", ratio);
    std::printf("\n  start to first preview image (slowest round): %.3f s (target < 1 s)\n", f.first_image);
}

}

int main(int argc, char** argv)
{
    double const seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    int const rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    velkar::test::Xvfb::shared();
    auto const duration = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(seconds));

    CpuFigures const still = compare_cpu(duration, rounds);
    CpuFigures moving;
    {
        // A moving picture under the captured area. The player stays alive (not reaped) until both
        // measurements are done, so its own CPU time is in neither figure.
        SpawnOptions player;
        player.program = "ffplay";
        player.args = { "-hide_banner", "-loglevel", "error", "-nostats", "-an", "-noborder", "-left", "0", "-top", "0",
            "-f", "lavfi", "-i", "testsrc2=s=1280x720:r=30" };
        player.env = { { "SDL_VIDEODRIVER", "x11" } };
        auto child = MUST(ChildProcess::spawn(player));
        std::this_thread::sleep_for(1s);
        moving = compare_cpu(duration, rounds);
        child.kill_and_reap();
    }

    // 2 and 3. With audio on (a recorder that records nothing), segment timestamps count from each
    // segment's wall-clock time base, so both ends of the pause can be read back from the files.
    std::vector<double> firsts;
    double overrun = 0; // the first segment's last frame after the pause was asked for
    double resume_gap = 0; // the second segment's first frame after the resume was asked for
    {
        Engine engine(true);
        auto t = std::chrono::steady_clock::now();
        MUST(start_capture(engine.service, engine.settings, REQUEST, SCREEN));
        firsts.push_back(seconds_since(t));
        std::this_thread::sleep_for(2s);
        auto const pause_called = std::chrono::system_clock::now();
        MUST(pause_capture(engine.service));
        std::this_thread::sleep_for(1s);
        auto const resume_called = std::chrono::system_clock::now();
        t = std::chrono::steady_clock::now();
        MUST(resume_capture(engine.service));
        firsts.push_back(seconds_since(t));
        std::this_thread::sleep_for(2s);
        MUST(pause_capture(engine.service));
        auto const plan = *MUST(engine.service.session.lock())->plan;
        auto const wall = [](std::chrono::system_clock::time_point at) {
            return std::chrono::duration<double>(at.time_since_epoch()).count();
        };
        auto const [first1, end1] = velkar::test::first_and_end(plan.session_dir / "seg_0001.mkv");
        auto const [first2, end2] = velkar::test::first_and_end(plan.session_dir / "seg_0002.mkv");
        (void)first1;
        (void)end2;
        overrun = double(engine.clock->bases.at(0)) / 1e6 + end1 - wall(pause_called);
        resume_gap = double(engine.clock->bases.at(1)) / 1e6 + first2 - wall(resume_called);
    }

    print_cpu("still screen", seconds, still);
    print_cpu("moving picture (testsrc2 in ffplay)", seconds, moving);
    for (std::size_t i = 0; i < firsts.size(); ++i)
        std::printf("  %s to first image (audio on): %.3f s\n", i == 0 ? "start" : "resume", firsts[i]);
    std::printf("  pause: last frame %.3f s after the pause was asked for\n", overrun);
    std::printf("  resume: first frame %.3f s after the resume was asked for\n", resume_gap);
    // Screen time the user wanted and no segment holds: what the resume misses, plus the end of the
    // first segment when it stopped before the pause was asked for. Frames kept past the pause
    // are extra, not counted against what is missed.
    std::printf("  wall time lost across pause/resume besides the pause: %.3f s (target < 0.5 s)\n",
        std::max(0.0, resume_gap) + std::max(0.0, -overrun));
    return 0;
}
