#pragma once

#include "editor/encoder_info.h"
#include "settings/record.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velkar::editor {

/// FFmpeg rate-control arguments that follow "-c:v" and the encoder name. Name tests are
/// case-sensitive; an unknown family gets no arguments (FFmpeg's defaults).
std::vector<std::string> encoder_quality_args(std::string_view encoder, settings::Quality quality,
    std::uint32_t custom_kbps);

/// The average-bitrate form for `bitrate_kbps` (b, max b*3/2, buffer b*2 as the family takes them).
std::vector<std::string> bitrate_args(std::string_view encoder, std::uint32_t bitrate_kbps);

/// The encoder to use for a codec: the first working entry whose name ends with "_" + preferred
/// (when preferred is not empty), else the first working one of the codec's fixed order
/// (h264_nvenc, h264_qsv, h264_amf, libx264 / hevc_nvenc, hevc_qsv, hevc_amf, libx265).
std::optional<EncoderInfo> pick_encoder(std::span<EncoderInfo const> encoders,
    settings::Codec codec, std::string_view preferred);

}
