// The floating windows on the headless desktop: what each is built as, where it goes, and what the panel and
// camera commands do to them, called from a page as the real bridge does.

#include "camera/camera.h"
#include "commands/app_state.h"
#include "commands/dispatcher.h"
#include "commands/shell_commands.h"
#include "core/tasks.h"
#include "framework/headless/headless_backend.h"
#include "lib.h"
#include "overlay/control_bar.h"
#include "panel/panel.h"
#include "settings/database.h"
#include "settings/store.h"
#include "support/memory_sink.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>

namespace velkar {
namespace {

    using framework::headless::WindowState;
    using platform::MonitorInfo;

    // Sets only the fields that placement depends on; the others keep their defaults.
    MonitorInfo monitor(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, double scale)
    {
        MonitorInfo m;
        m.x = x;
        m.y = y;
        m.width = w;
        m.height = h;
        m.scale = scale;
        return m;
    }

    // Converting a double outside the int32 range, or NaN, is undefined in C++, so the limits have
    // to be applied before the cast. Truncation goes toward zero: -1310.5 becomes -1310, where
    // rounding down would give -1311.
    TEST(FloatingPlacement, TruncatesTowardZeroAndSaturates)
    {
        struct Case {
            double value;
            std::int32_t expected;
        };
        for (auto [value, expected] : std::initializer_list<Case> {
                 { 435.9, 435 },
                 { -0.9, 0 },
                 { -1310.5, -1310 },
                 { 1e12, std::numeric_limits<std::int32_t>::max() },
                 { -1e12, std::numeric_limits<std::int32_t>::min() },
                 { std::numeric_limits<double>::quiet_NaN(), 0 },
                 { std::numeric_limits<double>::infinity(), std::numeric_limits<std::int32_t>::max() },
             })
            EXPECT_EQ(panel::truncate_i32(value), expected) << value;
    }

    TEST(FloatingPlacement, BarsAreCentredBelowTheTopAndTheBubbleSitsBottomLeft)
    {
        auto wide = monitor(0, 0, 1920, 1080, 1.5);
        // Sizes and margins are logical and the monitor is physical: 700 * 1.5 = 1050, (1920 -
        // 1050) / 2 = 435, and 24 * 1.5 = 36.
        EXPECT_EQ(panel::top_centre(wide, 700, 24), (panel::PhysicalPoint { 435, 36 }));
        EXPECT_EQ(panel::top_centre(wide, 440, 16), (panel::PhysicalPoint { 630, 24 }));
        // A monitor to the left of the origin has negative coordinates: -1920 + 610 = -1310.
        EXPECT_EQ(panel::top_centre(monitor(-1920, 0, 1920, 1080, 1), 700, 24), (panel::PhysicalPoint { -1310, 24 }));

        EXPECT_EQ(camera::camera_position(monitor(0, 0, 1920, 1080, 1), 280), (panel::PhysicalPoint { 24, 704 }));
        // The bubble's height and the 96 below it are both scaled: 1080 - (280 + 96) * 1.5 = 516,
        // and the left margin is 24 * 1.5 = 36.
        EXPECT_EQ(camera::camera_position(monitor(0, 0, 1920, 1080, 1.5), 280), (panel::PhysicalPoint { 36, 516 }));
        EXPECT_EQ(camera::camera_position(monitor(1920, 100, 1280, 1024, 1), 133),
            (panel::PhysicalPoint { 1944, 100 + 1024 - 133 - 96 }));
    }

    TEST(FloatingPlacement, ThePrimaryMonitorHoldsTheOriginElseItIsTheFirst)
    {
        auto left = monitor(-1920, 0, 1920, 1080, 1);
        auto main = monitor(0, 0, 2560, 1440, 1);
        // The origin decides, not the position in the list: main comes second here. The left
        // monitor ends just before x = 0, so alone it is chosen merely as the first.
        EXPECT_EQ(panel::primary_monitor(std::vector { left, main }), main);
        EXPECT_EQ(panel::primary_monitor(std::vector { left }), left);
        EXPECT_EQ(panel::primary_monitor(std::vector<MonitorInfo> {}), std::nullopt);
        // A failed query looks the same as an empty list, so callers have a single case to handle:
        // no monitor to place on.
        panel::MonitorsFn failing = [] () -> Result<std::vector<MonitorInfo>> { return fail(AppError::invalid("x")); };
        EXPECT_EQ(panel::primary_monitor(failing), std::nullopt);
    }

