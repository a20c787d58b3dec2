// The real program under Xvfb: global shortcuts pressed with xdotool drive a real recording, and a second start
// with "--sair" ends the first one, which saves the recording before it exits. Shortcuts another client holds
// are reported, the rest keep working, and a held key is one press.

#include "desktop/desktop_program.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>

namespace velkar {
namespace {

    using namespace test;

    /// A connection to the program's single-instance socket that never sends a byte.
    int connect_silently(std::filesystem::path const& socket)
    {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket.c_str());
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << socket;
        return fd;
    }

    /// Starts the F9 recording, repeating the press while the encoder probe may still be running.
    void start_with_f9(Home const& home)
    {
        ASSERT_TRUE(wait_until(
            [&] {
                if (!home.entries(".vlk-sessao-").empty())
                    return true;
                press("F9");
                return wait_until([&] { return !home.entries(".vlk-sessao-").empty(); }, 3s);
            },
            60s))
            << home.log_text();
    }

    TEST(DesktopE2e, ShortcutsRecordPauseAndStopAndASecondStartWithSairSavesAndEnds)
    {
        Home home;
        Process first(home, {});
        ASSERT_TRUE(wait_until([&] { return home.log_text().find("Velkar 0.1.0 iniciado") != std::string::npos; }, 60s))
            << home.log_text();

        // F9 starts; the encoder probe may still be running at first, so the press is repeated until it takes.
        ASSERT_NO_FATAL_FAILURE(start_with_f9(home));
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

        // A second recording, then "--sair" from a second start while it runs, with connections that say nothing
        // held on the program's socket.
        press("F9");
        ASSERT_TRUE(wait_until([&] { return !home.entries(".vlk-sessao-").empty(); }, 20s)) << home.log_text();
        std::this_thread::sleep_for(1500ms);
        std::vector<int> silent;
        for (int i = 0; i < 20; ++i)
            silent.push_back(connect_silently(home.path() / "runtime" / "velkar" / "instance.sock"));
        Process second(home, { "--sair" });
        EXPECT_EQ(second.wait_exit(10s), 0);
        for (int fd : silent)
            ::close(fd);
        EXPECT_EQ(first.wait_exit(90s), 0) << home.log_text();
        auto saved = home.entries("", ".mp4");
        EXPECT_EQ(saved.size(), 2u) << home.log_text();
        EXPECT_TRUE(home.entries(".vlk-sessao-").empty());
        // Only the starts that came while the encoders were still being detected may have failed.
        EXPECT_EQ(home.log_text().find("atalho TogglePause falhou"), std::string::npos) << home.log_text();
        EXPECT_EQ(home.log_text().find("atalho Stop falhou"), std::string::npos) << home.log_text();
    }

    /// Another X client that holds keys first, as a program with the same shortcuts would.
    class KeyHolder {
    public:
        explicit KeyHolder(std::vector<KeySym> keys)
            : m_display(XOpenDisplay(Xvfb::shared().display().c_str()))
        {
            if (!m_display)
                return;
            for (auto keysym : keys)
                XGrabKey(m_display, XKeysymToKeycode(m_display, keysym), 0, DefaultRootWindow(m_display), False,
                    GrabModeAsync, GrabModeAsync);
            XSync(m_display, False);
        }
        ~KeyHolder()
        {
            if (m_display)
                XCloseDisplay(m_display);
        }
        bool ok() const { return m_display != nullptr; }

    private:
        Display* m_display;
    };

    /// The segments a session folder has started ("seg_0001.mkv" and its sound or muxed files are one).
    std::size_t segments_in(std::filesystem::path const& session)
    {
        std::set<std::string> stems;
        std::error_code error;
        for (auto const& entry : std::filesystem::directory_iterator(session, error)) {
            auto name = entry.path().filename().string();
            if (name.starts_with("seg_") && name.size() >= 8)
                stems.insert(name.substr(0, 8));
        }
        return stems.size();
    }

