#pragma once

// A capture service built as the program builds it (x11grab FFmpeg, PulseAudio tracks, real mux and
// join), recording a 640x480 corner of the test display with the system sound of the test sink.

#include "audio/recorder.h"
#include "capture/clock.h"
#include "capture/muxer.h"
#include "capture/process.h"
#include "capture/service.h"
#include "core/fatal.h"
#include "settings/record.h"
#include "support/pulse.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

namespace velkar::capture::test {

/// The system clock, remembering every time base it handed out (one per segment), so a segment's
/// timestamps can be put back on the wall clock.
class BaseClock final : public Clock {
public:
    std::chrono::nanoseconds clock_elapsed() const override { return m_inner.clock_elapsed(); }
    std::uint64_t wall_clock_micros() const override
    {
        auto const value = m_inner.wall_clock_micros();
        std::scoped_lock lock(m_mutex);
        m_bases.push_back(value);
        return value;
    }
    std::tm local_now() const override { return m_inner.local_now(); }
    std::vector<std::uint64_t> bases() const
    {
        std::scoped_lock lock(m_mutex);
        return m_bases;
    }

private:
    SystemClock m_inner;
    mutable std::mutex m_mutex;
    mutable std::vector<std::uint64_t> m_bases;
};

struct RealEngine {
    explicit RealEngine(std::filesystem::path recordings, settings::Container container = settings::Container::Mp4)
    {
        settings.output_dir = recordings.string();
        settings.container = container;
        settings.record_system_audio = true;
        settings.system_device_id = velkar::test::PulseServer::SYSTEM_SINK;
        settings.record_mic = false;
        settings.audio_offset_ms = 0;
        *MUST(service->encoders.lock()) = { { "libx264", "CPU", settings::Codec::H264, true, false } };
        service->encoders_ready.store(true);
        *MUST(service->mp3_available.lock()) = true;
    }

    Result<void> start()
    {
        RecordingRequest request { RegionSourceRequest { 0, 0, 0, 640, 480 }, 30, settings::Codec::H264, settings::Quality::Low, false };
        return start_capture(*service, settings, request, monitors);
    }

    std::shared_ptr<PreviewSlot> slot = std::make_shared<PreviewSlot>();
    std::shared_ptr<audio::AudioLevels> levels = std::make_shared<audio::AudioLevels>();
    std::shared_ptr<ChildCommandRunner> commands = std::make_shared<ChildCommandRunner>();
    std::shared_ptr<BaseClock> clock = std::make_shared<BaseClock>();
    std::shared_ptr<CaptureService> service = std::make_shared<CaptureService>("ffmpeg", slot,
        CaptureParts { std::make_shared<ChildFfmpegRunner>("ffmpeg", slot), std::make_shared<audio::DeviceAudioRecorder>(levels),
            std::make_shared<FfmpegMuxer>("ffmpeg", "ffprobe", commands), clock, commands });
    settings::Settings settings = settings::default_settings();
    std::vector<MonitorInfo> monitors { { 0, "screen", 0, 0, 1920, 1080, 1.0 } };
};

}
