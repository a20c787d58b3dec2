/*
 * Turns an editor request into an export job: the readers convert JSON into segments and a mode,
 * and prepare_export checks them against the recording and gathers what FFmpeg needs. Preparation
 * runs in sequence, with the recording resolved first, then its duration read, the cuts validated,
 * an encoder picked if needed and an output name chosen. The first failure ends it and goes back
 * to the caller as the error. No export is started and no state is kept here.
 */
#include "editor/export_request.h"

#include "core/child_process.h"
#include "core/utf8.h"
#include "editor/quality.h"
#include "library/media_cache.h"
#include "library/paths.h"

#include <fmt/format.h>

#include <limits>

namespace velkar::editor {

namespace {

    // Clamps at the 64-bit maximum instead of wrapping. Times come straight from the request, so a
    // wrapped sum would turn small and let an invalid range pass the comparisons in validate_cuts.
    std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b)
    {
        return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
    }

}

// Accepts both forms of a segment, the pair [1000,2500] and the object
// {"startMs":1000,"endMs":2500}. Only the shape and number types are checked; order and length are
// left to validate_cuts.
json::ReadResult<Segment> read_segment(json::Json const& value)
{
    Segment segment;
    if (value.is_array()) {
        if (value.size() != 2)
            return std::unexpected(json::invalid_length(value.size(), "tuple struct Segment with 2 elements"));
        auto start = json::read_u64(value[0]);
        if (!start)
            return std::unexpected(start.error());
        auto end = json::read_u64(value[1]);
        if (!end)
            return std::unexpected(end.error());
        return Segment { *start, *end };
    }
    if (!value.is_object())
        return std::unexpected(json::invalid_type(value, "struct Segment"));
    // Both members are looked up before either is read, so a missing endMs is reported ahead of a
    // malformed startMs.
    auto const* start = json::find_member(value, "startMs");
    if (!start)
        return std::unexpected(json::missing_field("startMs"));
    auto const* end = json::find_member(value, "endMs");
    if (!end)
        return std::unexpected(json::missing_field("endMs"));
    auto start_ms = json::read_u64(*start);
    if (!start_ms)
        return std::unexpected(std::move(start_ms).error());
    auto end_ms = json::read_u64(*end);
    if (!end_ms)
        return std::unexpected(std::move(end_ms).error());
    return Segment { *start_ms, *end_ms };
}

json::ReadResult<std::vector<Segment>> read_segments(json::Json const& value)
{
    if (!value.is_array())
        return std::unexpected(json::invalid_type(value, "a sequence"));
    std::vector<Segment> segments;
    for (auto const& element : value) {
        auto segment = read_segment(element);
        if (!segment)
            return std::unexpected(std::move(segment).error());
        segments.push_back(*segment);
    }
    return segments;
}

json::ReadResult<ExportMode> read_export_mode(json::Json const& value)
{
    auto text = json::read_enum_text(value);
    if (!text)
        return std::unexpected(std::move(text).error());
    if (*text == "exact")
        return ExportMode::Exact;
    if (*text == "fast")
        return ExportMode::Fast;
    return std::unexpected(json::unknown_variant(*text, { "exact", "fast" }));
}

Result<void> validate_cuts(std::vector<Segment> const& segments, std::uint64_t duration_ms)
{
    if (segments.empty())
        return fail(AppError::invalid("Escolha pelo menos um trecho para manter."));
    // The end may pass the measured duration by one second: a 10000 ms video accepts cuts ending
    // up to 11000.
    std::uint64_t const limit = saturating_add(duration_ms, 1000);
    std::uint64_t previous_end = 0;
    for (auto const& segment : segments) {
        // This also rejects an end before its start, which keeps the subtraction in prepare_export
        // from underflowing.
        if (segment.end_ms < saturating_add(segment.start_ms, 100))
            return fail(AppError::invalid("Cada trecho precisa ter pelo menos 0,1 segundo."));
        // Ranges may touch: 0-500 followed by 500-900 passes, while 499-900 fails.
        if (segment.start_ms < previous_end)
            return fail(AppError::invalid("Os trechos não podem se sobrepor nem ficar fora de ordem."));
        previous_end = segment.end_ms;
        if (segment.end_ms > limit)
            return fail(AppError::invalid("Um trecho passa do fim do vídeo."));
    }
    return {};
}

