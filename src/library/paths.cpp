#include "library/paths.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velkar::library {

std::filesystem::path join_path(std::filesystem::path const& folder, std::string name)
{
    return folder / std::filesystem::path(std::move(name));
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

Result<std::filesystem::path> unique_output_path(std::filesystem::path const& folder, std::string_view base,
    std::string_view extension, std::function<bool(std::filesystem::path const&)> const& exists)
{
    if (has_nul(folder.native()) || has_nul(base) || has_nul(extension))
        return fail(AppError::invalid("Caminho de arquivo inválido."));
    auto candidate = join_path(folder, fmt::format("{}.{}", base, extension));
    for (std::uint32_t n = 2; exists(candidate); ++n) {
        if (n > MAX_OUTPUT_NAME_TRIES)
            return fail(AppError::invalid("Não há um nome livre para o arquivo na pasta de saída."));
        candidate = join_path(folder, fmt::format("{}_{}.{}", base, n, extension));
    }
    return candidate;
}

bool path_exists(std::filesystem::path const& path)
{
    // stat would stop at a NUL and answer for a shorter path.
    if (has_nul(path.native()))
        return false;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

Result<void> write_file(std::filesystem::path const& path, std::string_view bytes)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail(AppError::io(std::strerror(errno)));
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote < 0) {
            int const error = errno;
            ::close(fd);
            return fail(AppError::io(std::strerror(error)));
        }
        done += static_cast<std::size_t>(wrote);
    }
    if (::close(fd) != 0)
        return fail(AppError::io(std::strerror(errno)));
    return {};
}

bool is_plain_file_name(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos
        && !has_nul(name);
}

}
