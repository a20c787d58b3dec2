#pragma once

#include "core/error.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velkar::platform {

/// One monitor, in physical pixels of the virtual screen.
struct MonitorInfo {
    std::uint32_t index { 0 };
    std::string name;
    std::int32_t x { 0 };
    std::int32_t y { 0 };
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    double scale { 1.0 };

    bool operator==(MonitorInfo const&) const = default;
};

/// The monitors in the system's order (XRandR monitors of the DISPLAY screen); a monitor without
/// a name is "Monitor {index + 1}"; scale is Xft.dpi / 96 when set, else 1.0. Opens its own X
/// connection, so it may be called from any thread without the main loop. A failure is
/// AppError::invalid("Não foi possível listar monitores: {reason}").
Result<std::vector<MonitorInfo>> list_monitors();

}
