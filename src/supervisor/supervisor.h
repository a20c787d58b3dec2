#pragma once

// The two loops that carry the recording engine's state to everything outside it: the supervisor (every
// 250 ms: an FFmpeg that ended by itself, the limits, the control bar, the highlight, the camera bubble, the
// tray tooltip, notifications and "recording://state") and the audio-level emitter (every 50 ms while sound
// is recorded: "audio://levels").

#include "audio/recorder.h"
#include "capture/service.h"
#include "desktop/context.h"
#include "framework/app.h"
#include "platform/monitors.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velkar::supervisor {

inline constexpr std::chrono::milliseconds TICK_PERIOD { 250 };
inline constexpr std::chrono::milliseconds LEVEL_PERIOD { 50 };
inline constexpr std::uint32_t LIMIT_CHECK_EVERY { 20 };
/// Ticks after a recording begins before our floating windows are looked at: the control bar has been placed
/// by then, and a panel that started the recording has closed.
inline constexpr std::uint32_t FLOATING_CHECK_AFTER { 4 };

/// A rectangle of the X screen, in physical pixels.
struct ScreenArea {
    std::int64_t x { 0 };
    std::int64_t y { 0 };
    std::int64_t width { 0 };
    std::int64_t height { 0 };
    bool operator==(ScreenArea const&) const = default;
};

/// Whether the two areas share a pixel.
bool areas_overlap(ScreenArea const& a, ScreenArea const& b);

/// The warnings, one per window of ours that lies over the recorded area and so shows in the video (the
/// control bar, the recording panel); nullopt for a window that is not shown or kept out of captures.
std::vector<std::string> floating_window_warnings(
    ScreenArea const& recorded, std::optional<ScreenArea> const& control_bar, std::optional<ScreenArea> const& panel);

/// What the highlight overlay is started with.
struct HighlightStart {
    bool clicks { false };
    bool keys { false };
    /// The four shortcut texts, trimmed and lower-cased (start, pause, stop, open).
    std::vector<std::string> hotkeys;
    platform::MonitorInfo monitor;
};

/// Everything a tick does outside the engine, so tests can watch it.
struct SupervisorHooks {
    std::function<std::optional<std::uint64_t>(std::filesystem::path const&)> disk_free;
    std::function<Result<settings::Settings>()> load_settings;
    std::function<Result<std::vector<platform::MonitorInfo>>()> monitors;
    std::function<void(capture::RecordingStatus const&)> send_state;
    /// Sets the tray tooltip on the main thread and waits; nothing without a tray icon.
    std::function<void(std::string const&)> set_tooltip;
    std::function<void(std::string const& title, std::string const& body)> notify;
    std::function<bool(std::string_view label)> window_exists;
    /// Posted to the main thread; unset: the program has no such window yet.
    std::function<void()> create_control_bar;
    std::function<void(std::string_view label)> destroy_window;
    std::function<void(HighlightStart const&)> start_highlight;
    std::function<void()> stop_highlight;
    /// Stops and finalizes without waiting (a limit was reached).
    std::function<void()> finalize_in_background;
    /// Finishes the sound of a segment whose FFmpeg ended by itself, without waiting.
    std::function<void()> finish_crashed_segment;
    /// Where a source's picture lies on the screen; nullopt when that is unknown (a window that has gone).
    std::function<std::optional<ScreenArea>(capture::CaptureSource const&)> capture_area;
    /// Where one of our floating windows ("controle", "painel") shows in captures now; nullopt when it is not
    /// shown or is kept out of them. Unset: none is ever looked at.
    std::function<std::optional<ScreenArea>(std::string_view label)> floating_area;
};

/// The supervisor's own memory between ticks.
struct SupervisorState {
    std::optional<capture::RecordingStatus> previous;
    std::uint32_t ticks { 0 };
    /// The tick at which the recording that began looks for our floating windows over its area.
    std::optional<std::uint32_t> floating_check_at;
};

/// One tick, without the sleep.
void supervisor_tick(SupervisorState& state, capture::CaptureService& service, SupervisorHooks const& hooks);

/// The tooltip of the tray icon for a state.
std::string tooltip_for(capture::RecordingState state);
/// The notification for a change of state, if that change has one: {title, body}.
std::optional<std::pair<std::string, std::string>> notification_for(
    capture::RecordingState before, capture::RecordingState after, std::optional<std::string> const& last_output);

/// What the size limit counts: the sum of the sizes of the session folder's entries whose extension is exactly
/// "mkv" or "mp4" (so a muxed segment counts with both its Matroska file and its MP4, and neither the sound nor an
/// upper-case "MKV" counts). An entry that cannot be read is skipped; a folder that cannot be listed gives 0.
std::uint64_t session_video_bytes(std::filesystem::path const& session_dir);

/// {"mic":{"peak","rms"},"system":{"peak","rms"}}; the peaks are taken (reset to 0), a value that is not
/// finite is null.
nlohmann::ordered_json take_levels_payload(audio::AudioLevels& levels);

/// The hooks of the running program.
SupervisorHooks program_hooks(framework::AppHandle const& app, std::shared_ptr<desktop::DesktopContext> context);

/// Stops and finalizes on the engine's worker, without waiting; a failure is sent as "recording://error".
void finalize_in_background(framework::AppHandle const& app, std::shared_ptr<desktop::DesktopContext> const& context);

/// The loops; they never return.
[[noreturn]] void run_recording_supervisor(framework::AppHandle const& app, std::shared_ptr<desktop::DesktopContext> context);
[[noreturn]] void run_levels_emitter(framework::AppHandle const& app, std::shared_ptr<audio::AudioLevels> levels);

}
