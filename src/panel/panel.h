#pragma once

// The recording panel ("painel"): a wide, short bar at the top centre of the primary monitor from which a
// recording is prepared and started.

#include "framework/app.h"
#include "panel/floating.h"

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

/// Any thread: when the panel exists, posts its resize to 700 x clamp_panel_height(height) logical pixels.
void set_panel_height(framework::AppHandle const& app, double height);

/// Any thread: posts the destruction of the panel (if it exists) and, unless keep_camera, of the camera bubble.
void close_panel(framework::AppHandle const& app, bool keep_camera);

}
