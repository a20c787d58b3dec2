// The recording timer against the file: a recording with sound, paused twice, whose segments and
// finished file are measured with ffprobe and set against what the status showed.

#include "capture/finalize.h"
#include "capture/real_engine.h"
#include "core/child_process.h"
#include "core/fatal.h"
#include "core/numbers.h"
#include "support/pulse.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

namespace velkar::capture {
namespace {

using namespace std::chrono_literals;

// What a player shows as the file's length.
double file_seconds(std::filesystem::path const& file)
{
    SpawnOptions options;
    options.program = "ffprobe";
    options.args = { "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file.string() };
    auto run = MUST(run_and_capture(options, 60s));
    return numbers::parse_double(run.stdout_text.substr(0, run.stdout_text.find('\n'))).value_or(-1);
}

std::filesystem::path session_dir(std::filesystem::path const& recordings)
{
    for (auto const& entry : std::filesystem::directory_iterator(recordings)) {
        if (entry.path().filename().string().starts_with(".vlk-sessao-"))
            return entry.path();
    }
    return {};
}

double timer_seconds(CaptureService& service) { return static_cast<double>(status_snapshot(service).elapsed_ms) / 1000.0; }

TEST(RecordingTimer, EachSegmentAndTheFinishedFileLastAsLongAsTheTimerShowed)
{
    velkar::test::Xvfb::shared();
    auto& pulse = velkar::test::PulseServer::shared();
    auto tone = pulse.play_tone(velkar::test::PulseServer::SYSTEM_SINK, 440, 0.5f);
    velkar::test::TempDir dir;
    test::RealEngine engine(dir.path());
    ASSERT_TRUE(engine.start());

    // Segments of different lengths, two pauses between them.
    std::chrono::milliseconds const lengths[] = { 2500ms, 4000ms, 3000ms };
    std::vector<double> timer;
    std::vector<double> files;
    double before = 0;
    for (std::size_t segment = 0; segment < 3; ++segment) {
        SCOPED_TRACE(segment + 1);
        if (segment > 0) {
            std::this_thread::sleep_for(1s);
            ASSERT_TRUE(resume_capture(*engine.service));
        }
        std::this_thread::sleep_for(lengths[segment]);
        if (segment == 2) {
            // The last one is stopped by the finalization: what the status showed just before.
            timer.push_back(timer_seconds(*engine.service) - before);
            break;
        }
        ASSERT_TRUE(pause_capture(*engine.service));
        double const now = timer_seconds(*engine.service);
        timer.push_back(now - before);
        before = now;
        // Paused, the segment is finished: its sound muxed in.
        auto const file = session_dir(dir.path()) / segment_file_name(segment + 1, ".mp4");
        ASSERT_TRUE(std::filesystem::exists(file)) << file;
        files.push_back(file_seconds(file));
    }
    auto output = stop_and_finalize(*engine.service);
    ASSERT_TRUE(output) << app_error_text(output.error());
    double const total = file_seconds(*output);

    files.push_back(total - files[0] - files[1]);

    double timer_total = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        std::printf("segment %zu: timer %.3f s, file %.3f s, difference %+.3f s\n", i + 1, timer[i], files[i], files[i] - timer[i]);
        EXPECT_NEAR(files[i], timer[i], 0.15) << "segment " << i + 1;
        // Nothing the capture took is cut away to make them agree: the file is never the shorter by more than a frame.
        EXPECT_GT(files[i], timer[i] - 1.0 / 30) << "segment " << i + 1;
        timer_total += timer[i];
    }
    std::printf("whole recording: timer %.3f s, file %.3f s\n", timer_total, total);
    auto info = probe_media(*engine.commands, "ffprobe", *output);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->video_streams, 1u);
    EXPECT_EQ(info->audio_streams, 1u);
}

}
}
