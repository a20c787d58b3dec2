#pragma once

#include "capture/encoders.h"
#include "capture/preview.h"
#include "capture/session.h"
#include "capture/session_files.h"
#include "capture/sources.h"
#include "core/guarded.h"
#include "settings/record.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velkar::capture {

/// Limits the supervisor enforces, fixed at each start from the settings.
struct RecordingLimits {
    std::uint64_t max_duration_secs { 0 }; // 0: no limit
    std::uint64_t max_size_bytes { 0 };    // 0: no limit
    std::uint64_t disk_warn_bytes { 0 };
    std::uint64_t disk_stop_bytes { 0 };
    bool stop_when_disk_low { false };
    bool operator==(RecordingLimits const&) const = default;
};

RecordingLimits limits_from_settings(settings::Settings const& settings);

/// The services a session is built with (one production implementation each, fakes in tests).
struct CaptureParts {
    std::shared_ptr<FfmpegRunner> runner;
    std::shared_ptr<audio::AudioRecorder> recorder;
    std::shared_ptr<SegmentMuxer> muxer;
    std::shared_ptr<Clock> clock;
    /// Short jobs (probe, mux, join); finalization and recovery use it too.
    std::shared_ptr<CommandRunner> commands;
    SegmentTimeouts timeouts {};
};

/// The one object through which the program reaches the recording engine.
/// Lock order: `session` (the state lock) may be held while taking `disk_free_mb`,
/// `current_source`, `limits` or the preview slot; never the reverse. Others are taken alone.
/// The state lock is held only for short changes, never across a wait for a child: a start, pause or resume
/// marks its `Transition` and does its slow part without it; a stop moves the state to finalizing first.
/// So the status (`status_snapshot`) answers at once in every state.
struct CaptureService {
    CaptureService(std::filesystem::path ffmpeg, std::shared_ptr<PreviewSlot> preview, CaptureParts parts);

    std::filesystem::path const ffmpeg_path;
    std::shared_ptr<PreviewSlot> const preview;
    std::shared_ptr<CommandRunner> const commands;
    /// The state lock.
    Guarded<CaptureSession> session;
    Guarded<std::vector<EncoderInfo>> encoders;
    Guarded<std::optional<std::string>> last_output;
    Guarded<std::optional<RecordingRequest>> current_source;
    Guarded<std::optional<RecordingLimits>> limits;
    Guarded<std::optional<std::uint64_t>> disk_free_mb;
    std::atomic<bool> encoders_ready { false };
    Guarded<bool> mp3_available;
    /// Notified, under or after the state lock, when a session's transition ends.
    std::condition_variable transition_done;
};

/// The state lock, taken once no start, pause or resume is under way (waiting for one without the lock): what
/// every writer of the state takes first. Poisoned → AppError Lock.
Result<Guarded<CaptureSession>::Handle> lock_steady(CaptureService& service);

/// The snapshot the pages get.
struct RecordingStatus {
    RecordingState state { RecordingState::Idle };
    std::uint64_t elapsed_ms { 0 };
    std::uint64_t segment_count { 0 };
    std::optional<std::string> last_output;
    std::optional<std::string> error;
    std::vector<std::string> warnings;
    std::optional<std::uint64_t> disk_free_mb;
    bool operator==(RecordingStatus const&) const = default;
};

/// {"state","elapsedMs","segmentCount","lastOutput","error","warnings","diskFreeMb"} in this order.
nlohmann::ordered_json status_json(RecordingStatus const& status);

RecordingStatus status_snapshot(CaptureService& service);
std::optional<std::string> last_output_path(CaptureService& service);
/// A copy of the probe's list; empty before it stored one.
std::vector<EncoderInfo> snapshot_encoders(CaptureService& service);

/// The state reads paused at once (the time stops counting); returns once FFmpeg has stopped and the
/// segment's sound is muxed.
Result<void> pause_capture(CaptureService& service);
/// After FFmpeg ended by itself (the state reads error): finishes that segment's sound and joins it into its
/// video, without holding the state lock across the children. Nothing when no such segment is left.
void finish_crashed_segment(CaptureService& service);
/// The state reads paused until the new segment showed its first image, then recording.
Result<void> resume_capture(CaptureService& service);

/// Appends the text unless an equal one is already listed.
void push_warning_once(std::vector<std::string>& warnings, std::string text);
/// The form of every refusal of the recording engine.
AppError invalid_error(std::string text);

/// What "sessao.json" holds.
struct SessionMeta {
    std::uint32_t version { 1 };
    std::string output_path;
    std::string container;
    std::string codec;
    bool separate_tracks { false };
    std::int32_t audio_offset_ms { 0 };
    std::string created;
};

/// Pretty JSON, two-space indent, keys in order, no final line break.
std::string session_manifest_text(SessionMeta const& meta);
Result<void> write_session_manifest(std::filesystem::path const& session_dir, SessionMeta const& meta);

/// Every "{date}" becomes "%Y-%m-%d", then every "{time}" "%H-%M-%S".
std::string output_file_name(std::string_view pattern, std::tm const& local);
/// The pattern's result made safe to be one file name inside the recordings folder.
std::string safe_output_stem(std::string_view name);

/// Starts a recording: checks the request against the settings, resolves the source, chooses the
/// encoder, creates the session folder and its manifest, fixes the output name and limits, and
/// returns once the first segment showed an image. The state reads idle until then.
Result<void> start_capture(CaptureService& service, settings::Settings const& settings, RecordingRequest const& request,
    std::span<MonitorInfo const> monitors);

void clear_preview(PreviewSlot& slot);

}
