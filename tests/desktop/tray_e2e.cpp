// The real program's tray icon as a tray host sees it over a private session bus: the StatusNotifierItem, its
// dbusmenu with the nine rows, what each click does, the tooltip following the recording, and closing the main
// window into the tray (with its notice at a notification server) under a window manager. Without a tray host
// the icon is missing and closing really closes.

#include "desktop/desktop_program.h"
#include "desktop/tray_client.h"
#include "support/page_driver.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace velkar {
namespace {

    using namespace test;

    std::size_t count_of(std::vector<SeenNotification> const& seen, std::string const& summary)
    {
        return static_cast<std::size_t>(
            std::count_if(seen.begin(), seen.end(), [&](SeenNotification const& n) { return n.summary == summary; }));
    }

    /// The duration of a media file in seconds, per ffprobe; 0 when unreadable.
    double duration_of(std::filesystem::path const& file)
    {
        SpawnOptions probe;
        probe.program = "ffprobe";
        probe.args = { "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file.string() };
        probe.stdout_mode = Stdio::Pipe;
        auto run = run_and_capture(probe, 30s);
        if (!run || run->exit_code != 0)
            return 0;
        try {
            return std::stod(run->stdout_text);
        } catch (...) {
            return 0;
        }
    }

    TEST(TrayE2e, TheMenuItsClicksAndTheTooltipAsATrayHostSeesThem)
    {
        SessionBus bus;
        ASSERT_FALSE(bus.address().empty()) << bus.failure();
        FakeWatcher watcher(bus);
        auto wm = start_window_manager();
        ASSERT_TRUE(wm) << "openbox is missing (scripts/setup installs it)";
        Home home;
        home.bus = bus.address();
        Process program(home, { "--minimizado" });

        auto name = registered_item(watcher, 60s);
        ASSERT_TRUE(name) << home.log_text();
        TrayClient tray(bus, *name);
        EXPECT_EQ(tray.tooltip_title(), "Velkar");

        auto rows = tray.rows();
        std::vector<std::pair<std::string, std::string>> seen;
        for (auto const& row : rows) {
            seen.emplace_back(row.type, row.label);
            EXPECT_TRUE(row.enabled) << row.label;
            EXPECT_FALSE(row.has_shortcut) << row.label;
        }
        EXPECT_EQ(seen,
            (std::vector<std::pair<std::string, std::string>> { { "", "Abrir o Velkar" },
                { "", "Painel de gravação (câmera e microfone)" }, { "separator", "" }, { "", "Iniciar gravação" },
                { "", "Pausar / continuar" }, { "", "Finalizar gravação" }, { "separator", "" },
                { "", "Ajuda e diagnóstico" }, { "", "Sair" } }));

        // With a tray "--minimizado" hides the window; a left click on the icon brings it back.
        ASSERT_TRUE(wait_until([&] { return home.logged("Velkar 0.1.0 iniciado"); }, 60s)) << home.log_text();
        EXPECT_FALSE(main_window_visible());
        tray.activate();
        EXPECT_TRUE(wait_until(main_window_visible, 10s));

        // Closed into the tray, then "Abrir o Velkar"; closed again, then "Ajuda e diagnóstico" (the page it
        // turns to is seen by the driven program's test); closed again, then the open shortcut; closed again,
        // then a second start.
        for (std::string const way : { "Abrir o Velkar", "Ajuda e diagnóstico", "ctrl+F12", "second start" }) {
            close_main_window();
            EXPECT_TRUE(wait_until([] { return !main_window_visible(); }, 10s)) << way;
            EXPECT_TRUE(program.running());
            if (way == "ctrl+F12") {
                press(way);
            } else if (way == "second start") {
                Process second(home, {});
                EXPECT_EQ(second.wait_exit(15s), 0);
            } else {
                tray.click(way);
            }
            EXPECT_TRUE(wait_until(main_window_visible, 10s)) << way;
        }

        // The panel row opens the recording panel.
        EXPECT_FALSE(window_visible("Painel de gravação"));
        tray.click("Painel de gravação (câmera e microfone)");
        EXPECT_TRUE(wait_until([] { return window_visible("Painel de gravação"); }, 20s)) << home.log_text();

        // Pause with nothing recording does nothing and says nothing.
        ASSERT_TRUE(wait_until([&] { return home.logged("encoders: "); }, 60s)) << home.log_text();
        tray.click("Pausar / continuar");
        std::this_thread::sleep_for(1s);
        EXPECT_TRUE(home.entries(".vlk-sessao-").empty());
        EXPECT_EQ(tray.tooltip_title(), "Velkar");

        // A recording from the menu, with the tooltip following it.
        tray.click("Iniciar gravação");
        EXPECT_TRUE(wait_until([&] { return tray.tooltip_title() == "Velkar — gravando"; }, 20s)) << home.log_text();
        std::this_thread::sleep_for(1500ms);
        tray.click("Pausar / continuar");
        EXPECT_TRUE(wait_until([&] { return tray.tooltip_title() == "Velkar — gravação pausada"; }, 20s));
        tray.click("Pausar / continuar");
        EXPECT_TRUE(wait_until([&] { return tray.tooltip_title() == "Velkar — gravando"; }, 20s));
        tray.click("Finalizar gravação");
        EXPECT_TRUE(wait_until([&] { return home.entries("Gravacao", ".mp4").size() == 1; }, 60s)) << home.log_text();
        EXPECT_TRUE(wait_until([&] { return tray.tooltip_title() == "Velkar"; }, 10s));

        // Start and stop clicked at once run in that order: the recording is saved and nothing keeps running.
        tray.click("Iniciar gravação");
        tray.click("Finalizar gravação");
        EXPECT_TRUE(wait_until([&] { return home.entries("Gravacao", ".mp4").size() == 2; }, 60s)) << home.log_text();
        EXPECT_TRUE(wait_until([&] { return home.entries(".vlk-sessao-").empty(); }, 10s));
        std::this_thread::sleep_for(1s);
        EXPECT_EQ(tray.tooltip_title(), "Velkar");
        EXPECT_FALSE(home.logged("falhou")) << home.log_text();

        tray.click("Sair");
        EXPECT_EQ(program.wait_exit(30s), 0) << home.log_text();
    }

    TEST(TrayE2e, TheHelpRowBringsTheHiddenWindowBackOnTheHelpPage)
    {
        SessionBus bus;
        ASSERT_FALSE(bus.address().empty()) << bus.failure();
        FakeWatcher watcher(bus);
        auto wm = start_window_manager();
        ASSERT_TRUE(wm) << "openbox is missing (scripts/setup installs it)";
        Home home;
        DrivenProgram program(home.path());
        program.set_env("DBUS_SESSION_BUS_ADDRESS", bus.address());
        ASSERT_TRUE(program.start()) << program.failure();
        auto name = registered_item(watcher, 60s);
        ASSERT_TRUE(name) << program.log_text();
        TrayClient tray(bus, *name);

        ASSERT_TRUE(wait_until(main_window_visible, 20s));
        close_main_window();
        ASSERT_TRUE(wait_until([] { return !main_window_visible(); }, 10s));
        tray.click("Ajuda e diagnóstico");
        EXPECT_TRUE(wait_until(main_window_visible, 10s));
        auto page = program.run(R"JS(
await until('a ajuda', () => location.hash === '#/ajuda' && heading() === 'Ajuda', 10000);
return [location.hash, heading()];
)JS");
        ASSERT_TRUE(page.ok) << page.error << "\n" << program.log_text();
        EXPECT_EQ(page.value, (nlohmann::ordered_json { "#/ajuda", "Ajuda" }));
    }

    /// A session with no watcher at all (a desktop without a tray), or a watcher that no host shows.
    class WithoutATrayHost : public testing::TestWithParam<bool> { };

    TEST_P(WithoutATrayHost, TheIconIsMissingAndClosingEndsTheProgram)
    {
        SessionBus bus;
        ASSERT_FALSE(bus.address().empty()) << bus.failure();
        std::optional<FakeWatcher> watcher;
        if (GetParam())
            watcher.emplace(bus, false);
        auto wm = start_window_manager();
        ASSERT_TRUE(wm) << "openbox is missing (scripts/setup installs it)";
        Home home;
        home.bus = bus.address();
        Process program(home, {});
        ASSERT_TRUE(wait_until([&] { return home.logged("Velkar 0.1.0 iniciado"); }, 60s)) << home.log_text();
        EXPECT_TRUE(home.logged("WARN velkar_lib: ícone da bandeja indisponível: ")) << home.log_text();
        if (watcher) {
            EXPECT_TRUE(watcher->items().empty());
        }
        ASSERT_TRUE(wait_until(main_window_visible, 10s));

        // minimizeToTray is on, but there is no tray to come back from.
        close_main_window();
        EXPECT_EQ(program.wait_exit(20s), 0) << home.log_text();
    }

    INSTANTIATE_TEST_SUITE_P(TrayE2e, WithoutATrayHost, testing::Values(false, true),
        [](testing::TestParamInfo<bool> const& info) { return info.param ? "AWatcherNoHostShows" : "NoWatcher"; });

    TEST(CloseToTray, HidesTheWindowKeepsRecordingAndSaysSoOnce)
    {
        SessionBus bus;
        ASSERT_FALSE(bus.address().empty()) << bus.failure();
        FakeWatcher watcher(bus);
        FakeNotifications notifications(bus, { "body", "body-markup" });
        auto wm = start_window_manager();
        ASSERT_TRUE(wm) << "openbox is missing (scripts/setup installs it)";
        Home home;
        home.bus = bus.address();
        settings::SettingsPatch patch;
        patch.file_name_pattern = "Aula & revisão {time}";
        ASSERT_NO_FATAL_FAILURE(home.save(patch));
        Process program(home, {});

        auto name = registered_item(watcher, 60s);
        ASSERT_TRUE(name) << home.log_text();
        TrayClient tray(bus, *name);
        ASSERT_TRUE(wait_until(main_window_visible, 60s));
        ASSERT_TRUE(wait_until([&] { return home.logged("encoders: "); }, 60s)) << home.log_text();

        tray.click("Iniciar gravação");
        ASSERT_TRUE(wait_until([&] { return tray.tooltip_title() == "Velkar — gravando"; }, 20s)) << home.log_text();
        auto started = std::chrono::steady_clock::now();
        EXPECT_TRUE(wait_until([&] { return count_of(notifications.seen(), "Gravação iniciada") == 1; }, 10s));

        close_main_window();
        EXPECT_TRUE(wait_until([] { return !main_window_visible(); }, 10s));
        EXPECT_TRUE(wait_until([&] { return count_of(notifications.seen(), "O Velkar continua aberto") == 1; }, 10s));
        for (auto const& note : notifications.seen()) {
            EXPECT_EQ(note.app_name, "Velkar");
            if (note.summary == "O Velkar continua aberto") {
                EXPECT_EQ(note.body, "Ele ficou na bandeja do sistema. Clique com o botão direito no ícone para sair.");
            }
        }

        // Back and closed again: the notice was for the first time only.
        tray.activate();
        ASSERT_TRUE(wait_until(main_window_visible, 10s));
        close_main_window();
        EXPECT_TRUE(wait_until([] { return !main_window_visible(); }, 10s));
        std::this_thread::sleep_for(2s);
        EXPECT_EQ(count_of(notifications.seen(), "O Velkar continua aberto"), 1u);

        // The recording went on all along.
        EXPECT_TRUE(program.running());
        EXPECT_EQ(tray.tooltip_title(), "Velkar — gravando");
        tray.click("Finalizar gravação");
        auto stopped = std::chrono::steady_clock::now();
        ASSERT_TRUE(wait_until([&] { return home.entries("Aula", ".mp4").size() == 1; }, 60s)) << home.log_text();
        auto file = home.entries("Aula", ".mp4").front();
        auto span = std::chrono::duration<double>(stopped - started).count();
        EXPECT_GT(duration_of(file), span - 2.0) << file;

        // The file name reaches a server that reads markup as text.
        ASSERT_TRUE(wait_until([&] { return count_of(notifications.seen(), "Gravação salva") == 1; }, 10s));
        std::string escaped;
        for (char c : file.filename().string()) {
            if (c == '&')
                escaped += "&amp;";
            else if (c == '<')
                escaped += "&lt;";
            else if (c == '>')
                escaped += "&gt;";
            else
                escaped += c;
        }
        for (auto const& note : notifications.seen())
            if (note.summary == "Gravação salva") {
                EXPECT_EQ(note.body, escaped);
            }

        tray.click("Sair");
        EXPECT_EQ(program.wait_exit(30s), 0) << home.log_text();
    }

}
}
