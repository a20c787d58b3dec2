/*
 * Joins a recording's segments into one output file and moves the session to its end state. The
 * session is locked just long enough to claim it and copy its plan, then the last segment is ended
 * and the join runs without the lock, and a second locking stores the outcome. The join drops
 * empty segments, evens out their sound tracks, runs FFmpeg's concat demuxer into a part file,
 * checks the result and renames it to a free name. The session folder is removed after that
 * rename, so a failure before it leaves the segments on disk.
 */
#include "capture/finalize.h"

#include "logging.h"
#include "capture/finalize_files.h"
#include "capture/muxer.h"
#include "capture/process.h"
#include "capture/service.h"
#include "core/child_process.h"
#include "core/numbers.h"
#include "core/tasks.h"
#include "core/utf8.h"
#include "library/paths.h"
#include "core/system_text.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <charconv>
#include <system_error>
#include <thread>

namespace velkar::capture {

namespace {

constexpr char const LOG_TARGET[] = "velkar_lib::capture::finalize";
constexpr auto PROBE_TIMEOUT = std::chrono::seconds(30);
// ffprobe runs left for files whose headers we cannot read ourselves, at most this many at once.
constexpr std::size_t MAX_PARALLEL_PROBES = 3;
// The silent track of a filled segment is encoded, but its video is copied: a minute of budget
// plus a second per 8 MiB is plenty.
constexpr std::uint64_t FILL_BYTES_PER_SECOND = 8ull << 20;
constexpr auto FILL_BASE_TIMEOUT = std::chrono::seconds(60);

// File names may hold bytes that are not valid UTF-8, so paths pass through here before they enter
// messages, logs or the stored last output.
std::string lossy(std::filesystem::path const& path) { return utf8::sanitize(path.native()); }

// A missing or unreadable file counts as empty, which makes `finalize_recording` skip such a
// segment instead of failing.
std::uint64_t file_size_or_zero(std::filesystem::path const& path)
{
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<std::uint64_t>(size);
}

// Takes the text only if all of it is a number: "12.5" gives 12.5, while "N/A" and "12.5s" give
// nothing. from_chars ignores the locale, so the decimal point is always a dot.
std::optional<double> parse_double(std::string const& text)
{
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// ffprobe prints the sample rate as a string ("48000") but the channel count as a number, so both
// forms are read. Anything else gives 0, which `fill_with_silence` replaces with 48000 Hz and
// stereo.
std::uint32_t json_u32(nlohmann::json const& value)
{
    if (value.is_number_unsigned())
        return value.get<std::uint32_t>();
    if (value.is_string()) {
        std::uint32_t number = 0;
        auto const& text = value.get_ref<std::string const&>();
        std::from_chars(text.data(), text.data() + text.size(), number);
        return number;
    }
    return 0;
}

// A segment with fewer sound tracks than the others (none when its mux failed, one of two when a
// track of a recording with separate tracks held nothing): give it silent tracks of the same shape
// for the missing ones, so the join keeps every stream of every segment. Its own tracks are copied.
Result<std::filesystem::path> fill_with_silence(CommandRunner& runner, std::filesystem::path const& ffmpeg,
    std::filesystem::path const& segment, MediaInfo const& own, MediaInfo const& shape, std::uint32_t audio_streams,
    std::filesystem::path const& session_dir)
{
    std::filesystem::path filled = silent_stand_in_path(segment);
    // FFmpeg writes to a part file that is renamed once complete, so the filled name never stands
    // for a half-written segment.
    std::filesystem::path part = part_path_for(filled);
    unlink_entry(part);
    std::string source = fmt::format("anullsrc=r={}:cl={}", shape.sample_rate ? shape.sample_rate : 48000,
        shape.channels == 1 ? "mono" : "stereo");
    // Input 0 is the segment and input 1 the endless silence source; the maps below refer to them
    // by these numbers.
    std::vector<std::string> args = { "-hide_banner", "-loglevel", "error", "-y", "-i", path_argument(segment), "-f", "lavfi",
        "-i", source, "-map", "0:v:0" };
    if (own.audio_streams > 0)
        args.insert(args.end(), { "-map", "0:a" });
    // The silent tracks are mapped after the segment's own. With one own track and two wanted, the
    // loop runs once: output track 0 is the segment's and track 1 is silence.
    for (std::uint32_t i = own.audio_streams; i < audio_streams; ++i)
        args.insert(args.end(), { "-map", "1:a" });
    args.insert(args.end(), { "-c:v", "copy", "-c:a", "aac", "-b:a", "192k" });
    // The last matching option wins in FFmpeg, so these override the general "aac" for the first
    // tracks, which are the segment's own. They must stay after "-c:a aac", and the own tracks
    // must stay mapped first.
    for (std::uint32_t i = 0; i < own.audio_streams; ++i)
        args.insert(args.end(), { fmt::format("-c:a:{}", i), "copy" });
    // Cut at the segment's own length: -shortest stops on a whole sound frame past the picture (or
    // at a shorter track of its own), and the concat demuxer places the next segment after it.
    if (own.duration_seconds > 0)
        args.insert(args.end(), { "-t", numbers::to_fixed(own.duration_seconds, 3) });
    else
        args.push_back("-shortest");
    for (auto const* arg : { "-movflags", "+faststart", "-f", "mp4" })
        args.push_back(arg);
    args.push_back(path_argument(part));
    // A 1 GiB segment gets 60 + 128 = 188 seconds.
    auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(FILL_BASE_TIMEOUT)
        + std::chrono::seconds(file_size_or_zero(segment) / FILL_BYTES_PER_SECOND);
    if (!runner.run_with_timeout(ffmpeg, args, timeout)) {
        unlink_entry(part);
        return fail(join_failed_error(session_dir));
    }
    std::error_code ec;
    std::filesystem::rename(part, filled, ec);
    if (ec) {
        unlink_entry(part);
        return fail(AppError::io(error_cause(ec)));
    }
    return filled;
}

// The next free name for `output` in its folder (stem_2, stem_3, ...), for when the planned name
// was taken while we were joining.
std::filesystem::path next_free_name(std::filesystem::path const& output, std::uint32_t attempt)
{
    // Attempt 1 turns clip.mp4 into clip_2.mp4, attempt 2 into clip_3.mp4. The caller passes the
    // planned name each time, so suffixes do not pile up as clip_2_3.
    return output.parent_path() / fmt::format("{}_{}{}", output.stem().native(), attempt + 1, output.extension().native());
}

}

// The text promises that the segments were kept, so use it just on paths that return before the
// session folder is removed.
AppError join_failed_error(std::filesystem::path const& session_dir)
{
    return AppError::invalid(fmt::format("Não foi possível montar o arquivo final. Os segmentos foram mantidos em {}.", lossy(session_dir)))
        .with_code(ErrorCode::JoinFailed);
}

std::vector<std::string> concat_arguments(std::filesystem::path const& concat_list, std::filesystem::path const& part_file,
    OutputFlags const& flags)
{
    // "-safe 0" is needed because the list holds absolute paths, which the concat demuxer refuses
    // by default.
    std::vector<std::string> args = { "-hide_banner", "-loglevel", "error", "-y", "-f", "concat", "-safe", "0", "-i", path_argument(concat_list) };
    if (flags.container == settings::Container::Mp4) {
        // "-map 0" keeps all streams; by default FFmpeg would pick one per type and drop the
        // second sound track of a recording with separate tracks.
        args.insert(args.end(), { "-map", "0", "-c", "copy" });
        // Apple's players expect HEVC in MP4 under the hvc1 tag, while FFmpeg would write hev1.
        if (flags.codec == settings::Codec::H265)
            args.insert(args.end(), { "-tag:v", "hvc1" });
        args.insert(args.end(), { "-movflags", "+faststart", "-f", "mp4" });
    } else {
        // MP4 stores H.264 with length prefixes and AVI needs start codes, so the bitstream filter
        // converts the copied video. The sound is encoded again, as PCM or MP3.
        args.insert(args.end(), { "-map", "0", "-c:v", "copy", "-bsf:v", "h264_mp4toannexb" });
        if (flags.avi_audio_pcm)
            args.insert(args.end(), { "-c:a", "pcm_s16le" });
        else
            args.insert(args.end(), { "-c:a", "libmp3lame", "-b:a", "192k" });
        args.insert(args.end(), { "-f", "avi" });
    }
    args.push_back(path_argument(part_file));
    return args;
}

// Gives nothing for text that is not a JSON object or has fields of an unexpected type. Missing
// streams or a missing duration are not errors: they leave counts and duration at 0.
std::optional<MediaInfo> parse_media_info(std::string const& ffprobe_json)
{
    // Without exceptions a syntax error yields a discarded value, which is not an object and is
    // caught by the next check.
    auto document = nlohmann::json::parse(ffprobe_json, nullptr, /*allow_exceptions=*/false);
    if (!document.is_object())
        return std::nullopt;
    MediaInfo info;
    // `value` still throws when a key exists with the wrong type, such as a numeric codec_type.
    try {
        if (auto streams = document.find("streams"); streams != document.end() && streams->is_array()) {
            for (auto const& stream : *streams) {
                auto type = stream.value("codec_type", std::string());
                if (type == "video") {
                    ++info.video_streams;
                } else if (type == "audio") {
                    // All audio streams are counted, but the rate and channels come from the first
                    // one.
                    if (info.audio_streams++ == 0) {
                        info.sample_rate = json_u32(stream.value("sample_rate", nlohmann::json()));
                        info.channels = json_u32(stream.value("channels", nlohmann::json()));
                    }
                }
            }
        }
        if (auto format = document.find("format"); format != document.end() && format->is_object()) {
            // ffprobe normally writes the duration as a string; a number is taken too. If it stays
            // 0, `fill_with_silence` falls back to "-shortest".
            auto duration = format->value("duration", nlohmann::json());
            if (duration.is_string())
                info.duration_seconds = parse_double(duration.get<std::string>()).value_or(0);
            else if (duration.is_number())
                info.duration_seconds = duration.get<double>();
        }
    } catch (nlohmann::json::exception const&) {
        return std::nullopt;
    }
    return info;
}

std::optional<MediaInfo> probe_media(CommandRunner& runner, std::filesystem::path const& ffprobe, std::filesystem::path const& file)
{
    auto output = runner.run_capture(ffprobe,
        { "-v", "error", "-show_entries", "stream=codec_type,sample_rate,channels:format=duration", "-of", "json", path_argument(file) },
        PROBE_TIMEOUT);
    if (!output)
        return std::nullopt;
    return parse_media_info(*output);
}

std::optional<MediaInfo> media_info(CommandRunner& runner, std::filesystem::path const& ffprobe, std::filesystem::path const& file)
{
    // Reading the headers here spares a child process; ffprobe is the fallback for files this
    // reader gives up on.
    if (auto read = read_media_headers(file))
        return read;
    return probe_media(runner, ffprobe, file);
}

// Results stand in the order of `files`, with an empty entry where both ways of reading failed.
// `runner` may be used by several threads at once here, so its `run_capture` must allow that.
std::vector<std::optional<MediaInfo>> media_infos(CommandRunner& runner, std::filesystem::path const& ffprobe,
    std::vector<std::filesystem::path> const& files)
{
    std::vector<std::optional<MediaInfo>> infos(files.size());
    std::vector<std::size_t> unread;
    for (std::size_t i = 0; i < files.size(); ++i) {
        infos[i] = read_media_headers(files[i]);
        if (!infos[i])
            unread.push_back(i);
    }
    // Each thread claims the next index into `unread` atomically, so no file is probed twice. The
    // threads write to different elements of `infos`, which is not resized meanwhile, so no lock
    // is needed.
    std::atomic<std::size_t> next { 0 };
    auto probe_some = [&] {
        for (std::size_t at = next++; at < unread.size(); at = next++)
            infos[unread[at]] = probe_media(runner, ffprobe, files[unread[at]]);
    };
    std::vector<std::thread> helpers;
    // The calling thread probes too, so one helper fewer is started: 5 unread files give min(5, 3)
    // - 1 = 2 helpers, while 1 or 0 give none.
    std::size_t const helper_count = std::min(unread.size(), MAX_PARALLEL_PROBES) - (unread.empty() ? 0 : 1);
    for (std::size_t i = 0; i < helper_count; ++i)
        helpers.emplace_back(probe_some);
    probe_some();
    // The helpers hold references to this function's locals, so they must end before it returns.
    for (auto& helper : helpers)
        helper.join();
    return infos;
}

// Returns the path really used, which differs from `output` when that name is taken. It runs child
// processes and may take long, so call it without holding the session's lock.
Result<std::filesystem::path> finalize_recording(std::filesystem::path const& ffmpeg_path,
    std::vector<std::filesystem::path> const& segments, std::filesystem::path const& output,
    std::filesystem::path const& session_dir, OutputFlags const& flags, CommandRunner& runner)
{
    std::vector<std::filesystem::path> kept;
    std::uint64_t total_bytes = 0;
    for (auto const& segment : segments) {
        std::uint64_t size = file_size_or_zero(segment);
        if (size == 0)
            continue;
        // The concat demuxer reads a relative entry against the list's own folder, not ours.
        std::error_code ec;
        auto absolute = std::filesystem::absolute(segment, ec);
        kept.push_back(ec ? segment : absolute);
        total_bytes += size;
    }
    if (kept.empty())
        return fail(AppError::invalid("Nenhum segmento de vídeo válido para finalizar.").with_code(ErrorCode::NoUsableSegment));

    if (output.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(output.parent_path(), ec);
        if (ec)
            return fail(AppError::io(error_cause(ec)));
    }

    // What each segment holds decides whether they can be joined as they are, and what the joined
    // file must hold. Without an answer for every segment the join goes ahead unchecked.
    std::filesystem::path const ffprobe = ffprobe_path_for(ffmpeg_path);
    std::vector<std::optional<MediaInfo>> const infos = media_infos(runner, ffprobe, kept);
    // The goal is the highest track count found, with the shape of the first segment that has it.
    // Segments with 1, 2 and 0 tracks give 2, so the first gets one silent track and the third
    // gets two.
    std::uint32_t audio_streams = 0;
    std::optional<MediaInfo> audio_shape;
    double expected_seconds = 0;
    bool all_probed = true;
    for (auto const& info : infos) {
        if (!info) {
            all_probed = false;
            continue;
        }
        expected_seconds += info->duration_seconds;
        if (info->audio_streams > audio_streams) {
            audio_streams = info->audio_streams;
            audio_shape = info;
        }
    }
    // Segments that could not be read are left as they are. `audio_shape` is set whenever the fill
    // is reached, since a segment with fewer tracks than the maximum means that another one raised
    // it.
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (!infos[i] || infos[i]->audio_streams >= audio_streams)
            continue;
        log::warn(LOG_TARGET,
            fmt::format("trecho com {} de {} faixas de som; completando com silêncio: {}", infos[i]->audio_streams, audio_streams,
                lossy(kept[i])));
        // The filled copy takes the segment's place in the list; the original file stays where it
        // is.
        kept[i] = TRY(fill_with_silence(runner, ffmpeg_path, kept[i], *infos[i], *audio_shape, audio_streams, session_dir));
    }

