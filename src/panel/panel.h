#pragma once

// The recording panel ("painel"): a wide, short bar at the top centre of the primary monitor from which a
// recording is prepared and started.

#include "framework/app.h"
#include "core/json_read.h"
#include "panel/floating.h"

#include <optional>
#include <vector>

namespace velkar::panel {

inline constexpr double PANEL_WIDTH = 700;
inline constexpr double PANEL_MIN_HEIGHT = 68;
inline constexpr double PANEL_MAX_HEIGHT = 560;

/// The panel as built: hidden, undecorated, transparent, on top, off the task bar, 700 x 68 logical pixels.
framework::WindowOptions panel_window_options();

/// Main thread. An existing panel is shown and focused; otherwise built, kept out of captures, placed 24
/// logical pixels below the top of the primary monitor, shown and focused ("painel de gravação: {}" on
/// failure).
void create_panel_window(framework::AppHandle const& app, MonitorsFn const& monitors);

/// Any thread: posts create_panel_window and returns at once.
void open_panel(framework::AppHandle const& app, MonitorsFn monitors = platform::list_monitors);

/// The height the panel takes for a requested one: within 68..560, and 68 for NaN or infinity.
double clamp_panel_height(double height);

/// One box the panel's page draws, in logical pixels from the window's top-left corner, with its corner radius.
struct PanelArea {
    double x { 0 };
    double y { 0 };
    double width { 0 };
    double height { 0 };
    double radius { 0 };
};

/// Reads the page's list of boxes: an array of objects with the numbers `x`, `y`, `width`, `height` and
/// `radius` (at most 16 boxes).
json::ReadResult<std::vector<PanelArea>> read_panel_areas(json::Json const& value);

/// The window's cut that shows exactly these boxes inside a window of `height` logical pixels: each box as
/// physical rows, its rounded corners stepped pixel by pixel, everything clipped to the window.
std::vector<framework::Rect> panel_shape(std::vector<PanelArea> const& areas, double height, double scale);

/// Any thread: when the panel exists, posts its resize to 700 x clamp_panel_height(height) logical pixels.
/// With `areas` the window also shows and takes clicks only on them (nothing stale or black around the
/// page's boxes, with or without a compositing manager, and clicks beside them reach the window below);
/// without, the cut stays as it was.
void set_panel_height(framework::AppHandle const& app, double height,
    std::optional<std::vector<PanelArea>> areas = std::nullopt);

/// Any thread: posts the destruction of the panel (if it exists) and, unless keep_camera, of the camera bubble.
void close_panel(framework::AppHandle const& app, bool keep_camera);

}
