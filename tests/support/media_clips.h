#pragma once

// Media for library and editor tests: clips made with FFmpeg's lavfi sources at test time, ffprobe readings,
// and stand-in ffmpeg/ffprobe scripts that log how they were called.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velkar::test {

struct ClipShape {
    double seconds { 3.0 };
    bool audio { true };
    std::string size { "320x240" };
    /// "mp4" (H.264 + AAC) or "avi" (H.264 + MP3).
    std::string container { "mp4" };
};

/// Writes the clip; fails the calling test (ADD_FAILURE) when FFmpeg does.
void make_clip(std::filesystem::path const& file, ClipShape const& shape = {});

/// The container duration in milliseconds as ffprobe reads it; nothing when it cannot.
std::optional<std::uint64_t> probe_duration_ms(std::filesystem::path const& file);
/// "WxH" of the first video stream.
std::string probe_video_size(std::filesystem::path const& file);
/// The codec names of the streams, in order ("h264", "aac").
std::vector<std::string> probe_codecs(std::filesystem::path const& file);

/// An executable shell script at `path` with the given body (after "#!/bin/sh").
void write_script(std::filesystem::path const& path, std::string const& body);

/// A fake tool that appends its arguments, one per line, then a line "--", to `log`, runs `body`, and exits.
void write_logging_tool(std::filesystem::path const& path, std::filesystem::path const& log, std::string const& body);

/// The calls a logging tool recorded: one argument list per call.
std::vector<std::vector<std::string>> read_tool_log(std::filesystem::path const& log);

}
