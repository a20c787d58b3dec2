#pragma once

// Without a compositing manager a transparent window is drawn black wherever it is transparent, so a
// monitor-sized overlay would black out the screen. The overlay is then cut to what its page draws: a disc
// around each click ring while it animates and the key badge while it shows. These are the rectangles.

#include "framework/context.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velkar::highlight {

class OverlayShape {
public:
    using Clock = std::chrono::steady_clock;

    /// The overlay's size in physical pixels and the monitor's scale factor.
    OverlayShape(std::uint32_t width, std::uint32_t height, double scale);

    /// A click ring centred on (x, y), physical pixels from the overlay's corner.
    void add_ring(std::int32_t x, std::int32_t y, Clock::time_point now);
    /// The key badge with this label, replacing the one shown.
    void show_badge(std::string_view label, Clock::time_point now);
    /// Forgets what the page has stopped drawing; true when something went.
    bool expire(Clock::time_point now);
    /// When the next drawn shape goes away, if any is shown.
    std::optional<Clock::time_point> next_expiry() const;

    /// The union of the shown shapes, in physical pixels.
    std::vector<framework::Rect> rectangles() const;

private:
    struct Ring {
        std::int32_t x;
        std::int32_t y;
        Clock::time_point until;
    };
    struct Badge {
        framework::Rect area;
        Clock::time_point until;
    };

    std::uint32_t m_width;
    std::uint32_t m_height;
    double m_scale;
    std::vector<Ring> m_rings;
    std::optional<Badge> m_badge;
};

}
