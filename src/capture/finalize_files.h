#pragma once

#include "core/error.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// File work of the finalization that needs no FFmpeg: the concat list, the part file and the
// rename that never replaces. Recovery uses the same helpers.
namespace velkar::capture {

/// The text of "concat.txt": one `file '<path>'` line per segment, each ending in LF.
/// The path goes in as its bytes; only the single quote needs escaping inside ffconcat's quotes
/// (a backslash is an ordinary file-name character here and is taken literally). A path holding a
/// line feed or carriage return cannot be expressed in the list and is refused (nullopt), since it
/// would let a folder name inject directives.
std::optional<std::string> concat_list_text(std::vector<std::filesystem::path> const& segments);

/// The output path with ".part" appended to its file name.
std::filesystem::path part_path_for(std::filesystem::path const& output);

/// Renames `from` to `to` only if nothing exists at `to`. Answers false when `to` is taken (the
/// caller picks another name); an Io error for every other failure. Where the file system does
/// not offer an exclusive rename, a hard link plus unlink gives the same guarantee.
Result<bool> rename_no_replace(std::filesystem::path const& from, std::filesystem::path const& to);

/// Time allowed for joining segments of `total_bytes`: five minutes, plus a second for every
/// 8 MiB, so a multi-GB recording on a slow disk is not cut off in the middle of the copy and the
/// faststart rewrite.
std::chrono::milliseconds finalize_timeout(std::uint64_t total_bytes);

/// Writes `text` to `path` as a new file: an existing entry of that name (a stale file, or a link
/// planted in an untrusted folder) is unlinked first and never followed.
Result<void> write_new_file(std::filesystem::path const& path, std::string const& text);

/// Removes a single directory entry without following it; a missing entry is not an error.
void unlink_entry(std::filesystem::path const& path);

/// Removes a joined session's folder without making the caller wait for the disk (freeing a
/// recording's worth of segments takes a few hundred milliseconds where blocks are discarded as they
/// are freed). The folder is renamed at once to ".vlk-apagar-" and its own name's tail, which is
/// never taken for a session, and removed on the blocking pool together with any such folder that an
/// earlier run had no time to finish. Where it cannot be renamed it is removed here and now. A failure
/// is logged ("não foi possível apagar {folder}: {error}"), never returned.
void remove_session_dir(std::filesystem::path const& session_dir);

/// Returns once every removal handed to the pool has ended.
void wait_for_session_removals();
/// The same, waiting at most `bound`; false when some removal still runs.
bool wait_for_session_removals(std::chrono::milliseconds bound);

/// Removes, on the blocking pool, the ".vlk-apagar-" folders of `recordings_dir` that an earlier run had no time
/// to finish. Returns at once; from then on `wait_for_session_removals` also waits for this search and what it
/// removes.
void remove_abandoned_session_dirs(std::filesystem::path const& recordings_dir);

}
