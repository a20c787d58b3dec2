#pragma once

// Handing files, folders and addresses to the desktop: the user's default programs and file manager.
// Nothing here goes through a command line; a path or address always travels as one URI, one argument.

#include "core/error.h"

#include <chrono>
#include <filesystem>
#include <string>

namespace velkar::platform {

/// The "file://" URI of an absolute path, every byte outside the unreserved set and "/" percent-encoded.
std::string file_uri(std::filesystem::path const& path);

/// Opens a URI ("file://…" or "https://…") in the user's default program for it: GIO's default application
/// first, then `xdg-open` (looked up on PATH, a child of the program's spawner, waited for at most a few
/// seconds; one still running then is showing the URI in the foreground and is left to end on its own). Blocks
/// for that long at most: never call it on the UI thread. Failure: AppError::io whose cause is Portuguese, a
/// desktop_cause when nothing is set to open it (no browser for an address, no program for a file, no file
/// manager for a folder).
Result<void> open_uri(std::string const& uri);

/// open_uri with the time `xdg-open` is waited for.
Result<void> open_uri(std::string const& uri, std::chrono::milliseconds xdg_open_limit);

/// Opens a folder or file in its default program.
Result<void> open_path(std::filesystem::path const& path);

/// Shows `file` selected in the file manager (the FileManager1 ShowItems call on the session bus); when no file
/// manager answers, opens the folder that holds it (open_path). Blocks like open_uri.
Result<void> reveal_path(std::filesystem::path const& file);

}
