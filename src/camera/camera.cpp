/*
 * Turns the stored camera settings into a bubble window and keeps that window in step with them. A
 * config is taken from the settings with its width limited, the height follows from the width, and
 * the corner follows from the height and the monitor's scale. A change made on another thread is
 * posted to the app, which then creates or resizes the window and emits the new config to the
 * pages.
 */
#include "camera/camera.h"

#include "logging.h"

#include <algorithm>
#include <cmath>

namespace velkar::camera {

namespace {

constexpr std::string_view TARGET = "velkar_lib::camera";
constexpr double LEFT_MARGIN = 24;
constexpr double BOTTOM_MARGIN = 96;

}

std::uint32_t clamp_camera_width(std::uint32_t width) { return std::clamp(width, CAMERA_MIN_WIDTH, CAMERA_MAX_WIDTH); }

CameraConfig camera_config(settings::Settings const& settings)
{
    return { settings.camera_id, settings.camera_mirror, clamp_camera_width(settings.camera_width) };
}

nlohmann::ordered_json camera_config_json(CameraConfig const& config)
{
    return { { "deviceId", config.device_id }, { "mirror", config.mirror }, { "width", config.width } };
}

// Keeps a 3:2 shape, rounded to the nearest pixel: 420 gives 280, and 200 gives 133 (from 133.33).
std::uint32_t camera_height(std::uint32_t width)
{
    return static_cast<std::uint32_t>(std::lround(2.0 * static_cast<double>(width) / 3.0));
}

// `height` is logical while the monitor's values and the result are physical, so height and
// margins are scaled first. On a 1920x1080 monitor at the origin with scale 1.5, a height of 280
// gives x = 36 and y = 1080 - 420 - 144 = 516.
panel::PhysicalPoint camera_position(platform::MonitorInfo const& monitor, std::uint32_t height)
{
    double s = monitor.scale;
    auto x = static_cast<std::int64_t>(monitor.x) + panel::truncate_i32(LEFT_MARGIN * s);
    auto y = static_cast<std::int64_t>(monitor.y) + monitor.height - panel::truncate_i32(height * s)
        - panel::truncate_i32(BOTTOM_MARGIN * s);
    return { panel::truncate_i32(static_cast<double>(x)), panel::truncate_i32(static_cast<double>(y)) };
}

framework::WindowOptions camera_window_options(CameraConfig const& config)
{
    auto options = panel::floating_window_options(panel::CAMERA_LABEL, "camera", "Câmera");
    options.size = { static_cast<double>(config.width), static_cast<double>(camera_height(config.width)), true };
    options.focus = false;
    return options;
}

void apply_camera_window(framework::AppHandle const& app, CameraConfig const& config, panel::MonitorsFn const& monitors)
{
    auto height = camera_height(config.width);
    // The resize leaves the position alone, so a bubble that is already open is not pulled back to
    // the corner.
    if (auto existing = app.window(panel::CAMERA_LABEL)) {
        (void)existing->set_size({ static_cast<double>(config.width), static_cast<double>(height), true });
    } else {
        auto built = app.create_window(camera_window_options(config));
        if (!built) {
            log::warn(TARGET, "janela da câmera: {}", app_error_text(built.error()));
            return;
        }
        auto window = *built;
        // Without a primary monitor the bubble is still shown, just with no position set.
        if (auto monitor = panel::primary_monitor(monitors)) {
            auto at = camera_position(*monitor, height);
            (void)window.set_position({ static_cast<double>(at.x), static_cast<double>(at.y), false });
        }
        if (auto shown = window.show(); !shown) {
            log::warn(TARGET, "janela da câmera: {}", app_error_text(shown.error()));
            return;
        }
    }
    (void)app.emit(CAMERA_CONFIG_EVENT, camera_config_json(config));
}

void post_camera_window_update(framework::AppHandle const& app, CameraConfig config, panel::MonitorsFn monitors)
{
    (void)app.post([app, config = std::move(config), monitors = std::move(monitors)] {
        // Runs after the caller has returned, hence the captured copies of the handle, config and
        // monitor function.
        apply_camera_window(app, config, monitors);
    });
}

}
