// A recording whose program is killed (SIGKILL) in the middle of a segment is found again and
// rebuilt, and loses little of the picture before the kill. The recording program is this test
// binary itself, started again to run only the disabled child test below, so the kill takes a real
// process with real FFmpeg and audio threads.

#include "capture/finalize.h"
#include "capture/real_engine.h"
#include "capture/recovery.h"
#include "core/child_process.h"
#include "support/packet_span.h"
#include "support/pulse.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

namespace velkar::capture {
namespace {

using namespace std::chrono_literals;

constexpr char const CHILD_FOLDER_VARIABLE[] = "VLK_TEST_CRASH_FOLDER";

// Runs only inside the started copy: records until it is killed, with a pause after a moment so
// that the killed session holds a finished segment as well as the interrupted one.
TEST(CrashChild, DISABLED_RecordsUntilKilled)
{
    char const* folder = std::getenv(CHILD_FOLDER_VARIABLE);
    ASSERT_NE(folder, nullptr);
    test::RealEngine engine(folder);
    ASSERT_TRUE(engine.start());
    std::ofstream(std::filesystem::path(folder) / "started") << "1";
    std::this_thread::sleep_for(700ms);
    ASSERT_TRUE(pause_capture(*engine.service));
    ASSERT_TRUE(resume_capture(*engine.service));
    // The wall-clock time base of each segment: its frames' timestamps count from it.
    {
        std::ofstream bases(std::filesystem::path(folder) / "bases.part");
        for (auto base : engine.clock->bases())
            bases << base << "\n";
    }
    std::filesystem::rename(std::filesystem::path(folder) / "bases.part", std::filesystem::path(folder) / "resumed");
    std::this_thread::sleep_for(1h);
}

bool wait_for_file(std::filesystem::path const& path, std::chrono::seconds limit)
{
    auto until = std::chrono::steady_clock::now() + limit;
    while (!std::filesystem::exists(path)) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(CrashRecovery, KilledRecordingsAreRecoveredUpToTheKill)
{
    velkar::test::Xvfb::shared();
    auto& pulse = velkar::test::PulseServer::shared();
    auto tone = pulse.play_tone(velkar::test::PulseServer::SYSTEM_SINK, 440, 0.5f);
    std::mt19937 random(std::random_device {}());
    std::uniform_int_distribution<int> moment_ms(300, 2500);

    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        velkar::test::TempDir dir;
        SpawnOptions options;
        options.program = "/proc/self/exe";
        options.args = { "--gtest_filter=CrashChild.DISABLED_RecordsUntilKilled", "--gtest_also_run_disabled_tests" };
        options.env = { { CHILD_FOLDER_VARIABLE, dir.path().string() } };
        auto child = ChildProcess::spawn(options);
        ASSERT_TRUE(child);
        ASSERT_TRUE(wait_for_file(dir / "started", 30s));
        ASSERT_TRUE(wait_for_file(dir / "resumed", 60s));
        std::this_thread::sleep_for(std::chrono::milliseconds(moment_ms(random)));
        auto const killed = std::chrono::system_clock::now();
        child->kill_and_reap();

        std::vector<std::uint64_t> bases;
        {
            std::ifstream in(dir / "resumed");
            for (std::uint64_t base; in >> base;)
                bases.push_back(base);
        }
        ASSERT_EQ(bases.size(), 2u);
        auto const folder_before = [&] {
            for (auto const& entry : std::filesystem::directory_iterator(dir.path())) {
                if (entry.path().filename().string().starts_with(".vlk-sessao-"))
                    return entry.path();
            }
            return std::filesystem::path();
        }();
        // The picture lost: from the end of the last frame on disk to the kill, on the wall clock.
        auto const [first2, end2] = velkar::test::first_and_end(folder_before / "seg_0002.mkv");
        double const lost = std::chrono::duration<double>(killed.time_since_epoch()).count() - (double(bases[1]) / 1e6 + end2);
        double const first_segment = velkar::test::first_and_end(folder_before / "seg_0001.mp4").second;
        std::printf("round %d: %.3f s of picture lost to the kill\n", round, lost);
        EXPECT_LE(lost, 0.5);
        EXPECT_GE(lost, 0.0);

        auto sessions = scan_orphan_sessions(dir.path(), std::nullopt);
        ASSERT_EQ(sessions.size(), 1u);
        EXPECT_EQ(sessions[0].segments, 2u);
        auto runner = std::make_shared<ChildCommandRunner>();
        FfmpegMuxer muxer("ffmpeg", "ffprobe", runner);
        auto folder = resolve_session_dir(dir.path(), sessions[0].id, std::nullopt);
        ASSERT_TRUE(folder);
        auto output = recover_session_dir(*folder, { "ffmpeg", *runner, muxer, true });
        ASSERT_TRUE(output) << app_error_text(output.error());
        EXPECT_TRUE(output->filename().string().ends_with("_recuperada.mp4")) << *output;
        EXPECT_TRUE(scan_orphan_sessions(dir.path(), std::nullopt).empty());

        auto info = probe_media(*runner, "ffprobe", *output);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->video_streams, 1u);
        EXPECT_EQ(info->audio_streams, 1u);
        // Both segments whole: the finished first one and the second up to its last frame on disk.
        double const recorded = first_segment + (end2 - first2);
        std::printf("round %d: %.2f s on disk at the kill, %.2f s recovered\n", round, recorded, info->duration_seconds);
        // The joined file adds the sound encoder's start (a 21 ms frame) and the last frames' durations.
        EXPECT_NEAR(info->duration_seconds, recorded, 0.15);
    }
}

}
}
