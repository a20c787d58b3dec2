#pragma once

// Removing a recording with its cache files. Showing, opening and copying one are the desktop's work: the
// command adapters resolve the name here and hand the path to the platform layer.

#include "core/error.h"

#include <filesystem>
#include <string_view>

namespace velkar::library {

/// Deletes the recording (resolve_recording first) and then K.jpg and K.dur of its current cache key. The
/// thumbnails folder is checked before anything is deleted; a file that cannot be deleted is Io and keeps its
/// cache files; a cache file that cannot be removed is ignored.
Result<void> delete_recording(std::filesystem::path const& folder,
    Result<std::filesystem::path> const& thumbnails, std::string_view name);

}
