// The floating windows as real GTK windows with their packaged pages, under a private Xvfb with a window
// manager (and, for the overlay, a compositing manager), read back with the X tools a person would use.

#include "app_config.h"
#include "camera/camera.h"
#include "framework/app.h"
#include "highlight/highlight.h"
#include "overlay/control_bar.h"
#include "panel/panel.h"
#include "support/background.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <gdk/gdk.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

namespace velkar {
namespace {

    using namespace std::chrono_literals;

    // Call this before run_app: GTK, WebKit and the GL library read these variables from the
    // environment as they start, so setting them later could have no effect. They keep rendering
    // in software, as a virtual display has no graphics card, and keep GTK off the accessibility
    // bus.
    void prepare_display()
    {
        test::Xvfb::shared();
        setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        // If this variable were inherited from the developer's shell, the bars would be treated as
        // meant to appear in captures.
        unsetenv("VLK_BARRA_NA_CAPTURA");
    }

    // The expected positions below are worked out from this size. With scale 1.0, logical and
    // physical pixels are the same number.
    platform::MonitorInfo screen_monitor() { return { 0, "screen", 0, 0, 1920, 1080, 1.0 }; }

    // The function captures nothing and builds a new list on each call, so it can be kept and
    // called later from the main loop.
    panel::MonitorsFn fixed_monitors()
    {
        return [] { return Result<std::vector<platform::MonitorInfo>>(std::vector { screen_monitor() }); };
    }

    test::WindowGeometry geometry_of(std::uint64_t xid) { return test::window_geometry(std::to_string(xid)); }

    std::string property(std::uint64_t xid, std::string const& name)
    {
        return test::command_output("xprop -id " + std::to_string(xid) + " " + name);
    }

    // Runs the application until `check` (on a worker) has finished.
    void run_app(std::function<void(framework::AppHandle const&)> setup,
        std::function<void(framework::AppHandle const&)> check)
    {
        // Starts from the application's real context, so the packaged pages are used, and then
        // removes the configured windows: a test sees only those it opens itself.
        auto context = build_app_context();
        context.config.identifier.clear(); // Keep the test's web storage out of the user's folders.
        context.config.windows.clear();
        std::atomic<bool> done { false };
        framework::Builder builder;
        builder.setup([&](framework::AppHandle const& app) -> Result<void> {
            setup(app);
            // The check sleeps, polls and runs X tools, so it needs its own thread; on the main
            // thread it would stall the loop that has to carry out the window changes it waits
            // for.
            std::thread([app, &check, &done] {
                check(app);
                // Must come before the exit: the expectation after the loop reads it to tell a
                // finished check from a loop that ended early. A failed ASSERT inside the check
                // only returns from the check, so this line still runs and the failure stays
                // recorded.
                done = true;
                app.exit(0);
            }).detach();
            std::thread([app, &done] {
                // 1200 waits of 100 ms give a check about two minutes. After that, exit code 99
                // ends the loop and fails the comparison with 0 below.
                for (int i = 0; i < 1200 && !done; ++i)
                    std::this_thread::sleep_for(100ms);
                if (!done)
                    app.exit(99);
            }).detach();
            return {};
        });
        auto app = builder.build(context);
        ASSERT_TRUE(app) << app_error_text(app.error());
        // These tests have no main window: the loop must not end when their last floating window goes.
        EXPECT_EQ(app->run([](framework::AppHandle const&, framework::RunEvent& event) {
            // A request without a code is the one that follows the last window closing. app.exit
            // passes a code, so both threads above can still end the loop.
            if (event.kind() == framework::RunEventKind::ExitRequested && !event.code())
                event.prevent_exit();
        }),
            0);
        ASSERT_TRUE(done);
    }

    // Polls until the condition holds. The function may run many times, so it should only read
    // state, not change it.
    template<typename Fn>
    bool eventually(Fn&& fn, std::chrono::milliseconds limit = 10s)
    {
        auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (fn())
                return true;
            std::this_thread::sleep_for(50ms);
        }
        // One last try after the deadline, so a condition that came true during the final sleep,
        // or a slow call that used up the time, still counts.
        return fn();
    }

    // Returns 0 when there is no window with this label. X gives no window the id 0, so the tests
    // can use it to mean "not there yet".
    std::uint64_t xid_of(framework::AppHandle const& app, std::string_view label)
    {
        auto window = app.window(label);
        return window ? window->native_handle() : 0;
    }

