/*
 * Starts child processes and follows them to their end. ChildProcess::spawn resolves the program,
 * makes the pipes and prepares arguments and environment on the calling thread, then queues a
 * request to one permanent thread, which forks, execs and answers through a promise. A
 * close-on-exec status pipe separates a failed exec from a started program, so the former comes
 * back as an error and not as an exit code. The exit status is collected once by waitpid and
 * cached, because the pid may be reused after that.
 */
#include "core/child_process.h"
#include "core/system_text.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velkar {

void UniqueFd::reset(int fd)
{
    // A negative value means empty, so a second reset closes nothing. The new fd must not be the
    // one already held, since that one is closed first.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

namespace {

// Same scheme as the shell: exit(3) gives 3, and death by SIGKILL (9) gives 128 + 9 = 137.
int status_to_code(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// No lock guards this list, and prepare reads it at each spawn, so names must be added before
// other threads start children.
std::vector<std::string>& kept_names()
{
    static std::vector<std::string> names;
    return names;
}

// The equals sign must follow the name directly: PATH matches "PATH=/bin" but not "PATHEXT=x".
bool names_variable(std::string_view entry, std::string_view name)
{
    return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
}

// Directories can carry the execute bit too, hence the check for a regular file. stat follows
// links, so a link to a program counts.
bool is_executable_file(std::string const& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Resolves a bare program name on PATH before forking, so the child only has to exec.
std::string resolve_program(std::filesystem::path const& program)
{
    std::string const name = program.native();
    // A name with a slash is used as given, and exec reports what is wrong with it. An empty one
    // stays empty, which spawn turns into ENOENT.
    if (name.empty() || name.find('/') != std::string::npos)
        return name;
    char const* path_env = ::getenv("PATH");
    std::string const dirs = path_env ? path_env : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    // The <= lets an empty last entry be seen. With "/bin:" (5 characters) the second round starts
    // at 5 and finds an empty dir; start then becomes 6 and the loop ends.
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        // An empty PATH entry stands for the current folder, by POSIX tradition.
        if (dir.empty())
            dir = ".";
        std::string candidate = dir + "/" + name;
        if (is_executable_file(candidate))
            return candidate;
        start = end + 1;
    }
    return {};
}

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

Result<Pipe> make_pipe()
{
    int fds[2];
    // Close-on-exec is set in the same call that makes the pipe, so a fork on another thread
    // cannot slip in between and leak the ends.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return fail(errno_error(errno));
    return Pipe { UniqueFd(fds[0]), UniqueFd(fds[1]) };
}

// Everything the child needs is prepared before fork: after it only async-signal-safe calls run.
struct PreparedSpawn {
    std::string path;
    std::vector<std::string> argv_storage;
    // Points into argv_storage, as envp does into env_storage. Moving the struct keeps these
    // pointers good; copying it would leave them aimed at the old strings.
    std::vector<char*> argv;
    std::vector<std::string> env_storage;
    std::vector<char*> envp;
    bool custom_env { false };
};

PreparedSpawn prepare(SpawnOptions const& options, std::string path)
{
    PreparedSpawn prepared;
    prepared.path = std::move(path);
    prepared.argv_storage.push_back(options.program.native());
    for (auto const& arg : options.args)
        prepared.argv_storage.push_back(arg);
    // A pass of its own: while argv_storage still grows, its strings can move and earlier pointers
    // would dangle.
    for (auto& arg : prepared.argv_storage)
        prepared.argv.push_back(arg.data());
    prepared.argv.push_back(nullptr);
    auto const& kept = kept_from_children();
    if (!options.env.empty() || !kept.empty()) {
        prepared.custom_env = true;
        for (char** entry = environ; entry && *entry; ++entry) {
            std::string_view text(*entry);
            // An inherited entry goes when options.env sets the same name, so the child sees one
            // value for it, or when the name is on the kept list.
            bool dropped
                = std::ranges::any_of(options.env, [&](auto const& pair) { return names_variable(text, pair.first); })
                || std::ranges::any_of(kept, [&](auto const& name) { return names_variable(text, name); });
            if (!dropped)
                prepared.env_storage.emplace_back(text);
        }
        for (auto const& [name, value] : options.env)
            prepared.env_storage.push_back(name + "=" + value);
        for (auto& entry : prepared.env_storage)
            prepared.envp.push_back(entry.data());
        prepared.envp.push_back(nullptr);
    }
    return prepared;
}

// Reports errno to the parent through the status pipe. _exit is used so that exit handlers and
// stdio buffers copied from the parent do not run or flush twice.
[[noreturn]] void child_fail(int status_fd, int error_number)
{
    ssize_t ignored = ::write(status_fd, &error_number, sizeof error_number);
    (void)ignored;
    ::_exit(127);
}

void place_fd(int fd, int target, int status_fd)
{
    if (fd == target) {
        // dup2 onto itself keeps close-on-exec; clear it by hand.
        int flags = ::fcntl(fd, F_GETFD);
        if (flags < 0 || ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) < 0)
            child_fail(status_fd, errno);
        return;
    }
    if (::dup2(fd, target) < 0)
        child_fail(status_fd, errno);
}

// Borrowed descriptors: spawn owns them and keeps them open until the fork has been answered.
struct ChildEnds {
    int in;
    int out;
    int err;
};

// Runs on the spawner thread only.
Result<pid_t> fork_and_exec(PreparedSpawn& prepared, ChildEnds ends, pid_t parent)
{
    // A successful exec closes the child's write end by itself, and the parent reads end of file;
    // a failed one sends an errno first.
    auto status = TRY(make_pipe());
    pid_t pid = ::fork();
    if (pid < 0)
        return fail(errno_error(errno));
    if (pid == 0) {
        int const status_fd = status.write.get();
        ::setpgid(0, 0);
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
            child_fail(status_fd, errno);
        // The parent may have died between fork and prctl: then nobody would kill us.
        if (::getppid() != parent)
            ::_exit(127);
        // The signal mask and ignored signals survive exec, so without this the program would
        // inherit the forking thread's mask and the SIGPIPE setting made by Spawner.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        // One /dev/null descriptor may serve several streams, so place_fd leaves its source open.
        place_fd(ends.in, 0, status_fd);
        place_fd(ends.out, 1, status_fd);
        place_fd(ends.err, 2, status_fd);
        // Nothing else of ours reaches the program: every other descriptor closes now or at exec.
        if (status_fd > 3)
            ::close_range(3, static_cast<unsigned>(status_fd - 1), 0);
        ::close_range(static_cast<unsigned>(status_fd + 1), ~0U, 0);
        if (prepared.custom_env)
            ::execve(prepared.path.c_str(), prepared.argv.data(), prepared.envp.data());
        else
            ::execv(prepared.path.c_str(), prepared.argv.data());
        child_fail(status_fd, errno);
    }
    ::setpgid(pid, pid); // Also from this side, so the group exists before anyone signals it.
    // While this end stays open here, the read below could never see end of file and would hang
    // after a successful exec.
    status.write.reset();
    int child_errno = 0;
    ssize_t got;
    do {
        got = ::read(status.read.get(), &child_errno, sizeof child_errno);
    } while (got < 0 && errno == EINTR);
    // An errno arrived, so the program never started. The child is reaped here because no
    // ChildProcess will own it.
    if (got > 0) {
        int st = 0;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) { }
        return fail(errno_error(child_errno));
    }
    return pid;
}

// Lives on the stack of the thread waiting in Spawner::spawn; the queue holds only pointers to it.
struct SpawnRequest {
    PreparedSpawn* prepared;
    ChildEnds ends;
    std::promise<Result<pid_t>> answer;
};

// One thread forks every child for the whole life of the process: PR_SET_PDEATHSIG fires when
// the forking *thread* ends, so children asked for by short-lived threads must not be forked there.
class Spawner {
public:
    static Spawner& instance()
    {
        static Spawner* spawner = new Spawner(); // Never destroyed: children rely on its thread.
        return *spawner;
    }

    // Blocks until the child has reached exec or failed. Requests are served one at a time, in
    // order.
    Result<pid_t> spawn(PreparedSpawn& prepared, ChildEnds ends)
    {
        SpawnRequest request { &prepared, ends, {} };
        auto answer = request.answer.get_future();
        {
            std::scoped_lock lock(m_mutex);
            m_queue.push_back(&request);
        }
        m_wake.notify_one();
        return answer.get();
    }

private:
    Spawner()
    {
        // Writing "q" to an FFmpeg that has already gone must not end the program.
        ::signal(SIGPIPE, SIG_IGN);
        // Set before the thread starts; the child compares it with getppid().
        m_parent = ::getpid();
        std::thread([this] { loop(); }).detach();
    }

    void loop()
    {
        for (;;) {
            SpawnRequest* request;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return !m_queue.empty(); });
                request = m_queue.front();
                m_queue.pop_front();
            }
            // The mutex is free during the fork, so others can queue. The request must not be used
            // after this, as the waiting thread may already have returned and destroyed it.
            request->answer.set_value(fork_and_exec(*request->prepared, request->ends, m_parent));
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<SpawnRequest*> m_queue; // Guarded by m_mutex.
    pid_t m_parent { 0 };
};

}

