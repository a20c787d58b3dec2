#include "platform/disk.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace velkar::platform {

std::optional<std::uint64_t> disk_free_bytes(std::filesystem::path const& path)
{
    std::filesystem::path current = path;
    while (!current.empty()) {
        struct stat info { };
        if (::stat(current.c_str(), &info) == 0) {
            struct statvfs volume { };
            if (::statvfs(current.c_str(), &volume) != 0)
                return std::nullopt;
            return static_cast<std::uint64_t>(volume.f_bavail) * static_cast<std::uint64_t>(volume.f_frsize);
        }
        auto parent = current.parent_path();
        if (parent == current)
            break;
        current = std::move(parent);
    }
    return std::nullopt;
}

}
