#include "capture/finalize.h"

#include "capture/real_engine.h"
#include "capture/recovery.h"
#include "support/pulse.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <thread>

namespace velkar::capture {
namespace {

using namespace std::chrono_literals;

std::optional<double> stream_seconds(CommandRunner& runner, std::filesystem::path const& file, char const* stream)
{
    auto text = runner.run_capture("ffprobe",
        { "-v", "error", "-select_streams", stream, "-show_entries", "stream=duration:format=duration", "-of", "csv=p=0", file.string() },
        30s);
    if (!text)
        return std::nullopt;
    // Streams of an AVI have no duration of their own: fall back to the container's.
    for (auto const& line : { text->substr(0, text->find('\n')), text->substr(text->find('\n') + 1) }) {
        try {
            return std::stod(line);
        } catch (...) {
        }
    }
    return std::nullopt;
}

TEST(StopReal, PauseResumeStopGivesOneFileWithTheSound)
{
    velkar::test::Xvfb::shared();
    auto& pulse = velkar::test::PulseServer::shared();
    auto tone = pulse.play_tone(velkar::test::PulseServer::SYSTEM_SINK, 440, 0.5f);
    for (auto container : { settings::Container::Mp4, settings::Container::Avi }) {
        SCOPED_TRACE(settings::enum_text(container));
        velkar::test::TempDir dir;
        test::RealEngine engine(dir.path(), container);
        auto started = engine.start();
        ASSERT_TRUE(started) << app_error_text(started.error());
        auto session_dir = active_session_dir(*engine.service);
        ASSERT_TRUE(session_dir);
        std::this_thread::sleep_for(2s);
        ASSERT_TRUE(pause_capture(*engine.service));
        std::this_thread::sleep_for(1s);
        ASSERT_TRUE(resume_capture(*engine.service));
        std::this_thread::sleep_for(2s);

        // The recorded time as the status counts it (first image to stop, pauses left out) is
        // taken inside the stop; read it once the running segment has ended.
        auto const recorded_ms = status_snapshot(*engine.service).elapsed_ms;
        auto output = stop_and_finalize(*engine.service);
        ASSERT_TRUE(output) << app_error_text(output.error());
        auto status = status_snapshot(*engine.service);
        EXPECT_EQ(status.state, RecordingState::Idle);
        EXPECT_EQ(status.last_output, output->string());
        EXPECT_TRUE(status.warnings.empty()) << status.warnings.front();
        EXPECT_EQ(output->parent_path(), dir.path());
        EXPECT_EQ(output->extension(), container == settings::Container::Mp4 ? ".mp4" : ".avi");
        EXPECT_FALSE(std::filesystem::exists(*session_dir));
        EXPECT_EQ(last_output_path(*engine.service), output->string());

        auto info = probe_media(*engine.commands, "ffprobe", *output);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->video_streams, 1u);
        EXPECT_EQ(info->audio_streams, 1u);
        auto video = stream_seconds(*engine.commands, *output, "v:0");
        auto sound = stream_seconds(*engine.commands, *output, "a:0");
        ASSERT_TRUE(video && sound);
        std::printf("recorded %.3f s, video %.3f s, sound %.3f s\n", recorded_ms / 1000.0, *video, *sound);
        // Nothing recorded is lost. The status counts each segment from its first preview image,
        // while FFmpeg keeps what it grabbed before that image and until it read the quit key;
        // that start-up share (under half a second per segment here) is allowed for.
        double const recorded = recorded_ms / 1000.0;
        EXPECT_GE(*video, recorded - 2.0 / 30);
        EXPECT_LE(*video, recorded + 2 * 0.6);
        EXPECT_NEAR(*sound, *video, 0.15);
        std::vector<std::filesystem::path> left;
        for (auto const& entry : std::filesystem::directory_iterator(dir.path()))
            left.push_back(entry.path());
        EXPECT_EQ(left, std::vector<std::filesystem::path> { *output });
    }
}

}
}
