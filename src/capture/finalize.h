#pragma once

#include "capture/media_headers.h"
#include "core/command_runner.h"
#include "core/error.h"
#include "settings/record.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velkar::capture {

using velkar::CommandRunner;
struct CaptureService;

/// How the joined file is written: the plan's (or the manifest's) container and codec, and whether
/// AVI sound is PCM because FFmpeg has no MP3 encoder.
struct OutputFlags {
    settings::Container container { settings::Container::Mp4 };
    settings::Codec codec { settings::Codec::H264 };
    bool avi_audio_pcm { false };
};

/// The FFmpeg arguments that join the segments listed in `concat_list` into `part_file`.
std::vector<std::string> concat_arguments(std::filesystem::path const& concat_list, std::filesystem::path const& part_file,
    OutputFlags const& flags);

/// Reads ffprobe's JSON answer (`-show_entries stream=codec_type,sample_rate,channels:format=duration -of json`).
std::optional<MediaInfo> parse_media_info(std::string const& ffprobe_json);

/// Runs ffprobe on `file` through the runner; none when it can't be run or read.
std::optional<MediaInfo> probe_media(CommandRunner& runner, std::filesystem::path const& ffprobe, std::filesystem::path const& file);

/// What `file` holds: read from its own headers (`read_media_headers`), or from ffprobe when they
/// cannot tell.
std::optional<MediaInfo> media_info(CommandRunner& runner, std::filesystem::path const& ffprobe, std::filesystem::path const& file);

/// `media_info` of every file, in order. The files ffprobe has to look at are probed a few at a time,
/// never all at once: each probe is a process loading the whole of FFmpeg's libraries.
std::vector<std::optional<MediaInfo>> media_infos(CommandRunner& runner, std::filesystem::path const& ffprobe,
    std::vector<std::filesystem::path> const& files);

/// Joins `segments` (in order) into one file at `output` (or, if that name was taken meanwhile,
/// the next free name), then removes `session_dir` (moved aside at once, removed behind the answer:
/// `remove_session_dir`). Missing or empty segment files are skipped.
/// Segments of mixed shapes (a segment whose sound could not be muxed beside segments with sound,
/// or one with fewer sound tracks than the others) are brought to one shape first, since the concat
/// demuxer would otherwise drop streams and still report success; a joined file that lacks the
/// expected streams or duration counts as a failure. What the segments and the joined file hold is
/// read from their headers (`media_infos`); the only child that always runs is the join itself.
/// Returns the path of the finished file.
Result<std::filesystem::path> finalize_recording(std::filesystem::path const& ffmpeg_path,
    std::vector<std::filesystem::path> const& segments, std::filesystem::path const& output,
    std::filesystem::path const& session_dir, OutputFlags const& flags, CommandRunner& runner);

/// "Não foi possível montar o arquivo final. Os segmentos foram mantidos em {session_dir}."
AppError join_failed_error(std::filesystem::path const& session_dir);

/// Every stop goes through here (the command, tray and hotkeys, the supervisor, the exit): ends the
/// running segment, joins the segments outside the state lock (state "finalizing" meanwhile) and
/// returns the finished file, which also becomes the service's last output.
/// A failed join leaves the state "error" with its text and keeps plan and segments, so the next
/// stop tries again. When that retry fails the same way, or nothing in the folder can ever be
/// joined, the session is let go (state idle, the text kept as a warning): its folder stays in the
/// recordings folder as an interrupted session to recover or discard, and a new recording can start.
Result<std::filesystem::path> stop_and_finalize(CaptureService& service);


}