    TEST(FloatingWindowsX11, PanelBarAndBubbleHaveTheirGeometryHintsAndStacking)
    {
        prepare_display();
        test::Background wm({ "openbox", "--sm-disable" });
        // Without a window manager the state and decoration hints would be set but nobody would
        // act on them, so the windows are created only after this pause.
        std::this_thread::sleep_for(1500ms); // Let it take over the screen.
        ASSERT_TRUE(wm.running());

        run_app(
            [](framework::AppHandle const& app) {
                panel::create_panel_window(app, fixed_monitors());
                // Setup runs inside the application's own start, so it may create the windows
                // directly; the check below runs on a worker and uses the post_ functions instead.
                camera::apply_camera_window(app, { "", true, 420 }, fixed_monitors());
            },
            [](framework::AppHandle const& app) {
                auto panel = xid_of(app, "painel");
                auto bubble = xid_of(app, "camera");
                ASSERT_NE(panel, 0u);
                ASSERT_NE(bubble, 0u);
                // Centred: (1920 - 700) / 2 = 610, and 24 below the top. The window manager places
                // windows asynchronously, hence the polling.
                EXPECT_TRUE(eventually([&] {
                    auto g = geometry_of(panel);
                    return g.x == 610 && g.y == 24 && g.width == 700 && g.height == 68;
                })) << test::command_output("xwininfo -id " + std::to_string(panel));
                EXPECT_NE(property(panel, "WM_NAME").find("\"Painel de gravação\""), std::string::npos)
                    << property(panel, "WM_NAME");
                auto state = property(panel, "_NET_WM_STATE");
                for (auto flag : { "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER" })
                    EXPECT_NE(state.find(flag), std::string::npos) << state;
                // Motif hints: flags, functions, decorations (0: none).
                EXPECT_NE(property(panel, "_MOTIF_WM_HINTS").find("= 0x2, 0x0, 0x0"), std::string::npos)
                    << property(panel, "_MOTIF_WM_HINTS");
                // Equal minimum and maximum sizes tell the window manager that the user cannot
                // resize the panel.
                auto hints = property(panel, "WM_NORMAL_HINTS");
                EXPECT_NE(hints.find("minimum size: 700 by 68"), std::string::npos) << hints;
                EXPECT_NE(hints.find("maximum size: 700 by 68"), std::string::npos) << hints;

                // The height is two thirds of the width, 420 giving 280, and the top is 1080 - 280
                // - 96 = 704.
                EXPECT_TRUE(eventually([&] {
                    auto g = geometry_of(bubble);
                    return g.x == 24 && g.y == 704 && g.width == 420 && g.height == 280;
                })) << test::command_output("xwininfo -id " + std::to_string(bubble));

                // The page fits the panel to its content; the native side keeps 68..560.
                panel::set_panel_height(app, 1000);
                EXPECT_TRUE(eventually([&] { return geometry_of(panel).height == 560; }));
                panel::set_panel_height(app, 30);
                EXPECT_TRUE(eventually([&] { return geometry_of(panel).height == 68; }));

                camera::post_camera_window_update(app, { "", true, 300 }, fixed_monitors());
                EXPECT_TRUE(eventually([&] { return geometry_of(bubble).width == 300; }))
                    << test::command_output("xwininfo -id " + std::to_string(bubble));
                // The user moves the bubble; showing it again keeps it where it is.
                std::system(("xdotool windowmove " + std::to_string(bubble) + " 300 300").c_str());
                EXPECT_TRUE(eventually([&] { return geometry_of(bubble).x == 300; }));
                // One pixel wider than before, so that the poll can tell when this update has
                // arrived; without a change in size, an unmoved bubble would prove nothing. 301 *
                // 2 / 3 is 200.67, rounded to 201.
                camera::post_camera_window_update(app, { "", true, 301 }, fixed_monitors());
                EXPECT_TRUE(eventually([&] {
                    auto g = geometry_of(bubble);
                    return g.width == 301 && g.height == 201;
                })) << test::command_output("xwininfo -id " + std::to_string(bubble));
                // Placing the bubble again would have put it back at x = 24.
                EXPECT_EQ(geometry_of(bubble).x, 300);

                // Now the control bar: it appears without taking the focus from the panel.
                auto active_before = test::command_output("xprop -root _NET_ACTIVE_WINDOW");
                overlay::post_control_bar(app, fixed_monitors());
                EXPECT_TRUE(eventually([&] { return xid_of(app, "controle") != 0; }));
                auto bar = xid_of(app, "controle");
                // (1920 - 440) / 2 = 740, and 16 below the top.
                EXPECT_TRUE(eventually([&] {
                    auto g = geometry_of(bar);
                    return g.x == 740 && g.y == 16 && g.width == 440 && g.height == 56;
                })) << test::command_output("xwininfo -id " + std::to_string(bar));
                // Gives the window manager time to move the focus if it were going to; comparing
                // at once could pass too early.
                std::this_thread::sleep_for(500ms);
                EXPECT_EQ(test::command_output("xprop -root _NET_ACTIVE_WINDOW"), active_before);
                // No minimise or maximise among the bar's functions (move, close only).
                EXPECT_NE(property(bar, "_MOTIF_WM_HINTS").find("= 0x3, 0x24, 0x0"), std::string::npos)
                    << property(bar, "_MOTIF_WM_HINTS");

                // With false the camera bubble closes along with the panel.
                panel::close_panel(app, false);
                EXPECT_TRUE(eventually([&] { return !app.window("painel") && !app.window("camera"); }));
            });
    }

