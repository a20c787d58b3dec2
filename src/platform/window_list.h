#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velkar::platform {

/// One top-level window as enumerated (no filtering here).
struct WindowEntry {
    std::string title;
    std::uint64_t hwnd { 0 };   // the X window id
    std::uint32_t pid { 0 };    // _NET_WM_PID, 0 when absent
    std::int32_t width { 0 };
    std::int32_t height { 0 };
    bool visible { false };     // mapped and viewable
    bool cloaked { false };     // hidden, or on another desktop
    bool tool_window { false }; // override-redirect, or a window type other than normal/dialog

    bool operator==(WindowEntry const&) const = default;
};

/// The top-level windows of the DISPLAY screen in stacking/client order: the window manager's
/// _NET_CLIENT_LIST when there is one, else the mapped children of the root window. Titles are
/// UTF-8 (invalid bytes become U+FFFD). An X failure gives whatever was collected (possibly
/// nothing). Own X connection; callable from any thread.
std::vector<WindowEntry> list_windows();

/// Where a window shows on the X screen: its contents' top-left corner relative to the root and its size,
/// in physical pixels.
struct WindowRect {
    std::int32_t x { 0 };
    std::int32_t y { 0 };
    std::int32_t width { 0 };
    std::int32_t height { 0 };
    bool operator==(WindowRect const&) const = default;
};

/// The window's place now; nullopt when it is gone or X cannot be asked. Own X connection; any thread.
std::optional<WindowRect> window_rect(std::uint64_t hwnd);

}