    // Made after the filling, so that the list names the filled copies.
    auto list = concat_list_text(kept);
    if (!list) {
        log::error(LOG_TARGET, "um caminho de trecho tem quebra de linha; a lista do concat não pode representá-lo");
        return fail(join_failed_error(session_dir));
    }
    std::filesystem::path const concat_path = session_dir / "concat.txt";
    TRY(write_new_file(concat_path, *list));
    // The joined file gets its real name after the check below, so an interrupted or incomplete
    // join does not appear under the output name.
    std::filesystem::path const part = part_path_for(output);
    unlink_entry(part);
    if (!runner.run_with_timeout(ffmpeg_path, concat_arguments(concat_path, part, flags), finalize_timeout(total_bytes))) {
        unlink_entry(part);
        return fail(join_failed_error(session_dir));
    }

    if (all_probed) {
        auto joined = media_info(runner, ffprobe, part);
        // Timestamps of separately started segments do not add up to the exact millisecond; a
        // lost segment or stream is far beyond this margin.
        double const margin = 0.5 + expected_seconds * 0.01;
        // Only a file that is too short fails on length; a longer one passes. For 600 expected
        // seconds the margin is 6.5, so anything under 593.5 is rejected.
        if (!joined || joined->video_streams == 0 || joined->audio_streams != audio_streams
            || joined->duration_seconds + margin < expected_seconds) {
            log::error(LOG_TARGET,
                joined ? fmt::format("arquivo montado incompleto: {} vídeo(s), {} áudio(s), {:.3f}s de {:.3f}s esperados",
                             joined->video_streams, joined->audio_streams, joined->duration_seconds, expected_seconds)
                       : std::string("arquivo montado ilegível"));
            unlink_entry(part);
            return fail(join_failed_error(session_dir));
        }
    }