    // -1 means the window was never read, which differs from 0, a shape with no rectangles. A read
    // that fails therefore cannot pass for an empty shape.
    struct OverlayLook {
        int input_rectangles { -1 };
        int bounding_rectangles { -1 };
        framework::Rect bounds;
    };

    // Runs on the main thread because it uses GDK's own connection to the X server. If the call
    // cannot be made, the -1 defaults come back.
    OverlayLook look_at_overlay(framework::AppHandle const& app)
    {
        auto read = app.invoke_on_main([&] {
            OverlayLook look;
            auto xid = xid_of(app, "destaque");
            Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
            int count = 0;
            int ordering = 0;
            // No rectangles in the input shape means that the window receives no pointer events
            // and clicks reach what lies below. The list belongs to the caller and needs XFree.
            // count is reused by the next query, so it is stored first.
            if (XRectangle* r = XShapeGetRectangles(display, xid, ShapeInput, &count, &ordering))
                XFree(r);
            look.input_rectangles = count;
            XRectangle* r = XShapeGetRectangles(display, xid, ShapeBounding, &count, &ordering);
            look.bounding_rectangles = count;
            // Start values beyond any real coordinate, so the first rectangle replaces all four.
            // With no rectangles they remain and bounds has no meaning; look at the count first.
            int left = 1 << 30, top = 1 << 30, right = -(1 << 30), bottom = -(1 << 30);
            for (int i = 0; r && i < count; ++i) {
                left = std::min(left, int(r[i].x));
                top = std::min(top, int(r[i].y));
                right = std::max(right, r[i].x + int(r[i].width));
                bottom = std::max(bottom, r[i].y + int(r[i].height));
            }
            if (r)
                XFree(r);
            look.bounds = { left, top, right - left, bottom - top };
            return look;
        });
        return read.value_or(OverlayLook {});
    }

