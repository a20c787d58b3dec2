#pragma once

// What the floating windows (panel, control bar, camera bubble, highlight overlay) share: their labels, the
// primary monitor and the placement arithmetic, capture exclusion, and the small main-thread window tasks.

#include "core/error.h"
#include "framework/app.h"
#include "platform/monitors.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace velkar::panel {

inline constexpr std::string_view PANEL_LABEL = "painel";
inline constexpr std::string_view CONTROL_BAR_LABEL = "controle";
inline constexpr std::string_view CAMERA_LABEL = "camera";
inline constexpr std::string_view HIGHLIGHT_LABEL = "destaque";

/// The system's monitors; platform::list_monitors in the program, a fixed list in tests.
using MonitorsFn = std::function<Result<std::vector<platform::MonitorInfo>>()>;

/// A window corner in physical pixels.
struct PhysicalPoint {
    std::int32_t x { 0 };
    std::int32_t y { 0 };
    bool operator==(PhysicalPoint const&) const = default;
};

/// What the transparent floating windows share: created hidden, without frame, resize handles or shadow, above
/// the other windows and off the task bar, showing the page at "index.html#/{route}".
framework::WindowOptions floating_window_options(std::string_view label, std::string_view route, std::string title);

/// Truncates toward zero into 32 bits, saturating at the ends; NaN gives 0.
std::int32_t truncate_i32(double value);

/// The monitor that holds the desktop point 0,0; when none does (a layout that starts elsewhere), the first.
std::optional<platform::MonitorInfo> primary_monitor(std::vector<platform::MonitorInfo> const& monitors);
/// The same from a monitor source; nullopt when it fails or lists none.
std::optional<platform::MonitorInfo> primary_monitor(MonitorsFn const& monitors);

/// A window of logical width `width` centred on the monitor, `offset` logical pixels below its top edge.
PhysicalPoint top_centre(platform::MonitorInfo const& monitor, double width, double offset);

/// Whether VLK_BARRA_NA_CAPTURA is present (any value, even empty): our bars then stay in captures.
bool bars_stay_in_capture();

/// Keeps a freshly built window out of screen captures, unless bars_stay_in_capture(). Failures are logged
/// to `target` as warnings ("sem HWND para a barra de controle: {}", "não foi possível ocultar a barra da
/// captura: {}"); the window stays usable either way.
void exclude_from_capture(framework::Window const& window, std::string_view target);

/// Main thread: destroys the window; a failure is ignored.
void destroy_window(framework::Window const& window);
/// Any thread: posts destroy_window for the window of that label, if there is one.
void post_destroy_window(framework::AppHandle const& app, std::string_view label);
/// Any thread: posts the destruction of the camera bubble, if it exists.
void close_camera_window(framework::AppHandle const& app);

}
