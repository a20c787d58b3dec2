/*
 * Creates, resizes, shapes and closes the recording panel. open_panel, set_panel_height and
 * close_panel post their window work through the app, while the clamping, parsing and shape
 * functions are pure calculations. Boxes checked by read_panel_areas can go to set_panel_height,
 * which has panel_shape turn them into pixel rectangles for the window's cut.
 */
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
    // Reopening reuses the window and leaves its position, size and cut untouched.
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
    // Needed before std::clamp, which would return NaN unchanged and turn infinity into the
    // maximum height.
    if (!std::isfinite(height))
        return PANEL_MIN_HEIGHT;
    return std::clamp(height, PANEL_MIN_HEIGHT, PANEL_MAX_HEIGHT);
}

json::ReadResult<std::vector<PanelArea>> read_panel_areas(json::Json const& value)
{
    constexpr std::size_t MAX_AREAS = 16;
    if (!value.is_array())
        return std::unexpected(json::invalid_type(value, "a sequence"));
    // Checked before the loop, so an oversized list is refused without reading its items.
    if (value.size() > MAX_AREAS)
        return std::unexpected(json::invalid_length(value.size(), "at most 16 areas"));
    std::vector<PanelArea> areas;
    for (auto const& item : value) {
        if (!item.is_object())
            return std::unexpected(json::invalid_type(item, "struct PanelArea"));
        PanelArea area;
        // Fields are read in this order, so the first missing or invalid one decides the error.
        // Values are not range-checked here; panel_shape skips boxes that end up empty.
        for (auto [key, into] : { std::pair { "x", &area.x }, std::pair { "y", &area.y },
                 std::pair { "width", &area.width }, std::pair { "height", &area.height },
                 std::pair { "radius", &area.radius } }) {
            auto const* member = json::find_member(item, key);
            if (!member)
                return std::unexpected(json::missing_field(key));
            auto number = json::read_f64(*member);
            if (!number)
                return std::unexpected(json::at_field(number.error(), key));
            *into = *number;
        }
        areas.push_back(area);
    }
    return areas;
}

std::vector<framework::Rect> panel_shape(std::vector<PanelArea> const& areas, double height, double scale)
{
    // The clamp to one million keeps the cast defined and leaves the int arithmetic below far from
    // overflow. A product that is not finite becomes 0.
    auto to_pixels = [scale](double logical) {
        double physical = std::round(logical * scale);
        return std::isfinite(physical) ? static_cast<int>(std::clamp(physical, -1e6, 1e6)) : 0;
    };
    int window_width = to_pixels(PANEL_WIDTH);
    int window_height = to_pixels(clamp_panel_height(height));
    std::vector<framework::Rect> rows;
    for (auto const& area : areas) {
        int left = std::max(to_pixels(area.x), 0);
        int top = std::max(to_pixels(area.y), 0);
        int right = std::min(to_pixels(area.x + area.width), window_width);
        int bottom = std::min(to_pixels(area.y + area.height), window_height);
        if (right <= left || bottom <= top)
            continue;
        // Box sizes come from the rounded edges before clipping. A box partly outside the window
        // thus keeps its corner curves where they belong instead of getting new ones at the
        // window's edge.
        int box_width = to_pixels(area.x + area.width) - to_pixels(area.x);
        int box_height = to_pixels(area.y + area.height) - to_pixels(area.y);
        // At most half the shorter side, so opposite corners never overlap.
        int radius = std::clamp(to_pixels(area.radius), 0, std::min(box_width, box_height) / 2);
        int box_top = to_pixels(area.y);
        int box_left = to_pixels(area.x);
        // Row by row through the corners: the inset of a circle of that radius at the row's centre.
        auto inset_at = [&](int row) {
            int from_edge = std::min(row - box_top, box_top + box_height - 1 - row);
            if (from_edge >= radius)
                return 0;
            // Measured at the row's centre and rounded up, so no pixel outside the curve is kept.
            // With radius 8, the first row has dy = 7.5 and an inset of 8 - 2.78 = 5.22, which
            // becomes 6.
            double dy = radius - (from_edge + 0.5);
            return static_cast<int>(std::ceil(radius - std::sqrt(std::max(0.0, double(radius) * radius - dy * dy))));
        };
        int row = top;
        while (row < bottom) {
            int inset = inset_at(row);
            int end = row + 1;
            // Neighbouring rows with the same inset become one rectangle. Radius 8 gives insets 6,
            // 4, 3, 2, 1, 1, 1, 1 from the top, so the last four merge, and so does the whole
            // straight middle.
            while (end < bottom && inset_at(end) == inset)
                ++end;
            // The inset counts from the box's own edge and the window limit applies afterwards,
            // which can leave nothing of a row.
            int x0 = std::max(box_left + inset, left);
            int x1 = std::min(box_left + box_width - inset, right);
            if (x1 > x0)
                rows.push_back({ x0, row, x1 - x0, end - row });
            row = end;
        }
    }
    return rows;
}

void set_panel_height(framework::AppHandle const& app, double height, std::optional<std::vector<PanelArea>> areas)
{
    // Clamped once so that the resize and the cut use the same height.
    double h = clamp_panel_height(height);
    if (auto window = app.window(PANEL_LABEL))
        (void)app.post([window = *window, h, areas = std::move(areas)] {
            (void)window.set_size({ PANEL_WIDTH, h, true });
            // The scale is read when the task runs, not when it is posted. An empty list is still
            // a list and sets a cut with no rows; only nullopt skips this step.
            if (areas)
                (void)window.set_shape(panel_shape(*areas, h, window.scale_factor()));
        });
}

void close_panel(framework::AppHandle const& app, bool keep_camera)
{
    post_destroy_window(app, PANEL_LABEL);
    if (!keep_camera)
        close_camera_window(app);
}

}
