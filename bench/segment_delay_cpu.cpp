// What a segment's FFmpeg arguments cost, measured on bare FFmpeg capturing 1280x720@30 of a moving picture on
// a private Xvfb, two variants of the arguments side by side. The two sides run one after the other in every
// round, in turns (the program's first in odd rounds, the other first in even ones), so a change of load
// weighs on both alike.
//
// Default: the segment's crash-safety. The arguments as the program builds them (the CPU encoder's threads and
// lookahead bounded, 100 ms Matroska clusters) against the same arguments without those bounds (the encoder's
// own thread count and lookahead, 1000 ms clusters). Prints per round and side the CPU time and the bitrate,
// the ratio of each round, their mean and spread (lowest to highest), and the frames each side wrote (both
// must keep up).
// Usage: bench_segment_delay_cpu [seconds [rounds]]   (default 15 s, 4 rounds)
//
// --gaps: the frozen picture at a segment's start. A recording with two pauses (three segments of `seconds`,
// one FFmpeg each, 1 s apart) with the program's arguments against the same arguments without the grab's
// reading thread (no other input, no queue size), where FFmpeg 5.1 grabs on its main thread and the grab
// waits while the encoder starts. Prints the longest gap between two frames of each recording, per round and
// side, with the goal (at most 60 ms): on the machine as it is; with a load generator (one busy thread per
// core, each walking its own 8 MiB) in a session of its own, as a parallel build started from a terminal
// runs beside a desktop program; and, for comparison only, the same load inside the bench's own session,
// where the scheduler does not shield the recorder from it.
// Usage: bench_segment_delay_cpu --gaps [seconds per segment [rounds]]   (default 4 s, 3 rounds)

#include "capture/session.h"
#include "core/child_process.h"
#include "core/fatal.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <thread>

#include <cerrno>
#include <csignal>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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
// With `measure`, also its bitrate and frame count, and the file is removed.
Run record_segment(std::vector<std::string> const& args, std::filesystem::path const& video, std::chrono::milliseconds duration,
    bool measure = true)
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
    if (measure) {
        run.frames = frame_count(video);
        std::filesystem::remove(video, error);
    }
    return run;
}

// A moving picture under the captured area; the player is reaped only at the end, so its CPU is in no figure.
ChildProcess moving_picture()
{
    SpawnOptions player;
    player.program = "ffplay";
    player.args = { "-hide_banner", "-loglevel", "error", "-nostats", "-an", "-noborder", "-left", "0", "-top", "0", "-f", "lavfi", "-i",
        "testsrc2=s=1280x720:r=30" };
    player.env = { { "SDL_VIDEODRIVER", "x11" } };
    auto picture = MUST(ChildProcess::spawn(player));
    std::this_thread::sleep_for(1s);
    return picture;
}

CapturePlan segment_plan(std::string const& display)
{
    CapturePlan plan;
    plan.encoder = "libx264";
    plan.fps = 30;
    plan.quality = settings::Quality::Medium;
    plan.cursor = false;
    plan.display = display;
    plan.source = MonitorSource { 0, { 0, 0, 1280, 720 } };
    return plan;
}

std::uint64_t wall_micros_now()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// ---- --gaps ------------------------------------------------------------------------------------------------------

// The same list with the screen read on FFmpeg's main thread: no queue size, no other input (the screen becomes
// input 0).
std::vector<std::string> without_reading_thread(std::vector<std::string> args)
{
    auto queue = std::find(args.begin(), args.end(), "-thread_queue_size");
    if (queue != args.end())
        args.erase(queue, queue + 2);
    std::vector<std::string> const reader { "-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono" };
    auto at = std::search(args.begin(), args.end(), reader.begin(), reader.end());
    if (at != args.end())
        args.erase(at, at + static_cast<std::ptrdiff_t>(reader.size()));
    auto graph = std::find(args.begin(), args.end(), "-filter_complex");
    if (graph != args.end() && (graph + 1)->starts_with("[1:v]"))
        (graph + 1)->replace(0, 5, "[0:v]");
    return args;
}

