#pragma once

#include "core/command_runner.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace velkar::capture {

using velkar::CommandRunner;

/// Joins a segment's video with its WAV tracks into one MP4.
class SegmentMuxer {
public:
    virtual ~SegmentMuxer() = default;

    /// Copies the first video stream of `video` and encodes the present WAVs as AAC (mixed into one
    /// stream titled "Áudio", or one stream per track titled "Sistema" / "Microfone" when
    /// `separate_tracks` or only one WAV is present), aligned to the video's first timestamp with
    /// `audio_offset_ms` applied. Writes `output` (through "<output>.part", renamed on success; the
    /// partial file is removed on failure). Returns an error fragment on failure:
    /// "não foi possível ler o início do vídeo (ffprobe)" or
    /// "o FFmpeg não conseguiu montar o MP4 do trecho".
    virtual std::optional<std::string> mux_segment_audio(std::filesystem::path const& video,
        std::optional<std::filesystem::path> const& system_wav, std::optional<std::filesystem::path> const& mic_wav,
        bool separate_tracks, std::int32_t audio_offset_ms, std::filesystem::path const& output) const = 0;
};

/// Time limits of the muxer; tests shorten them.
struct MuxTimeouts {
    /// ffprobe of the video's start time (bounded so a hung ffprobe can't hold the state lock for good).
    std::chrono::milliseconds probe { 30'000 };
    /// FFmpeg's base limit; a long segment gets more (see `mux_timeout_for`).
    std::chrono::milliseconds mux { 180'000 };
};

/// The production muxer: ffmpeg and ffprobe run through the injected CommandRunner.
class FfmpegMuxer final : public SegmentMuxer {
public:
    /// `ffprobe_path` is usually `ffprobe_path_for(ffmpeg_path)`.
    FfmpegMuxer(std::filesystem::path ffmpeg_path, std::filesystem::path ffprobe_path,
        std::shared_ptr<CommandRunner> runner, MuxTimeouts timeouts = {});

    std::optional<std::string> mux_segment_audio(std::filesystem::path const& video,
        std::optional<std::filesystem::path> const& system_wav, std::optional<std::filesystem::path> const& mic_wav,
        bool separate_tracks, std::int32_t audio_offset_ms, std::filesystem::path const& output) const override;

    std::filesystem::path const& ffmpeg_path() const { return m_ffmpeg_path; }
    std::filesystem::path const& ffprobe_path() const { return m_ffprobe_path; }

private:
    std::filesystem::path m_ffmpeg_path;
    std::filesystem::path m_ffprobe_path;
    std::shared_ptr<CommandRunner> m_runner;
    MuxTimeouts m_timeouts;
};

/// "ffprobe" in the folder of the FFmpeg executable (just "ffprobe" when FFmpeg is found on PATH).
std::filesystem::path ffprobe_path_for(std::filesystem::path const& ffmpeg_path);

}
