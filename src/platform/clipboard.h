#pragma once

// Files on the desktop clipboard, so that the user pastes them as attachments (not as path text).

#include "core/error.h"

#include <filesystem>
#include <vector>

namespace velkar::platform {

/// Offers the files as "text/uri-list", as the GNOME file managers' "x-special/gnome-copied-files" (a copy,
/// not a cut) and as plain text of their URIs. Main thread only (the clipboard belongs to the toolkit's
/// display connection); the program keeps serving the data until another program takes the clipboard.
/// Invalid "Não foi possível copiar o arquivo para a área de transferência." when the clipboard refuses.
Result<void> set_clipboard_files(std::vector<std::filesystem::path> const& files);

}
