#pragma once

// The video encoders the program knows, and what the start-up probe found of each. Both the recording
// engine and the export use them, so they sit below both.

#include "settings/record.h"

#include <string>
#include <string_view>

namespace velkar::editor {

/// One tested video encoder.
struct EncoderInfo {
    std::string name;
    std::string vendor;
    settings::Codec codec { settings::Codec::H264 };
    bool works { false };
    /// The 3840x2160 test passed (always false when `works` is false).
    bool supports4k { false };

    bool operator==(EncoderInfo const&) const = default;
};

struct KnownEncoder {
    std::string_view name;
    std::string_view vendor;
    settings::Codec codec;
};

/// The encoders the probe tests, in this order. The CPU encoders close each codec's list so that
/// a machine without a usable GPU encoder can still record both codecs.
inline constexpr KnownEncoder KNOWN_ENCODERS[] = {
    { "h264_nvenc", "NVIDIA", settings::Codec::H264 },
    { "h264_qsv", "Intel", settings::Codec::H264 },
    { "h264_amf", "AMD", settings::Codec::H264 },
    { "libx264", "CPU", settings::Codec::H264 },
    { "hevc_nvenc", "NVIDIA", settings::Codec::H265 },
    { "hevc_qsv", "Intel", settings::Codec::H265 },
    { "hevc_amf", "AMD", settings::Codec::H265 },
    { "libx265", "CPU", settings::Codec::H265 },
};

}
