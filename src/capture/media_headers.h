#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

// What a segment or a joined recording holds, read straight from its container headers. Starting
// ffprobe costs a tenth of a second of loading libraries for every file; the finalization asks this
// of every segment and of the joined file, so it reads the MP4 index or the Matroska track list
// itself and leaves ffprobe for what it cannot tell.
namespace velkar::capture {

/// What one media file holds, as ffprobe would count it.
struct MediaInfo {
    std::uint32_t video_streams { 0 };
    std::uint32_t audio_streams { 0 };
    double duration_seconds { 0 };
    std::uint32_t sample_rate { 0 }; ///< of the first audio stream, 0 without one
    std::uint32_t channels { 0 }; ///< of the first audio stream, 0 without one

    bool operator==(MediaInfo const&) const = default;
};

/// Reads an MP4 ('moov' index, in front or behind the media data) or a Matroska file (its track list
/// and the duration its muxer wrote at the end; a file cut short by a crash has none, so 0). None when
/// the file is neither, is cut short before its index or before its first frame, or its headers do
/// not add up: the caller then asks ffprobe. Only headers are read, never the media data, and every size is checked against the
/// file, since a session folder left by a crash holds whatever was on disk.
std::optional<MediaInfo> read_media_headers(std::filesystem::path const& file);

}
