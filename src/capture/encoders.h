#pragma once

#include "settings/record.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velkar::capture {

class CaptureService;
class CommandRunner;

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

/// Time limits of the probe runs.
struct ProbeTimeouts {
    std::chrono::milliseconds basic { 10'000 };
    std::chrono::milliseconds uhd { 15'000 };
    std::chrono::milliseconds mp3 { 10'000 };
};

/// The 1280x720 test: ten black frames through the encoder into the null muxer.
std::vector<std::string> encoder_test_args(std::string_view encoder);
/// The same at 3840x2160.
std::vector<std::string> encoder_4k_test_args(std::string_view encoder);
/// Whether FFmpeg can encode MP3 (the audio of AVI output).
std::vector<std::string> mp3_test_args();

/// The probe thread's body: tests every known encoder, stores the list, sets the ready flag, then
/// tests MP3. Logs "encoders: [...]" and "áudio opcional: mp3=...".
void probe_encoders(std::filesystem::path const& ffmpeg, CaptureService& service, CommandRunner& runner,
    ProbeTimeouts timeouts = {});

/// "encoders: {}" text: ["a", "b"] or [].
std::string working_encoders_text(std::vector<EncoderInfo> const& encoders);

/// The reply of `get_encoders`: [{"name","codec","vendor","works","supports4k"}...].
nlohmann::ordered_json encoders_json(std::vector<EncoderInfo> const& encoders);

}
