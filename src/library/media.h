#pragma once

// The media handler: recordings ("v/{name}") and thumbnails ("t/{key}.jpg") served like an HTTP server that
// takes single byte ranges. The "vlk-media" scheme answers with at most 8 MiB per answer; the loopback
// listener (media_server.h) runs the same decisions and streams the bytes.

#include "core/child_process.h"
#include "core/error.h"
#include "framework/scheme.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velkar::library {

/// Where the handler finds its files, asked anew for every request (a changed recordings folder counts at once).
struct MediaFolders {
    std::function<Result<std::filesystem::path>()> recordings;
    std::function<Result<std::filesystem::path>()> thumbnails;
};

/// One byte range, both ends inclusive (start <= end < size).
struct ByteRange {
    std::uint64_t start { 0 };
    std::uint64_t end { 0 };
    bool operator==(ByteRange const&) const = default;
};

/// The most body bytes of one scheme answer.
inline constexpr std::uint64_t MEDIA_ANSWER_LIMIT = 8388608;

/// A "range" header value against a file size: "bytes=a-b", "bytes=a-" or "bytes=-n" (white space around the
/// numbers allowed, "+" before them allowed); nothing for several ranges, another unit or anything unsatisfiable.
std::optional<ByteRange> parse_byte_range(std::string_view value, std::uint64_t size);

/// A percent-encoded path ("/v%2FAula.mp4") without its query: leading "/" removed, decoded once, invalid UTF-8
/// replaced by U+FFFD.
std::string decode_media_path(std::string_view encoded_path);

/// How long one answer may be.
enum class AnswerLength {
    /// At most MEDIA_ANSWER_LIMIT bytes of a range, and of a video asked for without one (206 when the file is
    /// larger); thumbnails without a range whole. The scheme reads each answer into memory.
    Capped,
    /// The whole range asked for, or the whole file with 200 without one: the loopback listener streams it
    /// from the file. WebKitGTK's player stalls on a seek when an open range comes back shorter than asked.
    Streamed,
};

/// What the handler decided: the status, the media type, the "Content-Range" value, and the open file with
/// the part of it that makes the body (none for an error or an empty body).
struct MediaPlan {
    int status { 200 };
    std::string content_type { "text/plain" };
    std::optional<std::string> content_range;
    UniqueFd file;
    std::uint64_t start { 0 };
    std::uint64_t length { 0 };
};

/// The decisions of one request: path, kind, file, range. `range` is the value of the "range" header if any.
MediaPlan plan_media(std::string_view encoded_path, std::optional<std::string_view> range, MediaFolders const& folders,
    AnswerLength length = AnswerLength::Capped);

/// Headers in their fixed order: "Content-Type", "Accept-Ranges: bytes", "Cache-Control: no-store", then
/// "Content-Range" when given.
framework::SchemeResponse media_response(int status, std::string_view content_type, std::string body,
    std::optional<std::string> content_range = std::nullopt);

/// Up to `count` bytes from `start` (fewer only at the end of the file); interrupted reads are retried.
Result<std::string> read_file_range(int fd, std::uint64_t start, std::uint64_t count);

/// One scheme request answered whole: plan_media, then the body read into one buffer.
framework::SchemeResponse serve_media(framework::SchemeRequest const& request, MediaFolders const& folders);

/// The scheme handler: serve_media on a thread of its own, answered through the responder with `extra` after
/// the handler's own headers (the shell's cross-origin header). Returns at once.
void handle_media_request(framework::SchemeRequest const& request, MediaFolders folders,
    framework::SchemeResponder responder, framework::Headers extra = {});

}
