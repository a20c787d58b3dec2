#pragma once

// The writer side of one audio track: noise reduction, gain, mute, meters and the alignment of the
// data to the monotonic clock, written straight into a float WAV file.

#include "audio/capture.h"
#include "audio/recorder.h"
#include "core/child_process.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct SpeexPreprocessState_;

namespace velkar::audio {

inline constexpr std::uint64_t FRAMES_PER_SECOND = 48000;
inline constexpr std::size_t BYTES_PER_FRAME = 8;
/// Suppressor frame: 10 ms at 48 kHz.
inline constexpr std::size_t DENOISE_FRAME = 480;

/// Noise suppression of one channel. Samples are carried between calls until a whole
/// 480-sample frame is there; leftovers at the end of a track are never written.
class ChannelDenoiser {
public:
    ChannelDenoiser();
    ~ChannelDenoiser();
    ChannelDenoiser(ChannelDenoiser const&) = delete;
    ChannelDenoiser& operator=(ChannelDenoiser const&) = delete;

    /// Returns a multiple of 480 samples (possibly none), each in -1..1.
    std::vector<float> denoise_samples(std::span<float const> samples);
    /// Samples taken in and not given out yet (fewer than 480).
    std::size_t pending() const { return m_pending.size(); }
    /// A new suppressor that starts where `other` stands in the frame: it holds `other`'s pending samples, so the
    /// two give out their frames together.
    static std::unique_ptr<ChannelDenoiser> holding_pending_of(ChannelDenoiser const& other);

private:
    SpeexPreprocessState_* m_state;
    std::vector<float> m_pending; // In the 16-bit range.
};

struct Levels {
    float peak { 0 };
    float rms { 0 };
};

/// Peak (NaN samples ignored) and RMS over all samples of both channels.
Levels measure_levels(std::span<float const> samples);

struct TrackStats {
    std::uint64_t frames_received { 0 };
    std::uint64_t frames_written { 0 };
};

/// Creates (or truncates) a WAV file and writes its header for 0 data bytes. Error: the system's text.
std::expected<UniqueFd, std::string> create_wav_file(std::filesystem::path const& path);

/// Frames due at `elapsed` since the start instant: floor(ns × 48000 / 10^9), 0 before the start.
std::uint64_t frames_at(std::chrono::nanoseconds elapsed);

/// The writer's state for one track. Errors are the system's text of the failed file operation.
class WavWriter {
public:
    /// `file` is positioned just after its 44-byte header.
    WavWriter(UniqueFd file, std::chrono::nanoseconds start, MonotonicNow now, std::shared_ptr<AudioLevels> levels, TrackKind kind,
        bool noise_reduction);

    /// One buffer of interleaved stereo float samples: denoise, gain, mute, meters, alignment, and its frames
    /// gathered for the next `flush` (written at once past 256 KiB). Its last
    /// frame is placed at `read_at` (the monotonic time it was read), or at now when that is zero.
    std::expected<void, std::string> process(std::vector<std::uint8_t> buffer, std::chrono::nanoseconds read_at = {});
    /// Writes out what `process` has gathered; `idle_pad` and `end_of_input` write theirs themselves.
    std::expected<void, std::string> flush();
    /// No audio came for a while: keep the file at most 100 ms behind the clock.
    std::expected<void, std::string> idle_pad();
    /// Pads to the clock exactly, writes the final header and closes the file.
    std::expected<TrackStats, std::string> end_of_input();

    std::uint64_t frames_written() const { return m_written; }
    std::uint64_t frames_received() const { return m_received; }
    /// Noise suppressors at work: none without noise reduction, one while both channels are the same, two once
    /// they have differed.
    std::size_t running_suppressors() const { return (m_left ? 1u : 0u) + (m_right ? 1u : 0u); }

private:
    std::uint64_t frames_due() const;
    std::expected<void, std::string> write_bytes(void const* data, std::size_t size);
    std::expected<void, std::string> write_silence(std::uint64_t frames);

    UniqueFd m_file;
    std::chrono::nanoseconds m_start;
    MonotonicNow m_now;
    std::shared_ptr<AudioLevels> m_levels;
    TrackKind m_kind;
    /// With noise reduction: the left channel's suppressor, which also serves the right one as long as the two
    /// channels have been the same (a mono microphone, upmixed), and the right one's from the first difference on.
    std::unique_ptr<ChannelDenoiser> m_left;
    std::unique_ptr<ChannelDenoiser> m_right;
    std::uint64_t m_received { 0 };
    std::uint64_t m_written { 0 };
    std::uint64_t m_data_bytes { 0 }; // Written to the file, not only gathered.
    std::vector<std::uint8_t> m_unwritten;
};

/// The body of a track's writer thread: feeds the queue's buffers to `writer`, pads while none come,
/// and after the capture has ended keeps padding until the track is stopped.
std::expected<TrackStats, std::string> run_wav_writer(QueueReceiver receiver, WavWriter& writer, TrackControl const& control,
    AudioTimings timings);

}
