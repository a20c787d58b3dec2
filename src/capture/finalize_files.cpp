#include "capture/finalize_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace velkar::capture {

namespace {

AppError errno_error(int error) { return AppError::io(std::strerror(error)); }

}

std::optional<std::string> concat_list_text(std::vector<std::filesystem::path> const& segments)
{
    std::string text;
    for (auto const& segment : segments) {
        std::string const& raw = segment.native();
        if (raw.find_first_of("\n\r") != std::string::npos)
            return std::nullopt;
        text += "file '";
        for (char c : raw) {
            if (c == '\'')
                text += "'\\''";
            else
                text += c;
        }
        text += "'\n";
    }
    return text;
}

std::filesystem::path part_path_for(std::filesystem::path const& output)
{
    std::filesystem::path part = output;
    part += ".part";
    return part;
}

Result<bool> rename_no_replace(std::filesystem::path const& from, std::filesystem::path const& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    int error = errno;
    if (error == EEXIST)
        return false;
    if (error != EINVAL && error != ENOSYS)
        return fail(errno_error(error));
    // No exclusive rename on this file system: link() refuses an existing target just the same.
    if (::link(from.c_str(), to.c_str()) != 0) {
        error = errno;
        if (error == EEXIST)
            return false;
        return fail(errno_error(error));
    }
    ::unlink(from.c_str());
    return true;
}

std::chrono::milliseconds finalize_timeout(std::uint64_t total_bytes)
{
    constexpr std::uint64_t BASE_SECONDS = 300;
    constexpr std::uint64_t BYTES_PER_EXTRA_SECOND = 8ull << 20;
    return std::chrono::seconds(BASE_SECONDS + total_bytes / BYTES_PER_EXTRA_SECOND);
}

Result<void> write_new_file(std::filesystem::path const& path, std::string const& text)
{
    unlink_entry(path);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail(errno_error(errno));
    std::string_view rest = text;
    while (!rest.empty()) {
        ssize_t written = ::write(fd, rest.data(), rest.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            int error = errno;
            ::close(fd);
            return fail(errno_error(error));
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::close(fd) != 0)
        return fail(errno_error(errno));
    return {};
}

void unlink_entry(std::filesystem::path const& path) { ::unlink(path.c_str()); }

}
