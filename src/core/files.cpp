#include "core/files.h"
#include "core/system_text.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velkar::files {

Result<void> create_private_dirs(std::filesystem::path const& path)
{
    if (path.native().find('\0') != std::string::npos)
        return fail(AppError::io("caminho com caractere nulo: " + path.string()));
    if (path.empty())
        return {}; // the current folder
    std::vector<std::filesystem::path> missing;
    std::error_code ec;
    for (auto p = path; !p.empty(); p = p.parent_path()) {
        if (std::filesystem::exists(p, ec))
            break;
        missing.push_back(p);
        if (p == p.parent_path())
            break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
            return fail(AppError::io(errno_cause(errno) + " (" + it->string() + ")"));
    }
    if (!std::filesystem::is_directory(path, ec))
        return fail(AppError::io("não é uma pasta: " + path.string()));
    return {};
}

Result<void> write_all_and_close(int fd, std::string_view bytes)
{
    for (std::size_t done = 0; done < bytes.size();) {
        ssize_t const wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote < 0) {
            int const error = errno;
            ::close(fd);
            return fail(errno_error(error));
        }
        done += static_cast<std::size_t>(wrote);
    }
    if (::close(fd) != 0)
        return fail(errno_error(errno));
    return {};
}

}
