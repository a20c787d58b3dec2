#pragma once

// The request side of an export: the kept ranges and mode as the page sends them, their checks, and everything
// the export thread needs, gathered before it starts (export_job.h runs it).

#include "core/error.h"
#include "core/json_read.h"
#include "editor/encoder_info.h"
#include "settings/record.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velkar::editor {

/// One kept range of the source, in milliseconds from its start.
struct Segment {
    std::uint64_t start_ms { 0 };
    std::uint64_t end_ms { 0 };
    bool operator==(Segment const&) const = default;
};

enum class ExportMode { Exact, Fast };

/// {"startMs", "endMs"} (both required, other keys ignored) or [start, end]; non-negative integers only.
json::ReadResult<Segment> read_segment(json::Json const& value);
/// A JSON array of segments.
json::ReadResult<std::vector<Segment>> read_segments(json::Json const& value);
/// "exact" or "fast".
json::ReadResult<ExportMode> read_export_mode(json::Json const& value);

/// Everything the export thread needs.
struct ExportJob {
    std::filesystem::path ffmpeg;
    std::filesystem::path input;
    std::filesystem::path output;
    /// The H.264 encoder in exact mode; empty in fast mode.
    std::string encoder;
    std::uint64_t total_ms { 0 };
    bool has_audio { false };
    settings::Quality quality { settings::Quality::Medium };
    std::uint32_t bitrate_kbps { 0 };
};

/// The cuts against the probed duration, one second of tolerance past its end. Invalid with the first failing
/// rule: none kept, a range under 100 ms, overlap or wrong order, past the end.
Result<void> validate_cuts(std::vector<Segment> const& segments, std::uint64_t duration_ms);

/// The name's stem ("video" when there is none) followed by "_editado".
std::string export_output_stem(std::string_view name);

/// Whether ffprobe finds an audio stream in the file; false when it cannot be run or runs past `timeout`.
bool probe_has_audio(std::filesystem::path const& ffprobe, std::filesystem::path const& video,
    std::chrono::milliseconds timeout = std::chrono::milliseconds(30000));

/// What preparing an export reaches outside the editor, asked in this order.
struct ExportSources {
    std::function<Result<std::filesystem::path>()> locate_ffmpeg;
    /// The application data folder (its error text is the answer, without a prefix).
    std::function<Result<std::filesystem::path>()> data_dir;
    /// The detected encoders in detection order.
    std::function<std::vector<EncoderInfo>()> encoders;
};

/// Checks one request and gathers its job: resolve the name, find FFmpeg, fill the media cache (duration),
/// check the cuts and the mode, pick the encoder, choose a free output name, probe for audio.
Result<ExportJob> prepare_export(settings::Settings const& settings, ExportSources const& sources,
    std::string_view name, std::vector<Segment> const& segments, ExportMode mode);

}
