#include "capture/finalize.h"

#include "capture/process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace velkar::capture {
namespace {

using settings::Codec;
using settings::Container;

// Segments as the recorder leaves them: H.264 at the same settings, the muxed ones with AAC sound.
void make_segment(std::filesystem::path const& path, bool with_sound, double seconds)
{
    std::string const length = std::to_string(seconds);
    std::vector<std::string> args = { "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
        "testsrc=size=320x240:rate=30", };
    if (with_sound)
        args.insert(args.end(), { "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-ac", "2", "-c:a", "aac", "-b:a", "192k" });
    args.insert(args.end(), { "-t", length, "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "30", path.string() });
    ASSERT_TRUE(run_command_with_timeout("ffmpeg", args, std::chrono::seconds(60))) << path;
}

struct FinalizeReal : ::testing::Test {
    velkar::test::TempDir dir;
    std::filesystem::path session = dir / ".vlk-sessao-20250131-142501";
    ChildCommandRunner runner;

    void SetUp() override { std::filesystem::create_directories(session); }
};

TEST_F(FinalizeReal, MixedSegmentsJoinWithEveryStreamAndSecond)
{
    make_segment(session / "seg_0001.mp4", true, 2);
    make_segment(session / "seg_0002.mkv", false, 2); // its sound could not be muxed
    make_segment(session / "seg_0003.mp4", true, 2);
    auto output = dir / "videos" / "Gravacao.mp4";
    auto result = finalize_recording("ffmpeg", { session / "seg_0001.mp4", session / "seg_0002.mkv", session / "seg_0003.mp4" },
        output, session, {}, runner);
    ASSERT_TRUE(result) << app_error_text(result.error());
    EXPECT_EQ(*result, output);
    EXPECT_FALSE(std::filesystem::exists(session));
    auto info = probe_media(runner, "ffprobe", output);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->video_streams, 1u);
    EXPECT_EQ(info->audio_streams, 1u);
    EXPECT_NEAR(info->duration_seconds, 6.0, 0.1);
}

TEST_F(FinalizeReal, AviWithMp3OrPcmSound)
{
    for (bool pcm : { false, true }) {
        std::filesystem::create_directories(session);
        make_segment(session / "seg_0001.mp4", true, 1.5);
        make_segment(session / "seg_0002.mp4", true, 1.5);
        auto output = dir / (pcm ? "pcm.avi" : "mp3.avi");
        auto result = finalize_recording("ffmpeg", { session / "seg_0001.mp4", session / "seg_0002.mp4" }, output, session,
            { Container::Avi, Codec::H264, pcm }, runner);
        ASSERT_TRUE(result) << app_error_text(result.error());
        auto codec = runner.run_capture("ffprobe",
            { "-v", "error", "-select_streams", "a:0", "-show_entries", "stream=codec_name", "-of", "csv=p=0", output.string() },
            std::chrono::seconds(30));
        ASSERT_TRUE(codec);
        EXPECT_EQ(*codec, pcm ? "pcm_s16le\n" : "mp3\n");
        auto info = probe_media(runner, "ffprobe", output);
        ASSERT_TRUE(info);
        EXPECT_NEAR(info->duration_seconds, 3.0, 0.15);
    }
}

}
}
