#pragma once

// Small file-system helpers.

#include "core/error.h"

#include <filesystem>

namespace velkar::files {

/// Creates a folder and its missing parents; the ones created here get mode 0700 (they hold the user's
/// settings, tokens and logs). Existing folders are left as they are. Io on failure.
Result<void> create_private_dirs(std::filesystem::path const& path);

}