    TEST(FloatingPlacement, PanelHeightAndCameraSizeLimits)
    {
        struct Case {
            double asked;
            double height;
        };
        // Infinity becomes the minimum, not the maximum: a value that is not finite counts as no
        // usable request. 300.5 stays fractional here; whole pixels come later, when the window is
        // resized.
        for (auto [asked, height] : std::initializer_list<Case> { { 30, 68 }, { 1000, 560 }, { 300.5, 300.5 },
                 { std::nan(""), 68 }, { std::numeric_limits<double>::infinity(), 68 },
                 { -std::numeric_limits<double>::infinity(), 68 } })
            EXPECT_EQ(panel::clamp_panel_height(asked), height) << asked;

        struct Width {
            std::uint32_t asked;
            std::uint32_t width;
            std::uint32_t height;
        };
        // The height is two thirds of the limited width, rounded to nearest: 200 gives 133 and 301
        // gives 201. It is computed after the limit, so 1000 gives 600 rather than 667.
        for (auto [asked, width, height] : std::initializer_list<Width> {
                 { 150, 200, 133 }, { 200, 200, 133 }, { 301, 301, 201 }, { 420, 420, 280 }, { 1000, 900, 600 } }) {
            EXPECT_EQ(camera::clamp_camera_width(asked), width);
            EXPECT_EQ(camera::camera_height(width), height);
        }
    }

    TEST(CameraConfig, KeysComeInTheirOrderAndTheWidthIsLimited)
    {
        settings::Settings stored;
        stored.camera_id = "abc";
        stored.camera_mirror = false;
        stored.camera_width = 50;
        // The comparison is made on the dumped text, so the order of the keys counts as well as
        // the limit that turns 50 into 200.
        auto config = camera::camera_config(stored);
        EXPECT_EQ(camera::camera_config_json(config).dump(), R"({"deviceId":"abc","mirror":false,"width":200})");
    }

    // A page in a headless desktop calling the real command table; settings in a real database file.
    class FloatingWindows : public testing::Test {
    protected:
        void SetUp() override
        {
            // An inherited value would suppress the capture warnings that several tests expect.
            unsetenv("VLK_BARRA_NA_CAPTURA");
            // Log lines go to a list in memory so that tests can compare the warnings. The writer
            // that was installed before is kept and put back in TearDown.
            m_writer = std::make_shared<log::Writer>(std::make_unique<test::MemorySink>(m_lines), log::system_now_us);
            m_previous = log::install(m_writer, log::Filter::parse("info"));

            auto db = settings::open_shared_database(m_dir.path() / "velkar.db");
            ASSERT_TRUE(db.has_value()) << app_error_text(db.error());
            // The command state and the settings store share one database handle, so a row a test
            // writes directly is what the commands read.
            m_state = std::make_shared<commands::AppState>();
            m_state->db = *db;
            m_state->store = std::make_shared<settings::SettingsStore>(
                settings::SettingsStore { (m_dir.path() / "Videos").string(), *db });

            auto shell = std::make_shared<commands::ShellServices>();
            // Reads m_monitors at each call, so a test can change the list after SetUp and before
            // it runs a command.
            shell->monitors = [this] { return Result<std::vector<MonitorInfo>>(m_monitors); };
            auto env = std::make_shared<commands::CommandEnv>();
            env->state = [state = m_state] { return state.get(); };
            env->shell = shell;
            // Jobs are handed to the task runtime and may finish on another thread, which is why
            // call() waits for the reply.
            auto dispatcher = std::make_shared<commands::Dispatcher const>(commands::command_table(), env,
                [](std::function<void()> job) { tasks::runtime().spawn(std::move(job)); });

            framework::Context context;
            // The calls are made in the name of this page. The permissions name its label and the
            // event commands it needs.
            framework::WindowOptions main;
            main.label = "main";
            context.config.windows.push_back(main);
            context.permissions.windows = { "main" };
            context.permissions.commands = { "plugin:event|listen", "plugin:event|unlisten" };
            framework::Builder builder;
            builder.invoke_handler(make_invoke_handler(dispatcher));
            auto built = builder.build(std::move(context), m_backend);
            ASSERT_TRUE(built.has_value()) << app_error_text(built.error());
            m_app.emplace(std::move(*built));
            m_backend->launch();
            // Without this subscription the main page would not record the configuration events
            // that camera_events() returns.
            ASSERT_TRUE(m_backend->listen("main", "camera://config"));
        }

