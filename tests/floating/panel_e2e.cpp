// The recording panel in the real program under Xvfb with a window manager and no compositing manager: its
// window follows its page as menus open and close, growing and shrinking, and shows (and takes clicks) only
// where the page draws, so the main window below it gets the clicks beside the panel's boxes.

#include "desktop/desktop_program.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

namespace velkar {
namespace {

    using namespace test;

    std::string window_named(std::string const& name)
    {
        auto [code, out] = x_tool("xdotool", { "search", "--onlyvisible", "--name", name });
        if (code != 0)
            return "";
        return out.substr(0, out.find('\n'));
    }

    /// Which of the given top-level windows a click at (x, y) reaches: the pointer is moved there, and the
    /// windows from the root down to the deepest one under it are compared with each (a window manager's frame
    /// sits between the root and a client). "" when none of them.
    std::string window_under(int x, int y, std::vector<std::string> const& candidates)
    {
        if (x_tool("xdotool", { "mousemove", std::to_string(x), std::to_string(y) }).first != 0)
            return "";
        Display* display = XOpenDisplay(Xvfb::shared().display().c_str());
        if (!display)
            return "";
        std::string found;
        Window at = DefaultRootWindow(display);
        for (int depth = 0; depth < 16 && at != None && found.empty(); ++depth) {
            Window root = None;
            Window child = None;
            int rx = 0, ry = 0, wx = 0, wy = 0;
            unsigned mask = 0;
            if (!XQueryPointer(display, at, &root, &child, &rx, &ry, &wx, &wy, &mask))
                break;
            for (auto const& candidate : candidates)
                if (std::to_string(at) == candidate)
                    found = candidate;
            at = child;
        }
        XCloseDisplay(display);
        return found;
    }

    void click(int x, int y)
    {
        auto [code, out] = x_tool("xdotool", { "mousemove", std::to_string(x), std::to_string(y), "click", "1" });
        ASSERT_EQ(code, 0) << out;
    }

    TEST(PanelE2e, TheWindowFollowsItsMenusAndPassesClicksBesideItsBoxes)
    {
        auto wm = start_window_manager();
        ASSERT_TRUE(wm) << "openbox is missing (scripts/setup installs it)";
        Home home;
        Process program(home, { "--painel" });

        std::string panel;
        ASSERT_TRUE(wait_until([&] { return !(panel = window_named("^Painel de gravação$")).empty(); }, 60s))
            << home.log_text();
        // The bar alone: 700 x 68 at the top centre of the 1920-pixel screen, 24 below its top.
        ASSERT_TRUE(wait_until(
            [&] {
                auto g = window_geometry(panel);
                return g.x == 610 && g.y == 24 && g.width == 700 && g.height == 68;
            },
            30s));
        std::string main_window;
        ASSERT_TRUE(wait_until([&] { return !(main_window = window_named("^Velkar$")).empty(); }, 30s));
        // The main window goes right under the panel, so everything beside the panel's boxes is over it.
        ASSERT_EQ(x_tool("xdotool", { "windowmove", main_window, "400", "0" }).first, 0);
        ASSERT_TRUE(wait_until([&] { return window_under(960, 24 + 68 + 30, { panel, main_window }) == main_window; }, 10s));
        // The page has laid out and sent its boxes once the window is cut to them: the bar's rounded corner is
        // no longer the panel's. Only then do clicks reach its buttons.
        ASSERT_TRUE(wait_until([&] { return window_under(611, 25, { panel, main_window }) != panel; }, 30s))
            << home.log_text();

        int const bar_y = 24 + 34;
        int const mic_x = 610 + 140;
        int const source_x = 610 + 235;
        EXPECT_EQ(window_under(960, bar_y, { panel, main_window }), panel);

        // The microphone menu: the window grows to hold it, and the 8-pixel gap between the bar and the menu
        // is not the panel's.
        click(mic_x, bar_y);
        ASSERT_TRUE(wait_until([&] { return window_geometry(panel).height > 68 + 40; }, 10s)) << window_geometry(panel).height;
        int const with_mic_menu = window_geometry(panel).height;
        EXPECT_EQ(window_under(960, 24 + 68 + 4, { panel, main_window }), main_window);
        EXPECT_EQ(window_under(960, 24 + 68 + 8 + 20, { panel, main_window }), panel);

        // Then the source menu, shorter here (one monitor, no other windows listed besides the program's):
        // the window shrinks to it.
        click(source_x, bar_y);
        ASSERT_TRUE(wait_until([&] { return window_geometry(panel).height < with_mic_menu; }, 10s))
            << window_geometry(panel).height << " after " << with_mic_menu;
        EXPECT_NE(window_under(960, 24 + window_geometry(panel).height + 2, { panel, main_window }), panel);

        // Picking the first entry closes the menu: back to the bar alone, and below it the main window again.
        click(960, 24 + 68 + 8 + 20);
        ASSERT_TRUE(wait_until([&] { return window_geometry(panel).height == 68; }, 10s)) << window_geometry(panel).height;
        EXPECT_EQ(window_under(960, 24 + 68 + 30, { panel, main_window }), main_window);
        EXPECT_EQ(window_under(960, 24 + 68 + 4, { panel, main_window }), main_window);
        EXPECT_EQ(window_under(960, bar_y, { panel, main_window }), panel);
        // The bar's rounded corners are cut too: its very corner pixel is not the panel's.
        EXPECT_NE(window_under(611, 25, { panel, main_window }), panel);
    }

}
}
