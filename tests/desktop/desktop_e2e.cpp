// The real program under Xvfb: global shortcuts pressed with xdotool drive a real recording, and a second start
// with "--sair" ends the first one, which saves the recording before it exits.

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

namespace velkar {
namespace {

    using namespace std::chrono_literals;

    std::string read_file(std::filesystem::path const& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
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
        std::vector<std::string> env() const
        {
            auto home = m_dir.path();
            return { "HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(),
                "XDG_STATE_HOME=" + (home / "state").string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                "XDG_RUNTIME_DIR=" + (home / "runtime").string(), "PATH=" + (home / "bin").string(),
                "DISPLAY=" + test::Xvfb::shared().display(), "NO_AT_BRIDGE=1", "VLK_FFMPEG=/usr/bin/ffmpeg",
                "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent" };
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
        std::vector<std::filesystem::path> entries(std::string_view prefix, std::string_view extension = "") const
        {
            std::vector<std::filesystem::path> found;
            std::error_code error;
            for (auto const& entry : std::filesystem::directory_iterator(recordings(), error)) {
                auto name = entry.path().filename().string();
                if (name.starts_with(prefix) && (extension.empty() || entry.path().extension() == extension))
                    found.push_back(entry.path());
            }
            return found;
        }

    private:
        test::TempDir m_dir;
    };

    class Process {
    public:
        Process(Home const& home, std::vector<std::string> args)
        {
            std::string binary = std::string(VELKAR_BINARY_DIR) + "/velkar";
            auto env = home.env();
            auto err = (home.path() / fmt_name()).string();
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
        std::optional<int> wait_exit(std::chrono::seconds timeout)
        {
            auto deadline = std::chrono::steady_clock::now() + timeout;
            while (std::chrono::steady_clock::now() < deadline) {
                int status = 0;
                if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                    m_pid = -1;
                    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                }
                std::this_thread::sleep_for(50ms);
            }
            return std::nullopt;
        }

    private:
        static std::string fmt_name()
        {
            static int n = 0;
            return "stderr-" + std::to_string(++n) + ".txt";
        }
        pid_t m_pid { -1 };
    };

    void press(std::string const& key)
    {
        std::string command = "DISPLAY=" + test::Xvfb::shared().display() + " xdotool key " + key;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    template<typename Pred>
    bool wait_until(Pred pred, std::chrono::seconds timeout)
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (pred())
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    TEST(DesktopE2e, ShortcutsRecordPauseAndStopAndASecondStartWithSairSavesAndEnds)
    {
        Home home;
        Process first(home, {});
        ASSERT_TRUE(wait_until([&] { return home.log_text().find("Velkar 0.1.0 iniciado") != std::string::npos; }, 60s))
            << home.log_text();

        // F9 starts; the encoder probe may still be running at first, so the press is repeated until it takes.
        ASSERT_TRUE(wait_until(
            [&] {
                if (!home.entries(".vlk-sessao-").empty())
                    return true;
                press("F9");
                return wait_until([&] { return !home.entries(".vlk-sessao-").empty(); }, 3s);
            },
            60s))
            << home.log_text();
        std::this_thread::sleep_for(1500ms);
        press("Num_Lock"); // The locks never break a shortcut.
        press("F10");
        std::this_thread::sleep_for(1000ms);
        press("F10");
        std::this_thread::sleep_for(1500ms);
        press("Num_Lock");
        press("F11");
        ASSERT_TRUE(wait_until([&] { return home.entries("Gravacao", ".mp4").size() == 1; }, 60s)) << home.log_text();
        EXPECT_TRUE(home.entries(".vlk-sessao-").empty());

        // A second recording, then "--sair" from a second start while it runs.
        press("F9");
        ASSERT_TRUE(wait_until([&] { return !home.entries(".vlk-sessao-").empty(); }, 20s)) << home.log_text();
        std::this_thread::sleep_for(1500ms);
        Process second(home, { "--sair" });
        EXPECT_EQ(second.wait_exit(10s), 0);
        EXPECT_EQ(first.wait_exit(90s), 0) << home.log_text();
        auto saved = home.entries("", ".mp4");
        EXPECT_EQ(saved.size(), 2u) << home.log_text();
        EXPECT_TRUE(home.entries(".vlk-sessao-").empty());
        // Only the starts that came while the encoders were still being detected may have failed.
        EXPECT_EQ(home.log_text().find("atalho TogglePause falhou"), std::string::npos) << home.log_text();
        EXPECT_EQ(home.log_text().find("atalho Stop falhou"), std::string::npos) << home.log_text();
    }

}
}
