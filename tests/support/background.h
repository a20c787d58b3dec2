#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace velkar::test {

/// A helper program running beside a test (a window manager, a compositing manager), its output discarded.
/// Stopped with SIGTERM and reaped when the object goes, and it dies with the test process.
class Background {
public:
    explicit Background(std::vector<std::string> argv);
    ~Background();
    Background(Background const&) = delete;
    Background& operator=(Background const&) = delete;

    /// False when the program could not be started or has already ended.
    bool running();

private:
    pid_t m_pid { -1 };
};

/// Runs a command through the shell and answers its standard output ("" when it fails to start).
std::string command_output(std::string const& command);

}
