#pragma once

#include "core/command_runner.h"
#include "editor/encoder_info.h"
#include "settings/record.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velkar::capture {

class CaptureService;
using velkar::CommandRunner;

using editor::EncoderInfo;
using editor::KnownEncoder;
using editor::KNOWN_ENCODERS;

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
