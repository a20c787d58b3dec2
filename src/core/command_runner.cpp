#include "core/command_runner.h"

#include "core/child_process.h"

#include <fmt/format.h>

namespace velkar {

namespace {

constexpr auto COMMAND_POLL = std::chrono::milliseconds(30);

}

bool run_command_with_timeout(std::filesystem::path const& program, std::vector<std::string> const& args,
    std::chrono::milliseconds timeout)
{
    SpawnOptions options;
    options.program = program;
    options.args = args;
    auto child = ChildProcess::spawn(options);
    if (!child)
        return false;
    auto code = child->wait_for(timeout, COMMAND_POLL);
    if (!code) {
        child->kill_and_reap();
        return false;
    }
    return *code == 0;
}

bool ChildCommandRunner::run_with_timeout(std::filesystem::path const& program, std::vector<std::string> const& args,
    std::chrono::milliseconds timeout)
{
    return run_command_with_timeout(program, args, timeout);
}

std::optional<std::string> ChildCommandRunner::run_capture(std::filesystem::path const& program,
    std::vector<std::string> const& args, std::chrono::milliseconds timeout)
{
    SpawnOptions options;
    options.program = program;
    options.args = args;
    auto run = run_and_capture(std::move(options), timeout);
    if (!run || run->exit_code != 0)
        return std::nullopt;
    return std::move(run->stdout_text);
}

std::string seconds_text(std::chrono::milliseconds timeout)
{
    return fmt::format("{}s", std::chrono::duration_cast<std::chrono::seconds>(timeout).count());
}

}
