#pragma once

#include <string>
#include <sys/types.h>

namespace velkar::test {

/// A private Xvfb server for this test process (1920x1080x24, display number chosen by the server).
/// `shared()` starts it on first use, puts its name into DISPLAY and stops it when the process exits.
class Xvfb {
public:
    static Xvfb& shared();

    /// ":N", the display the server listens on.
    std::string const& display() const { return m_display; }

    ~Xvfb();
    Xvfb(Xvfb const&) = delete;
    Xvfb& operator=(Xvfb const&) = delete;

private:
    Xvfb();

    pid_t m_pid { -1 };
    std::string m_display;
};

/// A window's place on the screen and its size, as xwininfo tells them on the shared display; -1 for what it
/// cannot tell (a window that is gone).
struct WindowGeometry {
    int x { -1 };
    int y { -1 };
    int width { -1 };
    int height { -1 };
};

/// `xid` is the window's id in decimal, as xdotool prints it.
WindowGeometry window_geometry(std::string const& xid);

}
