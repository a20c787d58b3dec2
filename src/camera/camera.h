#pragma once

// The camera bubble ("camera"): a small transparent window near the bottom-left corner of the primary
// monitor whose page shows the webcam. The native side owns its size, place and flags and the three camera
// settings; every change reaches all pages as "camera://config".

#include "framework/app.h"
#include "panel/floating.h"
#include "settings/record.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace velkar::camera {

inline constexpr std::uint32_t CAMERA_MIN_WIDTH = 200;
inline constexpr std::uint32_t CAMERA_MAX_WIDTH = 900;
inline constexpr std::string_view CAMERA_CONFIG_EVENT = "camera://config";

/// The bubble's settings as the pages see them.
struct CameraConfig {
    std::string device_id; ///< cameraId; empty: the page opens the default camera.
    bool mirror { true };
    std::uint32_t width { 420 }; ///< Always within 200..900.

    bool operator==(CameraConfig const&) const = default;
};

std::uint32_t clamp_camera_width(std::uint32_t width);
/// From the stored settings, the width limited (nothing is saved).
CameraConfig camera_config(settings::Settings const& settings);
/// {"deviceId","mirror","width"}, in that order.
nlohmann::ordered_json camera_config_json(CameraConfig const& config);

/// round(2 W / 3).
std::uint32_t camera_height(std::uint32_t width);
/// The bubble's corner: 24 logical pixels from the monitor's left edge, its bottom 96 above the monitor's
/// bottom (the full height, not the work area).
panel::PhysicalPoint camera_position(platform::MonitorInfo const& monitor, std::uint32_t height);

framework::WindowOptions camera_window_options(CameraConfig const& config);

/// Main thread. An existing bubble is only resized; otherwise it is built, placed and shown, without the
/// focus. Then "camera://config" goes to every page. A build or show failure logs "janela da câmera: {}" and
/// sends nothing.
void apply_camera_window(framework::AppHandle const& app, CameraConfig const& config, panel::MonitorsFn const& monitors);

/// Any thread: posts apply_camera_window.
void post_camera_window_update(
    framework::AppHandle const& app, CameraConfig config, panel::MonitorsFn monitors = platform::list_monitors);

}