        void TearDown() override
        {
            // Stop the test's writer before the earlier one takes its place again.
            m_writer->stop();
            log::install(m_previous, log::Filter::parse("info"));
        }

        // The reply text ("null", JSON, or "error: " + text), once posted window work has run.
        std::string call(std::string const& command, std::string const& args = "{}")
        {
            auto reply = m_backend->invoke("main", command, args)->wait();
            // A command may reply before the window work it posted has run. Pumping here means a
            // test can look at windows and events as soon as call() returns.
            m_backend->pump();
            if (!reply)
                return "(no reply)";
            return reply->ok ? reply->value_json : "error: " + reply->error;
        }

        // A missing window fails the test but gives back an empty state, so the remaining
        // expectations still run and report.
        WindowState window(std::string const& label)
        {
            auto state = m_backend->window_state(label);
            EXPECT_TRUE(state.has_value()) << label;
            return state.value_or(WindowState {});
        }

        // Counts how often a window was built, including those closed since; exists() tells
        // whether one is there now.
        std::size_t created(std::string const& label)
        {
            auto all = m_backend->created_windows();
            return static_cast<std::size_t>(std::count(all.begin(), all.end(), label));
        }

        bool exists(std::string_view label) { return m_app->handle().window(label).has_value(); }

        std::vector<std::string> warnings()
        {
            // Lines pass through the writer before they reach the list, so they are flushed first.
            m_writer->drain();
            std::vector<std::string> out;
            // " WARN " has six characters, so the message starts at at + 6. With the last
            // character that is not a newline at index e, its length is e - (at + 6) + 1, which is
            // e - at - 5.
            for (auto const& line : *m_lines)
                if (auto at = line.find(" WARN "); at != std::string::npos)
                    out.push_back(line.substr(at + 6, line.find_last_not_of('\n') - at - 5));
            return out;
        }

        // The configurations the main page received, oldest first, as raw JSON.
        std::vector<std::string> camera_events()
        {
            std::vector<std::string> out;
            for (auto const& e : window("main").received)
                if (e.event == "camera://config")
                    out.push_back(e.payload_json);
            return out;
        }

        // Reads the table directly instead of through the store, so it shows what was saved before
        // any limit is applied on reading. The lock is released on return, so a following command
        // can use the database.
        std::string stored_row()
        {
            auto db = m_state->db->lock();
            auto statement = (**db).prepare(settings::SELECT_SETTINGS_SQL);
            if (!statement || !statement->step().value_or(false))
                return "(none)";
            return statement->column_text(0);
        }

        // Declared first and so destroyed last: the folder outlives the members below, which hold
        // the database file inside it.
        test::TempDir m_dir;
        std::shared_ptr<std::vector<std::string>> m_lines = std::make_shared<std::vector<std::string>>();
        std::shared_ptr<log::Writer> m_writer;
        std::shared_ptr<log::Writer> m_previous;
        std::shared_ptr<commands::AppState> m_state;
        std::vector<MonitorInfo> m_monitors { monitor(0, 0, 1920, 1080, 1) };
        std::shared_ptr<framework::headless::HeadlessBackend> m_backend
            = std::make_shared<framework::headless::HeadlessBackend>();
        // Optional because the application can only be built in SetUp, once the state and the
        // dispatcher exist.
        std::optional<framework::App> m_app;
    };

