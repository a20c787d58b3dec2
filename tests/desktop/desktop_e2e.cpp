// The real program under Xvfb: global shortcuts pressed with xdotool drive a real recording, and a second start
// with "--sair" ends the first one, which saves the recording before it exits. Shortcuts another client holds
// are reported, the rest keep working, and a held key is one press.

#include "desktop/desktop_program.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <set>

namespace velkar {
namespace {

    using namespace test;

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

        // Without a tray "--minimizado" minimises: Ctrl+F12 brings the window back.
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

}
}
