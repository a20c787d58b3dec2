#include "capture/encoders.h"

#include "logging.h"
#include "capture/process.h"
#include "capture/service.h"

#include <fmt/format.h>

#include <system_error>
#include <thread>

namespace velkar::capture {

namespace {

constexpr std::string_view LOG_TARGET = "velkar_lib";

std::vector<std::string> test_args(std::string_view encoder, std::string_view size)
{
    return { "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", fmt::format("color=c=black:s={}:r=30", size),
        "-frames:v", "10", "-vf", "format=nv12", "-c:v", std::string(encoder), "-f", "null", "-" };
}

}

std::vector<std::string> encoder_test_args(std::string_view encoder) { return test_args(encoder, "1280x720"); }

std::vector<std::string> encoder_4k_test_args(std::string_view encoder) { return test_args(encoder, "3840x2160"); }

std::vector<std::string> mp3_test_args()
{
    return { "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo", "-t", "0.2",
        "-c:a", "libmp3lame", "-f", "null", "-" };
}

std::string working_encoders_text(std::vector<EncoderInfo> const& encoders)
{
    std::string text = "[";
    for (auto const& encoder : encoders) {
        if (!encoder.works)
            continue;
        if (text.size() > 1)
            text += ", ";
        text += fmt::format("\"{}\"", encoder.name);
    }
    return text + "]";
}

nlohmann::ordered_json encoders_json(std::vector<EncoderInfo> const& encoders)
{
    auto out = nlohmann::ordered_json::array();
    for (auto const& encoder : encoders) {
        nlohmann::ordered_json row = nlohmann::ordered_json::object();
        row["name"] = encoder.name;
        row["codec"] = settings::enum_text(encoder.codec);
        row["vendor"] = encoder.vendor;
        row["works"] = encoder.works;
        row["supports4k"] = encoder.supports4k;
        out.push_back(std::move(row));
    }
    return out;
}

void probe_encoders(std::filesystem::path const& ffmpeg, CaptureService& service, CommandRunner& runner, ProbeTimeouts timeouts)
{
    // The encoders are tested side by side: recording waits for the whole list, and one after another the
    // tests took seconds. Each thread fills only its own row, so the list keeps the table's order.
    std::vector<EncoderInfo> results(std::size(KNOWN_ENCODERS));
    auto test = [&](std::size_t row) {
        auto const& known = KNOWN_ENCODERS[row];
        EncoderInfo info { std::string(known.name), std::string(known.vendor), known.codec, false, false };
        info.works = runner.run_with_timeout(ffmpeg, encoder_test_args(known.name), timeouts.basic);
        // libopenh264 caps its frame size below 4K; the x264/x265 CPU encoders are tested like the rest.
        if (info.works && known.name != "libopenh264")
            info.supports4k = runner.run_with_timeout(ffmpeg, encoder_4k_test_args(known.name), timeouts.uhd);
        results[row] = std::move(info);
    };
    {
        std::vector<std::jthread> tests;
        tests.reserve(results.size());
        for (std::size_t row = 0; row < results.size(); ++row) {
            try {
                tests.emplace_back(test, row);
            } catch (std::system_error const&) {
                // No thread to be had: this one is tested here and now.
                test(row);
            }
        }
    } // Every test has ended here.
    log::info(LOG_TARGET, fmt::format("encoders: {}", working_encoders_text(results)));
    if (auto handle = service.encoders.lock())
        **handle = std::move(results);
    // Readers that see the flag must also see the list: the store comes first.
    service.encoders_ready.store(true);

    bool const mp3 = runner.run_with_timeout(ffmpeg, mp3_test_args(), timeouts.mp3);
    log::info(LOG_TARGET, fmt::format("áudio opcional: mp3={}", mp3 ? "true" : "false"));
    if (auto handle = service.mp3_available.lock())
        **handle = mp3;
}

}