    TEST_F(FloatingWindows, ThePanelIsBuiltHiddenExcludedPlacedThenShownAndFocusedOnlyOnce)
    {
        EXPECT_EQ(call("panel_open"), "null");
        auto panel = window("painel");
        EXPECT_EQ(panel.options.url, "index.html#/painel");
        EXPECT_EQ(panel.title, "Painel de gravação");
        EXPECT_EQ(panel.options.size, (framework::Size { 700, 68, false }));
        // Built hidden, placed, and only then shown, so the panel does not flash up at a default
        // position. The operations below fix that order.
        EXPECT_FALSE(panel.options.visible);
        EXPECT_FALSE(panel.options.resizable);
        EXPECT_FALSE(panel.decorations);
        EXPECT_TRUE(panel.options.transparent);
        EXPECT_TRUE(panel.always_on_top);
        EXPECT_TRUE(panel.skip_taskbar);
        EXPECT_FALSE(panel.options.shadow);
        EXPECT_EQ(panel.operations, (std::vector<std::string> { "set_position 610,24", "show", "focus" }));
        // Hiding the panel from captures fails on X11. That is only a warning, and the panel is
        // shown all the same.
        EXPECT_EQ(warnings(),
            std::vector<std::string> { "velkar_lib::panel: não foi possível ocultar a barra da captura: exclusão da "
                                       "captura não existe no X11" });

        // Opening again only shows and focuses the existing window. Without a second set_position,
        // it stays where the user has moved it.
        EXPECT_EQ(call("panel_open"), "null");
        EXPECT_EQ(created("painel"), 1u);
        EXPECT_EQ(window("painel").operations,
            (std::vector<std::string> { "set_position 610,24", "show", "focus", "show", "focus" }));
    }

    TEST_F(FloatingWindows, PanelHeightFollowsThePageWithinItsLimits)
    {
        EXPECT_EQ(call("panel_set_height", R"({"height":300})"), "null");
        EXPECT_FALSE(exists("painel")); // No panel: nothing is built.

        call("panel_open");
        // The width stays at 700, and a fractional height becomes whole at this point: 300.5 is
        // sent as 301.
        for (auto const& [asked, op] : std::initializer_list<std::pair<char const*, char const*>> {
                 { "30", "set_size 700x68" }, { "1000", "set_size 700x560" }, { "300.5", "set_size 700x301" } }) {
            EXPECT_EQ(call("panel_set_height", std::string(R"({"height":)") + asked + "}"), "null");
            EXPECT_EQ(window("painel").operations.back(), op) << asked;
        }
        // A value of the wrong type is refused before the command runs, with the argument and the
        // command named in the text.
        EXPECT_EQ(call("panel_set_height", R"({"height":"alto"})"),
            "error: invalid args `height` for command `panel_set_height`: invalid type: string \"alto\", expected f64");

        // With the page's boxes the window is also cut to them: the bar and, 8 pixels below, a menu.
        EXPECT_EQ(call("panel_set_height",
                      R"({"height":180,"areas":[{"x":0,"y":0,"width":700,"height":68,"radius":16},)"
                      R"({"x":0,"y":76,"width":700,"height":104,"radius":16}]})"),
            "null");
        // window() returns a snapshot, which this reference keeps alive; commands called later do
        // not show up in it.
        auto const& ops = window("painel").operations;
        ASSERT_GE(ops.size(), 2u);
        // The size comes first and the shape after it. The height 180 is the bar's 68, the gap of
        // 8 and the menu's 104.
        EXPECT_EQ(ops[ops.size() - 2], "set_size 700x180");
        EXPECT_TRUE(ops.back().starts_with("set_shape ")) << ops.back();
        EXPECT_NE(ops.back(), "set_shape none");
        // Unlike an unknown type for the whole list, a wrong value inside a box also names its
        // field in the message.
        for (auto const& [areas, error] : std::initializer_list<std::pair<char const*, char const*>> {
                 { R"("tudo")", "invalid type: string \"tudo\", expected a sequence" },
                 { R"([{"x":0,"y":0,"width":700,"height":68}])", "missing field `radius`" },
                 { R"([{"x":0,"y":0,"width":"700","height":68,"radius":0}])",
                     "invalid type: string \"700\", expected f64 at field `width`" } }) {
            EXPECT_EQ(call("panel_set_height", std::string(R"({"height":100,"areas":)") + areas + "}"),
                std::string("error: invalid args `areas` for command `panel_set_height`: ") + error)
                << areas;
        }
    }

