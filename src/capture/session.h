#pragma once

#include "audio/recorder.h"
#include "capture/clock.h"
#include "capture/muxer.h"
#include "capture/process.h"
#include "capture/sources.h"
#include "core/command_runner.h"
#include "core/error.h"
#include "settings/record.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkar::capture {

/// 0 idle, 1 recording, 2 paused, 3 finalizing, 4 error.
enum class RecordingState : std::uint8_t { Idle = 0, Recording = 1, Paused = 2, Finalizing = 3, Error = 4 };

/// "idle", "recording", "paused", "finalizing", "error".
std::string_view state_text(RecordingState state);

/// What every segment of one recording uses; fixed when the recording starts.
struct CapturePlan {
    std::string encoder;
    std::uint32_t fps { 30 };
    std::uint32_t custom_bitrate_kbps { 8000 };
    bool cursor { true };
    settings::Quality quality { settings::Quality::Medium };
    settings::Resolution resolution { settings::Resolution::Source };
    std::filesystem::path session_dir;
    std::filesystem::path output_path;
    std::optional<audio::AudioOptions> audio;
    CaptureSource source;
    settings::Container container { settings::Container::Mp4 };
    settings::Codec codec { settings::Codec::H264 };
    /// MP3 could not be encoded at start: AVI output gets 16-bit PCM audio.
    bool avi_audio_pcm { false };
    /// The X display FFmpeg grabs from (DISPLAY when the recording started).
    std::string display;
};

