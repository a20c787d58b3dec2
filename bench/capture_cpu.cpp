// Capture cost against the bare tool, in one run on a private Xvfb:
//   1. CPU of the whole program plus its FFmpeg while recording 1280x720@30 for 20 s (no audio), against
//      bare FFmpeg with the very same arguments (preview to /dev/null); target ratio at most 1.10.
//   2. Time from start to the first preview image; target under 1 s.
//   3. Wall time lost between the last frame of a segment and the first of the next across a
//      pause/resume, besides the pause itself; target under 0.5 s.
// Usage: bench_capture_cpu [seconds]   (default 20)

#include "capture/engine_fakes.h"
#include "capture/service.h"
#include "core/child_process.h"
#include "core/fatal.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

#include <fmt/format.h>

#include <charconv>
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

// format start_time and duration of a file, in seconds.
std::pair<double, double> start_and_duration(std::filesystem::path const& video)
{
    SpawnOptions options;
    options.program = "ffprobe";
    options.args = { "-v", "error", "-show_entries", "format=start_time,duration", "-of", "csv=p=0", video.string() };
    auto run = MUST(run_and_capture(options, 60s));
    double start = 0, duration = 0;
    auto const& text = run.stdout_text;
    auto comma = text.find(',');
    std::from_chars(text.data(), text.data() + comma, start);
    std::from_chars(text.data() + comma + 1, text.data() + text.size(), duration);
    return { start, duration };
}

}

int main(int argc, char** argv)
{
    double const seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    velkar::test::Xvfb::shared();
    auto const duration = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(seconds));
    velkar::test::TempDir bare_dir;

    // 1a. The program's capture: our threads and our FFmpeg child.
    std::vector<std::string> args;
    double ours = 0;
    double first_image = 0;
    {
        Engine engine(false);
        double const before = total_cpu();
        auto const started = std::chrono::steady_clock::now();
        MUST(start_capture(engine.service, engine.settings, REQUEST, SCREEN));
        first_image = seconds_since(started);
        std::this_thread::sleep_for(duration);
        MUST(pause_capture(engine.service));
        ours = total_cpu() - before;
        auto const plan = *MUST(engine.service.session.lock())->plan;
        args = segment_args(plan, bare_dir / "bare.mkv", std::nullopt);
    }

    // 1b. Bare FFmpeg with the same arguments, its preview going to /dev/null, for the same time.
    double bare = 0;
    {
        double const before = total_cpu();
        SpawnOptions options;
        options.program = "ffmpeg";
        options.args = args;
        options.stdin_mode = Stdio::Pipe;
        auto child = MUST(ChildProcess::spawn(options));
        UniqueFd in = child.take_stdin();
        std::this_thread::sleep_for(duration + std::chrono::milliseconds(static_cast<long>(first_image * 1000)));
        (void)!::write(in.get(), "q", 1);
        child.wait_for(20s);
        bare = total_cpu() - before;
    }

    // 2 and 3. With audio on (a recorder that records nothing), segment timestamps count from each
    // segment's wall-clock time base, so the gap can be read back from the files.
    std::vector<double> firsts;
    double lost = 0;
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
        auto const [start1, duration1] = start_and_duration(plan.session_dir / "seg_0001.mkv");
        auto const [start2, duration2] = start_and_duration(plan.session_dir / "seg_0002.mkv");
        (void)duration2;
        double const last1 = double(engine.clock->bases.at(0)) / 1e6 + start1 + duration1;
        double const first2 = double(engine.clock->bases.at(1)) / 1e6 + start2;
        double const pause_itself = std::chrono::duration<double>(resume_called - pause_called).count();
        lost = (first2 - last1) - pause_itself;
    }

    std::printf("capture of %.0f s at 1280x720@30 (libx264 veryfast, crf 23), static screen:\n", seconds);
    std::printf("  program + FFmpeg CPU %.2f s, bare FFmpeg CPU %.2f s, ratio %.3f (target <= 1.10)\n", ours, bare,
        bare > 0 ? ours / bare : 0.0);
    std::printf("  start to first preview image: %.3f s (target < 1 s)\n", first_image);
    for (std::size_t i = 0; i < firsts.size(); ++i)
        std::printf("  %s to first image (audio on): %.3f s\n", i == 0 ? "start" : "resume", firsts[i]);
    std::printf("  wall time lost across pause/resume besides the pause: %.3f s (target < 0.5 s)\n", lost);
    return 0;
}
