#include "support/xvfb.h"

// Xlib defines macros (Bool, None) that clash with GoogleTest: include it last.
#include <gtest/gtest.h>
#include <X11/Xlib.h>

namespace velkar::test {
namespace {

TEST(Xvfb, ServesAConnectableDisplay)
{
    auto const& display = Xvfb::shared().display();
    ASSERT_EQ(display.front(), ':');
    Display* connection = XOpenDisplay(display.c_str());
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(DisplayWidth(connection, DefaultScreen(connection)), 1920);
    XCloseDisplay(connection);
}

}
}
