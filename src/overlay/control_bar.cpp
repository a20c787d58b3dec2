/*
 * Puts the small control bar on screen. post_control_bar queues create_control_bar_window through
 * the app, and that function builds a hidden window from the options, excludes it from captures,
 * places it and only then shows it. A build failure ends the sequence with a warning.
 */
#include "overlay/control_bar.h"

#include "logging.h"

namespace velkar::overlay {

namespace {

constexpr std::string_view TARGET = "velkar_lib::overlay";
constexpr double CONTROL_BAR_TOP_OFFSET = 16;

}

framework::WindowOptions control_bar_window_options()
{
    framework::WindowOptions options;
    options.label = std::string(panel::CONTROL_BAR_LABEL);
    options.url = "index.html#/controle";
    options.title = "Controle de gravação";
    options.size = { CONTROL_BAR_WIDTH, CONTROL_BAR_HEIGHT, true };
    options.resizable = false;
    options.minimizable = false;
    options.maximizable = false;
    options.decorations = false;
    options.always_on_top = true;
    options.skip_taskbar = true;
    options.visible = false;
    options.focus = false;
    return options;
}

void create_control_bar_window(framework::AppHandle const& app, panel::MonitorsFn const& monitors)
{
    // The label is the uniqueness key: of two queued requests, the second finds the first one's
    // window and returns.
    if (app.window(panel::CONTROL_BAR_LABEL))
        return;
    auto built = app.create_window(control_bar_window_options());
    if (!built) {
        log::warn(TARGET, "barra de controle: {}", app_error_text(built.error()));
        return;
    }
    auto window = *built;
    panel::exclude_from_capture(window, TARGET);
    // Without a monitor the bar is still shown, just not positioned.
    if (auto monitor = panel::primary_monitor(monitors)) {
        // On a 1920-wide monitor at 0,0 with scale 1.5, the bar spans 660 physical pixels, giving
        // x = 630 and y = 24.
        auto at = panel::top_centre(*monitor, CONTROL_BAR_WIDTH, CONTROL_BAR_TOP_OFFSET);
        (void)window.set_position({ static_cast<double>(at.x), static_cast<double>(at.y), false });
    }
    if (auto shown = window.show(); !shown)
        log::warn(TARGET, "barra de controle: {}", app_error_text(shown.error()));
}

void post_control_bar(framework::AppHandle const& app, panel::MonitorsFn monitors)
{
    (void)app.post([app, monitors = std::move(monitors)] { create_control_bar_window(app, monitors); });
}

}
