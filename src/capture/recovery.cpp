/*
 * Lists, rebuilds and discards the folders that interrupted recordings leave behind. Recovery
 * turns an id into a checked folder, claims it, picks one video file per segment (repairing and
 * muxing its WAVs where needed), then joins the picks into a file beside the session folder. Two
 * process-wide guards keep this orderly: a set of claimed folder keys stops two claimants from
 * working on one session, and a recovery mutex makes rebuilds run one after another. Folders are
 * compared by device and inode where possible, so a different spelling of a path cannot hide that
 * it is the active or a claimed session.
 */
#include "capture/recovery.h"

#include "audio/recorder.h"
#include "logging.h"
#include "capture/finalize.h"
#include "capture/finalize_files.h"
#include "capture/muxer.h"
#include "capture/process.h"
#include "capture/service.h"
#include "core/tasks.h"
#include "settings/store.h"
#include "core/utf8.h"
#include "library/paths.h"
#include "core/system_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace velkar::capture {

namespace {

constexpr char const LOG_TARGET[] = "velkar_lib::capture::recovery";
// The offset of the first sample: `repair_wav` counts the sound data from here and cuts the file
// at this offset plus whole frames.
constexpr std::uint64_t WAV_HEADER_BYTES = 44;
constexpr std::uint64_t FRAME_BYTES = 8; // two 32-bit float channels

std::string lossy(std::filesystem::path const& path) { return utf8::sanitize(path.native()); }

// The system stops reading a path at a NUL, so such a path would be looked up as a shorter one.
bool is_real_directory(std::filesystem::path const& path)
{
    struct stat info {};
    // lstat describes a link itself instead of its target, so a link to a directory gives false
    // here.
    return !library::has_nul(path.native()) && ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The recordings folder itself, unlike anything inside a session folder, may be a link: a user's Videos
// folder often is one.
bool is_directory_after_links(std::filesystem::path const& path)
{
    struct stat info {};
    return !library::has_nul(path.native()) && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The key is "device:inode", for example "2049:131", the same for every spelling of one folder
// because stat follows links. None when the path cannot be examined, so callers need a fallback.
std::optional<std::string> identity_of(std::filesystem::path const& path)
{
    struct stat info {};
    if (library::has_nul(path.native()) || ::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return fmt::format("{}:{}", static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino));
}

// A purely textual form for folders that cannot be examined: "/v/x/../y/" becomes "/v/y". Links
// are not looked up, so two paths that meet only through a link stay different.
std::filesystem::path normalised(std::filesystem::path const& path)
{
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    auto text = (ec ? path : absolute).lexically_normal();
    // A root such as "/" has no file name either, but must be kept whole rather than lose a
    // component.
    if (text.has_filename() || text == text.root_path())
        return text;
    return text.parent_path(); // drop the empty last component of a trailing "/"
}

// Whether a muxed segment file can actually be read: a crash during its mux leaves a file that
// ffprobe cannot open, which would make every later join fail.
bool readable_video(CommandRunner& runner, std::filesystem::path const& ffprobe, std::filesystem::path const& file)
{
    // A probe that fails counts as unreadable, and so does a file that opens but holds no video
    // stream.
    auto info = media_info(runner, ffprobe, file);
    return info && info->video_streams > 0;
}

// A manifest is outside data: a control character in its planned path (a NUL above all, which the system
// reads as the end of the path) means it names no folder of ours.
bool is_usable_planned_path(std::filesystem::path const& planned) { return !utf8::has_control(planned.native()); }

std::mutex g_claims_mutex;
std::set<std::string> g_claims; // Guarded by g_claims_mutex.
// Held for a whole rebuild, while `g_claims_mutex` is held only for one look at or change to the
// set.
std::mutex g_recovery_mutex;

}

nlohmann::ordered_json orphan_session_json(OrphanSession const& session)
{
    // An ordered_json keeps keys in insertion order, so the order of these assignments is the
    // order in the output.
    nlohmann::ordered_json value;
    value["id"] = session.id;
    value["segments"] = session.segments;
    value["sizeMb"] = session.size_mb;
    value["created"] = session.created;
    value["outputName"] = session.output_name;
    return value;
}

bool same_folder(std::filesystem::path const& a, std::filesystem::path const& b)
{
    auto first = identity_of(a);
    auto second = identity_of(b);
    // Identities decide only when both are known. If one folder is gone, the comparison falls to
    // the spellings instead of reporting a difference outright.
    if (first && second)
        return *first == *second;
    return normalised(a) == normalised(b);
}

std::optional<OrphanSession> inspect_session_dir(std::filesystem::path const& entry, std::optional<std::filesystem::path> const& active)
{
    std::string name = utf8::sanitize(entry.filename().native());
    if (!is_session_dir_name(name) || !is_real_directory(entry))
        return std::nullopt;
    // Checked before the files are listed, since the active session's folder can already hold
    // usable segments and would otherwise show up as interrupted.
    if (active && same_folder(entry, *active))
        return std::nullopt;
    auto files = list_session_files(entry);
    auto segments = group_segment_files(entry, files);
    if (segments.empty())
        return std::nullopt;
    OrphanSession session;
    session.id = name;
    session.segments = static_cast<std::uint32_t>(segments.size());
    std::uint64_t total = 0;
    for (auto const& file : files)
        total += file.size;
    // Whole mebibytes, rounded down over all listed files: 1,572,864 bytes give 1, and anything
    // under 1,048,576 gives 0.
    session.size_mb = total >> 20;
    session.output_name = name;
    // Without a readable manifest `created` stays empty and the folder name stands in as the
    // output name.
    if (auto manifest = read_session_manifest(entry)) {
        session.created = manifest->created;
        if (manifest->output_path.has_filename())
            session.output_name = lossy(manifest->output_path.filename());
    }
    return session;
}

std::vector<OrphanSession> scan_orphan_sessions(std::filesystem::path const& recordings_dir, std::optional<std::filesystem::path> const& active)
{
    std::vector<OrphanSession> sessions;
    std::error_code ec;
    std::filesystem::directory_iterator it(recordings_dir, ec);
    // A folder that cannot be opened gives an empty list, the same answer as one without sessions.
    if (ec)
        return sessions;
    for (std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            break;
        if (auto session = inspect_session_dir(it->path(), active))
            sessions.push_back(std::move(*session));
    }
    // Directory iteration has no defined order, so the list is sorted to come out the same each
    // time.
    std::stable_sort(sessions.begin(), sessions.end(), [](auto const& a, auto const& b) { return a.id < b.id; });
    return sessions;
}

Result<std::filesystem::path> resolve_session_dir(std::filesystem::path const& recordings_dir, std::string const& id,
    std::optional<std::filesystem::path> const& active)
{
    // The id is checked before it is joined to the folder, so a refused one never becomes a path.
    if (!is_session_dir_name(id))
        return fail(AppError::invalid("Sessão inválida."));
    std::filesystem::path folder = recordings_dir / id;
    if (active && same_folder(folder, *active))
        return fail(AppError::invalid("Esta sessão ainda está em andamento."));
    if (!is_real_directory(folder))
        return fail(AppError::invalid("Sessão não encontrada."));
    return folder;
}

std::expected<void, WavRepairError> repair_wav(std::filesystem::path const& path)
{
    // O_NOFOLLOW refuses a link in the last component, and O_NONBLOCK keeps the open from waiting
    // on a special file. The type is checked on the open descriptor, so the file examined is the
    // one written.
    int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // O_NOFOLLOW refuses a link with ELOOP: a link is never the session's own file.
        bool const link = errno == ELOOP;
        return std::unexpected(WavRepairError { link, errno_cause(errno) });
    }
    // Callers build the error text as an argument, before this closes the descriptor, so close
    // cannot overwrite the errno being reported.
    auto close_with = [fd](std::string error, bool not_ours = false) -> std::expected<void, WavRepairError> {
        ::close(fd);
        return std::unexpected(WavRepairError { not_ours, std::move(error) });
    };
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return close_with(errno_cause(errno));
    // A second name for the file could sit outside the session; only a file that is the session's
    // own is rewritten.
    if (!S_ISREG(info.st_mode) || info.st_nlink != 1)
        return close_with("não é um arquivo da sessão", true);
    auto length = static_cast<std::uint64_t>(info.st_size);
    if (length < WAV_HEADER_BYTES)
        return close_with("WAV menor que o cabeçalho");
    // Rounds down to whole 8-byte frames: a file of 1000 bytes has 956 after the header, which is
    // 119 frames or 952 bytes, and is later cut to 996. A file of exactly 44 bytes gives 0.
    std::uint64_t data = (length - WAV_HEADER_BYTES) / FRAME_BYTES * FRAME_BYTES;
    auto header = audio::final_wav_header(data);
    std::size_t done = 0;
    while (done < header.size()) {
        // pwrite may store fewer bytes than asked, so each round resumes at `done`; an interrupted
        // call is simply repeated.
        ssize_t wrote = ::pwrite(fd, header.data() + done, header.size() - done, static_cast<off_t>(done));
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            return close_with(errno_cause(errno));
        }
        done += static_cast<std::size_t>(wrote);
    }
    // Cut only once the header is fully written, so a failed header write leaves the file's length
    // as it was.
    if (::ftruncate(fd, static_cast<off_t>(WAV_HEADER_BYTES + data)) != 0)
        return close_with(errno_cause(errno));
    // A write error can surface only at close. `close_with` is not used here because it would
    // close the descriptor a second time.
    if (::close(fd) != 0)
        return std::unexpected(WavRepairError { false, errno_cause(errno) });
    return {};
}

