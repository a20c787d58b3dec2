// Finalization of a recording against a bare FFmpeg join of the same segments, in the same run: the
// same total length (10 minutes) cut into 3, 20 and 60 segments. The bare side is what a user would
// type, `ffmpeg -f concat -safe 0 -i list -c copy -movflags +faststart out.mp4`, started with
// posix_spawn and waited for with waitpid; the program's side is `finalize_recording` on a session
// folder holding copies of the segments, through the production command runner, until it answers (the
// session folder is then moved aside; its removal, which the bare tool does not do, goes on behind the
// answer and is waited for outside the timing). Each round runs both sides back to back, the order
// swapped every round, each after a sync so neither inherits the other's write-back. Prints every round, the median ratio
// and its spread per segment count; the goal is at most 1.10 at every count.
//
// VLK_BENCH_TOTAL_SECONDS sets the total length (default 600), VLK_BENCH_ROUNDS the rounds per count
// (default 11), VLK_BENCH_COUNTS the segment counts (default "3,20,60").

#include "capture/finalize.h"
#include "capture/finalize_files.h"
#include "core/command_runner.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace velkar;

namespace {

using Clock = std::chrono::steady_clock;

int env_int(char const* name, int fallback)
{
    char const* text = std::getenv(name);
    return text ? std::max(1, std::atoi(text)) : fallback;
}

std::vector<int> env_counts()
{
    std::vector<int> counts;
    char const* text = std::getenv("VLK_BENCH_COUNTS");
    std::string list = text ? text : "3,20,60";
    std::size_t start = 0;
    while (start < list.size()) {
        auto end = list.find(',', start);
        if (end == std::string::npos)
            end = list.size();
        int count = std::atoi(list.substr(start, end - start).c_str());
        if (count > 0)
            counts.push_back(count);
        start = end + 1;
    }
    return counts;
}

// The bare tool: spawned and reaped directly, nothing of the program in between.
bool run_bare(std::vector<std::string> args)
{
    args.insert(args.begin(), "ffmpeg");
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool ffmpeg(std::vector<std::string> args)
{
    args.insert(args.begin(), { "-hide_banner", "-loglevel", "error", "-y" });
    return run_bare(std::move(args));
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    std::size_t const middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Segments as a recording leaves them: H.264 picture (a key frame every second) beside AAC sound in an
// MP4 with its index in front, each starting at zero.
std::vector<std::filesystem::path> cut_segments(std::filesystem::path const& master, std::filesystem::path const& folder,
    int count, int total_seconds)
{
    std::filesystem::create_directories(folder);
    double const length = static_cast<double>(total_seconds) / count;
    std::vector<std::filesystem::path> segments;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "seg_%04d.mp4", i + 1);
        auto path = folder / name;
        if (!ffmpeg({ "-ss", std::to_string(i * length), "-i", master.string(), "-t", std::to_string(length), "-map", "0", "-c", "copy",
                "-avoid_negative_ts", "make_zero", "-movflags", "+faststart", path.string() }))
            return {};
        segments.push_back(path);
    }
    return segments;
}

}

int main()
{
    int const total_seconds = env_int("VLK_BENCH_TOTAL_SECONDS", 600);
    int const rounds = env_int("VLK_BENCH_ROUNDS", 11);
    test::TempDir dir("velkar-bench");
    auto const master = dir / "master.mp4";
    std::printf("making %d s of 720p30 H.264 at 4 Mb/s with AAC sound...\n", total_seconds);
    std::fflush(stdout);
    if (!ffmpeg({ "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
            "-ac", "2", "-t", std::to_string(total_seconds), "-c:v", "libx264", "-preset", "ultrafast", "-g", "30", "-b:v", "4M",
            "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k", master.string() })) {
        std::fprintf(stderr, "could not make the source\n");
        return 1;
    }

    struct Summary {
        int count;
        double bare;
        double ours;
        double ratio;
        double low;
        double high;
    };
    std::vector<Summary> summaries;
    for (int count : env_counts()) {
        auto const originals = cut_segments(master, dir / ("source" + std::to_string(count)), count, total_seconds);
        if (originals.empty()) {
            std::fprintf(stderr, "could not cut %d segments\n", count);
            return 1;
        }
        auto const list = dir / "bare.txt";
        std::ofstream(list) << *capture::concat_list_text(originals);
        auto const bare_output = dir / "bare.mp4";
        auto const output = dir / "Gravacao.mp4";
        std::vector<double> bare_times, ours_times, ratios;

        for (int round = 0; round <= rounds; ++round) {
            auto run_bare_side = [&]() -> double {
                std::filesystem::remove(bare_output);
                ::sync();
                auto start = Clock::now();
                if (!ffmpeg({ "-f", "concat", "-safe", "0", "-i", list.string(), "-c", "copy", "-movflags", "+faststart", bare_output.string() }))
                    return -1;
                return seconds_since(start);
            };
            auto run_our_side = [&]() -> double {
                auto const session = dir / ".vlk-sessao-20250131-142501";
                std::filesystem::remove_all(session);
                std::filesystem::create_directories(session);
                std::vector<std::filesystem::path> segments;
                for (auto const& original : originals) {
                    segments.push_back(session / original.filename());
                    std::filesystem::copy_file(original, segments.back());
                }
                std::filesystem::remove(output);
                ::sync();
                ChildCommandRunner runner;
                auto start = Clock::now();
                auto finished = capture::finalize_recording("ffmpeg", segments, output, session, {}, runner);
                double const took = seconds_since(start);
                // The folder's removal goes on behind the answer; it must not run into the next side's time.
                capture::wait_for_session_removals();
                if (!finished) {
                    std::fprintf(stderr, "finalize_recording failed: %s\n", app_error_text(finished.error()).c_str());
                    return -1;
                }
                return took;
            };
            double bare = 0;
            double ours = 0;
            if (round % 2 == 0) {
                bare = run_bare_side();
                ours = run_our_side();
            } else {
                ours = run_our_side();
                bare = run_bare_side();
            }
            if (bare < 0 || ours < 0)
                return 1;
            // Round 0 only warms the page cache and the dynamic loader.
            if (round == 0)
                continue;
            std::printf("%2d segments, round %d (%s first): bare %.3f s, finalize_recording %.3f s, ratio %.3f\n", count, round,
                round % 2 == 0 ? "bare" : "ours", bare, ours, ours / bare);
            std::fflush(stdout);
            bare_times.push_back(bare);
            ours_times.push_back(ours);
            ratios.push_back(ours / bare);
        }
        std::filesystem::remove(bare_output);
        std::filesystem::remove(output);
        std::filesystem::remove_all(dir / ("source" + std::to_string(count)));
        summaries.push_back({ count, median(bare_times), median(ours_times), median(ratios),
            *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()) });
    }

    bool within = true;
    std::printf("\n%d s in total, %d rounds each; goal: ratio at most 1.10\n", total_seconds, rounds);
    for (auto const& s : summaries) {
        std::printf("%2d segments: bare %.3f s, finalize_recording %.3f s (medians); ratio median %.3f, spread %.3f-%.3f\n", s.count,
            s.bare, s.ours, s.ratio, s.low, s.high);
        within = within && s.ratio <= 1.10;
    }
    std::printf("%s\n", within ? "within the goal" : "OUTSIDE the goal");
    return within ? 0 : 2;
}
