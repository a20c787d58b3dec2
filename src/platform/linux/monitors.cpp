#include "platform/monitors.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace velkar::platform {

namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

// Xft.dpi from the resource database, as desktops set it for scaling; 1.0 when unset or odd.
double screen_scale(Display* display)
{
    char const* resources = XResourceManagerString(display);
    if (!resources)
        return 1.0;
    std::string_view text(resources);
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.starts_with("Xft.dpi:"))
            continue;
        line.remove_prefix(8);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        double dpi = 0;
        auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), dpi);
        if (ec == std::errc() && dpi > 0)
            return dpi / 96.0;
        return 1.0;
    }
    return 1.0;
}

}

Result<std::vector<MonitorInfo>> list_monitors()
{
    // A connection of our own: the list is needed from threads that must not wait for the
    // window loop, and one Display is never shared between threads. libXrandr keeps its per-display records
    // in one process-wide list that it changes without a lock when a connection first uses the extension and
    // when it closes; two threads doing so at once corrupt the heap. So one list is read at a time.
    static std::mutex randr_mutex;
    std::scoped_lock serial(randr_mutex);
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display) {
        char const* name = std::getenv("DISPLAY");
        return fail(AppError::invalid(fmt::format(
            "Não foi possível listar monitores: não foi possível abrir a tela X {}", name ? name : "(DISPLAY vazio)")));
    }
    Display* dpy = display.get();
    double const scale = screen_scale(dpy);
    Window const root = DefaultRootWindow(dpy);
    std::vector<MonitorInfo> monitors;

    int event_base = 0, error_base = 0, major = 0, minor = 0;
    bool const has_monitors = XRRQueryExtension(dpy, &event_base, &error_base)
        && XRRQueryVersion(dpy, &major, &minor) && (major > 1 || (major == 1 && minor >= 5));
    if (has_monitors) {
        int count = 0;
        XRRMonitorInfo* list = XRRGetMonitors(dpy, root, True, &count);
        for (int i = 0; list && i < count; ++i) {
            MonitorInfo info;
            info.index = static_cast<std::uint32_t>(i);
            if (list[i].name != None) {
                if (char* atom_name = XGetAtomName(dpy, list[i].name)) {
                    info.name = atom_name;
                    XFree(atom_name);
                }
            }
            info.x = list[i].x;
            info.y = list[i].y;
            info.width = static_cast<std::uint32_t>(list[i].width);
            info.height = static_cast<std::uint32_t>(list[i].height);
            info.scale = scale;
            monitors.push_back(std::move(info));
        }
        if (list)
            XRRFreeMonitors(list);
    }
    if (monitors.empty()) {
        // No RandR monitors: the whole screen is the one monitor.
        int const screen = DefaultScreen(dpy);
        MonitorInfo info;
        info.width = static_cast<std::uint32_t>(DisplayWidth(dpy, screen));
        info.height = static_cast<std::uint32_t>(DisplayHeight(dpy, screen));
        info.scale = scale;
        monitors.push_back(std::move(info));
    }
    for (auto& monitor : monitors) {
        if (monitor.name.empty())
            monitor.name = fmt::format("Monitor {}", monitor.index + 1);
    }
    return monitors;
}

}
