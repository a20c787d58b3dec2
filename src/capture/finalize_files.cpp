#include "capture/finalize_files.h"

#include "logging.h"
#include "core/tasks.h"
#include "core/utf8.h"
#include "core/system_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace velkar::capture {

namespace {

constexpr char const LOG_TARGET[] = "velkar_lib::capture::finalize";
constexpr std::string_view SESSION_PREFIX = ".vlk-sessao-";
constexpr std::string_view TRASH_PREFIX = ".vlk-apagar-";

// The removals under way. Never destroyed: a removal may still be running on the pool while the process exits.
struct Removals {
    std::mutex mutex;
    std::condition_variable done;
    std::set<std::filesystem::path> folders; // Guarded by mutex: trash folders being removed.
    // Guarded by mutex: searches for abandoned folders handed to the pool that have not registered theirs yet.
    int searches = 0;
};

Removals& removals()
{
    static auto* const state = new Removals();
    return *state;
}

void remove_logged(std::filesystem::path const& folder, std::filesystem::path const& named_as)
{
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    if (ec)
        log::warn(LOG_TARGET, fmt::format("não foi possível apagar {}: {}", utf8::sanitize(named_as.native()), error_cause(ec)));
}

bool is_real_directory(std::filesystem::path const& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Ends a search counted in `searches`, once however often it is asked. Called with the mutex held.
void end_search(Removals& state, bool* search)
{
    if (search && *search) {
        *search = false;
        --state.searches;
    }
}

// Trash folders of this recordings folder that nobody is removing: left by a run that ended first. They are
// registered as being removed, and a counted `search` ends under the same lock, so that a wait never sees
// neither the search nor its folders.
std::vector<std::filesystem::path> abandoned_trash(std::filesystem::path const& recordings_dir, bool* search = nullptr)
{
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    std::filesystem::directory_iterator it(recordings_dir, ec);
    for (std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().native().starts_with(TRASH_PREFIX) && is_real_directory(it->path()))
            found.push_back(it->path());
    }
    auto& state = removals();
    std::scoped_lock lock(state.mutex);
    std::erase_if(found, [&](auto const& path) { return state.folders.contains(path); });
    for (auto const& path : found)
        state.folders.insert(path);
    end_search(state, search);
    return found;
}

void removal_ended(std::vector<std::filesystem::path> const& folders, bool* search = nullptr)
{
    auto& state = removals();
    {
        std::scoped_lock lock(state.mutex);
        for (auto const& folder : folders)
            state.folders.erase(folder);
        end_search(state, search);
    }
    state.done.notify_all();
}

bool nothing_left(Removals const& state) { return state.folders.empty() && state.searches == 0; }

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

void remove_session_dir(std::filesystem::path const& session_dir)
{
    std::string name = session_dir.filename().native();
    if (name.starts_with(SESSION_PREFIX))
        name.erase(0, SESSION_PREFIX.size());
    // The removal runs later, on another thread: a relative spelling must not depend on the current folder then.
    std::error_code absolute_error;
    auto const recordings_dir = std::filesystem::absolute(session_dir.parent_path(), absolute_error);
    std::filesystem::path const trash = (absolute_error ? session_dir.parent_path() : recordings_dir) / (std::string(TRASH_PREFIX) + name);
    bool taken = false;
    {
        auto& state = removals();
        std::scoped_lock lock(state.mutex);
        taken = !state.folders.insert(trash).second;
    }
    if (taken) {
        remove_logged(session_dir, session_dir);
        return;
    }
    auto moved = rename_no_replace(session_dir, trash);
    if (!moved || !*moved) {
        removal_ended({ trash });
        remove_logged(session_dir, session_dir);
        return;
    }
    auto job = tasks::runtime().spawn_blocking([trash, session_dir] {
        auto const recordings_dir = trash.parent_path();
        remove_logged(trash, session_dir);
        auto leftovers = abandoned_trash(recordings_dir);
        for (auto const& leftover : leftovers)
            remove_logged(leftover, leftover);
        leftovers.push_back(trash);
        removal_ended(leftovers);
    });
    job.on_ready([trash](tasks::Joined<void> const& ended) {
        // Not run (the pool stopped first): the folder stays under its trash name for a later run.
        if (!ended)
            removal_ended({ trash });
    });
}

void wait_for_session_removals()
{
    auto& state = removals();
    std::unique_lock lock(state.mutex);
    state.done.wait(lock, [&] { return nothing_left(state); });
}

bool wait_for_session_removals(std::chrono::milliseconds bound)
{
    auto& state = removals();
    std::unique_lock lock(state.mutex);
    return state.done.wait_for(lock, bound, [&] { return nothing_left(state); });
}

void remove_abandoned_session_dirs(std::filesystem::path const& recordings_dir)
{
    std::error_code absolute_error;
    auto folder = std::filesystem::absolute(recordings_dir, absolute_error);
    if (absolute_error)
        folder = recordings_dir;
    // Counted before the search is handed over: a wait that comes before it has listed the folder still waits.
    {
        auto& state = removals();
        std::scoped_lock lock(state.mutex);
        ++state.searches;
    }
    // Guarded by the removals' mutex: whether this search still counts.
    auto search = std::make_shared<bool>(true);
    auto job = tasks::runtime().spawn_blocking([folder, search] {
        auto leftovers = abandoned_trash(folder, search.get());
        for (auto const& leftover : leftovers)
            remove_logged(leftover, leftover);
        removal_ended(leftovers);
    });
    job.on_ready([search](tasks::Joined<void> const&) {
        // Also when it never ran (the pool stopped first): its folders then stay for a later run.
        removal_ended({}, search.get());
    });
}

}
