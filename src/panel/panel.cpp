#include "panel/panel.h"

#include "logging.h"

#include <algorithm>
#include <cmath>

namespace velkar::panel {

namespace {

constexpr std::string_view TARGET = "velkar_lib::panel";
constexpr double PANEL_TOP_OFFSET = 24;

}

framework::WindowOptions panel_window_options()
{
    auto options = floating_window_options(PANEL_LABEL, "painel", "Painel de gravação");
    options.size = { PANEL_WIDTH, PANEL_MIN_HEIGHT, true };
    return options;
}

void create_panel_window(framework::AppHandle const& app, MonitorsFn const& monitors)
{
    if (auto existing = app.window(PANEL_LABEL)) {
        (void)existing->show();
        (void)existing->set_focus();
        return;
    }
    auto built = app.create_window(panel_window_options());
    if (!built) {
        log::warn(TARGET, "painel de gravação: {}", app_error_text(built.error()));
        return;
    }
    auto window = *built;
    exclude_from_capture(window, TARGET);
    if (auto monitor = primary_monitor(monitors)) {
        auto at = top_centre(*monitor, PANEL_WIDTH, PANEL_TOP_OFFSET);
        (void)window.set_position({ static_cast<double>(at.x), static_cast<double>(at.y), false });
    }
    if (auto shown = window.show(); !shown) {
        log::warn(TARGET, "painel de gravação: {}", app_error_text(shown.error()));
        return;
    }
    (void)window.set_focus();
}

void open_panel(framework::AppHandle const& app, MonitorsFn monitors)
{
    (void)app.post([app, monitors = std::move(monitors)] { create_panel_window(app, monitors); });
}

double clamp_panel_height(double height)
{
    if (!std::isfinite(height))
        return PANEL_MIN_HEIGHT;
    return std::clamp(height, PANEL_MIN_HEIGHT, PANEL_MAX_HEIGHT);
}

void set_panel_height(framework::AppHandle const& app, double height)
{
    double h = clamp_panel_height(height);
    if (auto window = app.window(PANEL_LABEL))
        (void)app.post([window = *window, h] { (void)window.set_size({ PANEL_WIDTH, h, true }); });
}

void close_panel(framework::AppHandle const& app, bool keep_camera)
{
    post_destroy_window(app, PANEL_LABEL);
    if (!keep_camera)
        close_camera_window(app);
}

}
