#pragma once

// The library: one item per recording file directly in the recordings folder, newest first. Reads only the
// folder and the thumbnail cache; never starts a process.

#include "library/media_cache.h"

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace velkar::library {

/// What the enumeration gives of one entry (lstat: links are not followed).
struct FolderEntry {
    std::string name;
    bool regular_file { false };
    std::uint64_t size { 0 };
    std::int64_t mtime_seconds { 0 };
    std::int64_t mtime_nanoseconds { 0 };
};

/// The item of one entry, or nothing: a name that is not UTF-8 or not a recording name, and anything but a
/// regular file (folders, links, FIFOs, devices) are skipped.
std::optional<RecordingItem> recording_entry_item(
    std::filesystem::path const& folder, std::filesystem::path const& thumbnails, FolderEntry const& entry);

/// Every recording of the folder (not recursing), by modifiedMs descending, equal times by name bytes
/// ascending. A folder that cannot be read gives an empty list.
std::vector<RecordingItem> list_recordings(std::filesystem::path const& folder, std::filesystem::path const& thumbnails);

}
