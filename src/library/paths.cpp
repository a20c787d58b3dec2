/*
 * Builds output and recording paths, checks the names, and wraps the POSIX calls that write or
 * move files. For a recording, the name is first judged as text, then joined to the folder, and
 * only then is the file system asked what lies there. Failures that callers must handle come back
 * as a Result.
 */
#include "library/paths.h"
#include "core/files.h"
#include "core/system_text.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velkar::library {

std::filesystem::path join_path(std::filesystem::path const& folder, std::string name)
{
    // A name starting with "/" would replace the folder here instead of extending it, so
    // resolve_recording checks the name before joining.
    return folder / std::filesystem::path(std::move(name));
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

Result<std::filesystem::path> unique_output_path(std::filesystem::path const& folder, std::string_view base,
    std::string_view extension, std::function<bool(std::filesystem::path const&)> const& exists)
{
    if (has_nul(folder.native()) || has_nul(base) || has_nul(extension))
        return fail(AppError::invalid("Caminho de arquivo inválido."));
    auto candidate = join_path(folder, fmt::format("{}.{}", base, extension));
    // The plain name was the first try, so n also counts the tries: with a limit of 10000 the last
    // name tested ends in "_10000", and n = 10001 gives up.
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
    // An existing file is emptied here, before the first byte is written, so a later write error
    // does not leave the old content in place.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail(errno_error(errno));
    return files::write_all_and_close(fd, bytes);
}

bool is_valid_recording_name(std::string_view name)
{
    if (name.empty() || name.front() == '.')
        return false;
    // The length 4 keeps the NUL in the set; a view built from the literal alone would end before
    // it.
    if (name.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos)
        return false;
    if (name.find("..") != std::string_view::npos)
        return false;
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return false;
    // Only the last dot counts: "a.mp4.txt" is refused, "a.txt.MP4" passes, and "clip." gives an
    // empty extension that fails the size test.
    auto extension = name.substr(dot + 1);
    if (extension.size() != 3)
        return false;
    std::string lower;
    for (char c : extension)
        lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return lower == "mp4" || lower == "avi";
}

namespace {

    // The folder as the kernel sees it, for comparing a link's target with it; empty when it cannot be read.
    std::string real_path(std::filesystem::path const& path)
    {
        // With a null buffer realpath allocates the result, so it is copied and then freed here.
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (!resolved)
            return {};
        std::string text(resolved);
        std::free(resolved);
        return text;
    }

}

Result<std::filesystem::path> resolve_recording(std::filesystem::path const& folder, std::string_view name)
{
    if (!is_valid_recording_name(name))
        return fail(AppError::invalid("Nome de gravação inválido."));
    auto path = join_path(folder, std::string(name));
    auto not_found = [] { return fail(AppError::invalid("Gravação não encontrada.")); };
    struct stat st {};
    // lstat describes the link itself; stat would follow it and the folder check below would never
    // run.
    if (::lstat(path.c_str(), &st) != 0)
        return not_found();
    if (S_ISLNK(st.st_mode)) {
        // A link is followed only to a file of the same folder: the pages must reach nothing else.
        std::string target = real_path(path);
        std::string home = real_path(folder);
        // Both sides are resolved, so a folder that is itself reached through a link still
        // compares equal. With home "/v", the target "/v/b.mp4" passes and "/v/old/b.mp4" does
        // not.
        if (target.empty() || home.empty() || std::filesystem::path(target).parent_path() != std::filesystem::path(home))
            return not_found();
        // Replaces the link's attributes with its target's, so the regular-file test below judges
        // the target.
        if (::stat(path.c_str(), &st) != 0)
            return not_found();
    }
    if (!S_ISREG(st.st_mode))
        return not_found();
    return path;
}

Result<std::filesystem::path> recordings_dir(settings::SettingsStore const& store)
{
    auto loaded = TRY(settings::load_settings(store));
    return std::filesystem::path(loaded.output_dir);
}

Result<void> rename_path(std::filesystem::path const& source, std::filesystem::path const& target)
{
    if (::rename(source.c_str(), target.c_str()) != 0)
        return fail(errno_error(errno));
    return {};
}

Result<bool> rename_path_no_replace(std::filesystem::path const& source, std::filesystem::path const& target)
{
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    if (errno != EINVAL && errno != ENOSYS)
        return fail(errno_error(errno));
    // A file system without the flag: a hard link is just as exclusive, then the old name goes.
    if (::link(source.c_str(), target.c_str()) != 0)
        return errno == EEXIST ? Result<bool>(false) : fail(errno_error(errno));
    ::unlink(source.c_str());
    return true;
}

bool is_plain_file_name(std::string_view name)
{
    // Looser than the recording rules: ".hidden" and "a..b" pass, since neither can lead out of
    // the folder.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos
        && !has_nul(name);
}

}
