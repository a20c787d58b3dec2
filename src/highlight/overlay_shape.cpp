#include "highlight/overlay_shape.h"

#include <algorithm>
#include <cmath>

namespace velkar::highlight {

namespace {

// The page's ring grows to 1.6 times its 44 px and lives 700 ms; the badge (28 px text, 10 px by 22 px
// padding, its bottom 64 px above the window's) lives 1600 ms after the last key. A little longer here, so
// the cut never clips the page's last frames.
constexpr double RING_RADIUS = 22 * 1.6 + 2;
constexpr auto RING_LIFE = std::chrono::milliseconds(700 + 150);
constexpr auto BADGE_LIFE = std::chrono::milliseconds(1600 + 150);
constexpr double BADGE_HEIGHT = 64;
constexpr double BADGE_BOTTOM = 64;
constexpr double BADGE_PADDING = 22 * 2 + 8;
constexpr double BADGE_CHARACTER = 19;
constexpr int BAND = 3;

std::size_t code_points(std::string_view text)
{
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}

OverlayShape::OverlayShape(std::uint32_t width, std::uint32_t height, double scale)
    : m_width(width)
    , m_height(height)
    , m_scale(scale > 0 && std::isfinite(scale) ? scale : 1.0)
{
}

void OverlayShape::add_ring(std::int32_t x, std::int32_t y, Clock::time_point now)
{
    m_rings.push_back({ x, y, now + RING_LIFE });
}

void OverlayShape::show_badge(std::string_view label, Clock::time_point now)
{
    int width = static_cast<int>(std::ceil((BADGE_PADDING + BADGE_CHARACTER * code_points(label)) * m_scale));
    int height = static_cast<int>(std::ceil(BADGE_HEIGHT * m_scale));
    int bottom = static_cast<int>(m_height) - static_cast<int>(std::floor(BADGE_BOTTOM * m_scale)) + 4;
    framework::Rect area { static_cast<int>(m_width) / 2 - width / 2, bottom - height - 4, width, height + 8 };
    m_badge = Badge { area, now + BADGE_LIFE };
}

bool OverlayShape::expire(Clock::time_point now)
{
    auto before = m_rings.size();
    std::erase_if(m_rings, [&](Ring const& ring) { return ring.until <= now; });
    bool changed = m_rings.size() != before;
    if (m_badge && m_badge->until <= now) {
        m_badge.reset();
        changed = true;
    }
    return changed;
}

std::optional<OverlayShape::Clock::time_point> OverlayShape::next_expiry() const
{
    std::optional<Clock::time_point> next;
    for (auto const& ring : m_rings)
        if (!next || ring.until < *next)
            next = ring.until;
    if (m_badge && (!next || m_badge->until < *next))
        next = m_badge->until;
    return next;
}

std::vector<framework::Rect> OverlayShape::rectangles() const
{
    std::vector<framework::Rect> out;
    double radius = RING_RADIUS * m_scale;
    int r = static_cast<int>(std::ceil(radius));
    for (auto const& ring : m_rings) {
        // A disc as horizontal bands; each band as wide as the disc at its row nearest the centre.
        for (int top = -r; top < r; top += BAND) {
            int bottom = std::min(top + BAND, r);
            int nearest = (top <= 0 && bottom > 0) ? 0 : std::min(std::abs(top), std::abs(bottom));
            double half = std::sqrt(std::max(0.0, radius * radius - double(nearest) * nearest));
            int w = static_cast<int>(std::ceil(half));
            out.push_back({ ring.x - w, ring.y + top, 2 * w, bottom - top });
        }
    }
    if (m_badge)
        out.push_back(m_badge->area);
    return out;
}

}
