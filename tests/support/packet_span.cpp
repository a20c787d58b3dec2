/*
 * The time span of a video is found by listing its first video stream's packets with ffprobe and
 * keeping the smallest start and the largest end.
 */
#include "support/packet_span.h"

#include "core/child_process.h"
#include "core/fatal.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <string_view>

namespace velkar::test {

std::pair<double, double> first_and_end(std::filesystem::path const& video)
{
    SpawnOptions options;
    options.program = "ffprobe";
    options.args = { "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time,duration_time", "-of",
        "csv=p=0", video.string() };
    auto run = MUST(run_and_capture(options, std::chrono::seconds(60)));
    double first = -1, end = 0;
    std::string_view text = run.stdout_text;
    while (!text.empty()) {
        auto line = text.substr(0, text.find('\n'));
        text.remove_prefix(std::min(text.size(), line.size() + 1));
        auto comma = line.find(',');
        if (comma == std::string_view::npos)
            continue;
        double pts = 0, duration = 0;
        std::from_chars(line.data(), line.data() + comma, pts);
        std::from_chars(line.data() + comma + 1, line.data() + line.size(), duration);
        // Packets come in decoding order, so with B-frames the times can go 0, 0.12, 0.04; the
        // minimum and maximum do not depend on that order.
        if (first < 0 || pts < first)
            first = pts;
        end = std::max(end, pts + duration);
    }
    // Without any usable packet line this is { -1, 0 }.
    return { first, end };
}

}
