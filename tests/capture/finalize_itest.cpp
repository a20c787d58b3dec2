/*
 * Exercises finalize_recording against the real ffmpeg and ffprobe commands, so these tests need
 * both installed with the libx264, libx265 and lavfi parts they ask for. Each test builds short
 * segments in a session folder, joins them through a ChildCommandRunner, then probes the joined
 * file for its streams, codec and length. The fixture gives each test its own temporary tree; a
 * successful join consumes the session folder, so segments have to be made before the call and
 * cannot be used again after it.
 */
#include "capture/finalize.h"

#include "capture/process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace velkar::capture {
namespace {

using settings::Codec;
using settings::Container;

// Segments as the recorder leaves them: H.264 captured into Matroska at the same settings; the
// muxed ones copy that picture into MP4 beside AAC sound (one track, or two when system sound and
// microphone are kept apart).
void make_segment(std::filesystem::path const& path, int tracks, double seconds)
{
    // The decimal text goes straight to -t as seconds: 1.5 becomes "1.500000".
    std::string const length = std::to_string(seconds);
    auto capture = path;
    // += extends the file name instead of adding a folder: seg_0001.mp4 gives
    // seg_0001.mp4.capture.mkv. The last extension is what makes ffmpeg write Matroska.
    capture += ".capture.mkv";
    ASSERT_TRUE(run_command_with_timeout("ffmpeg",
        { "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=30", "-t", length, "-c:v", "libx264",
            "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "30", capture.string() },
        std::chrono::seconds(60)));
    // With no sound the Matroska capture itself becomes the segment, so callers passing 0 give a
    // .mkv name to match the contents.
    if (tracks == 0) {
        std::filesystem::rename(capture, path);
        return;
    }
    std::vector<std::string> args = { "-hide_banner", "-loglevel", "error", "-y", "-i", capture.string() };
    // Input 0 is the capture, so sound track i becomes input i + 1. The tones differ, 440 Hz for
    // the first and 880 Hz for the second.
    for (int i = 0; i < tracks; ++i)
        args.insert(args.end(), { "-f", "lavfi", "-t", length, "-i", "sine=frequency=" + std::to_string(440 * (i + 1)) + ":sample_rate=48000" });
    // Maps every input by number: two tracks give -map 0, -map 1 and -map 2. Left to its default
    // choice, ffmpeg would keep a single sound stream.
    for (int i = 0; i <= tracks; ++i)
        args.insert(args.end(), { "-map", std::to_string(i) });
    args.insert(args.end(), { "-c:v", "copy", "-ac", "2", "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart", path.string() });
    ASSERT_TRUE(run_command_with_timeout("ffmpeg", args, std::chrono::seconds(60))) << path;
    std::filesystem::remove(capture);
}

struct FinalizeReal : ::testing::Test {
    velkar::test::TempDir dir;
    // Uses dir, so it must stay declared after it; members are initialised in declaration order.
    std::filesystem::path session = dir / ".vlk-sessao-20250131-142501";
    ChildCommandRunner runner;

    void SetUp() override { std::filesystem::create_directories(session); }
};

TEST_F(FinalizeReal, MixedSegmentsJoinWithEveryStreamAndSecond)
{
    make_segment(session / "seg_0001.mp4", 1, 2);
    make_segment(session / "seg_0002.mkv", 0, 2); // its sound could not be muxed
    make_segment(session / "seg_0003.mp4", 1, 2);
    // The videos folder does not exist yet; the join has to create it.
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
    // Three segments of 2 seconds make 6. A join that dropped the silent middle one would show
    // about 4.
    EXPECT_NEAR(info->duration_seconds, 6.0, 0.1);
}

TEST_F(FinalizeReal, SeparateTracksKeepBothWhenASegmentLacksOne)
{
    make_segment(session / "seg_0001.mp4", 2, 2);
    make_segment(session / "seg_0002.mp4", 1, 2); // its microphone track held nothing
    make_segment(session / "seg_0003.mkv", 0, 2); // its sound could not be muxed
    auto output = dir / "Gravacao.mp4";
    auto result = finalize_recording("ffmpeg", { session / "seg_0001.mp4", session / "seg_0002.mp4", session / "seg_0003.mkv" },
        output, session, {}, runner);
    ASSERT_TRUE(result) << app_error_text(result.error());
    auto info = probe_media(runner, "ffprobe", output);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->video_streams, 1u);
    EXPECT_EQ(info->audio_streams, 2u);
    EXPECT_NEAR(info->duration_seconds, 6.0, 0.1);
    // Each track runs through the whole recording.
    for (auto const* stream : { "a:0", "a:1" }) {
        // The length of the whole file is that of its longest stream and could hide a short track,
        // so each sound stream is asked for its own duration. std::stod stops at the line break
        // ffprobe prints after the number.
        auto seconds = runner.run_capture("ffprobe",
            { "-v", "error", "-select_streams", stream, "-show_entries", "stream=duration", "-of", "csv=p=0", output.string() },
            std::chrono::seconds(30));
        ASSERT_TRUE(seconds) << stream;
        EXPECT_NEAR(std::stod(*seconds), 6.0, 0.15) << stream;
    }
}

TEST_F(FinalizeReal, H265JoinsIntoMp4TaggedForPlayers)
{
    std::vector<std::filesystem::path> segments;
    for (auto const* name : { "seg_0001.mkv", "seg_0002.mkv" }) {
        segments.push_back(session / name);
        ASSERT_TRUE(run_command_with_timeout("ffmpeg",
            { "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=30", "-t", "1", "-c:v", "libx265",
                "-preset", "ultrafast", "-x265-params", "log-level=error", "-pix_fmt", "yuv420p", segments.back().string() },
            std::chrono::seconds(60)));
    }
    auto output = dir / "Gravacao.mp4";
    auto result = finalize_recording("ffmpeg", segments, output, session, { Container::Mp4, Codec::H265, false }, runner);
    ASSERT_TRUE(result) << app_error_text(result.error());
    auto tag = runner.run_capture("ffprobe",
        { "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name,codec_tag_string", "-of", "csv=p=0", output.string() },
        std::chrono::seconds(30));
    ASSERT_TRUE(tag);
    // ffprobe prints the codec name, then the tag, and ends with a line break that belongs to the
    // compared text. Matroska segments carry no hvc1 tag to copy, so it has to be set during the
    // join.
    EXPECT_EQ(*tag, "hevc,hvc1\n");
    auto info = probe_media(runner, "ffprobe", output);
    ASSERT_TRUE(info);
    EXPECT_NEAR(info->duration_seconds, 2.0, 0.1);
}

TEST_F(FinalizeReal, AviWithMp3OrPcmSound)
{
    for (bool pcm : { false, true }) {
        // SetUp made this folder once, but the first pass removes it when its join succeeds, so
        // each pass makes it again.
        std::filesystem::create_directories(session);
        make_segment(session / "seg_0001.mp4", 1, 1.5);
        make_segment(session / "seg_0002.mp4", 1, 1.5);
        // Separate names keep the second pass from finding its output name already taken by the
        // first.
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
        // Two segments of 1.5 seconds make 3.0. The tolerance is wider than for MP4, because here
        // the sound is encoded again.
        EXPECT_NEAR(info->duration_seconds, 3.0, 0.15);
    }
}

}
}
