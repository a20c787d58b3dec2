/*
 * Starts real programs through the spawner and checks exit status, captured output, environment,
 * errors and lifetime of the children. The same binary plays two roles: a static initializer runs
 * before gtest's main and, when its variable is set, turns the process into a helper that never
 * reaches the tests. The last tests use that helper, a short-lived thread and two overlapping
 * children to check who ends with whom and who holds which pipe. Time limits are loose upper
 * bounds, kept well below the length of the sleeping children.
 */
#include "core/child_process.h"

#include "capture/process.h"
#include "core/fatal.h"
#include "support/child_output.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace velkar {
namespace {

using namespace std::chrono_literals;

// When this variable is set, the test binary is only a helper: it starts a long child through the
// spawner, prints the child's pid and waits to be killed.
[[maybe_unused]] int const spawn_helper = [] {
    if (!std::getenv("VLK_TEST_SPAWN_HELPER"))
        return 0;
    SpawnOptions options;
    options.program = "sleep";
    options.args = { "60" };
    auto child = ChildProcess::spawn(options);
    // Exiting without a pid makes the reading test see no number, so its check for a pid above 0
    // fails.
    if (!child)
        std::_Exit(2);
    std::printf("%d\n", child->pid());
    // Standard output is a pipe here and so fully buffered; without the flush the pid would stay
    // in memory, since this process ends by SIGKILL.
    std::fflush(stdout);
    for (;;)
        ::pause();
}();

// Signal 0 delivers nothing and just tests that the pid exists. A zombie still passes, which is
// why gone_within also looks at the process state.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// A reaped-or-zombie-free check for a process that is not our child.
bool gone_within(pid_t pid, std::chrono::milliseconds limit)
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!alive(pid))
            return true;
        // The line begins "pid (name) state", so three words suffice for a name without spaces,
        // such as (sleep). If the process vanishes before the read, the extraction fails and the
        // next round finds the pid gone.
        std::ifstream stat(fmt::format("/proc/{}/stat", pid));
        std::string pid_text, name, state;
        if (stat >> pid_text >> name >> state && state == "Z")
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

std::string self_exe()
{
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

TEST(RunCommandWithTimeout, ExitCodesMissingProgramAndTimeLimit)
{
    EXPECT_TRUE(capture::run_command_with_timeout("true", {}, 5s));
    EXPECT_FALSE(capture::run_command_with_timeout("false", {}, 5s));
    EXPECT_FALSE(capture::run_command_with_timeout("/no/such/program", {}, 5s));
    // The first argument after a -c script becomes $0, so the shell runs "exit 0".
    EXPECT_TRUE(capture::run_command_with_timeout("sh", { "-c", "exit $0", "0" }, 5s));
    auto const started = std::chrono::steady_clock::now();
    // The sleep would succeed after 30 s, so false within 5 s can come just from the time limit.
    EXPECT_FALSE(capture::run_command_with_timeout("sleep", { "30" }, 300ms));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(ChildProcess, SpawnErrorsCarryTheSystemMessage)
{
    SpawnOptions missing;
    missing.program = "/no/such/program";
    auto result = ChildProcess::spawn(missing);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().detail(), "arquivo ou pasta não encontrado");

    test::TempDir dir;
    auto const file = dir / "not-executable";
    // A new file gets no execute bit, so starting it is refused. The temporary stream closes at
    // the end of the statement, before the spawn.
    std::ofstream(file) << "#!/bin/sh\n";
    SpawnOptions denied;
    denied.program = file;
    auto refused = ChildProcess::spawn(denied);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().detail(), "permissão negada");
}

TEST(ChildProcess, CapturesOutputEnvironmentAndSignalledStatus)
{
    SpawnOptions options;
    options.program = "sh";
    options.args = { "-c", "echo out:$VLK_TEST_VALUE; echo err >&2; exit 7" };
    options.env = { { "VLK_TEST_VALUE", "a b" } };
    auto run = run_and_capture(options, 5s);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->exit_code, 7);
    EXPECT_EQ(run->stdout_text, "out:a b\n");
    EXPECT_EQ(run->stderr_text, "err\n");

    SpawnOptions slow;
    slow.program = "sleep";
    slow.args = { "30" };
    auto late = run_and_capture(slow, 200ms);
    ASSERT_TRUE(late.has_value());
    // Running out of time is not an error: the result has a value and the missing exit code tells
    // the two apart.
    EXPECT_FALSE(late->exit_code.has_value());

    auto child = ChildProcess::spawn(slow);
    ASSERT_TRUE(child.has_value());
    EXPECT_FALSE(child->try_wait().has_value());
    // A child ended by a signal reports 128 plus its number, here 128 + 9 = 137.
    EXPECT_EQ(child->kill_and_reap(), 128 + SIGKILL);
    EXPECT_EQ(child->try_wait(), 128 + SIGKILL); // cached: asking twice is fine
}

