#pragma once

#include "core/command_runner.h"
#include "capture/session_files.h"
#include "core/error.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Interrupted sessions: listing them, rebuilding one into a "_recuperada" recording, discarding one.
// A session folder is untrusted input: links are not followed, the manifest's output path is used
// only inside the recordings folder, and the recording in progress is recognised by file identity.
namespace velkar::capture {

using velkar::CommandRunner;
class SegmentMuxer;
struct CaptureService;

/// One interrupted session as the pages list it.
struct OrphanSession {
    std::string id;
    std::uint32_t segments = 0;
    std::uint64_t size_mb = 0;
    std::string created;
    std::string output_name;

    bool operator==(OrphanSession const&) const = default;
};

/// {"id", "segments", "sizeMb", "created", "outputName"} in that order.
nlohmann::ordered_json orphan_session_json(OrphanSession const& session);

/// True when `a` and `b` name the same folder: the same file on disk, whatever the spelling
/// (a trailing "/", "..", a link). When either cannot be examined, the normalised spellings decide.
bool same_folder(std::filesystem::path const& a, std::filesystem::path const& b);

/// The entry as an interrupted session, or none: it must be a real folder (not a link) named as a
/// session, not the active session's folder, holding at least one usable segment.
std::optional<OrphanSession> inspect_session_dir(std::filesystem::path const& entry, std::optional<std::filesystem::path> const& active);

/// Every interrupted session directly inside `recordings_dir`, sorted by id (oldest first). Never fails.
std::vector<OrphanSession> scan_orphan_sessions(std::filesystem::path const& recordings_dir, std::optional<std::filesystem::path> const& active);

/// The folder of session `id`: "Sessão inválida." for a malformed id, "Esta sessão ainda está em
/// andamento." for the active session, "Sessão não encontrada." when there is no such real folder.
Result<std::filesystem::path> resolve_session_dir(std::filesystem::path const& recordings_dir, std::string const& id,
    std::optional<std::filesystem::path> const& active);

/// Why a WAV was left as it was.
struct WavRepairError {
    /// The entry is not the session's own file (a link, or a file with a second name elsewhere): it must not
    /// be used at all.
    bool not_ours { false };
    /// The text for the warning ("não é um arquivo da sessão", "WAV menor que o cabeçalho", a system error).
    std::string text;
};

/// Rewrites the header of a WAV file left by a crash for the whole frames actually present and cuts
/// a trailing partial frame. Only a regular, singly linked file is touched (never followed, never
/// created).
std::expected<void, WavRepairError> repair_wav(std::filesystem::path const& path);

/// Where the recovered recording goes: "{stem}_recuperada.{mp4|avi}", free in its folder. The
/// manifest's folder is used only when it is the recordings folder itself; otherwise the recordings
/// folder (the session's parent) takes the file. Without a manifest the stem is "Gravacao".
Result<std::filesystem::path> recovery_output_path(std::filesystem::path const& session_dir,
    std::optional<SessionManifest> const& manifest);

/// What recovering a session needs from outside.
struct RecoveryTools {
    std::filesystem::path ffmpeg_path;
    CommandRunner& runner;
    SegmentMuxer const& muxer;
    bool mp3_available = false;
};

/// Rebuilds the session in `session_dir` into one recording (see `recovery_output_path`) and removes
/// the folder. Segments whose sound was not muxed yet get their WAVs repaired and muxed; a muxed
/// MP4 that cannot be read (a crash during its mux) gives way to its own Matroska file and WAVs.
Result<std::filesystem::path> recover_session_dir(std::filesystem::path const& session_dir, RecoveryTools const& tools);

/// Marks a session as being worked on (recovered or discarded) for as long as the claim lives, so
/// two operations on one session never overlap. `claim` fails with "Esta sessão ainda está em
/// andamento." while another claim on the same folder is alive.
class SessionClaim {
public:
    static Result<SessionClaim> claim(std::filesystem::path const& session_dir);
    SessionClaim(SessionClaim&& other) noexcept;
    SessionClaim& operator=(SessionClaim&&) = delete;
    SessionClaim(SessionClaim const&) = delete;
    ~SessionClaim();

private:
    explicit SessionClaim(std::string key)
        : m_key(std::move(key))
    {
    }
    std::string m_key;
};

/// Removes the session folder with everything in it (links inside are removed, not followed).
Result<void> discard_session_dir(std::filesystem::path const& session_dir);

/// Whether a recovery or discard of that folder is under way.
bool is_session_claimed(std::filesystem::path const& session_dir);

// ---- With the capture service ----------------------------------------------------------------------------

/// The running (or failed, not yet stopped) recording's session folder; none when idle.
std::optional<std::filesystem::path> active_session_dir(CaptureService& service);

/// The interrupted sessions of `recordings_dir`, the active one left out.
std::vector<OrphanSession> scan_orphan_sessions(CaptureService& service, std::filesystem::path const& recordings_dir);

/// `resolve_session_dir` against the active session, also refusing a session being recovered
/// ("Esta sessão ainda está em andamento."). The shell's discard uses it.
Result<std::filesystem::path> resolve_session_dir(CaptureService& service, std::filesystem::path const& recordings_dir,
    std::string const& id);

/// Recovers session `id` of `recordings_dir` and makes the result the last output.
Result<std::filesystem::path> recover_session(CaptureService& service, std::filesystem::path const& recordings_dir,
    std::string const& id);


}
