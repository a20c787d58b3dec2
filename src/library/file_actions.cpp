/*
 * Removes a recording and the two cache files derived from it. The checks and the key come first,
 * the recording goes next, and its cache files follow only once that succeeded.
 */
#include "library/file_actions.h"

#include "library/media_cache.h"
#include "library/paths.h"
#include "core/system_text.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace velkar::library {

Result<void> delete_recording(std::filesystem::path const& folder,
    Result<std::filesystem::path> const& thumbnails, std::string_view name)
{
    auto path = TRY(resolve_recording(folder, name));
    if (!thumbnails)
        return fail(thumbnails.error());
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return fail(errno_error(errno));
    // The key hashes name, size and modification time, so it has to be computed while the
    // recording still exists.
    auto const key = thumbnail_cache_key(
        name, static_cast<std::uint64_t>(st.st_size), modified_ms_of(st.st_mtim.tv_sec, st.st_mtim.tv_nsec));
    // A read-only mode does not stop unlink: only the folder's permission counts.
    if (::unlink(path.c_str()) != 0)
        return fail(errno_error(errno));
    ::unlink((*thumbnails / (key + ".jpg")).c_str());
    ::unlink((*thumbnails / (key + ".dur")).c_str());
    return {};
}

}
