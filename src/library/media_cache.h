#pragma once

// A recording's duration and thumbnail cost a child process each, so they are made once per version of a file
// (name, size and last-write time) and kept in the thumbnails folder: K.jpg (480 px wide), K.dur (milliseconds
// as decimal text) and, while FFmpeg writes a picture, K.tmp.jpg. The listing only reads this cache.

#include "core/error.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velkar::library {

/// One recording as the pages get it.
struct RecordingItem {
    std::string name;
    /// The recordings folder joined with the name, as text.
    std::string path;
    std::uint64_t size_bytes { 0 };
    /// Last write in milliseconds since 1970 (rounded down; 0 before 1970).
    std::int64_t modified_ms { 0 };
    std::optional<std::uint64_t> duration_ms;
    /// The thumbnail's file name in the thumbnails folder ("{key}.jpg").
    std::optional<std::string> thumb;

    bool operator==(RecordingItem const&) const = default;
};

/// {"name","path","sizeBytes","modifiedMs","durationMs","thumb"}, every key always present (null when absent).
nlohmann::ordered_json recording_item_json(RecordingItem const& item);

inline constexpr std::string_view THUMBNAILS_FOLDER = "miniaturas";

/// The thumbnails folder inside the application data folder (not created). When the data folder is unknown:
/// Invalid "Pasta de dados indisponível: " and the reason.
Result<std::filesystem::path> thumbnails_dir(Result<std::filesystem::path> const& data_dir);

/// A file time as modifiedMs: milliseconds since 1970, rounded down, 0 for a time before 1970.
std::int64_t modified_ms_of(std::int64_t seconds, std::int64_t nanoseconds);

/// 16 lower-case hex digits: FNV-1a 64 of "{name}|{size}|{modifiedMs}".
std::string thumbnail_cache_key(std::string_view name, std::uint64_t size, std::int64_t modified_ms);

/// The item from the cache alone (no child process): thumb when K.jpg is a regular file, durationMs when K.dur
/// holds an unsigned decimal (white space around it allowed).
RecordingItem cached_recording_item(std::filesystem::path const& folder, std::filesystem::path const& thumbnails,
    std::string_view name, std::uint64_t size, std::int64_t modified_ms);

/// ffprobe's seconds ("3.000000\n") as milliseconds, halves away from zero, saturated; nothing for text that is
/// not a number, a negative number, infinity or NaN.
std::optional<std::uint64_t> parse_duration_ms(std::string_view text);

/// Where the thumbnail is taken from: half the duration when it is known and below 2 s, else 1 s; three
/// decimals ("0.750", "1.000").
std::string thumbnail_seek_text(std::optional<std::uint64_t> duration_ms);

/// ffprobe beside the FFmpeg found.
std::filesystem::path ffprobe_beside(std::filesystem::path const& ffmpeg);

/// Time limits of the cache's children: a damaged or endless input must not hold a worker for ever.
struct MediaTimeouts {
    std::chrono::milliseconds probe { 30000 };
    std::chrono::milliseconds thumbnail { 60000 };
};

/// Fills the cache for one recording and answers its item: resolve_recording, create the thumbnails folder
/// (Io), read the file's attributes (Io), then probe the duration with ffprobe and make the picture with FFmpeg
/// for whatever the cache lacks. A probe or picture that fails leaves the field empty and reports nothing.
/// Preparations of the same recording version run one after the other.
Result<RecordingItem> prepare_media(std::filesystem::path const& ffmpeg, std::filesystem::path const& folder,
    std::filesystem::path const& thumbnails, std::string_view name, MediaTimeouts timeouts = {});

}