    TEST(DesktopE2e, ShortcutsHeldByAnotherProgramAreNamedAndTheOthersStillWork)
    {
        KeyHolder holder({ XK_F9, XK_F10 });
        ASSERT_TRUE(holder.ok());
        auto wm = start_window_manager();
        ASSERT_TRUE(wm) << "openbox is missing (scripts/setup installs it)";
        Home home;
        Process program(home, { "--minimizado" });
        ASSERT_TRUE(wait_until([&] { return home.logged("Velkar 0.1.0 iniciado"); }, 60s)) << home.log_text();

        std::string const held = "outro programa já usa essa combinação";
        EXPECT_TRUE(home.logged("Não foi possível registrar o atalho de iniciar (" + held + "); pausar (" + held
            + "). Escolha outra combinação em Configurações."))
            << home.log_text();

        // Without a tray "--minimizado" leaves the window shown: minimised or hidden, nothing could bring it back
        // on a desktop without a task bar.
        EXPECT_TRUE(main_window_visible()) << home.log_text();
        std::this_thread::sleep_for(1s);
        EXPECT_TRUE(main_window_visible()) << home.log_text();
        // Minimised by the user, Ctrl+F12 brings it back.
        auto [minimised, out]
            = x_tool("xdotool", { "search", "--onlyvisible", "--name", "^Velkar$", "windowminimize" });
        ASSERT_EQ(minimised, 0) << out;
        ASSERT_TRUE(wait_until([] { return !main_window_visible(); }, 10s));
        press("ctrl+F12");
        EXPECT_TRUE(wait_until(main_window_visible, 10s)) << home.log_text();

        // F11 is ours: with nothing recording its Stop says so. F9 stays the other client's.
        ASSERT_TRUE(wait_until([&] { return home.logged("encoders: "); }, 60s)) << home.log_text();
        press("F9");
        press("F11");
        EXPECT_TRUE(wait_until([&] { return home.logged("atalho Stop falhou: Não há gravação para finalizar."); }, 10s))
            << home.log_text();
        EXPECT_TRUE(home.entries(".vlk-sessao-").empty());
        EXPECT_FALSE(home.logged("atalho Start falhou"));
        EXPECT_TRUE(program.running());
    }

    TEST(DesktopE2e, NumLockDoesNotBreakAShortcutAndAHeldKeyIsOnePress)
    {
        Home home;
        Process program(home, {});
        ASSERT_TRUE(wait_until([&] { return home.logged("encoders: "); }, 60s)) << home.log_text();

        press("Num_Lock");
        press("F9");
        ASSERT_TRUE(wait_until([&] { return home.entries(".vlk-sessao-").size() == 1; }, 20s)) << home.log_text();
        auto session = home.entries(".vlk-sessao-").front();
        std::this_thread::sleep_for(1500ms);
        press("Num_Lock");

        // The server repeats a held key many times a second; one pause comes of it, and nothing resumes.
        auto [down, down_out] = x_tool("xdotool", { "keydown", "F10" });
        ASSERT_EQ(down, 0) << down_out;
        std::this_thread::sleep_for(1500ms);
        auto [up, up_out] = x_tool("xdotool", { "keyup", "F10" });
        ASSERT_EQ(up, 0) << up_out;
        std::this_thread::sleep_for(5s);
        EXPECT_EQ(segments_in(session), 1u) << home.log_text();

        // Resuming starts the second segment.
        press("F10");
        EXPECT_TRUE(wait_until([&] { return segments_in(session) == 2; }, 20s)) << home.log_text();
        std::this_thread::sleep_for(1s);
        press("F11");
        EXPECT_TRUE(wait_until([&] { return home.entries("Gravacao", ".mp4").size() == 1; }, 60s)) << home.log_text();
        EXPECT_FALSE(home.logged("atalho TogglePause falhou")) << home.log_text();
    }

    TEST(DesktopE2e, ClosingTheWindowWithoutATrayDuringARecordingSavesItAndEnds)
    {
        auto wm = start_window_manager();
        ASSERT_TRUE(wm) << "openbox is missing (scripts/setup installs it)";
        Home home;
        // The panel is open too: floating windows do not keep the program running without its main window.
        Process program(home, { "--painel" });
        ASSERT_TRUE(wait_until([&] { return home.logged("Velkar 0.1.0 iniciado"); }, 60s)) << home.log_text();
        ASSERT_TRUE(wait_until(main_window_visible, 20s));
        ASSERT_NO_FATAL_FAILURE(start_with_f9(home));
        EXPECT_TRUE(wait_until([] { return window_visible("Controle de gravação"); }, 20s));
        EXPECT_TRUE(window_visible("Painel de gravação"));
        std::this_thread::sleep_for(2s);

        close_main_window();
        EXPECT_EQ(program.wait_exit(90s), 0) << home.log_text();
        EXPECT_EQ(home.entries("Gravacao", ".mp4").size(), 1u) << home.log_text();
        EXPECT_TRUE(home.entries(".vlk-sessao-").empty()) << home.log_text();
        EXPECT_FALSE(home.logged("finalização na saída falhou")) << home.log_text();
    }

    TEST(DesktopE2e, AStartThatCannotHandOverToTheRunningInstanceEndsInsteadOfRunningBesideIt)
    {
        Home home;
        // An instance that holds the folder and never answers (hung before its listener).
        auto folder = home.path() / "runtime" / "velkar";
        std::filesystem::create_directories(folder);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        int holder = ::open((folder / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

        Process second(home, {});
        EXPECT_EQ(second.wait_exit(30s), 1);
        ::close(holder);
        std::string said;
        for (auto const& entry : std::filesystem::directory_iterator(home.path()))
            if (entry.path().filename().string().starts_with("stderr-"))
                said += read_file(entry.path());
        EXPECT_NE(said.find("O Velkar já está aberto, mas não atendeu a este início (a instância aberta não atende). "
                            "Tente de novo em instantes."),
            std::string::npos)
            << said;
        // It never got as far as its own log.
        EXPECT_FALSE(home.logged("Velkar 0.1.0 iniciado"));
    }

}
}