    TEST(PanelShape, CutsEachBoxWithItsRoundedCornersInsideTheWindow)
    {
        // Rectangles include their left and top edges but not their right and bottom ones, so a
        // width of 700 covers x from 0 to 699.
        auto covers = [](std::vector<framework::Rect> const& rows, int x, int y) {
            for (auto const& r : rows)
                if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height)
                    return true;
            return false;
        };
        struct Case {
            double scale;
            std::vector<panel::PanelArea> areas;
            double window_height;
            std::vector<std::pair<int, int>> inside;
            std::vector<std::pair<int, int>> outside;
        };
        // At scale 1.5 a width of 700 ends at 1050, the bar's 68 at 102 and the window's 200 at
        // 300. The points on either side of those edges show that nothing is off by one pixel.
        for (auto const& c : std::vector<Case> {
                 // The bar: its corner pixels are cut, its middle and edges' middles kept.
                 { 1.0, { { 0, 0, 700, 68, 16 } }, 68, { { 350, 34 }, { 0, 34 }, { 699, 34 }, { 16, 0 }, { 683, 67 } },
                     { { 0, 0 }, { 699, 0 }, { 0, 67 }, { 699, 67 }, { 350, 68 } } },
                 // Bar and menu with the gap between them left out.
                 { 1.0, { { 0, 0, 700, 68, 16 }, { 0, 76, 700, 100, 16 } }, 176, { { 350, 70 - 3 }, { 350, 120 } },
                     { { 350, 70 }, { 350, 75 }, { 350, 176 } } },
                 // Physical pixels at scale 1.5; a box past the window's height is clipped to it.
                 { 1.5, { { 0, 0, 700, 68, 0 }, { 0, 76, 700, 600, 0 } }, 200, { { 1049, 101 }, { 500, 299 } },
                     { { 1050, 50 }, { 500, 102 }, { 500, 300 } } },
             }) {
            // Boxes and window height go in as logical values; the rectangles that come out are in
            // physical pixels.
            auto rows = panel::panel_shape(c.areas, c.window_height, c.scale);
            for (auto [x, y] : c.inside)
                EXPECT_TRUE(covers(rows, x, y)) << x << "," << y << " at scale " << c.scale;
            for (auto [x, y] : c.outside)
                EXPECT_FALSE(covers(rows, x, y)) << x << "," << y << " at scale " << c.scale;
        }
        // Square corners make one rectangle per box; an empty box makes none.
        EXPECT_EQ(panel::panel_shape({ { 0, 0, 700, 68, 0 }, { 10, 10, 0, 20, 4 } }, 68, 1.0).size(), 1u);
    }

    TEST_F(FloatingWindows, ClosingThePanelKeepsTheCameraOnlyWhenAsked)
    {
        call("panel_open");
        // The bubble is a window of its own, so closing the panel has to deal with it explicitly.
        call("camera_show");
        EXPECT_EQ(call("panel_close", R"({"keepCamera":true})"), "null");
        EXPECT_FALSE(exists("painel"));
        EXPECT_TRUE(exists("camera"));

        call("panel_open");
        EXPECT_EQ(call("panel_close", R"({"keepCamera":false})"), "null");
        EXPECT_FALSE(exists("painel"));
        EXPECT_FALSE(exists("camera"));
        EXPECT_EQ(created("painel"), 2u); // A fresh panel after the first close.

        // Here the panel is already gone, yet closing it without keeping the camera still removes
        // the bubble.
        call("camera_show");
        EXPECT_EQ(call("panel_close", R"({"keepCamera":false})"), "null");
        EXPECT_FALSE(exists("camera"));
        EXPECT_EQ(call("camera_hide"), "null"); // Nothing left to hide.
    }

