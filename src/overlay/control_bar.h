#pragma once

// The control bar ("controle"): the small bar at the top centre of the primary monitor that the recording
// supervisor keeps while a recording runs or is paused.

#include "framework/app.h"
#include "panel/floating.h"

namespace velkar::overlay {

inline constexpr double CONTROL_BAR_WIDTH = 440;
inline constexpr double CONTROL_BAR_HEIGHT = 56;

/// The bar as built: hidden, never focused, undecorated, opaque, on top, off the task bar, neither
/// resizable, minimizable nor maximizable.
framework::WindowOptions control_bar_window_options();

/// Main thread. An existing bar is left exactly as it is. Otherwise builds it, keeps it out of captures,
/// places it 16 logical pixels below the top of the primary monitor and shows it, without the focus
/// ("barra de controle: {}" on failure).
void create_control_bar_window(framework::AppHandle const& app, panel::MonitorsFn const& monitors);

/// Any thread: posts create_control_bar_window.
void post_control_bar(framework::AppHandle const& app, panel::MonitorsFn monitors = platform::list_monitors);

}
