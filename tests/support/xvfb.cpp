/*
 * Runs one Xvfb child per test process and reads window positions from it. The constructor forks,
 * learns the display number through a pipe and exports it as DISPLAY; the destructor terminates
 * the child and reaps it. window_geometry goes through shared(), so it too can be the call that
 * starts the server.
 */
#include "support/xvfb.h"

#include "support/background.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <regex>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velkar::test {

Xvfb& Xvfb::shared()
{
    static Xvfb server;
    return server;
}

Xvfb::Xvfb()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        std::perror("pipe2");
        std::abort();
    }
    pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid == 0) {
        // The server must not outlive a test that crashes.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // A parent that died before prctl took effect sends no signal; a changed parent id reveals
        // that case.
        if (::getppid() != parent)
            ::_exit(1);
        int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, STDIN_FILENO);
        ::dup2(devnull, STDOUT_FILENO);
        ::dup2(devnull, STDERR_FILENO);
        // -displayfd writes the chosen display number to this descriptor, so it must stay open.
        int fd = ::dup(fds[1]);
        // The copy made by dup lacks close-on-exec, so this number stays valid after execvp.
        std::string fd_text = std::to_string(fd);
        char const* argv[] = { "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", "1920x1080x24", "-nolisten",
            "tcp", "-noreset", nullptr };
        ::execvp("Xvfb", const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(fds[1]);
    // With the parent's write end closed, a child that exits early gives end of file here, and
    // number stays empty.
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
        number.push_back(c);
    ::close(fds[0]);
    if (number.empty()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        std::abort();
    }
    m_display = ":" + number;
    ::setenv("DISPLAY", m_display.c_str(), 1);
}

Xvfb::~Xvfb()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
}

WindowGeometry window_geometry(std::string const& xid)
{
    auto const text = command_output("DISPLAY=" + Xvfb::shared().display() + " xwininfo -id " + xid + " 2>/dev/null");
    // A line such as "Width: 640" gives 640; a missing label gives -1.
    auto number = [&](char const* label) {
        std::smatch m;
        std::regex const pattern(std::string(label) + R"(:\s+(-?\d+))");
        return std::regex_search(text, m, pattern) ? std::stoi(m[1]) : -1;
    };
    return { number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"), number("Height") };
}

}
