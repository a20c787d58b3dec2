#include "capture/session.h"

#include "logging.h"
#include "core/child_process.h"
#include "editor/quality.h"

#include <fmt/format.h>

#include <algorithm>

namespace velkar::capture {

namespace {

constexpr std::string_view LOG_TARGET = "velkar_lib::capture::session";
constexpr int PREVIEW_FPS = 5;
constexpr int PREVIEW_WIDTH = 480;
constexpr auto SILENT_AUDIO_TIMEOUT = std::chrono::seconds(180);
/// A Matroska cluster reaches the disk only when it closes: at most this much picture waits in the open one.
constexpr int CLUSTER_TIME_LIMIT_MS = 100;
/// What the encoder may hold back, in seconds of picture: with the open cluster, what a crash loses.
constexpr double ENCODER_DELAY_SECONDS = 0.2;
/// The grab's queue holds up to a second of frames while the encoder starts, within this many bytes of
/// 32-bit pixels, and never fewer frames than FFmpeg's own default.
constexpr std::uint64_t CAPTURE_QUEUE_BYTES = 512ull << 20;
constexpr std::uint64_t MIN_CAPTURE_QUEUE_FRAMES = 8;

std::optional<int> resolution_height(settings::Resolution resolution)
{
    switch (resolution) {
    case settings::Resolution::P720:
        return 720;
    case settings::Resolution::P1080:
        return 1080;
    case settings::Resolution::P1440:
        return 1440;
    case settings::Resolution::P2160:
        return 2160;
    default:
        return std::nullopt;
    }
}

std::chrono::nanoseconds since(std::chrono::nanoseconds now, std::chrono::nanoseconds start)
{
    return now > start ? now - start : std::chrono::nanoseconds(0);
}

// The unused input that gives the grab a reading thread of its own, then the x11grab input options and input name
// for a source.
std::vector<std::string> input_args(CapturePlan const& plan)
{
    // With one input FFmpeg grabs on its main thread, which also sets the encoder up: every segment would open
    // with a frozen picture. With two, each input is read on a thread of its own into its queue. This one is
    // mapped nowhere, so it adds nothing to the files; once its small queue is full its thread just waits. It
    // comes first: the grab takes one frame when it is opened, and the next once the reading threads run, so
    // nothing else is opened in between.
    std::vector<std::string> args { "-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono" };
    args.insert(args.end(), { "-thread_queue_size", fmt::format("{}", capture_queue_frames(plan)), "-f", "x11grab",
        "-framerate", fmt::format("{}", plan.fps), "-draw_mouse", plan.cursor ? "1" : "0" });
    if (auto const* monitor = std::get_if<MonitorSource>(&plan.source)) {
        // Odd sizes are rounded down: the encoders take even sizes only.
        auto const& g = monitor->geometry;
        args.insert(args.end(),
            { "-video_size", fmt::format("{}x{}", g.width & ~1u, g.height & ~1u), "-i",
                fmt::format("{}+{},{}", plan.display, g.x, g.y) });
    } else if (auto const* region = std::get_if<RegionSource>(&plan.source)) {
        auto const& g = region->geometry;
        std::uint32_t const width = g.width - region->x - region->crop_right;
        std::uint32_t const height = g.height - region->y - region->crop_bottom;
        args.insert(args.end(),
            { "-video_size", fmt::format("{}x{}", width, height), "-i",
                fmt::format("{}+{},{}", plan.display, std::int64_t(g.x) + region->x, std::int64_t(g.y) + region->y) });
    } else {
        auto const& window = std::get<WindowSource>(plan.source);
        args.insert(args.end(), { "-window_id", fmt::format("{}", window.hwnd), "-i", plan.display });
    }
    return args;
}

/// When a segment's time starts: its first frame, put on the engine's clock. The first image's arrival
/// (`now`) when FFmpeg did not tell, or told a time outside the launch.
std::chrono::nanoseconds segment_start(std::optional<std::uint64_t> first_frame_wall, std::uint64_t wall_base,
    std::chrono::nanoseconds clock_base, std::chrono::nanoseconds now)
{
    if (!first_frame_wall || *first_frame_wall < wall_base)
        return now;
    return std::min(now, clock_base + std::chrono::microseconds(*first_frame_wall - wall_base));
}

}

std::string_view state_text(RecordingState state)
{
    switch (state) {
    case RecordingState::Idle:
        return "idle";
    case RecordingState::Recording:
        return "recording";
    case RecordingState::Paused:
        return "paused";
    case RecordingState::Finalizing:
        return "finalizing";
    case RecordingState::Error:
        return "error";
    }
    return "error";
}

std::chrono::nanoseconds session_elapsed(CaptureSession const& session)
{
    auto elapsed = session.recorded;
    if (session.segment_started && session.clock)
        elapsed += since(session.clock->clock_elapsed(), *session.segment_started);
    return elapsed;
}

void reset_session(CaptureSession& session)
{
    session.state = RecordingState::Idle;
    session.plan.reset();
    session.segments.clear();
    session.ffmpeg.reset();
    session.audio.reset();
    session.track_paths.reset();
    session.segment_video.reset();
    session.recorded = std::chrono::nanoseconds(0);
    session.segment_started.reset();
    session.last_error.reset();
    session.finalize_failure.reset();
}

void end_session(CaptureSession& session, std::optional<std::string> const& failure)
{
    if (!failure) {
        reset_session(session);
        return;
    }
    session.state = RecordingState::Error;
    session.last_error = *failure;
}

std::string segment_file_name(std::size_t number, std::string_view suffix)
{
    return fmt::format("seg_{:04}{}", number, suffix);
}

std::filesystem::path silent_stand_in_path(std::filesystem::path const& video)
{
    return video.parent_path() / (video.stem().native() + ".silent.mp4");
}

std::uint32_t capture_queue_frames(CapturePlan const& plan)
{
    // A window's size is not known before FFmpeg opens it: counted as a 4K frame.
    std::uint64_t width = 3840, height = 2160;
    if (auto const* monitor = std::get_if<MonitorSource>(&plan.source)) {
        width = monitor->geometry.width;
        height = monitor->geometry.height;
    } else if (auto const* region = std::get_if<RegionSource>(&plan.source)) {
        width = region->geometry.width - region->x - region->crop_right;
        height = region->geometry.height - region->y - region->crop_bottom;
    }
    std::uint64_t const frame_bytes = std::max<std::uint64_t>(1, width * height * 4);
    std::uint64_t const affordable = CAPTURE_QUEUE_BYTES / frame_bytes;
    return static_cast<std::uint32_t>(
        std::max<std::uint64_t>(MIN_CAPTURE_QUEUE_FRAMES, std::min<std::uint64_t>(plan.fps, affordable)));
}

std::string segment_filter_graph(CapturePlan const& plan, std::optional<std::uint64_t> time_base_micros)
{
    // Input 1 is the screen (input 0 only gives it its reading thread).
    std::string graph = "[1:v]";
    // A window can have any size; the encoders want even ones.
    if (std::holds_alternative<WindowSource>(plan.source))
        graph += "crop=trunc(iw/2)*2:trunc(ih/2)*2,";
    graph += "format=nv12";
    if (auto height = resolution_height(plan.resolution))
        graph += fmt::format(",scale=-2:'min(ih,{})'", *height);
    // The capture's own timestamps (the wall clock when each frame was grabbed), moved to count from the time
    // base the sound counts from; re-stamping frames when they reach the filter, or re-gridding them, would
    // move single frames away from their sound.
    if (time_base_micros)
        graph += fmt::format(",setpts=PTS-{}/(1000000*TB)", *time_base_micros);
    graph += fmt::format(",split=2[v][p0];[p0]fps={},scale={}:-2,format=yuvj420p[p]", PREVIEW_FPS, PREVIEW_WIDTH);
    return graph;
}

std::vector<std::string> low_delay_args(std::string_view encoder, std::uint32_t fps)
{
    // Frames held = the lookahead (at least the three B-frames of the fast preset) plus one per frame thread
    // beyond the first. The default thread count follows the processor (a second or more on a large one).
    auto const budget = std::max<std::uint32_t>(4, static_cast<std::uint32_t>(fps * ENCODER_DELAY_SECONDS));
    if (encoder == "libx264") {
        auto const lookahead = std::max<std::uint32_t>(3, budget / 3);
        auto const threads = std::max<std::uint32_t>(2, budget - lookahead + 1);
        return { "-x264-params", fmt::format("threads={}:rc-lookahead={}:sync-lookahead=0", threads, lookahead) };
    }
    if (encoder == "libx265") {
        // Its lookahead must exceed the B-frame run.
        auto const lookahead = std::max<std::uint32_t>(3, budget / 2);
        return { "-x265-params",
            fmt::format("frame-threads=2:rc-lookahead={}:bframes={}", lookahead, std::min<std::uint32_t>(3, lookahead - 1)) };
    }
    return {};
}

std::vector<std::string> segment_args(CapturePlan const& plan, std::filesystem::path const& video,
    std::optional<std::uint64_t> time_base_micros)
{
    // Information lines carry the start of the input (when the first frame was taken); the level tags let the
    // reader keep only warnings and errors for the tail.
    std::vector<std::string> args { "-hide_banner", "-loglevel", "level+info", "-nostats", "-y" };
    // The input's wall-clock timestamps reach the filter unshifted, so the graph can count them from the time base.
    if (time_base_micros)
        args.push_back("-copyts");
    auto input = input_args(plan);
    args.insert(args.end(), input.begin(), input.end());
    args.insert(args.end(), { "-filter_complex", segment_filter_graph(plan, time_base_micros), "-map", "[v]", "-c:v", plan.encoder });
    auto quality = editor::encoder_quality_args(plan.encoder, plan.quality, plan.custom_bitrate_kbps);
    args.insert(args.end(), quality.begin(), quality.end());
    std::string_view const encoder = plan.encoder;
    auto low_delay = low_delay_args(encoder, plan.fps);
    args.insert(args.end(), low_delay.begin(), low_delay.end());
    if (plan.container == settings::Container::Avi && (encoder.ends_with("_nvenc") || encoder.ends_with("_qsv")))
        args.insert(args.end(), { "-bf", "0" });
    // Every frame keeps its capture time: none dropped or repeated to fit a grid.
    args.insert(args.end(), { "-fps_mode", "passthrough", "-enc_time_base", "-1" });
    args.insert(args.end(),
        { "-flush_packets", "1", "-cluster_time_limit", fmt::format("{}", CLUSTER_TIME_LIMIT_MS), path_argument(video) });
    args.insert(args.end(), { "-map", "[p]", "-an", "-f", "mjpeg", "-q:v", "7", "pipe:1" });
    return args;
}

SegmentTools segment_tools(CaptureSession const& session)
{
    return { session.runner, session.recorder, session.muxer, session.clock, session.commands, session.ffmpeg_path,
        session.timeouts };
}

Result<SegmentRun> launch_segment(SegmentTools const& tools, CapturePlan const& plan, std::size_t number)
{
    auto const video = plan.session_dir / segment_file_name(number);

    std::optional<audio::TrackPaths> tracks;
    if (plan.audio && (plan.audio->record_system || plan.audio->record_mic)) {
        audio::TrackPaths paths;
        if (plan.audio->record_system)
            paths.system = plan.session_dir / segment_file_name(number, ".sys.wav");
        if (plan.audio->record_mic)
            paths.mic = plan.session_dir / segment_file_name(number, ".mic.wav");
        tracks = std::move(paths);
    }

    // The wall clock FFmpeg stamps frames with, and the engine's clock at the same moment: the segment's time
    // counts from its first frame, which FFmpeg reports on the wall clock.
    auto const wall_base = tools.clock->wall_clock_micros();
    auto const clock_base = tools.clock->clock_elapsed();
    std::optional<std::uint64_t> time_base;
    std::unique_ptr<audio::AudioSession> audio_session;
    if (tracks) {
        // The time base is read before the audio starts: video timestamps count from it, and the
        // muxer lines the tracks up against them.
        time_base = wall_base;
        audio_session = TRY(tools.recorder->start_audio_recorder(*plan.audio, *tracks));
    }
    auto finish_audio = [&] {
        if (audio_session)
            (void)audio_session->finish_audio_session();
        audio_session.reset();
    };

    auto spawned = tools.runner->spawn_ffmpeg(segment_args(plan, video, time_base));
    if (!spawned) {
        finish_audio();
        return fail(spawned.error());
    }
    std::unique_ptr<FfmpegProcess> process = std::move(*spawned);
    if (auto first = process->wait_first_image(tools.timeouts.first_image); !first) {
        (void)process->stop_ffmpeg(tools.timeouts.stop);
        finish_audio();
        process.reset();
        return fail(AppError::invalid(fmt::format("Não foi possível iniciar a captura: {}", first.error())));
    }
    auto const started = segment_start(process->first_frame_wall_micros(), wall_base, clock_base, tools.clock->clock_elapsed());
    return SegmentRun { video, std::move(process), std::move(audio_session), std::move(tracks), started };
}

void adopt_segment(CaptureSession& session, SegmentRun run)
{
    session.segments.push_back(run.video);
    session.segment_video = std::move(run.video);
    session.ffmpeg = std::move(run.ffmpeg);
    session.audio = std::move(run.audio);
    session.track_paths = std::move(run.track_paths);
    session.segment_started = run.started;
}

std::optional<SegmentRun> detach_segment(CaptureSession& session)
{
    if (session.segment_started) {
        session.recorded += since(session.clock->clock_elapsed(), *session.segment_started);
        session.segment_started.reset();
    }
    auto video = std::exchange(session.segment_video, std::nullopt);
    if (!video && !session.ffmpeg && !session.audio)
        return std::nullopt;
    SegmentRun run;
    run.video = video.value_or(std::filesystem::path());
    run.ffmpeg = std::move(session.ffmpeg);
    run.audio = std::move(session.audio);
    run.track_paths = std::exchange(session.track_paths, std::nullopt);
    return run;
}

EndedSegment end_segment(SegmentTools const& tools, CapturePlan const& plan, SegmentRun run)
{
    EndedSegment ended { run.video, std::nullopt, {} };
    if (auto process = std::move(run.ffmpeg)) {
        if (!process->stop_ffmpeg(tools.timeouts.stop))
            log::warn(LOG_TARGET,
                fmt::format("FFmpeg não encerrou sozinho em {}; foi finalizado à força", seconds_text(tools.timeouts.stop)));
    }
    if (auto audio_session = std::move(run.audio))
        ended.warnings = audio_session->finish_audio_session();
    auto const& tracks = run.track_paths;
    if (!plan.audio || !tracks || run.video.empty() || !tools.muxer)
        return ended;
    auto output = run.video;
    output.replace_extension(".mp4");
    auto const& options = *plan.audio;
    auto failure = tools.muxer->mux_segment_audio(
        run.video, tracks->system, tracks->mic, options.separate_tracks, options.audio_offset_ms, output);
    if (!failure) {
        ended.replacement = output;
        return ended;
    }
    ended.warnings.push_back(
        fmt::format("Não foi possível juntar o áudio de um trecho ({}); o vídeo foi mantido sem áudio.", *failure));
    // A lone Matroska segment among MP4 ones with sound breaks the final join (no sound at all, or
    // a truncated picture, while FFmpeg reports success): give it silent tracks of the same layout.
    if (!tools.commands)
        return ended;
    auto const stand_in = silent_stand_in_path(run.video);
    auto partial = stand_in;
    partial += ".part";
    auto args = silent_audio_args(run.video, tracks->system.has_value(), tracks->mic.has_value(), options.separate_tracks, partial);
    std::error_code error;
    if (tools.commands->run_with_timeout(tools.ffmpeg_path, args, SILENT_AUDIO_TIMEOUT)) {
        std::filesystem::rename(partial, stand_in, error);
        if (!error) {
            ended.replacement = stand_in;
            return ended;
        }
    }
    std::filesystem::remove(partial, error);
    return ended;
}

void record_ended_segment(CaptureSession& session, EndedSegment ended)
{
    session.warnings.insert(session.warnings.end(), std::make_move_iterator(ended.warnings.begin()),
        std::make_move_iterator(ended.warnings.end()));
    if (ended.replacement)
        std::replace(session.segments.begin(), session.segments.end(), ended.video, *ended.replacement);
}

std::vector<std::string> silent_audio_args(std::filesystem::path const& video, bool system, bool mic,
    bool separate_tracks, std::filesystem::path const& partial_output)
{
    std::vector<std::string> titles;
    if (system && mic && !separate_tracks) {
        titles = { "Áudio" };
    } else {
        if (system)
            titles.push_back("Sistema");
        if (mic)
            titles.push_back("Microfone");
    }
    std::vector<std::string> args { "-hide_banner", "-loglevel", "error", "-y", "-i", path_argument(video) };
    for (std::size_t i = 0; i < titles.size(); ++i)
        args.insert(args.end(), { "-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo" });
    args.insert(args.end(), { "-map", "0:v" });
    for (std::size_t i = 0; i < titles.size(); ++i)
        args.insert(args.end(), { "-map", fmt::format("{}:a", i + 1) });
    for (std::size_t i = 0; i < titles.size(); ++i) {
        auto option = fmt::format("-metadata:s:a:{}", i);
        args.insert(args.end(), { option, "title=" + titles[i], option, "handler_name=" + titles[i] });
    }
    args.insert(args.end(),
        { "-c:v", "copy", "-c:a", "aac", "-b:a", "192k", "-shortest", "-movflags", "+faststart", "-f", "mp4",
            path_argument(partial_output) });
    return args;
}

}
