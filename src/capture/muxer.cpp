#include "capture/muxer.h"

#include "capture/process.h"
#include "core/child_process.h"
#include "core/numbers.h"
#include "core/utf8.h"

#include <cmath>
#include <system_error>
#include <vector>

namespace velkar::capture {

namespace {

constexpr char const PROBE_FAILED[] = "não foi possível ler o início do vídeo (ffprobe)";
constexpr char const MUX_FAILED[] = "o FFmpeg não conseguiu montar o MP4 do trecho";
constexpr std::uint64_t WAV_BYTES_PER_SECOND = 384000;

/// FFmpeg picks the container from the output's extension; the partial name hides it, so it is named.
std::string container_for(std::filesystem::path const& output)
{
    std::string extension = output.extension().string();
    if (!extension.empty() && extension.front() == '.')
        extension.erase(0, 1);
    if (extension == "mkv")
        return "matroska";
    return extension.empty() ? std::string("mp4") : extension;
}

/// Longer segments take longer to encode and to rewrite for +faststart: 180 s plus a second per 10 s of sound.
std::chrono::milliseconds mux_timeout_for(std::chrono::milliseconds base, std::optional<std::filesystem::path> const& system_wav,
    std::optional<std::filesystem::path> const& mic_wav)
{
    std::uint64_t longest = 0;
    for (auto const* wav : { &system_wav, &mic_wav }) {
        std::error_code error;
        if (*wav) {
            auto size = std::filesystem::file_size(**wav, error);
            if (!error)
                longest = std::max<std::uint64_t>(longest, size);
        }
    }
    auto seconds = longest / WAV_BYTES_PER_SECOND;
    return base + std::chrono::milliseconds(seconds * 100);
}

}

std::filesystem::path ffprobe_path_for(std::filesystem::path const& ffmpeg_path)
{
    if (!ffmpeg_path.has_parent_path())
        return "ffprobe";
    return ffmpeg_path.parent_path() / "ffprobe";
}

FfmpegMuxer::FfmpegMuxer(std::filesystem::path ffmpeg_path, std::filesystem::path ffprobe_path, std::shared_ptr<CommandRunner> runner,
    MuxTimeouts timeouts)
    : m_ffmpeg_path(std::move(ffmpeg_path))
    , m_ffprobe_path(std::move(ffprobe_path))
    , m_runner(std::move(runner))
    , m_timeouts(timeouts)
{
}

std::optional<std::string> FfmpegMuxer::mux_segment_audio(std::filesystem::path const& video,
    std::optional<std::filesystem::path> const& system_wav, std::optional<std::filesystem::path> const& mic_wav, bool separate_tracks,
    std::int32_t audio_offset_ms, std::filesystem::path const& output) const
{
    // Where the first frame sits relative to the first WAV sample.
    auto probed = m_runner->run_capture(m_ffprobe_path,
        { "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=start_time", "-of", "csv=p=0", path_argument(video) },
        m_timeouts.probe);
    if (!probed)
        return PROBE_FAILED;
    auto start_time = numbers::parse_double(utf8::trim(utf8::sanitize(*probed)));
    if (!start_time || !std::isfinite(*start_time))
        return PROBE_FAILED;

    double offset = static_cast<double>(audio_offset_ms) / 1000.0 + *start_time;
    std::string shift_option = offset >= 0 ? "-ss" : "-itsoffset";
    // Keeps "-0.000" out of the arguments.
    std::string shift_value = numbers::to_fixed(offset == 0 ? 0.0 : std::fabs(offset), 3);

    std::vector<std::string> args { "-hide_banner", "-loglevel", "error", "-y", "-i", path_argument(video) };
    struct Track {
        std::filesystem::path const* path;
        char const* title;
    };
    std::vector<Track> tracks;
    if (system_wav)
        tracks.push_back({ &*system_wav, "Sistema" });
    if (mic_wav)
        tracks.push_back({ &*mic_wav, "Microfone" });
    // The MP4 muxer drops a stream's "title"; players and ffprobe read the track name from its handler.
    auto name_stream = [&args](std::size_t stream, std::string const& title) {
        std::string option = "-metadata:s:a:" + numbers::to_text(stream);
        args.insert(args.end(), { option, "title=" + title, option, "handler_name=" + title });
    };
    for (auto const& track : tracks)
        args.insert(args.end(), { shift_option, shift_value, "-i", path_argument(*track.path) });

    if (tracks.size() == 2 && !separate_tracks) {
        args.insert(args.end(),
            { "-filter_complex", "[1:a][2:a]amix=inputs=2:duration=longest:normalize=0,alimiter=limit=0.95[a]", "-map", "0:v", "-map",
                "[a]" });
        name_stream(0, "Áudio");
    } else {
        args.insert(args.end(), { "-map", "0:v" });
        for (std::size_t input = 1; input <= tracks.size(); ++input)
            args.insert(args.end(), { "-map", numbers::to_text(input) + ":a" });
        for (std::size_t stream = 0; stream < tracks.size(); ++stream)
            name_stream(stream, tracks[stream].title);
    }

    // Written under a partial name and renamed at the end, so a crash or a time-out never leaves a
    // segment file without its index that recovery would take for a finished one.
    auto partial = output;
    partial += ".part";
    args.insert(args.end(),
        { "-c:v", "copy", "-c:a", "aac", "-b:a", "192k", "-shortest", "-movflags", "+faststart", "-f", container_for(output),
            path_argument(partial) });

    bool done = m_runner->run_with_timeout(m_ffmpeg_path, args, mux_timeout_for(m_timeouts.mux, system_wav, mic_wav));
    std::error_code error;
    if (done) {
        std::filesystem::rename(partial, output, error);
        if (!error)
            return std::nullopt;
    }
    std::filesystem::remove(partial, error);
    return MUX_FAILED;
}

}