void start_child_spawner() { Spawner::instance(); }

void keep_from_children(std::string name) { kept_names().push_back(std::move(name)); }

std::vector<std::string> const& kept_from_children() { return kept_names(); }

std::string path_argument(std::filesystem::path const& path)
{
    // An empty path stays empty and does not become the current folder.
    if (path.is_absolute() || path.empty())
        return path.native();
    std::error_code error;
    auto absolute = std::filesystem::absolute(path, error);
    if (!error && absolute.is_absolute())
        return absolute.native();
    return "./" + path.native();
}

Result<ChildProcess> ChildProcess::spawn(SpawnOptions const& options)
{
    std::string path = resolve_program(options.program);
    if (path.empty())
        return fail(errno_error(ENOENT));

    // Open for both reading and writing, since it can stand in for stdin as well as for the
    // outputs.
    UniqueFd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null_fd)
        return fail(errno_error(errno));

    ChildProcess child;
    Pipe in, out, err;
    if (options.stdin_mode == Stdio::Pipe)
        in = TRY(make_pipe());
    if (options.stdout_mode == Stdio::Pipe)
        out = TRY(make_pipe());
    if (options.stderr_mode == Stdio::Pipe)
        err = TRY(make_pipe());
    ChildEnds ends {
        options.stdin_mode == Stdio::Pipe ? in.read.get() : null_fd.get(),
        options.stdout_mode == Stdio::Pipe ? out.write.get() : null_fd.get(),
        options.stderr_mode == Stdio::Pipe ? err.write.get() : null_fd.get(),
    };

    PreparedSpawn prepared = prepare(options, std::move(path));
    child.m_pid = TRY(Spawner::instance().spawn(prepared, ends));
    // The child is ours to reap, so its pid cannot be reused before this is opened.
    // (Through syscall(): this C library's header declares pidfd_open without C linkage.)
    child.m_pidfd.reset(static_cast<int>(::syscall(SYS_pidfd_open, child.m_pid, 0)));
    // Only the parent's ends are kept. The child's ends close when in, out and err leave scope;
    // otherwise our own copies would hold off end of file on its output.
    child.m_stdin = std::move(in.write);
    child.m_stdout = std::move(out.read);
    child.m_stderr = std::move(err.read);
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1))
    , m_pidfd(std::move(other.m_pidfd))
    , m_status(std::exchange(other.m_status, std::nullopt))
    , m_stdin(std::move(other.m_stdin))
    , m_stdout(std::move(other.m_stdout))
    , m_stderr(std::move(other.m_stderr))
{
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept
{
    if (this != &other) {
        // The child held so far is killed if still running before its members are overwritten.
        release_now();
        m_pid = std::exchange(other.m_pid, -1);
        m_pidfd = std::move(other.m_pidfd);
        m_status = std::exchange(other.m_status, std::nullopt);
        m_stdin = std::move(other.m_stdin);
        m_stdout = std::move(other.m_stdout);
        m_stderr = std::move(other.m_stderr);
    }
    return *this;
}

ChildProcess::~ChildProcess() { release_now(); }

// Does not wait for a child to finish by itself: one that has ended is reaped by try_wait, one
// still running is killed.
void ChildProcess::release_now()
{
    m_stdin.reset();
    m_stdout.reset();
    m_stderr.reset();
    if (m_pid > 0 && !try_wait())
        kill_and_reap();
    m_pidfd.reset();
    m_pid = -1;
}

std::optional<int> ChildProcess::try_wait()
{
    if (m_status || m_pid <= 0)
        return m_status;
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(m_pid, &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == m_pid)
        m_status = status_to_code(status);
    return m_status;
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout, std::chrono::milliseconds poll)
{
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Looked at before the deadline, so a zero timeout still reports a child that has already
        // ended.
        if (auto code = try_wait())
            return code;
        auto const now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return std::nullopt;
        if (m_pidfd) {
            // Rounded up, so the last round does not spin on a deadline less than a millisecond away.
            auto const left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
            pollfd ended { m_pidfd.get(), POLLIN, 0 };
            // poll takes an int, so long waits go in slices of at most a minute: 150 s becomes 60,
            // 60 and 30.
            int const slice = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 60'000));
            if (::poll(&ended, 1, slice) < 0 && errno != EINTR)
                m_pidfd.reset(); // never expected; the plain look-every-`poll` below still works
            continue;
        }
        // Capped by the time left: with 10 ms to go and a poll of 30 ms it sleeps 10 ms.
        std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(poll, deadline - now));
    }
}

