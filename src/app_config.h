#pragma once

// The fixed description of Velkar that the framework is built from: identity, the main window, the page
// policies, the built-in command grant, the packaged pages and the default icon.

#include "framework/context.h"

#include <cstdint>
#include <vector>

#include <string_view>

namespace velkar {

inline constexpr std::string_view PRODUCT_NAME = "Velkar";
inline constexpr std::string_view PRODUCT_VERSION = "0.1.0";
inline constexpr std::string_view MAIN_WINDOW = "main";

/// The release page policy. The loopback origin of recorded video joins media-src at run time.
inline constexpr std::string_view RELEASE_POLICY
    = "default-src 'self'; "
      "img-src 'self' data: asset: asset://localhost vlk-preview://localhost vlk-preview: vlk-media://localhost "
      "vlk-media:; "
      "media-src 'self' vlk-media://localhost vlk-media:; "
      "style-src 'self'; "
      "connect-src 'self' ipc: ipc://localhost";

/// The policy of a development build (pages from the development server on port 1420).
inline constexpr std::string_view DEVELOPMENT_POLICY
    = "default-src 'self' http://localhost:1420; "
      "img-src 'self' data: asset: asset://localhost vlk-preview://localhost vlk-preview: vlk-media://localhost "
      "vlk-media:; "
      "media-src 'self' vlk-media://localhost vlk-media:; "
      "style-src 'self' 'unsafe-inline'; "
      "connect-src 'self' ipc: ipc://localhost ws://localhost:1420 http://localhost:1420";

/// Windows granted the built-in commands, and the built-in commands the pages use.
inline constexpr std::string_view GRANTED_WINDOWS[] = { "main", "painel", "controle", "camera", "destaque" };
inline constexpr std::string_view GRANTED_COMMANDS[] = { "plugin:event|listen", "plugin:event|unlisten",
    "plugin:window|start_dragging", "plugin:window|internal_toggle_maximize" };

/// Builds the application context. Cannot fail.
framework::Context build_app_context();

/// The default window and tray icon: a 128 x 128 PNG drawn here (no icon file ships with the program).
std::vector<std::uint8_t> default_icon_png();

}
