#pragma once

#include "core/error.h"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Reading an interrupted session folder. Everything in it is untrusted: a crash, another program
// or a hostile user may have left any kind of entry there, so links are never followed and only
// regular files take part.
namespace velkar::capture {

/// ".vlk-sessao-" + 8 ASCII digits + "-" + 6 ASCII digits, nothing more.
bool is_session_dir_name(std::string_view name);

/// ".vlk-sessao-%Y%m%d-%H%M%S".
std::string session_dir_name(std::tm const& local);

/// This many session folder names are tried one by one, a second apart from the start time, before the search
/// skips the taken names that a listing of the folder shows.
inline constexpr int MAX_SESSION_DIR_TRIES = 60;
/// Listings of the folder a search may take when names are taken while it runs.
inline constexpr int SESSION_DIR_SEARCH_PASSES = 8;

/// The refusal when no session name is free (only an absurd folder, or one filled while the start runs).
inline constexpr std::string_view NO_FREE_SESSION_NAME
    = "Não foi possível criar a pasta da sessão: todos os nomes possíveis já estão em uso na pasta das gravações.";

/// Makes the folder of a new recording session directly inside `recordings_dir` (created with its parents
/// when missing). The name is `session_dir_name` of the start time, or of the first following second that no
/// entry holds: the names are predictable, so whatever was put there first (a folder, a file, a link to
/// somewhere else) is left alone and never entered, and no number of such entries stops a start. The folder is
/// created exclusively and readable by the user only. AppError::io when it cannot be made; AppError::invalid
/// NO_FREE_SESSION_NAME when no name is left.
Result<std::filesystem::path> create_session_dir(std::filesystem::path const& recordings_dir, std::tm const& start);

/// Writes a file that does not exist yet directly inside a session folder: the folder is opened without
/// following a link and the file created relative to it, exclusively, so nothing is ever written through an
/// entry somebody else put under that name. AppError::io on failure (an existing entry among them).
Result<void> write_new_session_file(std::filesystem::path const& session_dir, std::string_view name, std::string_view bytes);

/// One entry of a session folder as the listing reports it.
struct SessionFileEntry {
    std::string name; ///< lossy UTF-8 of the file name
    std::uint64_t size = 0; ///< bytes of a regular file; 0 for anything else
    bool regular = false; ///< a regular file itself, not a link to one
};

/// Every entry of `folder` (not recursive). An unreadable folder gives an empty list; an entry
/// that cannot be examined is skipped.
std::vector<SessionFileEntry> list_session_files(std::filesystem::path const& folder);

/// The usable files of one segment index.
struct SegmentFiles {
    std::uint32_t index = 0;
    std::optional<std::filesystem::path> video; ///< seg_NNNN.mkv
    std::optional<std::filesystem::path> muxed_video; ///< seg_NNNN.mp4
    std::optional<std::filesystem::path> system_wav; ///< seg_NNNN.sys.wav
    std::optional<std::filesystem::path> mic_wav; ///< seg_NNNN.mic.wav

    bool operator==(SegmentFiles const&) const = default;
};

/// Groups the recognised segment files by index, ascending; only segments with a video or a muxed
/// video are kept. A video counts when its size is not 0, a WAV when it holds more than its 44-byte
/// header. Entries that are not regular files are ignored.
std::vector<SegmentFiles> group_segment_files(std::filesystem::path const& folder, std::vector<SessionFileEntry> const& files);

/// The manifest "sessao.json" as recovery needs it.
struct SessionManifest {
    std::uint64_t version = 0;
    std::filesystem::path output_path;
    bool avi = false; ///< container "avi" (else "mp4")
    bool h265 = false; ///< codec "h265" (else "h264")
    bool separate_tracks = false;
    std::int32_t audio_offset_ms = 0;
    std::string created;

    bool operator==(SessionManifest const&) const = default;
};

/// Parses the manifest text strictly: an object with all seven keys of the right types (unknown
/// keys skipped, a repeated key refused), or an array of exactly the seven values in order, and
/// nothing but white space after it. Anything else is "no manifest".
std::optional<SessionManifest> parse_session_manifest(std::string_view text);

/// Reads "sessao.json" of `folder` (a link is not followed) and parses it; any failure is nullopt.
std::optional<SessionManifest> read_session_manifest(std::filesystem::path const& folder);

}
