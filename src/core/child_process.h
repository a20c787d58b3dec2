#pragma once

#include "core/error.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <sys/types.h>

namespace velkar {

/// An owned file descriptor, closed on destruction.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd)
        : m_fd(fd)
    {
    }
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    UniqueFd(UniqueFd const&) = delete;
    UniqueFd& operator=(UniqueFd const&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    explicit operator bool() const { return valid(); }
    int release() { return std::exchange(m_fd, -1); }
    void reset(int fd = -1);

private:
    int m_fd { -1 };
};

/// What a child's standard stream is connected to. It is never inherited from this process.
enum class Stdio { Null, Pipe };

struct SpawnOptions {
    /// A path, or a bare name looked up on PATH.
    std::filesystem::path program;
    /// Arguments after argv[0], passed as bytes.
    std::vector<std::string> args;
    Stdio stdin_mode { Stdio::Null };
    Stdio stdout_mode { Stdio::Null };
    Stdio stderr_mode { Stdio::Null };
    /// Extra environment entries (name, value) on top of this process's environment.
    std::vector<std::pair<std::string, std::string>> env;
};

/// One child process. Every child of the program is started through `ChildProcess::spawn`:
/// the fork happens on one long-lived spawner thread, so the child's death signal (SIGKILL when
/// this process ends) is not tied to the short-lived thread that asked for it; the child runs in
/// its own process group, gets only the pipes asked for (all close-on-exec here) and /dev/null
/// for the rest. SIGPIPE is ignored process-wide from the first spawn on.
/// The destructor kills the child's process group if it still runs and reaps it.
class ChildProcess {
public:
    /// Starts the program. A failure to start (missing file, no permission, no resources) is
    /// AppError::io whose detail is the errno's Portuguese cause (errno_cause), so callers can word it.
    static Result<ChildProcess> spawn(SpawnOptions const& options);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(ChildProcess const&) = delete;
    ChildProcess& operator=(ChildProcess const&) = delete;
    ~ChildProcess();

    pid_t pid() const { return m_pid; }

    /// The parent's ends of the pipes asked for (invalid otherwise). Taking moves them out.
    UniqueFd take_stdin() { return std::move(m_stdin); }
    UniqueFd take_stdout() { return std::move(m_stdout); }
    UniqueFd take_stderr() { return std::move(m_stderr); }

    /// The exit status once the child has ended, without blocking; cached, so it may be asked
    /// any number of times. A child ended by a signal reports 128 + the signal number.
    std::optional<int> try_wait();
    /// Waits up to `timeout` for the child to end; its status, or none on time-out. The wait wakes as
    /// the child ends (through a pidfd); only where the system has none does it look every `poll`.
    std::optional<int> wait_for(std::chrono::milliseconds timeout,
        std::chrono::milliseconds poll = std::chrono::milliseconds(30));
    /// SIGKILL to the child's process group, then reaps it. Returns its status.
    int kill_and_reap();
    /// SIGINT to the child alone (not its group); false when it has been reaped or the signal could not be sent.
    bool interrupt();

private:
    ChildProcess() = default;
    void release_now();

    pid_t m_pid { -1 };
    /// Readable once the child has ended; invalid where pidfds are not available.
    UniqueFd m_pidfd;
    std::optional<int> m_status;
    UniqueFd m_stdin;
    UniqueFd m_stdout;
    UniqueFd m_stderr;
};

/// A file path as a child's argument. Every path the program hands to a child goes through here: it is
/// made absolute, so a relative path can never be read as an option ("-videos/seg_0001.mkv") nor by
/// FFmpeg as a protocol ("concat:x"); where the current folder cannot be read, "./" in front does the same.
std::string path_argument(std::filesystem::path const& path);

/// Starts the spawner thread now and ignores SIGPIPE (both otherwise happen at the first spawn).
/// Called once at program start, before other threads exist.
void start_child_spawner();

/// An environment variable this process sets for a library of its own (the web engine's tuning) and hands to
/// no child: no `ChildProcess`, and no launch that asks `kept_from_children`. Called at program start, before
/// other threads exist.
void keep_from_children(std::string name);

/// The names given to `keep_from_children`, for launches made by other means (GIO's).
std::vector<std::string> const& kept_from_children();

/// What `run_and_capture` collected.
struct CapturedRun {
    /// Exit status (128 + signal for a signalled child); none when it ran past its time limit
    /// and was killed.
    std::optional<int> exit_code;
    std::string stdout_text;
    std::string stderr_text;
};

/// Runs a program to its end with stdin on /dev/null, collecting stdout and stderr (each kept
/// up to `max_bytes`, the rest read and dropped so the child never stalls). Past `timeout` the
/// child is killed. Fails only when it cannot be started.
Result<CapturedRun> run_and_capture(SpawnOptions options, std::chrono::milliseconds timeout,
    std::size_t max_bytes = 16u << 20);

}
