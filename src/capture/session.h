#pragma once

#include "audio/recorder.h"
#include "capture/clock.h"
#include "capture/muxer.h"
#include "capture/process.h"
#include "capture/sources.h"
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
    /// `clock_elapsed` when the running segment showed its first image.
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
};

/// Recorded time: the ended segments plus the running one since its first image.
std::chrono::nanoseconds session_elapsed(CaptureSession const& session);

/// Back to idle; warnings are kept so the status still shows them.
void reset_session(CaptureSession& session);
/// Finalization's verdict: success resets the session, a failure text puts it in error.
void end_session(CaptureSession& session, std::optional<std::string> const& failure);

/// "seg_{:04}.mkv" for segment n (from 1).
std::string segment_file_name(std::size_t number, std::string_view suffix = ".mkv");

/// The filter graph after the x11grab input. `time_base_micros` is given only when audio runs.
std::string segment_filter_graph(CapturePlan const& plan, std::optional<std::uint64_t> time_base_micros);
/// The whole FFmpeg argument list of one segment.
std::vector<std::string> segment_args(CapturePlan const& plan, std::filesystem::path const& video,
    std::optional<std::uint64_t> time_base_micros);

/// FFmpeg arguments that give a segment whose audio could not be joined the same audio streams as
/// its muxed siblings, filled with silence, so the final join still sees one layout throughout.
std::vector<std::string> silent_audio_args(std::filesystem::path const& video, bool system, bool mic,
    bool separate_tracks, std::filesystem::path const& partial_output);

/// Starts the next segment (audio first, then FFmpeg) and waits for its first image.
Result<void> start_segment(CaptureSession& session);
/// Ends the running segment: its time is added, FFmpeg is asked to quit, the audio is finished
/// and muxed.
void stop_segment(CaptureSession& session);
/// Finishes the segment's audio and joins it into the video.
void finish_segment_audio(CaptureSession& session);

}
