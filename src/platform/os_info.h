#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velkar::platform {

/// The system's own name for itself: PRETTY_NAME of /etc/os-release (then /usr/lib/os-release);
/// none when neither can be read or names it.
std::optional<std::string> os_pretty_name();

/// PRETTY_NAME from the text of an os-release file (shell-style quoting undone); none without one.
std::optional<std::string> parse_os_release_pretty_name(std::string_view text);

/// The running kernel's release ("6.1.0-18-amd64"); none when uname fails.
std::optional<std::string> kernel_release();

/// The web engine's runtime version ("2.42.1" for WebKitGTK 2.42.1).
std::string web_engine_version();

}