/// Waits of one segment's FFmpeg; tests shorten them.
struct SegmentTimeouts {
    std::chrono::milliseconds first_image { 10'000 };
    std::chrono::milliseconds stop { 20'000 };
};

/// A start, pause or resume whose slow part (FFmpeg's start or stop, the sound mux) runs outside the state lock.
/// While one is under way the other writers wait for it to end (`lock_steady`), as they once waited for the
/// lock itself; readers never wait and see the state it left. A stop needs none: it moves the state to
/// finalizing at once, which every other writer refuses.
enum class Transition : std::uint8_t { None, Starting, Pausing, Resuming };

/// The running recording. Every field is guarded by the service's state lock
/// (`CaptureService::session`).
struct CaptureSession {
    /// Video files of the segments so far, in order (a muxed segment's .mp4 replaces its .mkv).
    std::vector<std::filesystem::path> segments;
    /// Warnings of the current or last recording; cleared when a new one begins.
    std::vector<std::string> warnings;
    std::optional<CapturePlan> plan;
    std::optional<std::filesystem::path> segment_video;
    std::optional<std::string> last_error;
    std::optional<audio::TrackPaths> track_paths;
    /// Total time of the segments that have ended.
    std::chrono::nanoseconds recorded { 0 };
    /// `clock_elapsed` when the running segment took its first frame.
    std::optional<std::chrono::nanoseconds> segment_started;

    std::shared_ptr<FfmpegRunner> runner;
    std::shared_ptr<audio::AudioRecorder> recorder;
    std::shared_ptr<SegmentMuxer> muxer;
    std::shared_ptr<Clock> clock;
    /// For the silent-audio stand-in when a segment's mux fails (may be null: then none is made).
    std::shared_ptr<CommandRunner> commands;
    std::filesystem::path ffmpeg_path;
    SegmentTimeouts timeouts;

    std::unique_ptr<FfmpegProcess> ffmpeg;
    std::unique_ptr<audio::AudioSession> audio;
    RecordingState state { RecordingState::Idle };
    Transition transition { Transition::None };
    /// The failure of the last finalization (by kind and code), so a retry that fails the same way gives up.
    std::optional<AppError> finalize_failure;
};

/// Recorded time: the ended segments plus the running one since its first image.
std::chrono::nanoseconds session_elapsed(CaptureSession const& session);

/// Back to idle; warnings are kept so the status still shows them.
void reset_session(CaptureSession& session);
/// Finalization's verdict: success resets the session, a failure text puts it in error.
void end_session(CaptureSession& session, std::optional<std::string> const& failure);

/// "seg_{:04}.mkv" for segment n (from 1).
std::string segment_file_name(std::size_t number, std::string_view suffix = ".mkv");

/// Where a segment whose sound could not be muxed gets its silent tracks: "seg_NNNN.silent.mp4" beside
/// its video. A name of its own, used only by the final join: recovery takes "seg_NNNN.mp4" for a segment
/// whose sound is in, and must still find the Matroska file and the WAVs of this one to mux them.
std::filesystem::path silent_stand_in_path(std::filesystem::path const& video);

/// How many grabbed frames may wait for the encoder (FFmpeg's "-thread_queue_size" of the screen input).
std::uint32_t capture_queue_frames(CapturePlan const& plan);
/// The filter graph after the inputs (the screen is input 1). `time_base_micros` is given only when audio runs.
std::string segment_filter_graph(CapturePlan const& plan, std::optional<std::uint64_t> time_base_micros);
/// Encoder options that bound the frames held inside the CPU encoders (none for the others).
std::vector<std::string> low_delay_args(std::string_view encoder, std::uint32_t fps);
/// The whole FFmpeg argument list of one segment.
std::vector<std::string> segment_args(CapturePlan const& plan, std::filesystem::path const& video,
    std::optional<std::uint64_t> time_base_micros);

/// FFmpeg arguments that give a segment whose audio could not be joined the same audio streams as
/// its muxed siblings, filled with silence, so the final join still sees one layout throughout.
std::vector<std::string> silent_audio_args(std::filesystem::path const& video, bool system, bool mic,
    bool separate_tracks, std::filesystem::path const& partial_output);

// ---- One segment's life ---------------------------------------------------------------------------------------
// Starting and stopping a segment waits for children (FFmpeg's first image, its exit, the sound mux), so
// they run without the state lock: the session's part is taken out or put in under a short lock.
//
//     auto run = detach_segment(*session);                 // under the lock; the time stops counting
//     ... release the lock ...
//     auto ended = end_segment(tools, plan, std::move(*run));   // FFmpeg stops, the sound is muxed
//     record_ended_segment(*session_again, std::move(ended));   // under the lock

/// What a segment's slow steps need from the session; fixed at construction, copied out under the lock.
struct SegmentTools {
    std::shared_ptr<FfmpegRunner> runner;
    std::shared_ptr<audio::AudioRecorder> recorder;
    std::shared_ptr<SegmentMuxer> muxer;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<CommandRunner> commands;
    std::filesystem::path ffmpeg_path;
    SegmentTimeouts timeouts;
};

SegmentTools segment_tools(CaptureSession const& session);

/// One segment's children and files while it is outside the session (being started or stopped).
struct SegmentRun {
    std::filesystem::path video;
    std::unique_ptr<FfmpegProcess> ffmpeg;
    std::unique_ptr<audio::AudioSession> audio;
    std::optional<audio::TrackPaths> track_paths;
    /// `clock_elapsed` when it took its first frame (when it showed its first image if FFmpeg did not tell).
    std::chrono::nanoseconds started { 0 };
};

/// What ending a segment left behind.
struct EndedSegment {
    std::filesystem::path video;
    /// The muxed file that takes the video's place in `segments`; none when the sound could not be joined.
    std::optional<std::filesystem::path> replacement;
    std::vector<std::string> warnings;
};

/// Starts segment `number` (from 1) of the plan, audio first, then FFmpeg, and waits for its first image.
/// Touches no session. On failure the audio is finished and FFmpeg stopped again.
Result<SegmentRun> launch_segment(SegmentTools const& tools, CapturePlan const& plan, std::size_t number);
/// Under the state lock: the launched segment becomes the running one and its time starts counting.
void adopt_segment(CaptureSession& session, SegmentRun run);
/// Under the state lock: takes the running segment's children out of the session and adds its time to
/// `recorded`. None when no segment runs.
std::optional<SegmentRun> detach_segment(CaptureSession& session);
/// Without the lock: asks FFmpeg to quit (killed after the stop time-out), finishes the audio and joins it into
/// the video; when the mux fails, gives the video silent tracks of the same layout instead.
EndedSegment end_segment(SegmentTools const& tools, CapturePlan const& plan, SegmentRun run);
/// Under the state lock: the ended segment's warnings, and its muxed file in place of the video.
void record_ended_segment(CaptureSession& session, EndedSegment ended);

}