    // Saves the whole screen under the build folder for a person to look at. No expectation
    // depends on it, and if the pixels cannot be read no file is written.
    void screenshot(framework::AppHandle const& app, std::string const& name)
    {
        auto shot = std::filesystem::path(VELKAR_BINARY_DIR) / "screenshots" / name;
        std::filesystem::create_directories(shot.parent_path());
        (void)app.run_on_main([&] {
            GdkPixbuf* pixels = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), 0, 0, 1920, 1080);
            if (pixels) {
                gdk_pixbuf_save(pixels, shot.c_str(), "png", nullptr, nullptr);
                g_object_unref(pixels);
            }
        });
    }

    // The result goes out through a reference because ASSERT macros need a function returning
    // void. If a command fails, the caller's look keeps its -1 values and its own comparisons fail
    // too.
    void press_through_overlay(framework::AppHandle const& app, OverlayLook& seen_after_click)
    {
        // The overlay's page needs a moment to load before it can draw.
        std::this_thread::sleep_for(2500ms);
        // The ring is expected around this point, near the top edge, and the key combination that
        // follows should bring up the badge at the bottom.
        ASSERT_EQ(std::system("xdotool mousemove 300 10 click 1"), 0);
        ASSERT_EQ(std::system("xdotool key ctrl+shift+s"), 0);
        ASSERT_EQ(std::system("xdotool type abc"), 0);
        // Long enough for the page to draw, short enough that the drawings have not faded yet.
        std::this_thread::sleep_for(250ms);
        seen_after_click = look_at_overlay(app);
    }

    TEST(FloatingWindowsX11, TheOverlayLetsClicksThroughAndDrawsThemWithACompositor)
    {
        prepare_display();
        test::Background wm({ "openbox", "--sm-disable" });
        test::Background compositor({ "xcompmgr" });
        std::this_thread::sleep_for(1500ms);
        ASSERT_TRUE(compositor.running());

        run_app([](framework::AppHandle const&) {},
            [](framework::AppHandle const& app) {
                // The overlay is drawn differently with and without a compositor, so the
                // application must have noticed xcompmgr before the highlight starts.
                EXPECT_TRUE(eventually([&] { return app.is_composited(); }));
                highlight::start_highlight(app, true, true, settings::HotkeySet {}, screen_monitor());
                ASSERT_TRUE(eventually([&] { return xid_of(app, "destaque") != 0; }));
                auto xid = xid_of(app, "destaque");
                EXPECT_TRUE(eventually([&] {
                    auto g = geometry_of(xid);
                    return g.x == 0 && g.y == 0 && g.width == 1920 && g.height == 1080;
                }));
                // Override redirect keeps the window manager from placing, decorating or focusing
                // the overlay.
                EXPECT_NE(test::command_output("xwininfo -id " + std::to_string(xid)).find("Override Redirect State: yes"),
                    std::string::npos);
                OverlayLook look;
                press_through_overlay(app, look);
                EXPECT_EQ(look.input_rectangles, 0);
                // Composited: shown whole, transparent.
                EXPECT_EQ(look.bounding_rectangles, 1);
                EXPECT_EQ(look.bounds, (framework::Rect { 0, 0, 1920, 1080 }));
                // The pointer is over the root, not over the overlay.
                auto under = test::command_output("xdotool getmouselocation");
                EXPECT_EQ(under.find("window:" + std::to_string(xid)), std::string::npos) << under;
                screenshot(app, "highlight_composited.png");
                highlight::stop_highlight(app);
                EXPECT_TRUE(eventually([&] { return !app.window("destaque"); }));
            });
    }

    TEST(FloatingWindowsX11, WithoutACompositorTheOverlayIsCutToTheRingAndBadge)
    {
        prepare_display();
        test::Background wm({ "openbox", "--sm-disable" });
        std::this_thread::sleep_for(1500ms);

        run_app([](framework::AppHandle const&) {},
            [](framework::AppHandle const& app) {
                // Not polled: without a compositor there is no change to wait for.
                EXPECT_FALSE(app.is_composited());
                highlight::start_highlight(app, true, true, settings::HotkeySet {}, screen_monitor());
                ASSERT_TRUE(eventually([&] { return xid_of(app, "destaque") != 0; }));
                std::this_thread::sleep_for(300ms);
                auto before = look_at_overlay(app);
                EXPECT_EQ(before.bounding_rectangles, 0); // Nothing drawn: nothing shown.
                OverlayLook look;
                press_through_overlay(app, look);
                EXPECT_EQ(look.input_rectangles, 0);
                // The bounds enclose ring and badge together: the left and top edges come from the
                // ring, the bottom edge from the badge. A bottom of at least 976 shows that the
                // badge was drawn, and at most 1026 that the window is not left whole.
                EXPECT_GT(look.bounding_rectangles, 0);
                // Only the ring around (300, 10) and the badge at the bottom centre.
                EXPECT_GE(look.bounds.x, 300 - 40);
                EXPECT_LE(look.bounds.y, 10);
                EXPECT_GE(look.bounds.y + look.bounds.height, 1080 - 64 - 40);
                EXPECT_LE(look.bounds.y + look.bounds.height, 1080 - 64 + 10);
                screenshot(app, "highlight_uncomposited.png");
                // The shape must become empty by itself once the drawings fade, so this is polled
                // while the highlight is still running.
                EXPECT_TRUE(eventually([&] { return look_at_overlay(app).bounding_rectangles == 0; }, 5s))
                    << look_at_overlay(app).bounding_rectangles << " " << look_at_overlay(app).bounds.x << ","
                    << look_at_overlay(app).bounds.y << " " << look_at_overlay(app).bounds.width << "x"
                    << look_at_overlay(app).bounds.height;
                highlight::stop_highlight(app);
            });
    }

    TEST(FloatingWindowsX11, TheRealHighlightStartsAndStopsTwoHundredTimes)
    {
        prepare_display();
        run_app([](framework::AppHandle const&) {},
            [](framework::AppHandle const& app) {
                auto started = std::chrono::steady_clock::now();
                // There is no wait between start and stop, so a stop may come while the window
                // work of its start is still queued. Whatever the interleaving, no overlay may be
                // left at the end.
                for (int i = 0; i < 200; ++i) {
                    highlight::start_highlight(app, true, true, settings::HotkeySet {}, screen_monitor());
                    highlight::stop_highlight(app);
                }
                // Measures only how long the worker is held by the calls; the closing of the last
                // window is waited for separately below.
                EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
                // Four hundred window changes queue up on the main loop; a busy machine takes a while.
                EXPECT_TRUE(eventually([&] { return !app.window("destaque"); }, 60s));
            });
    }

}
}
