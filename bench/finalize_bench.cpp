// Finalization of a 10-minute, three-segment recording against a bare FFmpeg concat copy of the
// same segments, in the same run. Prints both times and their ratio (the goal is at most 1.2).
// VLK_BENCH_SEGMENT_SECONDS shortens the segments for a quick look.

#include "capture/finalize.h"
#include "capture/finalize_files.h"
#include "capture/process.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

using namespace velkar;

namespace {

bool make_segment(std::filesystem::path const& path, int seconds)
{
    return capture::run_command_with_timeout("ffmpeg",
        { "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30", "-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=48000", "-ac", "2", "-t", std::to_string(seconds), "-c:v", "libx264", "-preset", "ultrafast",
            "-b:v", "4M", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart", path.string() },
        std::chrono::minutes(30));
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}

int main()
{
    int segment_seconds = 200;
    if (char const* text = std::getenv("VLK_BENCH_SEGMENT_SECONDS"))
        segment_seconds = std::max(1, std::atoi(text));
    test::TempDir dir("velkar-bench");
    auto const source = dir / "source";
    std::filesystem::create_directories(source);
    std::vector<std::filesystem::path> originals;
    for (int i = 1; i <= 3; ++i) {
        auto path = source / ("seg_000" + std::to_string(i) + ".mp4");
        if (!make_segment(path, segment_seconds)) {
            std::fprintf(stderr, "could not make the segments\n");
            return 1;
        }
        originals.push_back(path);
    }

    // The machine's other work moves single runs by a third: three interleaved rounds, medians.
    auto const list = dir / "bare.txt";
    std::ofstream(list) << *capture::concat_list_text(originals);
    std::vector<double> bare_times, faststart_times, ours_times;
    for (int round = 1; round <= 3; ++round) {
        // Bare FFmpeg: the list and a plain stream copy.
        auto bare_start = std::chrono::steady_clock::now();
        bool bare_ok = capture::run_command_with_timeout("ffmpeg",
            { "-hide_banner", "-loglevel", "error", "-y", "-f", "concat", "-safe", "0", "-i", list.string(), "-c", "copy", (dir / "bare.mp4").string() },
            std::chrono::minutes(30));
        double const bare = seconds_since(bare_start);
        // The same with the front-loaded index every finished recording gets, to tell the rewrite's
        // share from the program's own work.
        auto faststart_start = std::chrono::steady_clock::now();
        capture::run_command_with_timeout("ffmpeg",
            { "-hide_banner", "-loglevel", "error", "-y", "-f", "concat", "-safe", "0", "-i", list.string(), "-map", "0", "-c", "copy",
                "-movflags", "+faststart", (dir / "bare_faststart.mp4").string() },
            std::chrono::minutes(30));
        double const bare_faststart = seconds_since(faststart_start);

        // The program's finalization of a session folder holding copies of the same segments.
        auto const session = dir / ".vlk-sessao-20250131-142501";
        std::filesystem::create_directories(session);
        std::vector<std::filesystem::path> segments;
        for (auto const& original : originals) {
            segments.push_back(session / original.filename());
            std::filesystem::copy_file(original, segments.back());
        }
        auto const output = dir / "Gravacao.mp4";
        std::filesystem::remove(output);
        capture::ChildCommandRunner runner;
        auto ours_start = std::chrono::steady_clock::now();
        auto finished = capture::finalize_recording("ffmpeg", segments, output, session, {}, runner);
        double const ours = seconds_since(ours_start);

        if (!bare_ok || !finished) {
            std::fprintf(stderr, "a join failed: %s\n", finished ? "bare ffmpeg" : app_error_text(finished.error()).c_str());
            return 1;
        }
        std::printf("round %d: bare concat %.3f s (with +faststart %.3f s), finalize_recording %.3f s\n", round, bare, bare_faststart, ours);
        bare_times.push_back(bare);
        faststart_times.push_back(bare_faststart);
        ours_times.push_back(ours);
    }
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    double const bare = median(bare_times);
    double const bare_faststart = median(faststart_times);
    double const ours = median(ours_times);
    std::printf("3 x %d s segments, medians: bare concat %.3f s (with +faststart %.3f s), finalize_recording %.3f s, ratio %.2f (%.2f against +faststart)\n",
        segment_seconds, bare, bare_faststart, ours, ours / bare, ours / bare_faststart);
    return 0;
}
