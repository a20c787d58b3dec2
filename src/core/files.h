#pragma once

// Small file-system helpers.

#include "core/error.h"

#include <filesystem>
#include <string_view>

namespace velkar::files {

/// Creates a folder and its missing parents; the ones created here get mode 0700 (they hold the user's
/// settings, tokens and logs). Existing folders are left as they are. Io on failure.
Result<void> create_private_dirs(std::filesystem::path const& path);

/// Writes every byte to the open file (again after an interruption), then closes it, also on failure. Io with
/// the system's message.
Result<void> write_all_and_close(int fd, std::string_view bytes);

}