std::string export_output_stem(std::string_view name)
{
    // Only the last extension is dropped: "aula.1.mp4" gives "aula.1_editado".
    std::string stem = std::filesystem::path(std::string(name)).stem().native();
    if (stem.empty() || !utf8::is_valid(stem))
        stem = "video";
    return stem + "_editado";
}

bool probe_has_audio(std::filesystem::path const& ffprobe, std::filesystem::path const& video,
    std::chrono::milliseconds timeout)
{
    SpawnOptions options;
    options.program = ffprobe;
    options.args = { "-v", "error", "-select_streams", "a", "-show_entries", "stream=index", "-of", "csv=p=0",
        video.native() };
    // A probe that cannot run or has no exit code counts as no audio, so an exact export then goes
    // out silent rather than failing.
    auto run = run_and_capture(options, timeout, 64 * 1024);
    if (!run || !run->exit_code)
        return false;
    // The exit code is not consulted: a stream index on the output is the answer.
    return !utf8::trim(utf8::sanitize(run->stdout_text)).empty();
}

Result<ExportJob> prepare_export(settings::Settings const& settings, ExportSources const& sources,
    std::string_view name, std::vector<Segment> const& segments, ExportMode mode)
{
    std::filesystem::path const folder(settings.output_dir);
    auto input = TRY(library::resolve_recording(folder, name));
    auto ffmpeg = TRY(sources.locate_ffmpeg());
    auto data_dir = sources.data_dir();
    if (!data_dir)
        return fail(AppError::invalid(
            data_dir.error().detail().empty() ? data_dir.error().text() : data_dir.error().detail()));
    auto const thumbnails = *data_dir / std::string(library::THUMBNAILS_FOLDER);
    auto item = TRY(library::prepare_media(ffmpeg, folder, thumbnails, name));
    if (!item.duration_ms)
        return fail(AppError::invalid("Não foi possível ler a duração do vídeo."));
    TRY(validate_cuts(segments, *item.duration_ms));

    ExportJob job;
    // Fast mode copies streams, so job.encoder stays unset; export_args takes only the first
    // segment there, hence the limit of one.
    if (mode == ExportMode::Fast) {
        if (segments.size() != 1)
            return fail(AppError::invalid(
                "O modo rápido corta um único trecho. Para vários trechos use o modo exato."));
    } else {
        auto encoders = sources.encoders ? sources.encoders() : std::vector<EncoderInfo> {};
        auto picked = pick_encoder(encoders, settings::Codec::H264, settings.preferred_encoder);
        if (!picked)
            return fail(AppError::invalid(
                "Nenhum encoder H.264 disponível para exportar com precisão. Use o modo rápido."));
        job.encoder = picked->name;
    }
    // The name is free only at this moment; place_output picks another if it is taken before the
    // export ends.
    job.output = TRY(library::unique_output_path(folder, export_output_stem(name), "mp4", library::path_exists));
    job.has_audio = probe_has_audio(library::ffprobe_beside(ffmpeg), input);
    // Progress is measured against the kept time, not the video's length: 0-2000 and 5000-6000
    // give 3000 ms, so an out_time_us of 1500000 is 50 percent.
    for (auto const& segment : segments)
        job.total_ms += segment.end_ms - segment.start_ms;
    // Moved only now because the probes above still read both paths.
    job.ffmpeg = std::move(ffmpeg);
    job.input = std::move(input);
    job.quality = settings.default_quality;
    job.bitrate_kbps = settings.custom_bitrate_kbps;
    return job;
}

}