// The longest time between two successive frames of the file's picture, in ms (each frame keeps its grab time).
double longest_gap_ms(std::filesystem::path const& video)
{
    SpawnOptions options;
    options.program = "ffprobe";
    options.args = { "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time", "-of", "csv=p=0", video.string() };
    auto run = run_and_capture(options, 60s);
    if (!run || run->exit_code != 0)
        return -1;
    std::vector<double> times;
    std::string_view text = run->stdout_text;
    while (!text.empty()) {
        auto line = text.substr(0, text.find('\n'));
        text.remove_prefix(std::min(text.size(), line.size() + 1));
        double pts = 0;
        if (std::from_chars(line.data(), line.data() + line.size(), pts).ec == std::errc())
            times.push_back(pts);
    }
    std::sort(times.begin(), times.end());
    double worst = 0;
    for (std::size_t i = 1; i < times.size(); ++i)
        worst = std::max(worst, (times[i] - times[i - 1]) * 1000);
    return times.size() < 2 ? -1 : worst;
}

// One recording with two pauses: three segments, each a fresh FFmpeg with its own time base, ended as the
// program ends it. The longest gap of any of them (a pause itself is no gap: each segment is its own file).
double recording_gap_ms(CapturePlan const& plan, std::filesystem::path const& dir, bool reading_thread,
    std::chrono::milliseconds segment)
{
    double worst = 0;
    for (int n = 1; n <= 3; ++n) {
        if (n > 1)
            std::this_thread::sleep_for(1s);
        auto const video = dir / segment_file_name(static_cast<std::size_t>(n));
        auto args = segment_args(plan, video, wall_micros_now());
        if (!reading_thread)
            args = without_reading_thread(std::move(args));
        (void)record_segment(args, video, segment, false);
        double const gap = longest_gap_ms(video);
        std::error_code error;
        std::filesystem::remove(video, error);
        if (gap < 0)
            return -1;
        worst = std::max(worst, gap);
    }
    return worst;
}

// One busy thread per core, each reading and writing its own 8 MiB over and over, as compilers do.
class LoadGenerator {
public:
    LoadGenerator()
    {
        unsigned const count = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < count; ++i) {
            m_threads.emplace_back([this] {
                std::vector<std::uint64_t> memory((8u << 20) / sizeof(std::uint64_t), 1);
                std::uint64_t sum = 0;
                while (!m_stop.load(std::memory_order_relaxed)) {
                    for (std::size_t j = 0; j < memory.size(); j += 8) {
                        sum = sum * 31 + memory[j];
                        memory[j] = sum;
                    }
                }
                m_sink.fetch_add(sum, std::memory_order_relaxed);
            });
        }
    }
    ~LoadGenerator()
    {
        m_stop = true;
        for (auto& thread : m_threads)
            thread.join();
    }
    std::size_t threads() const { return m_threads.size(); }

private:
    std::atomic<bool> m_stop { false };
    std::atomic<std::uint64_t> m_sink { 0 };
    std::vector<std::thread> m_threads;
};

// --load-generator: the load in a session of its own, as a build started from a terminal runs beside a desktop
// program (the scheduler shares the processor between sessions first). This child stays in the bench's process
// group and is killed with it; the process that carries the load leaves for a new session and dies with this one.
[[noreturn]] void run_load_generator()
{
    pid_t const parent = ::getpid();
    pid_t const worker = ::fork();
    if (worker == 0) {
        ::setsid();
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(0);
        ::alarm(3600);
        LoadGenerator load;
        for (;;)
            ::pause();
    }
    int status = 0;
    while (worker > 0 && ::waitpid(worker, &status, 0) < 0 && errno == EINTR) {
    }
    ::_exit(0);
}

double load_average()
{
    double loads[1] {};
    return ::getloadavg(loads, 1) == 1 ? loads[0] : -1;
}