TEST(ChildProcess, AVariableKeptFromChildrenReachesNoneOfThem)
{
    ::setenv("VLK_TEST_KEPT", "ours", 1);
    ::setenv("VLK_TEST_SHARED", "theirs", 1);
    keep_from_children("VLK_TEST_KEPT");
    SpawnOptions options;
    options.program = "sh";
    // ${NAME-none} prints "none" just for an unset variable; one passed on as empty would print
    // nothing and fail the comparison.
    options.args = { "-c", "echo ${VLK_TEST_KEPT-none} ${VLK_TEST_SHARED-none} ${VLK_TEST_EXTRA-none}" };
    for (bool extra : { false, true }) {
        options.env.clear();
        if (extra)
            options.env = { { "VLK_TEST_EXTRA", "x" } };
        auto run = run_and_capture(options, 5s);
        ASSERT_TRUE(run.has_value());
        EXPECT_EQ(run->stdout_text, extra ? "none theirs x\n" : "none theirs none\n");
    }
    EXPECT_STREQ(std::getenv("VLK_TEST_KEPT"), "ours");
    ::unsetenv("VLK_TEST_KEPT");
    ::unsetenv("VLK_TEST_SHARED");
}

TEST(ChildProcess, OutlivesTheShortLivedThreadThatAskedForIt)
{
    std::optional<ChildProcess> child;
    // On Linux a parent-death signal follows the thread that created the child, not the whole
    // process. A child spawned directly from this thread with such a signal would be killed around
    // the join.
    std::thread([&] {
        SpawnOptions options;
        options.program = "sleep";
        options.args = { "30" };
        child.emplace(MUST(ChildProcess::spawn(options)));
    }).join();
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(child->try_wait().has_value()) << "the child died with the thread that spawned it";
    pid_t const pid = child->pid();
    child.reset(); // the destructor kills and reaps
    EXPECT_FALSE(alive(pid));
}

TEST(ChildProcess, DiesWithTheProgram)
{
    // A separate program (this binary in helper mode) spawns a long child and is killed.
    SpawnOptions options;
    options.program = self_exe();
    options.stdout_mode = Stdio::Pipe;
    options.env = { { "VLK_TEST_SPAWN_HELPER", "1" } };
    auto helper = MUST(ChildProcess::spawn(options));
    UniqueFd out = helper.take_stdout();
    std::string text = velkar::test::read_first_line(out);
    pid_t const grandchild = std::atoi(text.c_str());
    ASSERT_GT(grandchild, 0) << text;
    ASSERT_TRUE(alive(grandchild));
    ::kill(helper.pid(), SIGKILL);
    // The helper is our child and can be waited for. The grandchild is not, so its end has to be
    // polled for.
    EXPECT_EQ(helper.wait_for(5s), 128 + SIGKILL);
    EXPECT_TRUE(gone_within(grandchild, 2s)) << "a child outlived the program";
}

TEST(ChildProcess, LaterChildrenDoNotHoldEarlierPipes)
{
    SpawnOptions first;
    first.program = "sh";
    first.args = { "-c", "sleep 0.3; echo done" };
    first.stdout_mode = Stdio::Pipe;
    auto a = MUST(ChildProcess::spawn(first));
    UniqueFd out = a.take_stdout();
    SpawnOptions second;
    second.program = "sleep";
    second.args = { "20" };
    auto b = MUST(ChildProcess::spawn(second));

    auto const started = std::chrono::steady_clock::now();
    std::string text;
    char buffer[64];
    // read returns 0 once every copy of the write end is closed. The first shell ends after about
    // 0.3 s; had the second child inherited a copy, this loop would last its full 20 s.
    for (ssize_t got; (got = ::read(out.get(), buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    EXPECT_EQ(text, "done\n");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "end of file waited for the second child";
    EXPECT_FALSE(b.try_wait().has_value());
}

}
}
