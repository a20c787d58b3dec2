#pragma once

#include "core/error.h"

#include <filesystem>
#include <optional>
#include <string>

namespace velkar::capture {

/// Where the FFmpeg search looks; the real values come from the process (see locate_ffmpeg()).
struct FfmpegSearch {
    /// The value of VLK_FFMPEG, if set.
    std::optional<std::string> vlk_ffmpeg;
    /// The running executable's path, or the error of reading it.
    Result<std::filesystem::path> executable { std::filesystem::path() };
    /// The value of PATH, if set.
    std::optional<std::string> path;
};

/// The FFmpeg executable, first match wins:
///   1. VLK_FFMPEG when it names a regular file (links followed);
///   2. "ffmpeg" beside the executable;
///   3. "vendor/ffmpeg/bin/ffmpeg" in the executable's folder or one of its 7 nearest ancestors;
///   4. "ffmpeg" in an absolute folder of PATH (where Debian's package puts it).
/// Otherwise Invalid "FFmpeg não encontrado. Defina VLK_FFMPEG ou instale o pacote ffmpeg.".
/// Failing to read the executable's path is an Io error. Looked up anew on every call.
Result<std::filesystem::path> locate_ffmpeg(FfmpegSearch const& search);
Result<std::filesystem::path> locate_ffmpeg();

// ffprobe is looked for beside the FFmpeg found: ffprobe_path_for() in capture/muxer.h.

}
