#include "capture/recovery.h"

#include "audio/recorder.h"
#include "capture/finalize.h"
#include "capture/finalize_files.h"
#include "capture/muxer.h"
#include "capture/process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace velkar::capture {
namespace {

std::string read_all(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void ffmpeg(std::vector<std::string> args)
{
    args.insert(args.begin(), { "-hide_banner", "-loglevel", "error", "-y" });
    ASSERT_TRUE(run_command_with_timeout("ffmpeg", args, std::chrono::seconds(60)));
}

void make_video(std::filesystem::path const& path, double seconds, bool with_sound)
{
    std::vector<std::string> args = { "-f", "lavfi", "-i", "testsrc=size=320x240:rate=30" };
    if (with_sound)
        args.insert(args.end(), { "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-ac", "2", "-c:a", "aac", "-b:a", "192k" });
    args.insert(args.end(), { "-t", std::to_string(seconds), "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "30", std::filesystem::absolute(path).string() });
    ffmpeg(args);
}

// A track as the recorder leaves it when the program is killed: float samples after a header that
// still announces no data, and half a frame at the end.
void make_crashed_wav(std::filesystem::path const& path, double seconds)
{
    auto raw = path;
    raw += ".raw";
    ffmpeg({ "-f", "lavfi", "-i", "sine=frequency=880:sample_rate=48000", "-ac", "2", "-t", std::to_string(seconds), "-f", "f32le", std::filesystem::absolute(raw).string() });
    auto header = audio::wav_header(0);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<char const*>(header.data()), header.size());
    out << read_all(raw) << "\x01\x02\x03";
    std::filesystem::remove(raw);
}

TEST(RecoveryReal, InterruptedSessionBecomesOnePlayableRecording)
{
    velkar::test::TempDir dir;
    auto recordings = dir / "videos";
    auto session = recordings / ".vlk-sessao-20250131-142501";
    std::filesystem::create_directories(session);
    std::filesystem::create_directories(dir / "elsewhere");
    // The manifest points outside the recordings folder: only its name is taken.
    std::ofstream(session / "sessao.json") << R"({
  "version": 1,
  "output_path": ")" << (dir / "elsewhere" / "Aula.mp4").string() << R"(",
  "container": "mp4",
  "codec": "h264",
  "separate_tracks": false,
  "audio_offset_ms": 0,
  "created": "2025-01-31 14:25:01"
})";
    make_video(session / "seg_0001.mkv", 2, false);
    make_crashed_wav(session / "seg_0001.sys.wav", 2);
    make_crashed_wav(session / "seg_0001.mic.wav", 2);
    make_video(session / "seg_0002.mkv", 2, false);
    make_video(session / "seg_0002.mp4", 2, true);
    // Killed in its first instant: the video is there, the track holds only its header.
    make_video(session / "seg_0003.mkv", 1, false);
    std::ofstream(session / "seg_0003.sys.wav", std::ios::binary) << read_all(session / "seg_0001.sys.wav").substr(0, 44);

    auto listed = scan_orphan_sessions(recordings, std::nullopt);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].segments, 3u);
    EXPECT_EQ(listed[0].output_name, "Aula.mp4");

    auto runner = std::make_shared<ChildCommandRunner>();
    FfmpegMuxer muxer("ffmpeg", "ffprobe", runner);
    auto output = recover_session_dir(session, { "ffmpeg", *runner, muxer, true });
    ASSERT_TRUE(output) << app_error_text(output.error());
    EXPECT_EQ(*output, recordings / "Aula_recuperada.mp4");
    EXPECT_FALSE(std::filesystem::exists(session));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "elsewhere"));
    auto info = probe_media(*runner, "ffprobe", *output);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->video_streams, 1u);
    EXPECT_EQ(info->audio_streams, 1u);
    EXPECT_NEAR(info->duration_seconds, 5.0, 0.2);
    EXPECT_TRUE(scan_orphan_sessions(recordings, std::nullopt).empty());
}

// The recordings folder may be set as a relative path; the concat list is read relative to its own
// folder, so the segments must still be found, and a folder named like an option ("-videos") must
// reach FFmpeg and ffprobe as a path.
TEST(RecoveryReal, RelativeRecordingsFolder)
{
    velkar::test::TempDir dir;
    auto const here = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    for (std::filesystem::path const recordings : { "videos", "-videos" }) {
        SCOPED_TRACE(recordings.string());
        auto session = recordings / ".vlk-sessao-20250131-142501";
        std::filesystem::create_directories(session);
        make_video(session / "seg_0001.mkv", 1, false);
        make_video(session / "seg_0002.mkv", 1, false);
        make_crashed_wav(session / "seg_0002.sys.wav", 1);

        auto runner = std::make_shared<ChildCommandRunner>();
        FfmpegMuxer muxer("ffmpeg", "ffprobe", runner);
        auto output = recover_session_dir(session, { "ffmpeg", *runner, muxer, true });
        ASSERT_TRUE(output) << app_error_text(output.error());
        EXPECT_FALSE(std::filesystem::exists(session));
        auto info = probe_media(*runner, "ffprobe", *output);
        ASSERT_TRUE(info);
        EXPECT_NEAR(info->duration_seconds, 2.0, 0.2);
        EXPECT_EQ(info->audio_streams, 1u);
    }
    wait_for_session_removals();
    std::filesystem::current_path(here);
}

}
}