// Signals the group, so that the child's descendants in it end too, and then the child by its own
// pid. Once the child is reaped it sends nothing and returns the cached status, or -1 when there
// is no child.
int ChildProcess::kill_and_reap()
{
    if (m_status || m_pid <= 0)
        return m_status.value_or(-1);
    ::kill(-m_pid, SIGKILL);
    ::kill(m_pid, SIGKILL);
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(m_pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    m_status = got == m_pid ? status_to_code(status) : 128 + SIGKILL;
    return *m_status;
}

bool ChildProcess::interrupt()
{
    // A child that has ended but is not reaped yet still owns its pid, so the signal cannot reach another process.
    if (m_status || m_pid <= 0)
        return false;
    // The child may handle or ignore SIGINT, so a caller still has to wait for it or kill it.
    return ::kill(m_pid, SIGINT) == 0;
}

Result<CapturedRun> run_and_capture(SpawnOptions options, std::chrono::milliseconds timeout, std::size_t max_bytes)
{
    // Replaces whatever modes the caller set. Reading /dev/null gives end of file at once, so the
    // program cannot sit waiting for input.
    options.stdin_mode = Stdio::Null;
    options.stdout_mode = Stdio::Pipe;
    options.stderr_mode = Stdio::Pipe;
    auto child = TRY(ChildProcess::spawn(options));
    UniqueFd out = child.take_stdout();
    UniqueFd err = child.take_stderr();
    CapturedRun run;
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[65536];
    // Both pipes are drained side by side. Reading one to its end first could leave the child
    // blocked on the other once that one is full.
    while (out || err) {
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // This also covers a child that has exited while a descendant still holds a pipe open. The
        // text read so far is returned without an exit code.
        if (left.count() <= 0) {
            child.kill_and_reap();
            return run;
        }
        pollfd fds[2];
        int count = 0;
        if (out)
            fds[count++] = { out.get(), POLLIN, 0 };
        if (err)
            fds[count++] = { err.get(), POLLIN, 0 };
        // At least 1 ms is left here, so poll never gets a negative time-out, which would mean
        // waiting without end.
        int ready = ::poll(fds, count, static_cast<int>(std::min<long long>(left.count(), 100)));
        if (ready < 0 && errno != EINTR)
            break;
        for (int i = 0; i < count; ++i) {
            // A closed pipe may report only POLLHUP. The read then returns 0, which closes our end
            // and lets the loop finish.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            bool const is_out = fds[i].fd == out.get();
            ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                (is_out ? out : err).reset();
                continue;
            }
            std::string& sink = is_out ? run.stdout_text : run.stderr_text;
            // With max_bytes 100, 90 already kept and 30 just read, room is 10: ten bytes are
            // added and twenty dropped.
            std::size_t const room = max_bytes > sink.size() ? max_bytes - sink.size() : 0;
            sink.append(buffer, std::min<std::size_t>(room, static_cast<std::size_t>(got)));
        }
    }
    // A child can close both streams and run on, so the rest of the time limit is spent waiting
    // for its exit. A negative rest becomes 0, which still takes one look.
    auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    run.exit_code = child.wait_for(std::max(left, std::chrono::milliseconds(0)), std::chrono::milliseconds(5));
    if (!run.exit_code)
        child.kill_and_reap();
    return run;
}

}
