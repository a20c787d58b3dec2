#pragma once

#include "core/error.h"
#include "core/json_read.h"
#include "platform/monitors.h"
#include "settings/record.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace velkar::capture {

using platform::MonitorInfo;

/// {"kind":"monitor","index":u32}
struct MonitorSourceRequest {
    std::uint32_t index { 0 };
    bool operator==(MonitorSourceRequest const&) const = default;
};
/// {"kind":"window","hwnd":"<decimal text>"}
struct WindowSourceRequest {
    std::string hwnd;
    bool operator==(WindowSourceRequest const&) const = default;
};
/// {"kind":"region","monitor","x","y","width","height"} (u32 each, physical pixels of the monitor)
struct RegionSourceRequest {
    std::uint32_t monitor { 0 };
    std::uint32_t x { 0 };
    std::uint32_t y { 0 };
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    bool operator==(RegionSourceRequest const&) const = default;
};
using SourceRequest = std::variant<MonitorSourceRequest, WindowSourceRequest, RegionSourceRequest>;

/// The `request` argument of start_recording.
struct RecordingRequest {
    SourceRequest source;
    std::uint32_t fps { 0 };
    settings::Codec codec { settings::Codec::H264 };
    settings::Quality quality { settings::Quality::Medium };
    bool cursor { true };
    bool operator==(RecordingRequest const&) const = default;
};

/// Strict readers: every key of the form is required, other keys are ignored; the enumerations
/// also accept their one-key object form ({"h264":null}).
json::ReadResult<SourceRequest> read_source_request(json::Json const& value);
json::ReadResult<RecordingRequest> read_recording_request(json::Json const& value);

/// Where a monitor lies on the X screen; kept in the resolved source so that no later segment
/// start has to ask for the monitor list again.
struct MonitorGeometry {
    std::int32_t x { 0 };
    std::int32_t y { 0 };
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    bool operator==(MonitorGeometry const&) const = default;
};

struct MonitorSource {
    std::uint32_t index { 0 };
    MonitorGeometry geometry;
    bool operator==(MonitorSource const&) const = default;
};
struct WindowSource {
    std::uint64_t hwnd { 0 };
    bool operator==(WindowSource const&) const = default;
};
struct RegionSource {
    std::uint32_t monitor { 0 };
    std::uint32_t x { 0 };
    std::uint32_t y { 0 };
    std::uint32_t crop_right { 0 };
    std::uint32_t crop_bottom { 0 };
    MonitorGeometry geometry;
    bool operator==(RegionSource const&) const = default;
};
using CaptureSource = std::variant<MonitorSource, WindowSource, RegionSource>;

inline constexpr std::uint32_t MIN_REGION_SIZE = 64;

/// The monitor with that index, or "Monitor {} não encontrado.".
Result<MonitorInfo> find_monitor(std::span<MonitorInfo const> monitors, std::uint32_t index);
/// A window handle text: white space around it trimmed, one optional "+", digits only, no
/// overflow, not zero.
std::optional<std::uint64_t> parse_hwnd(std::string_view text);
/// Checks a request against the monitor list and resolves it.
Result<CaptureSource> resolve_source(SourceRequest const& request, std::span<MonitorInfo const> monitors);

}
