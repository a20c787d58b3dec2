#include "platform/folders.h"

#include "core/utf8.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <pwd.h>
#include <string_view>
#include <unistd.h>

namespace velkar::platform {

namespace {

    namespace fs = std::filesystem;

    Result<fs::path> home_dir()
    {
        if (char const* home = std::getenv("HOME"); home && *home == '/')
            return fs::path(home);
        if (passwd const* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && *entry->pw_dir == '/')
            return fs::path(entry->pw_dir);
        return fail(AppError::io("não foi possível encontrar a pasta pessoal do usuário"));
    }

    // An XDG base folder: the variable when it holds an absolute path (relative ones are ignored, as the XDG rules
    // say), else the fallback under the home folder.
    Result<fs::path> xdg_dir(char const* variable, char const* fallback)
    {
        if (char const* value = std::getenv(variable); value && *value == '/')
            return fs::path(value);
        return TRY(home_dir()) / fallback;
    }

    // XDG_VIDEOS_DIR from user-dirs.dirs: a line `XDG_VIDEOS_DIR="$HOME/Videos"` or with an absolute path.
    std::optional<fs::path> configured_videos_dir(fs::path const& config, fs::path const& home)
    {
        std::ifstream file(config / "user-dirs.dirs");
        std::string line;
        std::optional<fs::path> found;
        while (std::getline(file, line)) {
            std::string_view text = line;
            while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
                text.remove_prefix(1);
            if (!text.starts_with("XDG_VIDEOS_DIR"))
                continue;
            text.remove_prefix(14);
            while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
                text.remove_prefix(1);
            if (!text.starts_with("=\""))
                continue;
            text.remove_prefix(2);
            auto close = text.find('"');
            if (close == std::string_view::npos)
                continue;
            text = text.substr(0, close);
            std::string value;
            for (std::size_t i = 0; i < text.size(); ++i) {
                if (text[i] == '\\' && i + 1 < text.size())
                    ++i;
                value += text[i];
            }
            if (value.starts_with("$HOME")) {
                std::string rest = value.substr(5);
                if (!rest.empty() && rest.front() != '/')
                    continue;
                found = rest.empty() ? home : home / rest.substr(1);
            } else if (value.starts_with("/")) {
                found = fs::path(value);
            }
        }
        // A videos folder set to the home folder itself means "not configured" to xdg-user-dirs.
        auto bare = [](fs::path const& p) {
            std::string text = p.lexically_normal().string();
            while (text.size() > 1 && text.back() == '/')
                text.pop_back();
            return text;
        };
        if (found && bare(*found) == bare(home))
            return std::nullopt;
        return found;
    }

}

Result<fs::path> app_data_dir() { return TRY(xdg_dir("XDG_DATA_HOME", ".local/share")) / APP_IDENTIFIER; }

Result<fs::path> app_log_dir() { return TRY(xdg_dir("XDG_STATE_HOME", ".local/state")) / APP_IDENTIFIER / "logs"; }

Result<std::string> default_recordings_dir()
{
    auto home = TRY(home_dir());
    auto config = TRY(xdg_dir("XDG_CONFIG_HOME", ".config"));
    fs::path videos = configured_videos_dir(config, home).value_or(home / "Videos");
    return utf8::sanitize((videos / "Velkar").string());
}

Result<AppFolders> resolve_app_folders()
{
    AppFolders folders;
    folders.logs = TRY(app_log_dir());
    folders.data = TRY(app_data_dir());
    folders.default_recordings = TRY(default_recordings_dir());
    return folders;
}

}