Result<std::filesystem::path> recovery_output_path(std::filesystem::path const& session_dir,
    std::optional<SessionManifest> const& manifest)
{
    std::filesystem::path const recordings_dir = session_dir.parent_path();
    std::filesystem::path folder = recordings_dir;
    std::string stem = "Gravacao";
    bool avi = false;
    if (manifest && !is_usable_planned_path(manifest->output_path))
        return fail(AppError::invalid("Pasta de saída desconhecida."));
    if (manifest) {
        auto const& planned = manifest->output_path;
        std::string planned_stem = utf8::sanitize(planned.stem().native());
        if (planned.has_filename() && library::is_plain_file_name(planned_stem) && !planned_stem.empty())
            stem = planned_stem;
        // The planned folder is trusted only when it is the recordings folder this session lies in.
        if (planned.is_absolute() && planned.has_parent_path() && same_folder(planned.parent_path(), recordings_dir))
            folder = planned.parent_path();
        // AVI carries only H.264 here; an H.265 session is rebuilt as MP4.
        avi = manifest->avi && !manifest->h265;
    }
    // The folder has to exist already; nothing here creates it.
    if (folder.empty() || !is_directory_after_links(folder))
        return fail(AppError::invalid("Pasta de saída desconhecida."));
    // With a manifest planning "aula.avi" in H.265 the name asked for is "aula_recuperada.mp4";
    // without H.265 it keeps "avi".
    return library::unique_output_path(folder, stem + "_recuperada", avi ? "avi" : "mp4", library::path_exists);
}

