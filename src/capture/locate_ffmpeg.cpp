/*
 * Finds the FFmpeg executable by trying fixed places in order and returning the first that fits.
 * The overload without arguments collects the environment values and the target of /proc/self/exe,
 * then hands them to the other, which takes its inputs from FfmpegSearch alone and otherwise looks
 * only at the file system. Candidates from PATH must be executable; the earlier places ask only
 * for a regular file.
 */
#include "capture/locate_ffmpeg.h"
#include "core/system_text.h"

#include <cstdlib>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace velkar::capture {

namespace {

    constexpr int ANCESTOR_FOLDERS = 8; // The executable's folder and its 7 nearest ancestors.

    bool is_file(std::filesystem::path const& path)
    {
        // The error_code overload turns a missing or unreadable path into false instead of an
        // exception.
        std::error_code error;
        return std::filesystem::is_regular_file(path, error);
    }

    std::optional<std::string> environment(char const* name)
    {
        char const* value = std::getenv(name);
        if (!value)
            return std::nullopt;
        return std::string(value);
    }

    // Absolute PATH folders only: a relative or empty entry would make the search depend on the current folder.
    std::vector<std::filesystem::path> path_folders(std::optional<std::string> const& path_env)
    {
        std::vector<std::filesystem::path> folders;
        if (!path_env)
            return folders;
        std::string_view rest = *path_env;
        // The piece after the last colon is handled before the loop ends: "/usr/bin::bin:/opt"
        // gives /usr/bin and /opt.
        while (true) {
            auto colon = rest.find(':');
            auto entry = rest.substr(0, colon);
            if (!entry.empty() && entry.front() == '/')
                folders.emplace_back(entry);
            if (colon == std::string_view::npos)
                break;
            rest.remove_prefix(colon + 1);
        }
        return folders;
    }

    std::optional<std::filesystem::path> find_on_path(std::string_view name, std::optional<std::string> const& path_env)
    {
        for (auto const& folder : path_folders(path_env)) {
            auto candidate = folder / name;
            // A file without execute permission is passed over, so a later folder can still supply
            // a usable one.
            if (is_file(candidate) && ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        return std::nullopt;
    }

}

Result<std::filesystem::path> locate_ffmpeg(FfmpegSearch const& search)
{
    // Checked before VLK_FFMPEG, so a failed read of the executable's path ends the search even
    // when that variable is set.
    if (!search.executable)
        return fail(search.executable.error());
    if (search.vlk_ffmpeg && !search.vlk_ffmpeg->empty() && is_file(*search.vlk_ffmpeg))
        return std::filesystem::path(*search.vlk_ffmpeg);

    auto folder = search.executable->parent_path();
    if (folder.empty())
        folder = ".";
    if (auto beside = folder / "ffmpeg"; is_file(beside))
        return beside;

    auto current = folder;
    for (int i = 0; i < ANCESTOR_FOLDERS; ++i) {
        if (auto vendored = current / "vendor" / "ffmpeg" / "bin" / "ffmpeg"; is_file(vendored))
            return vendored;
        auto parent = current.parent_path();
        // The parent of "/" is "/" itself and a relative path runs out to empty. From /opt/app/bin
        // the loop tries four folders, the last being "/".
        if (parent.empty() || parent == current)
            break;
        current = std::move(parent);
    }

    if (auto on_path = find_on_path("ffmpeg", search.path))
        return *on_path;
    return fail(AppError::invalid("FFmpeg não encontrado. Defina VLK_FFMPEG ou instale o pacote ffmpeg."));
}

Result<std::filesystem::path> locate_ffmpeg()
{
    FfmpegSearch search;
    search.vlk_ffmpeg = environment("VLK_FFMPEG");
    search.path = environment("PATH");
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        search.executable = fail(AppError::io(error_cause(error)));
    else
        search.executable = std::move(executable);
    return locate_ffmpeg(search);
}

}
