/*
 * Runs stop_and_finalize on sessions set up by hand, with fakes for FFmpeg, sound, clock and
 * commands but real files on disk. Each test puts the service into a state, stops it, and checks
 * the answer together with the state left behind. A failed join keeps the session for one retry,
 * while a session with no usable segments is let go at once.
 */
#include "capture/finalize.h"

#include "capture/engine_fakes.h"
#include "capture/fake_command_runner.h"
#include "capture/recovery.h"
#include "capture/service.h"
#include "core/fatal.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace velkar::capture {
namespace {

using test::FakeCommandRunner;

// A service whose recording is set up by hand: a session folder with segment files and a plan.
struct StopFixture : ::testing::Test {
    velkar::test::TempDir dir;
    // It lies directly under the temporary directory, which the retry test scans for orphan
    // sessions.
    std::filesystem::path session_dir = dir / ".vlk-sessao-20250131-142501";
    std::filesystem::path output = dir / "Gravacao_2025-01-31_14-25-01.mp4";
    std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();
    // Shared with the service, so a test can still set on_run and count the runs after the service
    // is built. The clock and this runner must be declared before the service, whose initializer
    // uses them.
    std::shared_ptr<FakeCommandRunner> commands = std::make_shared<FakeCommandRunner>();
    CaptureService service { "/usr/bin/ffmpeg", std::make_shared<PreviewSlot>(),
        CaptureParts { std::make_shared<test::FakeFfmpegRunner>(clock.get()), std::make_shared<test::FakeAudioRecorder>(),
            std::make_shared<test::FakeSegmentMuxer>(), clock, commands } };

    void SetUp() override { std::filesystem::create_directories(session_dir); }

    // Segments are appended to the session's list, not replaced, so a test that calls this again
    // must have an empty list first. The files hold only a word of text, which is enough because
    // the join is faked.
    void prepare(RecordingState state, int segments, bool with_plan = true)
    {
        // The guard lives until the function returns, so state, segments and plan change under one
        // lock.
        auto session = MUST(service.session.lock());
        session->state = state;
        for (int i = 1; i <= segments; ++i) {
            auto path = session_dir / segment_file_name(i, ".mp4");
            std::ofstream(path) << "video";
            session->segments.push_back(path);
        }
        if (with_plan) {
            CapturePlan plan;
            plan.session_dir = session_dir;
            plan.output_path = output;
            session->plan = plan;
        }
    }