Result<std::filesystem::path> recover_session_dir(std::filesystem::path const& session_dir, RecoveryTools const& tools)
{
    auto segments = group_segment_files(session_dir, list_session_files(session_dir));
    if (segments.empty())
        return fail(AppError::invalid("Esta sessão não tem nenhum trecho de vídeo aproveitável."));
    auto manifest = read_session_manifest(session_dir);
    // Refused before anything in the folder is touched.
    if (manifest && !is_usable_planned_path(manifest->output_path))
        return fail(AppError::invalid("Pasta de saída desconhecida."));
    bool const separate_tracks = manifest ? manifest->separate_tracks : false;
    std::int32_t const audio_offset_ms = manifest ? manifest->audio_offset_ms : 0;
    std::filesystem::path const ffprobe = ffprobe_path_for(tools.ffmpeg_path);

    std::vector<std::filesystem::path> chosen;
    for (auto const& segment : segments) {
        if (segment.muxed_video) {
            // The MP4 is probed only when the segment's own video is there to replace it. With no
            // alternative it is taken unprobed.
            if (!segment.video || readable_video(tools.runner, ffprobe, *segment.muxed_video)) {
                chosen.push_back(*segment.muxed_video);
                continue;
            }
            log::warn(LOG_TARGET,
                fmt::format("trecho {} tem um MP4 ilegível; usando o vídeo original e o áudio", segment.index));
        }
        if (!segment.system_wav && !segment.mic_wav) {
            chosen.push_back(*segment.video);
            continue;
        }
        std::optional<std::filesystem::path> system_wav = segment.system_wav;
        std::optional<std::filesystem::path> mic_wav = segment.mic_wav;
        // The pointers lead to the local copies, so a reset drops the track from this mux without
        // changing `segment`.
        for (auto* wav : { &system_wav, &mic_wav }) {
            if (!*wav)
                continue;
            // Other repair failures, such as a failed write, only warn: that WAV still goes to the
            // muxer.
            if (auto repaired = repair_wav(**wav); !repaired) {
                log::warn(LOG_TARGET, fmt::format("não foi possível reparar {}: {}", lossy(**wav), repaired.error().text));
                // A WAV we refused to touch is not ours to feed to FFmpeg either.
                if (repaired.error().not_ours)
                    wav->reset();
            }
        }
        std::filesystem::path muxed = *segment.video;
        muxed.replace_extension("mp4");
        // Both tracks may have been dropped just above, which leaves the segment with its picture
        // alone.
        if (!system_wav && !mic_wav) {
            chosen.push_back(*segment.video);
            continue;
        }
        // The mux writes under the partial name first; an entry of that name left in the folder
        // (a link among them) is removed so FFmpeg never writes through it.
        unlink_entry(part_path_for(muxed));
        // A returned value is the error. The segment then joins without sound, so one bad mux does
        // not cost the whole recording.
        if (auto error = tools.muxer.mux_segment_audio(*segment.video, system_wav, mic_wav, separate_tracks, audio_offset_ms, muxed)) {
            log::warn(LOG_TARGET, fmt::format("mux do trecho {} falhou na recuperação: {}", segment.index, *error));
            chosen.push_back(*segment.video);
        } else {
            chosen.push_back(muxed);
        }
    }

    auto output = TRY(recovery_output_path(session_dir, manifest));
    OutputFlags flags;
    // Must stay the same condition as in `recovery_output_path`, or the container would disagree
    // with the file's extension.
    if (manifest && manifest->avi && !manifest->h265)
        flags.container = settings::Container::Avi;
    if (manifest && manifest->h265)
        flags.codec = settings::Codec::H265;
    flags.avi_audio_pcm = !tools.mp3_available;
    return finalize_recording(tools.ffmpeg_path, chosen, output, session_dir, flags, tools.runner);
}

