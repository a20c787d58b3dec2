#pragma once

// The real program as a user's desktop runs it, for the desktop e2e tests: a private home, the program's own
// binary under the test's Xvfb, settings written before it starts, and the few looks at the X server the tests
// need (is the main window on screen, press a key).

#include "core/child_process.h"
#include "settings/database.h"
#include "settings/store.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace velkar::test {

using namespace std::chrono_literals;

inline std::string read_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

template <typename Pred> bool wait_until(Pred pred, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred())
            return true;
        std::this_thread::sleep_for(100ms);
    }
    return pred();
}

class Home {
public:
    Home()
    {
        for (auto const* sub : { "data", "state", "config", "runtime", "bin" })
            std::filesystem::create_directories(m_dir.path() / sub);
        std::filesystem::permissions(m_dir.path() / "runtime", std::filesystem::perms::owner_all);
    }
    std::filesystem::path path() const { return m_dir.path(); }
    std::filesystem::path recordings() const { return m_dir.path() / "Videos" / "Velkar"; }
    /// No session bus unless a test gives one.
    std::string bus { "unix:path=/nonexistent" };

    std::vector<std::string> env() const
    {
        auto home = m_dir.path();
        return { "HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(),
            "XDG_STATE_HOME=" + (home / "state").string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
            "XDG_RUNTIME_DIR=" + (home / "runtime").string(), "PATH=" + (home / "bin").string(),
            "DISPLAY=" + Xvfb::shared().display(), "NO_AT_BRIDGE=1", "VLK_FFMPEG=/usr/bin/ffmpeg",
            "DBUS_SESSION_BUS_ADDRESS=" + bus };
    }

    /// Writes settings into the program's database before it starts, with the program's own code.
    void save(settings::SettingsPatch const& patch) const
    {
        auto folder = m_dir.path() / "data" / "br.com.velkar.app";
        std::filesystem::create_directories(folder);
        auto db = settings::open_shared_database(folder / settings::DATABASE_FILE_NAME);
        ASSERT_TRUE(db.has_value()) << app_error_text(db.error());
        settings::SettingsStore store { recordings().string(), *db };
        auto saved = settings::save_settings_patch(store, patch);
        ASSERT_TRUE(saved.has_value()) << app_error_text(saved.error());
    }

    std::string log_text() const
    {
        std::string all;
        std::error_code error;
        for (auto const& entry :
            std::filesystem::directory_iterator(m_dir.path() / "state" / "br.com.velkar.app" / "logs", error))
            all += read_file(entry.path());
        return all;
    }
    bool logged(std::string_view text) const { return log_text().find(text) != std::string::npos; }

    /// Entries of a folder (the recordings folder unless given) whose name starts with `prefix`.
    std::vector<std::filesystem::path> entries(std::string_view prefix, std::string_view extension = "",
        std::optional<std::filesystem::path> folder = std::nullopt) const
    {
        std::vector<std::filesystem::path> found;
        std::error_code error;
        for (auto const& entry : std::filesystem::directory_iterator(folder.value_or(recordings()), error)) {
            auto name = entry.path().filename().string();
            if (name.starts_with(prefix) && (extension.empty() || entry.path().extension() == extension))
                found.push_back(entry.path());
        }
        return found;
    }

private:
    TempDir m_dir;
};

/// The program's binary, in its own process group (killed with it at the end).
class Process {
public:
    Process(Home const& home, std::vector<std::string> args)
    {
        std::string binary = std::string(VELKAR_BINARY_DIR) + "/velkar";
        auto env = home.env();
        auto err = (home.path() / err_name()).string();
        m_pid = ::fork();
        if (m_pid == 0) {
            std::vector<char*> envp;
            for (auto& e : env)
                envp.push_back(e.data());
            envp.push_back(nullptr);
            std::vector<char*> argv { binary.data() };
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            int devnull = ::open("/dev/null", O_RDWR);
            int out = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(devnull, STDIN_FILENO);
            ::dup2(devnull, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
            ::setpgid(0, 0);
            ::execve(binary.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
    }
    ~Process()
    {
        if (m_pid > 0) {
            ::kill(-m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    Process(Process const&) = delete;
    Process& operator=(Process const&) = delete;

    pid_t pid() const { return m_pid; }
    bool running()
    {
        if (m_pid <= 0)
            return false;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) != m_pid)
            return true;
        m_pid = -1;
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    std::optional<int> wait_exit(std::chrono::seconds timeout)
    {
        wait_until([&] { return !running(); }, timeout);
        return m_pid > 0 ? std::nullopt : m_status;
    }

private:
    static std::string err_name()
    {
        static int n = 0;
        return "stderr-" + std::to_string(++n) + ".txt";
    }
    pid_t m_pid { -1 };
    std::optional<int> m_status;
};

/// Runs an X tool against the test's display; its exit status and standard output.
inline std::pair<int, std::string> x_tool(std::string program, std::vector<std::string> args)
{
    SpawnOptions options;
    options.program = std::move(program);
    options.args = std::move(args);
    options.stdout_mode = Stdio::Pipe;
    options.env = { { "DISPLAY", Xvfb::shared().display() } };
    auto run = run_and_capture(options, 20s);
    if (!run)
        return { -1, app_error_text(run.error()) };
    return { run->exit_code.value_or(-1), run->stdout_text };
}

inline void press(std::string const& key)
{
    auto [code, out] = x_tool("xdotool", { "key", key });
    ASSERT_EQ(code, 0) << "xdotool key " << key << ": " << out;
}

/// A window with exactly this title is mapped and on screen.
inline bool window_visible(std::string const& title)
{
    return x_tool("xdotool", { "search", "--onlyvisible", "--name", "^" + title + "$" }).first == 0;
}

/// The main window (title "Velkar") is mapped and on screen.
inline bool main_window_visible() { return window_visible("Velkar"); }

/// A window manager, so closing a window goes through WM_DELETE_WINDOW as on a desktop.
inline std::optional<ChildProcess> start_window_manager()
{
    SpawnOptions options;
    options.program = "openbox";
    options.args = { "--sm-disable" };
    options.env = { { "DISPLAY", Xvfb::shared().display() } };
    auto child = ChildProcess::spawn(options);
    if (!child)
        return std::nullopt;
    // Managing starts once openbox owns the window-manager selection.
    wait_until([] { return x_tool("wmctrl", { "-m" }).first == 0; }, 10s);
    return std::move(*child);
}

/// Asks the window manager to close the main window, as its title bar's close button does.
inline void close_main_window()
{
    auto [code, out] = x_tool("wmctrl", { "-F", "-c", "Velkar" });
    ASSERT_EQ(code, 0) << "wmctrl -c: " << out;
}

}
