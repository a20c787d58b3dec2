#pragma once

// Short child jobs (encoder tests, muxing, joining, probing, thumbnails): run to their end within a time
// limit through the one spawner, all standard streams on /dev/null unless output is captured.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velkar {

/// Runs short jobs; tests put a fake in its place.
class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    /// True only when the program ran and exited with code 0 within the time-out.
    virtual bool run_with_timeout(std::filesystem::path const& program, std::vector<std::string> const& args,
        std::chrono::milliseconds timeout)
        = 0;
    /// The program's standard output when it exited with code 0 within the time-out; else none.
    virtual std::optional<std::string> run_capture(std::filesystem::path const& program,
        std::vector<std::string> const& args, std::chrono::milliseconds timeout)
        = 0;
};

/// The production command runner (through the one spawner).
class ChildCommandRunner final : public CommandRunner {
public:
    bool run_with_timeout(std::filesystem::path const& program, std::vector<std::string> const& args,
        std::chrono::milliseconds timeout) override;
    std::optional<std::string> run_capture(std::filesystem::path const& program, std::vector<std::string> const& args,
        std::chrono::milliseconds timeout) override;
};

/// Runs `program` with stdin, stdout and stderr on /dev/null; true only on exit code 0 within
/// `timeout` (a child past it is killed).
bool run_command_with_timeout(std::filesystem::path const& program, std::vector<std::string> const& args,
    std::chrono::milliseconds timeout);

/// A time-out as FFmpeg messages write it: whole seconds followed by "s" ("10s").
std::string seconds_text(std::chrono::milliseconds timeout);

}