    std::filesystem::path final_path = output;
    // The rename itself tells whether the name is taken, so no other program can slip a file in
    // between a check and the move. An error ends the loop, and false means trying the next name.
    for (std::uint32_t attempt = 1;; ++attempt) {
        auto moved = rename_no_replace(part, final_path);
        if (!moved)
            return fail(moved.error());
        if (*moved)
            break;
        // The segments stay in the session folder; only the joined copy is given up.
        if (attempt >= library::MAX_OUTPUT_NAME_TRIES) {
            unlink_entry(part);
            return fail(AppError::invalid("Não há um nome livre para o arquivo na pasta de saída."));
        }
        final_path = next_free_name(output, attempt);
    }

    // Must come last: until the rename has succeeded, the segments are what a retry or recovery
    // works from.
    remove_session_dir(session_dir);
    return final_path;
}

// Also serves as the retry after a failed finalization: the Error state is accepted and its stored
// failure decides below whether another attempt is worthwhile. Blocks until the join is done.
Result<std::filesystem::path> stop_and_finalize(CaptureService& service)
{
    std::optional<SegmentRun> running;
    SegmentTools tools;
    CapturePlan plan;
    std::vector<std::filesystem::path> segments;
    std::optional<AppError> earlier_failure;
    {
        auto session = TRY(lock_steady(service));
        switch (session->state) {
        case RecordingState::Recording:
            // Its time stops counting now; FFmpeg is stopped below, without the lock.
            running = detach_segment(*session);
            break;
        case RecordingState::Paused:
            break;
        case RecordingState::Error:
            earlier_failure = session->finalize_failure;
            break;
        case RecordingState::Idle:
        case RecordingState::Finalizing:
            return fail(invalid_error("Não há gravação para finalizar."));
        }
        if (session->segments.empty()) {
            reset_session(*session);
            return fail(invalid_error("Nada foi gravado."));
        }
        if (!session->plan)
            return fail(invalid_error("Sessão sem plano."));
        // From here every other stop, pause or start is refused, and the status shows "finalizing" at once.
        session->state = RecordingState::Finalizing;
        // Copies, because the work below runs without the lock and must not touch the session.
        plan = *session->plan;
        tools = segment_tools(*session);
        segments = session->segments;
    }

    if (running) {
        // Done without the lock, so that status requests need not wait for FFmpeg to stop.
        auto ended = end_segment(tools, plan, std::move(*running));
        auto session = TRY(service.session.lock());
        record_ended_segment(*session, std::move(ended));
        // Read again, since the copy made above predates the recording of this segment's end.
        segments = session->segments;
    }

    OutputFlags const flags { plan.container, plan.codec, plan.avi_audio_pcm };
    auto finished = finalize_recording(service.ffmpeg_path, segments, plan.output_path, plan.session_dir, flags, *service.commands);

    auto session = TRY(service.session.lock());
    if (!finished) {
        AppError const& failure = finished.error();
        std::string text = app_error_text(failure);
        bool const hopeless = failure.code() == ErrorCode::NoUsableSegment;
        // Kind and code are compared, not the text. A first JoinFailed keeps the session for a
        // retry and a second one gives it up, but an I/O error after a JoinFailed earns one more
        // attempt.
        bool const same_again
            = earlier_failure && earlier_failure->kind() == failure.kind() && earlier_failure->code() == failure.code();
        if (hopeless || same_again) {
            // Retrying would fail the same way and keep every new recording out; the folder stays
            // behind for recovery instead.
            log::warn(LOG_TARGET,
                fmt::format("finalização desistida; a sessão fica para recuperação: {}", text));
            reset_session(*session);
            push_warning_once(session->warnings, text);
        } else {
            end_session(*session, text);
            // Kept for the next call, which reads it as `earlier_failure`.
            session->finalize_failure = failure;
        }
        return fail(failure);
    }
    end_session(*session, std::nullopt);
    // Taken while the session's lock is held, so code needing both locks must take them in this
    // order. If this lock fails, the finished path is still returned.
    if (auto last = service.last_output.lock())
        **last = lossy(*finished);
    return *finished;
}

}