int run_gaps(double seconds, int rounds)
{
    constexpr double GOAL_MS = 60;
    auto const segment = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(seconds));
    auto const& display = velkar::test::Xvfb::shared().display();
    velkar::test::TempDir dir("velkar-frame-gaps");
    auto picture = moving_picture();
    auto const plan = segment_plan(display);

    std::printf("longest gap between frames of a recording with two pauses (3 segments of %.0f s, 1280x720@30, libx264 veryfast "
                "crf 23, sound's time base), bare FFmpeg; goal: at most %.0f ms with the program's arguments\n",
        seconds, GOAL_MS);
    bool met = true;
    enum class Load { None, OwnSession, SameGroup };
    for (Load kind : { Load::None, Load::OwnSession, Load::SameGroup }) {
        std::optional<ChildProcess> session_load;
        std::optional<LoadGenerator> group_load;
        unsigned const threads = std::max(1u, std::thread::hardware_concurrency());
        if (kind == Load::OwnSession) {
            SpawnOptions options;
            options.program = std::filesystem::canonical("/proc/self/exe");
            options.args = { "--load-generator" };
            session_load.emplace(MUST(ChildProcess::spawn(options)));
        } else if (kind == Load::SameGroup) {
            group_load.emplace();
        }
        if (kind != Load::None)
            std::this_thread::sleep_for(2s);
        if (kind == Load::None)
            std::printf("machine as it is (load average %.1f at the start):\n", load_average());
        else if (kind == Load::OwnSession)
            std::printf("loaded by %u busy threads in a session of their own, as a parallel build from a terminal (load average %.1f at "
                        "the start):\n",
                threads, load_average());
        else
            std::printf("harsher, for comparison: the same %u threads inside the recorder's own scheduling group (load average %.1f at the "
                        "start):\n",
                threads, load_average());
        std::vector<double> program, main_thread;
        for (int round = 0; round < rounds; ++round) {
            bool const program_first = round % 2 == 0;
            for (int side = 0; side < 2; ++side) {
                bool const reading_thread = (side == 0) == program_first;
                double const gap = recording_gap_ms(plan, dir.path(), reading_thread, segment);
                (reading_thread ? program : main_thread).push_back(gap);
            }
            std::printf("  round %d (%s first): program's arguments %.0f ms; without the reading thread %.0f ms\n", round + 1,
                program_first ? "program's" : "without", program.back(), main_thread.back());
            std::fflush(stdout);
        }
        auto [plow, phigh] = std::minmax_element(program.begin(), program.end());
        auto [mlow, mhigh] = std::minmax_element(main_thread.begin(), main_thread.end());
        bool const ok = *plow >= 0 && *phigh <= GOAL_MS;
        // The goal is for the machine as it is and for a build beside the recorder.
        if (kind != Load::SameGroup)
            met = met && ok;
        std::printf("  longest gap: program's arguments %.0f-%.0f ms, without the reading thread %.0f-%.0f ms; goal at most %.0f ms: %s "
                    "(load average %.1f at the end)\n",
            *plow, *phigh, *mlow, *mhigh, GOAL_MS, ok ? "met" : "NOT met", load_average());
        if (session_load)
            session_load->kill_and_reap();
    }
    picture.kill_and_reap();
    return met ? 0 : 2;
}

}

int main(int argc, char** argv)
{
    if (argc > 1 && std::string_view(argv[1]) == "--load-generator")
        run_load_generator();
    start_child_spawner();
    if (argc > 1 && std::string_view(argv[1]) == "--gaps")
        return run_gaps(argc > 2 ? std::atof(argv[2]) : 4.0, argc > 3 ? std::max(1, std::atoi(argv[3])) : 3);
    double const seconds = argc > 1 ? std::atof(argv[1]) : 15.0;
    int const rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 4;
    auto const duration = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(seconds));
    auto const& display = velkar::test::Xvfb::shared().display();
    velkar::test::TempDir dir("velkar-delay-cpu");
    auto picture = moving_picture();

    auto const plan = segment_plan(display);
    auto const video = dir / "seg_0001.mkv";
    // With sound, as a default recording has it (the frames' wall-clock timestamps counted from a time base).
    auto const base = wall_micros_now();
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
