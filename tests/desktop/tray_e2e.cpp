// The real program's tray icon as a tray host sees it over a private session bus: the StatusNotifierItem, its
// dbusmenu with the nine rows, what each click does, the tooltip following the recording, and closing the main
// window into the tray (with its notice at a notification server) under a window manager. Without a tray host
// the icon is missing and closing really closes.

#include "desktop/desktop_program.h"
#include "support/session_bus.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace velkar {
namespace {

    using namespace test;

    constexpr char const* ITEM = "org.kde.StatusNotifierItem";
    constexpr char const* ITEM_PATH = "/StatusNotifierItem";
    constexpr char const* MENU = "com.canonical.dbusmenu";

    struct Row {
        int id { 0 };
        std::string type;
        std::string label;
    };

    /// The program's icon as a host reaches it: its bus name (the one it registered with the watcher).
    class TrayClient {
    public:
        TrayClient(SessionBus& bus, std::string name)
            : m_bus(bus)
            , m_name(std::move(name))
        {
        }

        GVariant* property(char const* name)
        {
            std::string error;
            GVariant* answer = m_bus.call(m_name, ITEM_PATH, "org.freedesktop.DBus.Properties", "Get",
                g_variant_new("(ss)", ITEM, name), &error);
            EXPECT_NE(answer, nullptr) << name << ": " << error;
            if (!answer)
                return nullptr;
            GVariant* value = nullptr;
            g_variant_get(answer, "(v)", &value);
            g_variant_unref(answer);
            return value;
        }

        /// The tooltip's title (the third member of (sa(iiay)ss)).
        std::string tooltip_title()
        {
            GVariant* tip = property("ToolTip");
            if (!tip)
                return {};
            std::string title;
            if (g_variant_is_of_type(tip, G_VARIANT_TYPE("(sa(iiay)ss)"))) {
                GVariant* member = g_variant_get_child_value(tip, 2);
                title = g_variant_get_string(member, nullptr);
                g_variant_unref(member);
            }
            g_variant_unref(tip);
            return title;
        }

        std::string menu_path()
        {
            GVariant* path = property("Menu");
            if (!path)
                return {};
            std::string text = g_variant_get_string(path, nullptr);
            g_variant_unref(path);
            return text;
        }

        /// The root's children, top to bottom.
        std::vector<Row> rows()
        {
            std::vector<Row> out;
            std::string error;
            GVariant* answer = m_bus.call(m_name, menu_path(), MENU, "GetLayout",
                g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), &error);
            EXPECT_NE(answer, nullptr) << error;
            if (!answer)
                return out;
            guint32 revision = 0;
            GVariant* root = nullptr;
            g_variant_get(answer, "(u@(ia{sv}av))", &revision, &root);
            GVariant* children = g_variant_get_child_value(root, 2);
            for (gsize i = 0; i < g_variant_n_children(children); ++i) {
                GVariant* boxed = g_variant_get_child_value(children, i);
                GVariant* child = g_variant_get_variant(boxed);
                Row row;
                GVariant* props = nullptr;
                g_variant_get(child, "(i@a{sv}av)", &row.id, &props, nullptr);
                char const* text = nullptr;
                if (g_variant_lookup(props, "label", "&s", &text))
                    row.label = text;
                if (g_variant_lookup(props, "type", "&s", &text))
                    row.type = text;
                out.push_back(row);
                g_variant_unref(props);
                g_variant_unref(child);
                g_variant_unref(boxed);
            }
            g_variant_unref(children);
            g_variant_unref(root);
            g_variant_unref(answer);
            return out;
        }

        /// A click on the row with this label, as a host sends it.
        void click(std::string const& label)
        {
            for (auto const& row : rows()) {
                if (row.label != label)
                    continue;
                std::string error;
                GVariant* answer = m_bus.call(m_name, menu_path(), MENU, "Event",
                    g_variant_new("(isvu)", row.id, "clicked", g_variant_new_int32(0), 0u), &error);
                ASSERT_NE(answer, nullptr) << label << ": " << error;
                g_variant_unref(answer);
                return;
            }
            FAIL() << "no row " << label;
        }

        /// A left click on the icon.
        void activate()
        {
            std::string error;
            GVariant* answer = m_bus.call(m_name, ITEM_PATH, ITEM, "Activate", g_variant_new("(ii)", 10, 10), &error);
            ASSERT_NE(answer, nullptr) << error;
            g_variant_unref(answer);
        }

    private:
        SessionBus& m_bus;
        std::string m_name;
    };

    std::optional<std::string> registered_item(FakeWatcher const& watcher, Home const& home)
    {
        if (!wait_until([&] { return !watcher.items().empty(); }, 60s))
            return std::nullopt;
        (void)home;
        return watcher.items().front();
    }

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

        auto name = registered_item(watcher, home);
        ASSERT_TRUE(name) << home.log_text();
        TrayClient tray(bus, *name);
        EXPECT_EQ(tray.tooltip_title(), "Velkar");

        auto rows = tray.rows();
        std::vector<std::pair<std::string, std::string>> seen;
        for (auto const& row : rows)
            seen.emplace_back(row.type, row.label);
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

        // Closed into the tray, then "Abrir o Velkar".
        close_main_window();
        EXPECT_TRUE(wait_until([] { return !main_window_visible(); }, 10s));
        EXPECT_TRUE(program.running());
        tray.click("Abrir o Velkar");
        EXPECT_TRUE(wait_until(main_window_visible, 10s));
        tray.click("Ajuda e diagnóstico");
        EXPECT_TRUE(main_window_visible());

        // A recording from the menu, with the tooltip following it.
        ASSERT_TRUE(wait_until([&] { return home.logged("encoders: "); }, 60s)) << home.log_text();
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

    TEST(TrayE2e, WithoutATrayHostTheIconIsMissingAndClosingEndsTheProgram)
    {
        SessionBus bus;
        ASSERT_FALSE(bus.address().empty()) << bus.failure();
        auto wm = start_window_manager();
        ASSERT_TRUE(wm) << "openbox is missing (scripts/setup installs it)";
        Home home;
        home.bus = bus.address();
        Process program(home, {});
        ASSERT_TRUE(wait_until([&] { return home.logged("Velkar 0.1.0 iniciado"); }, 60s)) << home.log_text();
        EXPECT_TRUE(home.logged("ícone da bandeja indisponível: ")) << home.log_text();
        ASSERT_TRUE(wait_until(main_window_visible, 10s));

        // minimizeToTray is on, but there is no tray to come back from.
        close_main_window();
        EXPECT_EQ(program.wait_exit(20s), 0) << home.log_text();
    }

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
        home.save(patch);
        Process program(home, {});

        auto name = registered_item(watcher, home);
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
