#include "platform/autostart.h"
#include "core/system_text.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace velkar::platform {

namespace {

std::string errno_text(int error) { return errno_cause(error); }

bool needs_quotes(std::string_view argument)
{
    if (argument.empty())
        return true;
    for (char c : argument) {
        switch (c) {
        case ' ': case '\t': case '\n': case '"': case '\'': case '\\': case '>': case '<': case '~': case '|':
        case '&': case ';': case '$': case '*': case '?': case '#': case '(': case ')': case '`': case '=':
            return true;
        default:
            break;
        }
    }
    return false;
}

}

std::string desktop_exec_argument(std::string_view argument)
{
    std::string quoted;
    if (needs_quotes(argument)) {
        // The quoting rule of the Exec key, inside double quotes.
        quoted += '"';
        for (char c : argument) {
            if (c == '"' || c == '`' || c == '$' || c == '\\')
                quoted += '\\';
            quoted += c;
        }
        quoted += '"';
    } else {
        quoted = argument;
    }
    // The string-value escapes apply before the quoting is read, so every backslash is doubled again, and the
    // line breaks a file name may hold become their escapes. Field codes start with "%".
    std::string escaped;
    for (char c : quoted) {
        switch (c) {
        case '\\': escaped += "\\\\"; break;
        case '\n': escaped += "\\n"; break;
        case '\t': escaped += "\\t"; break;
        case '\r': escaped += "\\r"; break;
        case '%': escaped += "%%"; break;
        default: escaped += c; break;
        }
    }
    return escaped;
}

std::string autostart_entry_text(std::filesystem::path const& executable, std::vector<std::string> const& args)
{
    std::string exec = desktop_exec_argument(executable.native());
    for (auto const& arg : args)
        exec += " " + desktop_exec_argument(arg);
    return fmt::format("[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=Velkar\n"
                       "Exec={}\n"
                       "Terminal=false\n"
                       "X-GNOME-Autostart-enabled=true\n",
        exec);
}

std::filesystem::path autostart_entry_path()
{
    std::filesystem::path config;
    if (char const* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        config = xdg;
    else if (char const* home = std::getenv("HOME"); home && *home)
        config = std::filesystem::path(home) / ".config";
    else
        config = "/nonexistent/.config";
    return config / "autostart" / "velkar.desktop";
}

Result<bool> autostart_registered(std::filesystem::path const& entry)
{
    std::error_code error;
    if (!std::filesystem::exists(entry, error)) {
        if (error)
            return fail(AppError::io(fmt::format("não foi possível ler {}: {}", entry.string(), error_cause(error))));
        return false;
    }
    std::ifstream in(entry);
    if (!in)
        return fail(AppError::io(fmt::format("não foi possível ler {}", entry.string())));
    std::string line;
    while (std::getline(in, line)) {
        // Only the main group counts; a "Hidden" key in another group means nothing.
        if (!line.empty() && line.front() == '[' && line != "[Desktop Entry]")
            break;
        auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        auto key = line.substr(0, equals);
        while (!key.empty() && key.back() == ' ')
            key.pop_back();
        auto value = line.substr(equals + 1);
        while (!value.empty() && value.front() == ' ')
            value.erase(value.begin());
        if (key == "Hidden" && value == "true")
            return false;
    }
    return true;
}

Result<void> write_autostart_entry(std::filesystem::path const& entry, std::string const& text)
{
    std::error_code error;
    std::filesystem::create_directories(entry.parent_path(), error);
    if (error)
        return fail(AppError::io(fmt::format("não foi possível criar {}: {}", entry.parent_path().string(), error_cause(error))));
    auto part = entry;
    part += ".part";
    int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return fail(AppError::io(fmt::format("não foi possível gravar {}: {}", entry.string(), errno_text(errno))));
    std::size_t written = 0;
    while (written < text.size()) {
        auto n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int e = errno;
            ::close(fd);
            ::unlink(part.c_str());
            return fail(AppError::io(fmt::format("não foi possível gravar {}: {}", entry.string(), errno_text(e))));
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int e = errno;
        ::unlink(part.c_str());
        return fail(AppError::io(fmt::format("não foi possível gravar {}: {}", entry.string(), errno_text(e))));
    }
    if (::rename(part.c_str(), entry.c_str()) != 0) {
        int e = errno;
        ::unlink(part.c_str());
        return fail(AppError::io(fmt::format("não foi possível gravar {}: {}", entry.string(), errno_text(e))));
    }
    return {};
}

Result<void> remove_autostart_entry(std::filesystem::path const& entry)
{
    if (::unlink(entry.c_str()) != 0 && errno != ENOENT)
        return fail(AppError::io(fmt::format("não foi possível remover {}: {}", entry.string(), errno_text(errno))));
    return {};
}

Result<std::filesystem::path> current_executable()
{
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return fail(AppError::io(fmt::format("não foi possível achar o executável: {}", error_cause(error))));
    return path;
}

}
