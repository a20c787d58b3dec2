/*
 * Maps an encoder name and a quality setting to FFmpeg rate-control arguments, and chooses which
 * detected encoder to use. encoder_quality_args sends bitrate-driven cases to bitrate_args and
 * answers the others with a constant-quality form. Both tell families apart by name suffix or
 * exact name, so a new family needs a branch in each. The functions share no state.
 */
#include "editor/quality.h"

#include <fmt/format.h>

namespace velkar::editor {

namespace {

std::string kbps(std::uint32_t value) { return fmt::format("{}k", value); }

// A lower number means better quality and larger output. Custom is handled before this is called,
// so the default stands for Medium.
std::string_view quality_value(settings::Quality quality)
{
    switch (quality) {
    case settings::Quality::Low:
        return "28";
    case settings::Quality::High:
        return "19";
    default:
        return "23";
    }
}

// The CPU encoders of this platform take a fast preset so 1080p60 keeps up live.
bool is_cpu_x26x(std::string_view encoder) { return encoder == "libx264" || encoder == "libx265"; }

}

std::vector<std::string> bitrate_args(std::string_view encoder, std::uint32_t b)
{
    // Integer arithmetic: 6000 gives a peak of 9000 and a buffer of 12000.
    std::uint32_t const max = b * 3u / 2u;
    std::uint32_t const buffer = b * 2u;
    if (encoder.ends_with("_nvenc"))
        return { "-preset", "p4", "-rc", "vbr", "-b:v", kbps(b), "-maxrate", kbps(max), "-bufsize", kbps(buffer) };
    if (encoder.ends_with("_qsv"))
        return { "-preset", "veryfast", "-b:v", kbps(b), "-maxrate", kbps(max) };
    if (encoder.ends_with("_amf"))
        return { "-quality", "balanced", "-rc", "vbr_peak", "-b:v", kbps(b), "-maxrate", kbps(max) };
    if (encoder == "libopenh264")
        return { "-b:v", kbps(b) };
    if (is_cpu_x26x(encoder))
        return { "-preset", "veryfast", "-b:v", kbps(b), "-maxrate", kbps(max), "-bufsize", kbps(buffer) };
    return {};
}

std::vector<std::string> encoder_quality_args(std::string_view encoder, settings::Quality quality, std::uint32_t custom_kbps)
{
    // Tested before Custom because this encoder takes a bitrate at each quality level; High, for
    // example, becomes "-b:v 12000k".
    if (encoder == "libopenh264") {
        std::uint32_t const b = quality == settings::Quality::Low ? 3000
            : quality == settings::Quality::Medium               ? 6000
            : quality == settings::Quality::High                 ? 12000
                                                                 : custom_kbps;
        return bitrate_args(encoder, b);
    }
    if (quality == settings::Quality::Custom)
        return bitrate_args(encoder, custom_kbps);
    std::string const q(quality_value(quality));
    // The zero bitrate removes the average target, leaving "-cq" to steer the size.
    if (encoder.ends_with("_nvenc"))
        return { "-preset", "p4", "-rc", "vbr", "-cq", q, "-b:v", "0" };
    if (encoder.ends_with("_qsv"))
        return { "-preset", "veryfast", "-global_quality", q };
    if (encoder.ends_with("_amf"))
        return { "-quality", "balanced", "-rc", "cqp", "-qp_i", q, "-qp_p", q };
    if (is_cpu_x26x(encoder))
        return { "-preset", "veryfast", "-crf", q };
    return {};
}

std::optional<EncoderInfo> pick_encoder(std::span<EncoderInfo const> encoders,
    settings::Codec codec, std::string_view preferred)
{
    // "nvenc" becomes "_nvenc", and the codec test keeps hevc_nvenc out of an H.264 request. With
    // no working match, control falls through to the fixed order.
    if (!preferred.empty()) {
        std::string const suffix = fmt::format("_{}", preferred);
        for (auto const& encoder : encoders) {
            if (encoder.codec == codec && encoder.works && std::string_view(encoder.name).ends_with(suffix))
                return encoder;
        }
    }
    static constexpr std::string_view H264_ORDER[] = { "h264_nvenc", "h264_qsv", "h264_amf", "libx264" };
    static constexpr std::string_view H265_ORDER[] = { "hevc_nvenc", "hevc_qsv", "hevc_amf", "libx265" };
    std::span<std::string_view const> order = codec == settings::Codec::H264 ? std::span(H264_ORDER) : std::span(H265_ORDER);
    // The outer loop walks the preference order, so detection order does not matter here.
    for (auto name : order) {
        for (auto const& encoder : encoders) {
            if (encoder.name == name && encoder.works)
                return encoder;
        }
    }
    return std::nullopt;
}

}
