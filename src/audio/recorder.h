#pragma once

#include "core/error.h"

#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velkar::audio {

/// Which track a capture belongs to. Logs write "System" / "Mic".
enum class TrackKind : std::uint8_t { System = 0, Mic = 1 };

/// Live meters, gains and microphone mute, shared by the WAV writers, the gain commands and the
/// levels emitter. Everything is atomic; nothing locks it. Meter floats are kept as their bit patterns.
struct AudioLevels {
    std::atomic<std::uint32_t> system_peak { 0 };
    std::atomic<std::uint32_t> system_rms { 0 };
    std::atomic<std::uint32_t> mic_peak { 0 };
    std::atomic<std::uint32_t> mic_rms { 0 };
    /// Percent, at most 200 (callers clamp; see `set_gain`).
    std::atomic<std::uint32_t> system_gain { 0 };
    std::atomic<std::uint32_t> mic_gain { 0 };
    std::atomic<bool> mic_muted { false };
    /// True while an AudioSession runs; the emitter sends nothing otherwise. Set through `set_active`.
    std::atomic<bool> active { false };

    void set_active(bool now)
    {
        active.store(now);
        active.notify_all();
    }
    /// Blocks while no AudioSession runs.
    void wait_until_active() const { active.wait(false); }

    /// Stores a gain in percent, clamped to 200. Takes effect at the writer's next buffer.
    void set_gain(TrackKind kind, std::uint32_t percent)
    {
        (kind == TrackKind::System ? system_gain : mic_gain).store(percent > 200 ? 200 : percent);
    }

    /// Reads a peak and resets it to 0 (the emitter's read).
    static float take_peak(std::atomic<std::uint32_t>& peak) { return std::bit_cast<float>(peak.exchange(0)); }
    static float load(std::atomic<std::uint32_t> const& meter) { return std::bit_cast<float>(meter.load()); }
    /// Atomic maximum. Comparing bit patterns orders non-negative floats by value.
    static void raise_peak(std::atomic<std::uint32_t>& peak, float value)
    {
        std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
        std::uint32_t current = peak.load();
        while (current < bits && !peak.compare_exchange_weak(current, bits)) { }
    }
    static void store(std::atomic<std::uint32_t>& meter, float value) { meter.store(std::bit_cast<std::uint32_t>(value)); }

    void zero_meters()
    {
        system_peak.store(0);
        system_rms.store(0);
        mic_peak.store(0);
        mic_rms.store(0);
    }
};

/// The audio part of a recording, built from the settings when a recording starts.
/// Device ids that are blank (empty or only white space) mean the default device.
struct AudioOptions {
    std::string system_device_id;
    std::string mic_device_id;
    std::uint32_t system_volume { 100 };
    std::uint32_t mic_volume { 100 };
    std::int32_t audio_offset_ms { 0 };
    bool record_system { false };
    bool record_mic { false };
    bool separate_tracks { false };
    /// Applies to the microphone only.
    bool noise_reduction { false };
};

/// Where the tracks of one segment go; a track runs exactly when its path is present.
struct TrackPaths {
    std::optional<std::filesystem::path> system;
    std::optional<std::filesystem::path> mic;
};

/// The running tracks of one segment.
class AudioSession {
public:
    virtual ~AudioSession() = default;
    /// Stops the tracks (system fully before the microphone), closes the WAV files with their final
    /// headers and returns the warning texts for the recording status, system track first.
    /// Call once; a session destroyed without it is finished the same way and its warnings dropped.
    virtual std::vector<std::string> finish_audio_session() = 0;
};

/// Starts the audio tracks of a segment.
class AudioRecorder {
public:
    virtual ~AudioRecorder() = default;
    /// Takes the start instant, sets both gains from the options (at most 200 %), zeroes the meters,
    /// creates the WAV files (header for 0 bytes) and starts a capture and a writer thread per track.
    /// Fails with "Não foi possível criar o arquivo de áudio: {}" (nothing left running).
    virtual Result<std::unique_ptr<AudioSession>> start_audio_recorder(AudioOptions const& options, TrackPaths const& paths) = 0;
};

/// Largest data length the 32-bit WAV size fields can hold with the RIFF size below 2^32.
inline constexpr std::uint64_t WAV_MAX_DATA_BYTES = 4294967259u;

/// The 44-byte header of a 2-channel 48000 Hz 32-bit float WAV file with `data_bytes` of data
/// (sizes clamped to WAV_MAX_DATA_BYTES).
std::array<std::uint8_t, 44> wav_header(std::uint64_t data_bytes);

/// The header to write over the start of a finished WAV file whose data began at byte 44 and holds
/// `data_bytes`. Up to WAV_MAX_DATA_BYTES this is `wav_header`. Past it the file becomes RF64 so no
/// sound is lost to the 32-bit limit: an 84-byte header whose extra 40 bytes take the place of the
/// first 5 frames (about 0.1 ms); the data then holds `data_bytes - 40`.
/// Recovery should repair headers with this function too.
std::vector<std::uint8_t> final_wav_header(std::uint64_t data_bytes);

/// Monotonic time source for the alignment of the tracks to the wall clock. Production uses
/// std::chrono::steady_clock (the same clock as Clock::clock_elapsed); tests inject their own.
using MonotonicNow = std::function<std::chrono::nanoseconds()>;

/// Waits of the capture and writer loops; tests shorten them.
struct AudioTimings {
    std::chrono::milliseconds open_retry_pause { 400 };
    std::chrono::milliseconds capture_wait { 100 };
    std::chrono::milliseconds writer_wait { 50 };
};

class AudioStreamOpener;

/// The production recorder: PulseAudio capture (system sound = monitor of the default or named sink,
/// microphone = default or named source), float WAV files aligned to the monotonic clock, speexdsp
/// noise reduction on the microphone when asked.
class DeviceAudioRecorder final : public AudioRecorder {
public:
    explicit DeviceAudioRecorder(std::shared_ptr<AudioLevels> levels, AudioTimings timings = {},
        MonotonicNow now = {}, std::shared_ptr<AudioStreamOpener> opener = {});
    ~DeviceAudioRecorder() override;

    Result<std::unique_ptr<AudioSession>> start_audio_recorder(AudioOptions const& options, TrackPaths const& paths) override;

    std::shared_ptr<AudioLevels> const& levels() const { return m_levels; }

private:
    std::shared_ptr<AudioLevels> m_levels;
    AudioTimings m_timings;
    MonotonicNow m_now;
    std::shared_ptr<AudioStreamOpener> m_opener;
};

}
