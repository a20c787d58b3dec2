/*
 * Turns the page's JSON recording request into typed values, then checks the chosen source against
 * the monitor list. The readers check shape and types and stop at the first field that fails;
 * resolve_source afterwards applies the rules that need the monitors, the region's numbers or the
 * handle text. No state is kept between calls, so each result depends on the arguments alone.
 */
#include "capture/sources.h"

#include "core/utf8.h"

#include <fmt/format.h>

namespace velkar::capture {

namespace {

using json::Json;
using json::ReadResult;

// A failing reader's error passes through at_field with the key, once per nesting level, so a bad
// index inside source is wrapped for both keys.
template<typename T, typename Reader>
ReadResult<T> field(Json const& object, std::string_view key, Reader&& reader)
{
    Json const* member = json::find_member(object, key);
    if (!member)
        return std::unexpected(json::missing_field(key));
    auto value = reader(*member);
    if (!value)
        return std::unexpected(json::at_field(std::move(value).error(), key));
    return std::move(value).value();
}

// Expands to several statements that declare `var` in the caller's scope or return from the
// caller, so it cannot be the body of an unbraced if.
#define VLK_FIELD(type, var, object, key, reader)              \
    auto var##_read = field<type>(object, key, reader);        \
    if (!var##_read)                                           \
        return std::unexpected(std::move(var##_read).error()); \
    type var = std::move(var##_read).value()

}

ReadResult<SourceRequest> read_source_request(Json const& value)
{
    if (!value.is_object())
        return std::unexpected(json::invalid_type(value, "internally tagged enum SourceRequest"));
    // Read first because it decides which other keys are required: a window request never looks at
    // index.
    VLK_FIELD(std::string, kind, value, "kind", json::read_text);
    if (kind == "monitor") {
        VLK_FIELD(std::uint32_t, index, value, "index", json::read_u32);
        return MonitorSourceRequest { index };
    }
    if (kind == "window") {
        VLK_FIELD(std::string, hwnd, value, "hwnd", json::read_text);
        return WindowSourceRequest { std::move(hwnd) };
    }
    if (kind == "region") {
        VLK_FIELD(std::uint32_t, monitor, value, "monitor", json::read_u32);
        VLK_FIELD(std::uint32_t, x, value, "x", json::read_u32);
        VLK_FIELD(std::uint32_t, y, value, "y", json::read_u32);
        VLK_FIELD(std::uint32_t, width, value, "width", json::read_u32);
        VLK_FIELD(std::uint32_t, height, value, "height", json::read_u32);
        return RegionSourceRequest { monitor, x, y, width, height };
    }
    return std::unexpected(json::unknown_variant(kind, { "monitor", "window", "region" }));
}

ReadResult<RecordingRequest> read_recording_request(Json const& value)
{
    if (!value.is_object())
        return std::unexpected(json::invalid_type(value, "struct RecordingRequest"));
    VLK_FIELD(SourceRequest, source, value, "source", read_source_request);
    VLK_FIELD(std::uint32_t, fps, value, "fps", json::read_u32);
    // The lambda's comma sits inside parentheses, so the preprocessor still sees one macro
    // argument.
    VLK_FIELD(settings::Codec, codec, value, "codec",
        [](Json const& v) { return json::read_enum(v, settings::codec_from_name); });
    VLK_FIELD(settings::Quality, quality, value, "quality",
        [](Json const& v) { return json::read_enum(v, settings::quality_from_name); });
    VLK_FIELD(bool, cursor, value, "cursor", json::read_bool);
    return RecordingRequest { std::move(source), fps, codec, quality, cursor };
}

Result<MonitorInfo> find_monitor(std::span<MonitorInfo const> monitors, std::uint32_t index)
{
    for (auto const& monitor : monitors) {
        if (monitor.index == index)
            return monitor;
    }
    return fail(AppError::invalid(fmt::format("Monitor {} não encontrado.", index)));
}

std::optional<std::uint64_t> parse_hwnd(std::string_view text)
{
    text = utf8::trim(text);
    // Drops a single sign: "++5" fails in the loop at its second plus, and a lone "+" fails the
    // empty check.
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        auto const digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, as the product could wrap. For digit 5 the limit is
        // 1844674407370955161, so 18446744073709551615 is accepted; for digit 6 it is one lower,
        // so 18446744073709551616 is refused.
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    if (value == 0)
        return std::nullopt;
    return value;
}

namespace {

MonitorGeometry geometry_of(MonitorInfo const& monitor)
{
    return { monitor.x, monitor.y, monitor.width, monitor.height };
}

}

Result<CaptureSource> resolve_source(SourceRequest const& request, std::span<MonitorInfo const> monitors)
{
    if (auto const* monitor = std::get_if<MonitorSourceRequest>(&request)) {
        auto found = TRY(find_monitor(monitors, monitor->index));
        return MonitorSource { monitor->index, geometry_of(found) };
    }
    if (auto const* window = std::get_if<WindowSourceRequest>(&request)) {
        auto hwnd = parse_hwnd(window->hwnd);
        if (!hwnd)
            return fail(AppError::invalid("Janela inválida."));
        return WindowSource { *hwnd };
    }
    // Only the region alternative is left here; a new alternative in the variant needs its own
    // branch above, or std::get throws.
    auto const& region = std::get<RegionSourceRequest>(request);
    auto found = TRY(find_monitor(monitors, region.monitor));
    if (region.width < MIN_REGION_SIZE || region.height < MIN_REGION_SIZE)
        return fail(AppError::invalid(
            fmt::format("A região deve ter pelo menos {}x{} pixels.", MIN_REGION_SIZE, MIN_REGION_SIZE)));
    if (region.width % 2 != 0 || region.height % 2 != 0)
        return fail(AppError::invalid("Largura e altura da região devem ser números pares."));
    // Widened before adding: in 32 bits, x 4294967295 plus width 64 would wrap to 63 and pass the
    // limit check.
    std::uint64_t const right = std::uint64_t(region.x) + region.width;
    std::uint64_t const bottom = std::uint64_t(region.y) + region.height;
    if (right > found.width || bottom > found.height)
        return fail(AppError::invalid(
            fmt::format("A região passa dos limites do monitor ({}x{}).", found.width, found.height)));
    // The crops are the margins beyond the region: on a 1920 wide monitor, x 100 and width 640
    // give right 740 and crop_right 1180. The check above keeps both subtractions from going below
    // zero.
    return RegionSource { region.monitor, region.x, region.y, static_cast<std::uint32_t>(found.width - right),
        static_cast<std::uint32_t>(found.height - bottom), geometry_of(found) };
}

}