    RecordingStatus status() { return status_snapshot(service); }
};

TEST_F(StopFixture, RefusedWhenNothingRuns)
{
    for (auto state : { RecordingState::Idle, RecordingState::Finalizing }) {
        prepare(state, 1);
        auto stopped = stop_and_finalize(service);
        ASSERT_FALSE(stopped);
        EXPECT_EQ(app_error_text(stopped.error()), "Não há gravação para finalizar.");
        EXPECT_EQ(status().state, state);
        EXPECT_TRUE(commands->runs.empty());
        // Empties the list for the next round, since prepare appends to it.
        MUST(service.session.lock())->segments.clear();
    }
}

TEST_F(StopFixture, NothingRecorded)
{
    prepare(RecordingState::Paused, 0);
    auto stopped = stop_and_finalize(service);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(app_error_text(stopped.error()), "Nada foi gravado.");
    EXPECT_EQ(status().state, RecordingState::Idle);
    // The service returns to idle, but the session folder is left on disk.
    EXPECT_TRUE(std::filesystem::exists(session_dir));
}

TEST_F(StopFixture, NoPlan)
{
    prepare(RecordingState::Paused, 1, false);
    auto stopped = stop_and_finalize(service);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(app_error_text(stopped.error()), "Sessão sem plano.");
    // Unlike a session without segments, one without a plan keeps its state.
    EXPECT_EQ(status().state, RecordingState::Paused);
}

TEST_F(StopFixture, JoinsFromRecordingPausedOrError)
{
    for (auto state : { RecordingState::Recording, RecordingState::Paused, RecordingState::Error }) {
        // The previous round's successful join deleted this folder, and prepare needs it to write
        // the segments.
        std::filesystem::create_directories(session_dir);
        std::filesystem::remove(output);
        prepare(state, 2);
        bool finalizing_seen = false;
        commands->on_run = [&](FakeCommandRunner::Call const& call) {
            // The state lock is free while FFmpeg joins: the status answers "finalizing" meanwhile.
            finalizing_seen = status().state == RecordingState::Finalizing;
            // The last argument is the file to write, so the fake creates it there as a finished
            // join would.
            std::ofstream(call.args.back()) << "joined";
            return true;
        };
        auto stopped = stop_and_finalize(service);
        ASSERT_TRUE(stopped) << app_error_text(stopped.error());
        EXPECT_EQ(*stopped, output);
        EXPECT_TRUE(finalizing_seen);
        auto now = status();
        EXPECT_EQ(now.state, RecordingState::Idle);
        EXPECT_EQ(now.segment_count, 0u);
        EXPECT_EQ(now.last_output, output.string());
        EXPECT_FALSE(std::filesystem::exists(session_dir));
        // The finished session is idle again, so a second stop is refused and does not join twice.
        EXPECT_EQ(app_error_text(stop_and_finalize(service).error()), "Não há gravação para finalizar.");
    }
}

TEST_F(StopFixture, AFailedJoinCanBeRetriedThenGivesTheSessionUp)
{
    prepare(RecordingState::Paused, 2);
    commands->on_run = [](FakeCommandRunner::Call const&) { return false; };
    std::string const text = "Não foi possível montar o arquivo final. Os segmentos foram mantidos em " + session_dir.string() + ".";

    auto first = stop_and_finalize(service);
    ASSERT_FALSE(first);
    EXPECT_EQ(app_error_text(first.error()), text);
    auto now = status();
    EXPECT_EQ(now.state, RecordingState::Error);
    EXPECT_EQ(now.error, text);
    // Both segments stay listed, which gives the retry something to join.
    EXPECT_EQ(now.segment_count, 2u);
    EXPECT_FALSE(active_session_dir(service) == std::nullopt);

    // The retry runs FFmpeg again; failing the same way, the session is let go so that a new
    // recording can start, and its folder stays for recovery.
    auto second = stop_and_finalize(service);
    ASSERT_FALSE(second);
    // One run for each stop: a single stop does not retry by itself.
    EXPECT_EQ(commands->runs.size(), 2u);
    now = status();
    EXPECT_EQ(now.state, RecordingState::Idle);
    EXPECT_EQ(now.error, std::nullopt);
    // Once the session is given up the text moves from the error to the warnings, so it is still
    // shown in the idle state.
    EXPECT_EQ(now.warnings, std::vector<std::string> { text });
    EXPECT_EQ(active_session_dir(service), std::nullopt);
    // The folder no longer belongs to an active session, so the scan reports it with its two
    // segments.
    auto orphans = scan_orphan_sessions(service, dir.path());
    ASSERT_EQ(orphans.size(), 1u);
    EXPECT_EQ(orphans[0].segments, 2u);
}

TEST_F(StopFixture, SegmentsThatVanishedGiveTheSessionUpAtOnce)
{
    prepare(RecordingState::Paused, 1);
    // The session still lists the segment, but its file is gone.
    std::filesystem::remove(session_dir / "seg_0001.mp4");
    auto stopped = stop_and_finalize(service);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(app_error_text(stopped.error()), "Nenhum segmento de vídeo válido para finalizar.");
    // There is nothing to retry with, so the error state of a failed join is skipped.
    EXPECT_EQ(status().state, RecordingState::Idle);
    EXPECT_EQ(status().warnings, std::vector<std::string> { "Nenhum segmento de vídeo válido para finalizar." });
}

}
}