    TEST_F(FloatingWindows, TheCameraBubbleIsBuiltOnceThenOnlyResizedAndEveryChangeReachesThePages)
    {
        // Setting the width also creates the bubble if it is not there. The request for 150 is
        // raised to 200, which gives a height of 133.
        EXPECT_EQ(call("camera_set_width", R"({"width":150})"), "null");
        auto bubble = window("camera");
        EXPECT_EQ(bubble.options.url, "index.html#/camera");
        EXPECT_EQ(bubble.title, "Câmera");
        EXPECT_EQ(bubble.options.size, (framework::Size { 200, 133, false }));
        EXPECT_FALSE(bubble.options.focus);
        EXPECT_FALSE(bubble.options.visible);
        EXPECT_TRUE(bubble.options.transparent);
        EXPECT_FALSE(bubble.decorations);
        EXPECT_TRUE(bubble.always_on_top);
        EXPECT_TRUE(bubble.skip_taskbar);
        // 1080 - 133 - 96 = 851. There is no focus operation, so the window the user works in
        // stays active.
        EXPECT_EQ(bubble.operations, (std::vector<std::string> { "set_position 24,851", "show" }));
        EXPECT_NE(stored_row().find(R"("cameraWidth":200)"), std::string::npos) << stored_row();

        EXPECT_EQ(call("camera_set_width", R"({"width":1000})"), "null");
        EXPECT_EQ(call("camera_set_mirror", R"({"mirror":false})"), "null");
        EXPECT_EQ(call("camera_show"), "null");
        EXPECT_EQ(created("camera"), 1u);
        // Each later command resizes the bubble, even when the width has not changed, but does not
        // place it again, so a bubble that was dragged stays where it is.
        EXPECT_EQ(window("camera").operations,
            (std::vector<std::string> { "set_position 24,851", "show", "set_size 900x600", "set_size 900x600",
                "set_size 900x600" }));
        // One event for each of the four commands, including camera_show, which changes nothing.
        // The payload carries the limited width, not the one asked for.
        EXPECT_EQ(camera_events(),
            (std::vector<std::string> { R"({"deviceId":"","mirror":true,"width":200})",
                R"({"deviceId":"","mirror":true,"width":900})", R"({"deviceId":"","mirror":false,"width":900})",
                R"({"deviceId":"","mirror":false,"width":900})" }));
        EXPECT_EQ(call("camera_config"), R"({"deviceId":"","mirror":false,"width":900})");
        EXPECT_EQ(warnings(), std::vector<std::string> {}); // The bubble is meant to be captured.
    }

    TEST_F(FloatingWindows, AnOutOfRangeStoredWidthIsShownLimitedButNotSaved)
    {
        {
            // Written straight to the table, because the settings rules would refuse a width of
            // 50. The inner block releases the lock before the commands need the same database.
            auto db = m_state->db->lock();
            ASSERT_TRUE(db);
            ASSERT_TRUE((**db).exec(R"(INSERT INTO settings(key, value) VALUES('app', '{"cameraWidth":50}'))"));
        }
        EXPECT_EQ(call("camera_config"), R"({"deviceId":"","mirror":true,"width":200})");
        EXPECT_EQ(call("camera_show"), "null");
        EXPECT_EQ(window("camera").options.size, (framework::Size { 200, 133, false }));
        // Reading and showing apply the limit in memory only, so the stored row is still the text
        // inserted above.
        EXPECT_EQ(stored_row(), R"({"cameraWidth":50})");
        // Every other save is refused by the settings rules until the width is mended.
        EXPECT_EQ(call("camera_set_mirror", R"({"mirror":false})"),
            "error: A largura da câmera deve ficar entre 200 e 900 pixels.");
        // The same 50 is accepted here because this command limits it to 200 before saving, which
        // makes the stored settings valid again.
        EXPECT_EQ(call("camera_set_width", R"({"width":50})"), "null");
        EXPECT_NE(stored_row().find(R"("cameraWidth":200)"), std::string::npos);
    }

