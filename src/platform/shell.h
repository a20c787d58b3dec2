#pragma once

// Handing files, folders and addresses to the desktop: the user's default programs and file manager.
// Nothing here goes through a shell; a path or address always travels as one URI.

#include "core/error.h"

#include <filesystem>
#include <string>

namespace velkar::platform {

/// The "file://" URI of an absolute path, every byte outside the unreserved set and "/" percent-encoded.
std::string file_uri(std::filesystem::path const& path);

/// Opens a URI ("file://…" or "https://…") in the user's default program for it; not waited for.
/// Failure: AppError::io with the desktop's message.
Result<void> open_uri(std::string const& uri);

/// Opens a folder or file in its default program.
Result<void> open_path(std::filesystem::path const& path);

/// Shows `file` selected in the file manager (the FileManager1 ShowItems call on the session bus); when no file
/// manager answers, opens the folder that holds it.
Result<void> reveal_path(std::filesystem::path const& file);

}
