/*
 * Checks the way from a caller's input to a capture source: window handles are parsed from text,
 * requests are resolved against a monitor list, and recording requests are read from JSON.
 * Refusals from the resolver are compared by their exact text, so a changed wording fails here.
 * Reading gets no monitor list, so whether a monitor exists or a region fits is settled only when
 * the request is resolved.
 */
#include "capture/sources.h"

#include <gtest/gtest.h>

namespace velkar::capture {
namespace {

using json::Json;

// The second monitor begins at x 1920, where the first ends, and has another size. Offsets and
// limits taken from the wrong monitor therefore show up in the expected values.
std::vector<MonitorInfo> two_monitors()
{
    return {
        { 0, "DP-1", 0, 0, 1920, 1080, 1.0 },
        { 1, "HDMI-1", 1920, 0, 1280, 720, 1.0 },
    };
}

TEST(ParseHwnd, TrimmedPlusDigitsNoOverflowNoZero)
{
    struct Case {
        std::string_view text;
        std::optional<std::uint64_t> expected;
    };
    // 18446744073709551615 is 2^64 - 1, the largest value that fits. One more has to be refused,
    // not wrapped to 0.
    Case const cases[] = {
        { "12345", 12345 },
        { "  12345\t", 12345 },
        { "+12345", 12345 },
        { "\u00a012345\u2003", 12345 }, // Unicode white space
        { "18446744073709551615", UINT64_MAX },
        { "18446744073709551616", std::nullopt },
        { "-5", std::nullopt },
        { "0", std::nullopt },
        { "+", std::nullopt },
        { "++5", std::nullopt },
        { "12a", std::nullopt },
        { "0x10", std::nullopt },
        { "", std::nullopt },
        { "1 2", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(parse_hwnd(c.text), c.expected) << c.text;
}

TEST(ResolveSource, MonitorAndWindow)
{
    auto monitors = two_monitors();
    auto monitor = resolve_source(MonitorSourceRequest { 1 }, monitors);
    ASSERT_TRUE(monitor.has_value());
    // The rectangle is that of the monitor with index 1, in desktop coordinates.
    EXPECT_EQ(*monitor, CaptureSource(MonitorSource { 1, { 1920, 0, 1280, 720 } }));

    auto missing = resolve_source(MonitorSourceRequest { 2 }, monitors);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(app_error_text(missing.error()), "Monitor 2 não encontrado.");

    // The handle text follows the same rules as in parse_hwnd: trimmed, with one plus sign
    // allowed.
    EXPECT_EQ(*resolve_source(WindowSourceRequest { " +77 " }, monitors), CaptureSource(WindowSource { 77 }));
    auto bad = resolve_source(WindowSourceRequest { "0" }, monitors);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(app_error_text(bad.error()), "Janela inválida.");
}

TEST(ResolveSource, RegionChecksInOrder)
{
    auto monitors = two_monitors();
    struct Case {
        RegionSourceRequest region;
        std::string error;
    };
    // The order of checks is monitor, minimum size, even size, limits. A width of 63 is both too
    // small and odd, and the size text wins; 65 is large enough and fails only as odd. In the
    // limit rows 1821 + 100 = 1921 is one pixel too wide, and 700 + 100 = 800 exceeds 720. In 32
    // bits 4294967294 + 100 would wrap to 98 and seem to fit.
    Case const refused[] = {
        // The monitor is checked before the size.
        { { 7, 0, 0, 10, 10 }, "Monitor 7 não encontrado." },
        { { 0, 0, 0, 63, 100 }, "A região deve ter pelo menos 64x64 pixels." },
        { { 0, 0, 0, 100, 63 }, "A região deve ter pelo menos 64x64 pixels." },
        { { 0, 0, 0, 65, 100 }, "Largura e altura da região devem ser números pares." },
        { { 0, 1920 - 99, 0, 100, 100 }, "A região passa dos limites do monitor (1920x1080)." },
        { { 1, 0, 700, 100, 100 }, "A região passa dos limites do monitor (1280x720)." },
        // The sum must not wrap around.
        { { 0, 4294967294u, 0, 100, 100 }, "A região passa dos limites do monitor (1920x1080)." },
    };
    for (auto const& c : refused) {
        auto result = resolve_source(c.region, monitors);
        ASSERT_FALSE(result.has_value()) << c.error;
        EXPECT_EQ(app_error_text(result.error()), c.error);
    }

    // A region may touch the far edges: 1856 + 64 = 1920 and 1016 + 64 = 1080.
    auto corner = resolve_source(RegionSourceRequest { 0, 1920 - 64, 1080 - 64, 64, 64 }, monitors);
    ASSERT_TRUE(corner.has_value());
    EXPECT_EQ(*corner, CaptureSource(RegionSource { 0, 1856, 1016, 0, 0, { 0, 0, 1920, 1080 } }));
    auto inner = resolve_source(RegionSourceRequest { 1, 100, 50, 640, 480 }, monitors);
    // The two values after the position are what remains to the right and below: 1280 - 100 - 640
    // = 540 and 720 - 50 - 480 = 190. The position stays relative to the monitor.
    EXPECT_EQ(*inner, CaptureSource(RegionSource { 1, 100, 50, 540, 190, { 1920, 0, 1280, 720 } }));
}

TEST(ReadRecordingRequest, AllKeysRequiredOthersIgnored)
{
    auto read = [](std::string_view text) { return read_recording_request(Json::parse(text)); };
    // The codec is accepted as an object with one null member as well as the plain string used in
    // the next request.
    auto ok = read(R"({"source":{"kind":"region","monitor":0,"x":1,"y":2,"width":64,"height":66,"extra":1},
        "fps":30,"codec":{"h265":null},"quality":"custom","cursor":false,"other":true})");
    ASSERT_TRUE(ok.has_value()) << ok.error();
    EXPECT_EQ(*ok, (RecordingRequest { RegionSourceRequest { 0, 1, 2, 64, 66 }, 30, settings::Codec::H265,
                       settings::Quality::Custom, false }));
    auto window = read(R"({"source":{"kind":"window","hwnd":"99"},"fps":60,"codec":"h264","quality":"low","cursor":true})");
    ASSERT_TRUE(window.has_value());
    // The handle is still text at this stage; resolve_source turns it into a number.
    EXPECT_EQ(std::get<WindowSourceRequest>(window->source).hwnd, "99");

    // Every row spoils an otherwise valid request in one respect, such as an absent key, a wrong
    // type or an unknown name. The last holds the values in an array without keys.
    std::string_view const refused[] = {
        R"({"source":{"kind":"monitor","index":0},"fps":30,"codec":"h264","quality":"low"})",
        R"({"source":{"kind":"screen","index":0},"fps":30,"codec":"h264","quality":"low","cursor":true})",
        R"({"source":{"index":0},"fps":30,"codec":"h264","quality":"low","cursor":true})",
        R"({"source":{"kind":"monitor","index":-1},"fps":30,"codec":"h264","quality":"low","cursor":true})",
        R"({"source":{"kind":"window","hwnd":12},"fps":30,"codec":"h264","quality":"low","cursor":true})",
        R"({"source":{"kind":"region","monitor":0,"x":0,"y":0,"width":64},"fps":30,"codec":"h264","quality":"low","cursor":true})",
        R"({"source":{"kind":"monitor","index":0},"fps":30.5,"codec":"h264","quality":"low","cursor":true})",
        R"({"source":{"kind":"monitor","index":0},"fps":30,"codec":"H264","quality":"low","cursor":true})",
        R"({"source":{"kind":"monitor","index":0},"fps":30,"codec":null,"quality":"low","cursor":true})",
        R"({"source":{"kind":"monitor","index":0},"fps":30,"codec":"h264","quality":"best","cursor":true})",
        R"({"source":{"kind":"monitor","index":0},"fps":30,"codec":"h264","quality":"low","cursor":1})",
        R"([{"kind":"monitor","index":0},30,"h264","low",true])",
    };
    for (auto text : refused)
        EXPECT_FALSE(read(text).has_value()) << text;
}

TEST(ReadRecordingRequest, ErrorsNameTheProblem)
{
    auto missing = read_recording_request(Json::parse(
        R"({"source":{"kind":"monitor","index":0},"fps":30,"codec":"h264","quality":"low"})"));
    EXPECT_EQ(missing.error(), "missing field `cursor`");
    auto kind = read_source_request(Json::parse(R"({"kind":"screen"})"));
    EXPECT_EQ(kind.error(), "unknown variant `screen`, expected one of `monitor`, `window`, `region`");
}

}
}