    TEST_F(FloatingWindows, ABubbleThatCannotBeBuiltIsLoggedAndSendsNothing)
    {
        m_backend->fail_next_window("sem tela");
        // The command still answers null: the failure goes to the log, not to the page.
        EXPECT_EQ(call("camera_show"), "null");
        EXPECT_FALSE(exists("camera"));
        // The event is tied to a bubble that exists, so pages are not told about a camera window
        // that could not be built.
        EXPECT_EQ(camera_events(), std::vector<std::string> {});
        EXPECT_EQ(warnings(), std::vector<std::string> { "velkar_lib::camera: janela da câmera: sem tela" });
    }

    TEST_F(FloatingWindows, TheControlBarIsNeverFocusedAndASecondCreationChangesNothing)
    {
        auto app = m_app->handle();
        m_monitors = { monitor(0, 0, 1920, 1080, 1.5) };
        auto monitors = [this] { return Result<std::vector<MonitorInfo>>(m_monitors); };
        // Called directly rather than through a command. The second call must find the first bar
        // and leave it alone, without even showing it again.
        overlay::create_control_bar_window(app, monitors);
        overlay::create_control_bar_window(app, monitors);
        EXPECT_EQ(created("controle"), 1u);
        auto bar = window("controle");
        EXPECT_EQ(bar.options.url, "index.html#/controle");
        EXPECT_EQ(bar.title, "Controle de gravação");
        EXPECT_EQ(bar.options.size, (framework::Size { 440, 56, false }));
        EXPECT_FALSE(bar.options.minimizable);
        EXPECT_FALSE(bar.options.maximizable);
        EXPECT_FALSE(bar.options.resizable);
        EXPECT_FALSE(bar.options.focus);
        EXPECT_FALSE(bar.options.transparent);
        EXPECT_TRUE(bar.options.shadow);
        EXPECT_TRUE(bar.always_on_top);
        EXPECT_TRUE(bar.skip_taskbar);
        EXPECT_FALSE(bar.focused);
        // At scale 1.5 the bar is 660 physical pixels wide: (1920 - 660) / 2 = 630, and 16 * 1.5 =
        // 24. A focus entry here would mean the bar takes the keyboard from the user's window.
        EXPECT_EQ(bar.operations, (std::vector<std::string> { "set_position 630,24", "show" }));
        EXPECT_EQ(warnings(),
            std::vector<std::string> { "velkar_lib::overlay: não foi possível ocultar a barra da captura: exclusão "
                                       "da captura não existe no X11" });
    }

    TEST_F(FloatingWindows, BarsStayInCapturesWhenTheVariableIsPresentEvenEmpty)
    {
        // Presence is what counts, not content: an empty value already keeps the bars visible in
        // captures.
        setenv("VLK_BARRA_NA_CAPTURA", "", 1);
        call("panel_open");
        overlay::create_control_bar_window(m_app->handle(), [this] { return Result<std::vector<MonitorInfo>>(m_monitors); });
        // Removed before the expectations, so the variable does not carry over into later tests in
        // the same process.
        unsetenv("VLK_BARRA_NA_CAPTURA");
        EXPECT_TRUE(exists("painel"));
        EXPECT_TRUE(exists("controle"));
        // Hiding is not attempted at all, so the X11 warning seen in the other tests does not
        // appear.
        EXPECT_EQ(warnings(), std::vector<std::string> {});
    }

    TEST_F(FloatingWindows, WithoutMonitorsTheSystemPlacesTheWindows)
    {
        // With no monitor there is nothing to compute a position from. set_position is left out,
        // but the panel is still shown and focused.
        m_monitors.clear();
        call("panel_open");
        EXPECT_EQ(window("painel").operations, (std::vector<std::string> { "show", "focus" }));
    }

}
}
