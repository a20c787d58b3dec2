/*
 * Helpers shared by the floating windows: common options, placement on the primary monitor,
 * capture exclusion and destruction by label. Placement goes from primary_monitor to top_centre,
 * which turns logical sizes into a physical corner through truncate_i32. Destruction looks the
 * window up by label and posts the work through the app.
 */
#include "panel/floating.h"

#include "logging.h"
#include "platform/capture_exclusion.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace velkar::panel {

framework::WindowOptions floating_window_options(std::string_view label, std::string_view route, std::string title)
{
    framework::WindowOptions options;
    options.label = std::string(label);
    options.url = "index.html#/" + std::string(route);
    options.title = std::move(title);
    options.resizable = false;
    options.decorations = false;
    options.transparent = true;
    options.always_on_top = true;
    options.skip_taskbar = true;
    options.shadow = false;
    options.visible = false;
    return options;
}

std::int32_t truncate_i32(double value)
{
    // NaN compares false with everything, so it would pass both range checks and reach a cast
    // whose result is undefined.
    if (std::isnan(value))
        return 0;
    if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

std::optional<platform::MonitorInfo> primary_monitor(std::vector<platform::MonitorInfo> const& monitors)
{
    for (auto const& monitor : monitors) {
        // Summed in 64 bits so a monitor near the 32-bit limit cannot overflow.
        auto right = static_cast<std::int64_t>(monitor.x) + monitor.width;
        auto bottom = static_cast<std::int64_t>(monitor.y) + monitor.height;
        // The right and bottom edges are exclusive: a monitor at x = -1920 with width 1920 ends at
        // 0 and does not hold the origin.
        if (monitor.x <= 0 && monitor.y <= 0 && right > 0 && bottom > 0)
            return monitor;
    }
    if (monitors.empty())
        return std::nullopt;
    return monitors.front();
}

std::optional<platform::MonitorInfo> primary_monitor(MonitorsFn const& monitors)
{
    if (!monitors)
        return std::nullopt;
    auto listed = monitors();
    if (!listed)
        return std::nullopt;
    return primary_monitor(*listed);
}

PhysicalPoint top_centre(platform::MonitorInfo const& monitor, double width, double offset)
{
    double s = monitor.scale;
    // The window's width is scaled before centring. A window wider than the monitor gets a
    // negative offset: 700 logical at scale 2 on 1280 pixels gives -60, so it overhangs equally on
    // both sides.
    auto x = static_cast<std::int64_t>(monitor.x) + truncate_i32((monitor.width - width * s) / 2);
    auto y = static_cast<std::int64_t>(monitor.y) + truncate_i32(offset * s);
    return { truncate_i32(static_cast<double>(x)), truncate_i32(static_cast<double>(y)) };
}

bool bars_stay_in_capture() { return std::getenv("VLK_BARRA_NA_CAPTURA") != nullptr; }

void exclude_from_capture(framework::Window const& window, std::string_view target)
{
    if (bars_stay_in_capture())
        return;
    auto handle = window.native_handle();
    if (handle == 0) {
        log::warn(target, "sem HWND para a barra de controle: {}", "a janela ainda não tem identificador X");
        return;
    }
    if (auto excluded = platform::exclude_window_from_capture(handle); !excluded)
        log::warn(target, "não foi possível ocultar a barra da captura: {}", app_error_text(excluded.error()));
}

void destroy_window(framework::Window const& window) { (void)window.destroy(); }

void post_destroy_window(framework::AppHandle const& app, std::string_view label)
{
    // The lookup happens now, on the calling thread, and the closure keeps its own window object.
    // A window created under this label after this call is therefore not the one destroyed.
    if (auto window = app.window(label))
        (void)app.post([window = *window] { destroy_window(window); });
}

void close_camera_window(framework::AppHandle const& app) { post_destroy_window(app, CAMERA_LABEL); }

}
