#pragma once

#include "core/error.h"

#include <cstdint>

namespace velkar::platform {

/// Keeps one of our windows (by its native handle) out of screen captures. X11 has no such facility: the
/// screen grabber reads the root window's picture, which holds every mapped window, so here this always
/// fails with "exclusão da captura não existe no X11" and the window stays in captures.
Result<void> exclude_window_from_capture(std::uint64_t native_handle);

/// Whether exclude_window_from_capture can ever succeed here; false on X11, where our floating windows show
/// in any recording of the area beneath them.
bool capture_exclusion_available();

}