Result<SessionClaim> SessionClaim::claim(std::filesystem::path const& session_dir)
{
    // Built exactly as in `is_session_claimed`, or the two would miss each other. The lookup runs
    // before the lock, so a slow disk does not hold up other claims.
    std::string key = identity_of(session_dir).value_or(normalised(session_dir).native());
    std::scoped_lock lock(g_claims_mutex);
    if (!g_claims.insert(key).second)
        return fail(AppError::invalid("Esta sessão ainda está em andamento."));
    return SessionClaim(std::move(key));
}

SessionClaim::SessionClaim(SessionClaim&& other) noexcept
    : m_key(std::exchange(other.m_key, std::string()))
{
}

SessionClaim::~SessionClaim()
{
    // An empty key marks a moved-from claim, whose entry now belongs to the new object.
    if (m_key.empty())
        return;
    std::scoped_lock lock(g_claims_mutex);
    // The stored key is erased, not computed again: a recovered or discarded folder no longer
    // exists and would yield another key.
    g_claims.erase(m_key);
}

Result<void> discard_session_dir(std::filesystem::path const& session_dir)
{
    // Neither the claim nor the active session is checked here; the caller has to do both first.
    if (!is_real_directory(session_dir))
        return fail(AppError::invalid("Sessão não encontrada."));
    std::error_code ec;
    std::filesystem::remove_all(session_dir, ec);
    // Removal may stop halfway, so after this error part of the contents can already be gone.
    if (ec)
        return fail(AppError::io(error_cause(ec)));
    return {};
}

bool is_session_claimed(std::filesystem::path const& session_dir)
{
    std::string key = identity_of(session_dir).value_or(normalised(session_dir).native());
    std::scoped_lock lock(g_claims_mutex);
    // True only for this moment. Code that goes on to change the folder needs its own
    // `SessionClaim`.
    return g_claims.contains(key);
}

std::optional<std::filesystem::path> active_session_dir(CaptureService& service)
{
    auto session = service.session.lock();
    if (!session || (*session)->state == RecordingState::Idle || !(*session)->plan)
        return std::nullopt;
    return (*session)->plan->session_dir;
}

std::vector<OrphanSession> scan_orphan_sessions(CaptureService& service, std::filesystem::path const& recordings_dir)
{
    return scan_orphan_sessions(recordings_dir, active_session_dir(service));
}

Result<std::filesystem::path> resolve_session_dir(CaptureService& service, std::filesystem::path const& recordings_dir,
    std::string const& id)
{
    auto folder = TRY(resolve_session_dir(recordings_dir, id, active_session_dir(service)));
    if (is_session_claimed(folder))
        return fail(AppError::invalid("Esta sessão ainda está em andamento."));
    return folder;
}

Result<std::filesystem::path> recover_session(CaptureService& service, std::filesystem::path const& recordings_dir,
    std::string const& id)
{
    // Claims are not asked about here, because the claim on the next line tests and marks in one
    // step, leaving no gap between the two.
    auto folder = TRY(resolve_session_dir(recordings_dir, id, active_session_dir(service)));
    // Taken before the recovery mutex: a second request for this session fails at once, while one
    // for another session waits its turn. It lasts until the function returns.
    auto claim = TRY(SessionClaim::claim(folder));
    bool mp3 = false;
    if (auto available = service.mp3_available.lock())
        mp3 = **available;
    std::shared_ptr<CommandRunner> runner = service.commands ? service.commands : std::make_shared<ChildCommandRunner>();
    FfmpegMuxer muxer(service.ffmpeg_path, ffprobe_path_for(service.ffmpeg_path), runner);
    // Sessions planned under one name are recovered to one name and would join into the same
    // partial file: one recovery at a time.
    std::scoped_lock one_at_a_time(g_recovery_mutex);
    auto output = TRY(recover_session_dir(folder, { service.ffmpeg_path, *runner, muxer, mp3 }));
    // Reached only after a successful rebuild, so a failure keeps the previous last output.
    if (auto last = service.last_output.lock())
        **last = lossy(output);
    return output;
}

}
