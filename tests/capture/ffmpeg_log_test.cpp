/*
 * Checks the two readers of FFmpeg's log lines, each fed one line at a time: one takes out the
 * level tag and tells information from the rest, the other reads the input's start time. Both
 * tests walk a table of lines with the results expected, and print the line when a row fails.
 */
#include "capture/process.h"

#include <gtest/gtest.h>

namespace velkar::capture {
namespace {

TEST(FfmpegLog, LevelTagsAreTakenOutAndInformationIsToldApart)
{
    struct Case {
        char const* line;
        bool informational;
        char const* text;
    };
    // Only info and verbose count as informational here; warning, error, fatal and lines with no
    // known level do not. A tag goes only when its whole word is a level, even after component
    // prefixes, which stay.
    Case const cases[] = {
        { "[info] Input #0, x11grab, from ':0+0,0':", true, "Input #0, x11grab, from ':0+0,0':" },
        { "[libx264 @ 0x556467d3b100] [info] using cpu capabilities: AVX2", true, "[libx264 @ 0x556467d3b100] using cpu capabilities: AVX2" },
        { "[x11grab @ 0x55] [error] Cannot open display :9, error 1.", false, "[x11grab @ 0x55] Cannot open display :9, error 1." },
        { "[swscaler @ 0x1] [swscaler @ 0x2] [warning] deprecated pixel format used", false,
            "[swscaler @ 0x1] [swscaler @ 0x2] deprecated pixel format used" },
        { "[fatal] Conversion failed!", false, "Conversion failed!" },
        { "[verbose] filter graph ready", true, "filter graph ready" },
        // Lines FFmpeg wrote without the level flag stay as they are and are kept.
        { ":9: Input/output error", false, ":9: Input/output error" },
        { "[x11grab @ 0x55] Cannot open display", false, "[x11grab @ 0x55] Cannot open display" },
        { "[information] is not a level", false, "[information] is not a level" },
        { "", false, "" },
    };
    for (auto const& c : cases) {
        auto line = classify_ffmpeg_line(c.line);
        EXPECT_EQ(line.informational, c.informational) << c.line;
        EXPECT_EQ(line.text, c.text) << c.line;
    }
}

TEST(FfmpegLog, InputStartIsReadInWholeMicroseconds)
{
    struct Case {
        char const* line;
        std::optional<std::uint64_t> micros;
    };
    // Digits past the sixth are cut, not rounded: 3.1234567 gives 3123456. Short fractions are
    // filled up, so 12.5 gives 12500000. No value comes from a negative start, a number with a
    // letter stuck to it, one too big for 64 bits, or a start that stands before the Duration.
    Case const cases[] = {
        { "  Duration: N/A, start: 1798712855.753822, bitrate: 294912 kb/s", 1798712855753822u },
        { "  Duration: N/A, start: 12.5, bitrate: 1 kb/s", 12500000u },
        { "  Duration: N/A, start: 3.1234567, bitrate: 1 kb/s", 3123456u },
        { "  Duration: 00:00:05.00, start: 7", 7000000u },
        { "  Duration: N/A, start: -0.023000, bitrate: 1 kb/s", std::nullopt },
        { "  Duration: N/A, bitrate: 294912 kb/s", std::nullopt },
        { "start: 5.000000, Duration: N/A", std::nullopt },
        { "  Duration: N/A, start: 5x, bitrate", std::nullopt },
        { "  Duration: N/A, start: 99999999999999999999.0, bitrate", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(input_start_micros(c.line), c.micros) << c.line;
}

}
}
