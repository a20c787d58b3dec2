/*
 * Builds the library list by scanning the recordings folder once. list_recordings reads the
 * directory, takes size and time of the plausible entries and passes them to recording_entry_item,
 * which refuses unsuitable ones and fills the rest from the thumbnail cache; the accepted items
 * are then sorted.
 */
#include "library/listing.h"

#include "core/utf8.h"
#include "library/paths.h"

#include <algorithm>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace velkar::library {

std::optional<RecordingItem> recording_entry_item(
    std::filesystem::path const& folder, std::filesystem::path const& thumbnails, FolderEntry const& entry)
{
    // These checks need nothing but the entry, so the cache lookup, which touches the disk, runs
    // only for accepted names.
    if (!utf8::is_valid(entry.name))
        return std::nullopt;
    if (!entry.regular_file)
        return std::nullopt;
    if (!is_valid_recording_name(entry.name))
        return std::nullopt;
    return cached_recording_item(folder, thumbnails, entry.name, entry.size,
        modified_ms_of(entry.mtime_seconds, entry.mtime_nanoseconds));
}

std::vector<RecordingItem> list_recordings(std::filesystem::path const& folder, std::filesystem::path const& thumbnails)
{
    std::vector<RecordingItem> items;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return items;
    int const dir_fd = ::dirfd(dir);
    while (dirent* raw = ::readdir(dir)) {
        std::string_view name(raw->d_name);
        // Cheap refusals first: most entries of a busy folder are not recordings.
        if (name.empty() || name.front() == '.')
            continue;
        // Some file systems report DT_UNKNOWN for every entry, so that value passes and the mode
        // from fstatat decides.
        if (raw->d_type != DT_REG && raw->d_type != DT_UNKNOWN)
            continue;
        struct stat st {};
        if (::fstatat(dir_fd, raw->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        FolderEntry entry { std::string(name), S_ISREG(st.st_mode), static_cast<std::uint64_t>(st.st_size),
            st.st_mtim.tv_sec, st.st_mtim.tv_nsec };
        if (auto item = recording_entry_item(folder, thumbnails, entry))
            items.push_back(std::move(*item));
    }
    ::closedir(dir);
    // Times 1000, 2000, 2000 for x, b, a come out as a, b, x.
    std::stable_sort(items.begin(), items.end(), [](RecordingItem const& a, RecordingItem const& b) {
        if (a.modified_ms != b.modified_ms)
            return a.modified_ms > b.modified_ms;
        return std::string_view(a.name) < std::string_view(b.name);
    });
    return items;
}

}
