// Paths handed to FFmpeg and ffprobe: a recordings folder set as a relative path starting with "-" must never
// reach a child as an option.

#include "capture/fake_command_runner.h"
#include "capture/finalize.h"
#include "capture/finalize_files.h"
#include "capture/muxer.h"
#include "capture/session.h"
#include "core/child_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace velkar::capture {
namespace {

using Args = std::vector<std::string>;

TEST(ChildPaths, PathArgumentIsAbsolute)
{
    auto const here = std::filesystem::current_path();
    EXPECT_EQ(path_argument("/rec/seg_0001.mkv"), "/rec/seg_0001.mkv");
    EXPECT_EQ(path_argument("-rec/seg_0001.mkv"), (here / "-rec/seg_0001.mkv").string());
    EXPECT_EQ(path_argument("concat:a.mp4|b.mp4"), (here / "concat:a.mp4|b.mp4").string());

    // Where the current folder is gone, "./" keeps the path from reading as an option all the same.
    {
        velkar::test::TempDir dir;
        auto gone = dir / "gone";
        std::filesystem::create_directories(gone);
        std::filesystem::current_path(gone);
        std::filesystem::remove(gone);
        EXPECT_EQ(path_argument("-rec/seg_0001.mkv"), "./-rec/seg_0001.mkv");
        std::filesystem::current_path(here);
    }
}

// Every list of arguments the engine builds for a child, with the session in "-videos".
TEST(ChildPaths, NoChildSeesARelativePath)
{
    std::filesystem::path const session = "-videos/.vlk-sessao-20250131-142501";
    std::filesystem::path const video = session / "seg_0001.mkv";
    std::vector<std::pair<std::string, Args>> lists;

    CapturePlan plan;
    plan.encoder = "libx264";
    plan.session_dir = session;
    plan.source = MonitorSource { 0, { 0, 0, 1280, 720 } };
    plan.display = ":7";
    lists.emplace_back("segment", segment_args(plan, video, std::nullopt));
    lists.emplace_back("silent stand-in", silent_audio_args(video, true, true, false, session / "seg_0001.silent.mp4.part"));
    lists.emplace_back("join", concat_arguments(session / "concat.txt", "-videos/Gravacao.mp4.part", {}));

    auto runner = std::make_shared<test::FakeCommandRunner>();
    runner->probe_answers["seg_0001.mkv"] = "0.000000\n";
    FfmpegMuxer muxer("ffmpeg", "ffprobe", runner);
    (void)muxer.mux_segment_audio(video, session / "seg_0001.sys.wav", session / "seg_0001.mic.wav", true, 0, session / "seg_0001.mp4");
    (void)probe_media(*runner, "ffprobe", video);
    for (auto const& call : runner->captures)
        lists.emplace_back("ffprobe", call.args);
    for (auto const& call : runner->runs)
        lists.emplace_back("mux", call.args);

    // The finalization's own children: the silence that completes a segment without sound, and the join.
    auto const here = std::filesystem::current_path();
    velkar::test::TempDir dir;
    std::filesystem::current_path(dir.path());
    std::filesystem::create_directories(session);
    std::ofstream(session / "seg_0001.mp4") << "muxed";
    std::ofstream(session / "seg_0002.mkv") << "video";
    test::FakeCommandRunner joiner;
    joiner.probe_answers = { { "seg_0001.mp4", test::probe_json(1, 5) }, { "seg_0002.mkv", test::probe_json(0, 5) },
        { "Gravacao.mp4.part", test::probe_json(1, 10) } };
    auto joined = finalize_recording("ffmpeg", { session / "seg_0001.mp4", session / "seg_0002.mkv" }, "-videos/Gravacao.mp4", session, {}, joiner);
    wait_for_session_removals();
    std::filesystem::current_path(here);
    ASSERT_TRUE(joined) << app_error_text(joined.error());
    for (auto const& call : joiner.runs)
        lists.emplace_back("finalization", call.args);
    ASSERT_EQ(lists.size(), 8u);

    for (auto const& [what, args] : lists) {
        int paths = 0;
        for (auto const& arg : args) {
            if (arg.find("-videos") == std::string::npos)
                continue;
            ++paths;
            EXPECT_TRUE(std::filesystem::path(arg).is_absolute()) << what << ": " << arg;
        }
        EXPECT_GT(paths, 0) << what;
    }
}

}
}
