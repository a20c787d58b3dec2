#pragma once

#include "audio/recorder.h"
#include "capture/clock.h"
#include "capture/muxer.h"
#include "capture/process.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velkar::capture::test {

/// A clock the test moves by hand.
class FakeClock final : public Clock {
public:
    std::chrono::nanoseconds clock_elapsed() const override { return elapsed.load(); }
    std::uint64_t wall_clock_micros() const override { return wall_micros; }
    std::tm local_now() const override { return local; }

    void advance(std::chrono::nanoseconds by) { elapsed.store(elapsed.load() + by); }

    std::atomic<std::chrono::nanoseconds> elapsed { std::chrono::nanoseconds(0) };
    std::uint64_t wall_micros { 1'700'000'000'000'000 };
    std::tm local = [] {
        std::tm t {};
        t.tm_year = 2025 - 1900;
        t.tm_mon = 0;
        t.tm_mday = 31;
        t.tm_hour = 14;
        t.tm_min = 25;
        t.tm_sec = 1;
        return t;
    }();
};

/// What one scripted FFmpeg child does.
struct FfmpegScript {
    /// Empty: the first image arrives; otherwise wait_first_image fails with this text.
    std::optional<std::string> first_image_error;
    /// What stop_ffmpeg answers.
    bool stops_cleanly { true };
    /// Advanced on the clock inside wait_first_image (the child's start-up time).
    std::chrono::nanoseconds startup { 0 };
    /// When the child says it took its first frame, counted from the spawn; none: it never says.
    std::optional<std::chrono::microseconds> first_frame;
    std::optional<int> exit_code;
    std::string tail;
};

class FakeFfmpegProcess final : public FfmpegProcess {
public:
    FakeFfmpegProcess(FfmpegScript script, FakeClock* clock, std::shared_ptr<int> stops)
        : m_script(std::move(script))
        , m_clock(clock)
        , m_stops(std::move(stops))
    {
    }
    bool stop_ffmpeg(std::chrono::milliseconds) override
    {
        ++*m_stops;
        return m_script.stops_cleanly;
    }
    std::optional<int> ffmpeg_exit_code() override { return m_script.exit_code; }
    std::string ffmpeg_stderr_tail() override { return m_script.tail; }
    std::expected<void, std::string> wait_first_image(std::chrono::milliseconds) override
    {
        if (m_clock)
            m_clock->advance(m_script.startup);
        if (m_script.first_image_error)
            return std::unexpected(*m_script.first_image_error);
        return {};
    }
    std::optional<std::uint64_t> first_frame_wall_micros() override
    {
        // The fake wall clock stands still, so it still reads the spawn's time.
        if (!m_script.first_frame || !m_clock)
            return std::nullopt;
        return m_clock->wall_micros + static_cast<std::uint64_t>(m_script.first_frame->count());
    }

private:
    FfmpegScript m_script;
    FakeClock* m_clock;
    std::shared_ptr<int> m_stops;
};

/// Records every argument list; each spawn takes the next script (or a default one).
class FakeFfmpegRunner final : public FfmpegRunner {
public:
    explicit FakeFfmpegRunner(FakeClock* clock = nullptr)
        : m_clock(clock)
    {
    }
    Result<std::unique_ptr<FfmpegProcess>> spawn_ffmpeg(std::vector<std::string> const& args) override
    {
        spawns.push_back(args);
        if (spawn_error)
            return fail(AppError::invalid(*spawn_error));
        FfmpegScript script;
        if (!scripts.empty()) {
            script = scripts.front();
            scripts.pop_front();
        }
        return std::make_unique<FakeFfmpegProcess>(std::move(script), m_clock, stops);
    }

    std::vector<std::vector<std::string>> spawns;
    std::deque<FfmpegScript> scripts;
    std::optional<std::string> spawn_error;
    std::shared_ptr<int> stops = std::make_shared<int>(0);

private:
    FakeClock* m_clock;
};

class FakeAudioSession final : public audio::AudioSession {
public:
    FakeAudioSession(std::vector<std::string> warnings, std::shared_ptr<int> finished)
        : m_warnings(std::move(warnings))
        , m_finished(std::move(finished))
    {
    }
    std::vector<std::string> finish_audio_session() override
    {
        ++*m_finished;
        return m_warnings;
    }

private:
    std::vector<std::string> m_warnings;
    std::shared_ptr<int> m_finished;
};

/// Records nothing; remembers the paths it was given.
class FakeAudioRecorder final : public audio::AudioRecorder {
public:
    Result<std::unique_ptr<audio::AudioSession>> start_audio_recorder(
        audio::AudioOptions const&, audio::TrackPaths const& paths) override
    {
        started.push_back(paths);
        if (start_error)
            return fail(AppError::invalid(*start_error));
        return std::make_unique<FakeAudioSession>(warnings, finished);
    }

    std::vector<audio::TrackPaths> started;
    std::optional<std::string> start_error;
    std::vector<std::string> warnings;
    std::shared_ptr<int> finished = std::make_shared<int>(0);
};

/// Answers each mux from `failures` in turn (none: success).
class FakeSegmentMuxer final : public SegmentMuxer {
public:
    std::optional<std::string> mux_segment_audio(std::filesystem::path const& video,
        std::optional<std::filesystem::path> const& system_wav, std::optional<std::filesystem::path> const& mic_wav,
        bool, std::int32_t, std::filesystem::path const& output) const override
    {
        if (on_mux)
            on_mux(output);
        std::scoped_lock lock(m_mutex);
        calls.push_back({ video, system_wav, mic_wav, output });
        if (failures.empty())
            return std::nullopt;
        auto failure = failures.front();
        failures.pop_front();
        return failure;
    }

    struct Call {
        std::filesystem::path video;
        std::optional<std::filesystem::path> system_wav;
        std::optional<std::filesystem::path> mic_wav;
        std::filesystem::path output;
    };
    mutable std::vector<Call> calls;
    mutable std::deque<std::optional<std::string>> failures;
    /// Runs first in every mux with its output (a test writes the file, or holds the mux there).
    std::function<void(std::filesystem::path const&)> on_mux;

private:
    mutable std::mutex m_mutex;
};

}
