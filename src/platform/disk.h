#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace velkar::platform {

/// Free bytes available to this user on the volume that holds `path`, measured at the nearest of the path and
/// its ancestors that exists (so a recordings folder not created yet still answers). Empty when no such folder
/// exists or the volume cannot be asked.
std::optional<std::uint64_t> disk_free_bytes(std::filesystem::path const& path);

}
