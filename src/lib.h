#pragma once

// The program's entry and its setup step.

#include "core/command_runner.h"
#include "commands/dispatcher.h"
#include "core/error.h"
#include "framework/app.h"
#include "logging.h"
#include "settings/database.h"
#include "settings/hotkey.h"
#include "settings/record.h"
#include "settings/store.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velkar::audio {
struct AudioLevels;
class AudioRecorder;
}

namespace velkar::capture {
class PreviewSlot;
using velkar::CommandRunner;
class FfmpegRunner;
class SegmentMuxer;
class Clock;
struct CaptureService;
}

namespace velkar {

/// Starts the program: builds the application, runs its event loop and returns the exit status.
int run(int argc, char** argv);

/// True when any argument (the program path included) equals the flag exactly.
bool has_flag(std::vector<std::string> const& args, std::string_view flag);

/// The long-lived service objects that setup creates once FFmpeg is found, shared with AppState, the schemes
/// and the background threads.
struct ServiceObjects {
    std::shared_ptr<capture::PreviewSlot> preview;
    std::shared_ptr<audio::AudioLevels> levels;
    std::shared_ptr<capture::CommandRunner> commands;
    std::shared_ptr<capture::FfmpegRunner> ffmpeg;
    std::shared_ptr<audio::AudioRecorder> recorder;
    std::filesystem::path ffprobe;
    std::shared_ptr<capture::SegmentMuxer> muxer;
    std::shared_ptr<capture::Clock> clock;
    /// The recording engine, built from the objects above.
    std::shared_ptr<capture::CaptureService> capture;
};

/// Each step of setup_app as a function, so that tests can watch the order and make single steps fail.
/// default_setup_steps() gives the real ones; the steps of later work (shortcut registration, the tray, start at
/// login, the background loops, the panel) start as stand-ins that succeed and do nothing.
struct SetupSteps {
    std::function<Result<std::filesystem::path>()> log_dir;
    std::function<Result<std::shared_ptr<log::LogGuard>>(std::filesystem::path const& folder)> init_logging;
    std::function<Result<std::filesystem::path>()> data_dir;
    /// Creates the parent folder, opens, checks the version, switches to WAL and migrates.
    std::function<Result<settings::SharedDb>(std::filesystem::path const& file)> open_database;
    std::function<Result<std::string>()> default_recordings_dir;
    std::function<Result<std::filesystem::path>()> locate_ffmpeg;
    std::function<ServiceObjects(std::filesystem::path const& ffmpeg)> create_services;
    /// Starts a detached thread; an error when it cannot be created (fatal for setup).
    std::function<Result<void>(std::string_view name, std::function<void()> body)> start_thread;
    /// The encoder probe's body (runs on its own thread).
    std::function<void(std::filesystem::path const& ffmpeg, ServiceObjects const& services)> run_encoder_probe;
    std::function<Result<settings::Settings>(settings::SettingsStore const& store)> load_settings;
    std::function<Result<settings::HotkeySet>(settings::Settings const& settings)> validate_hotkeys;
    std::function<Result<void>(framework::AppHandle const& app, settings::HotkeySet const& hotkeys)> register_hotkeys;
    std::function<void(framework::AppHandle const& app, ServiceObjects const& services)> run_levels_emitter;
    std::function<void(framework::AppHandle const& app, ServiceObjects const& services)> run_recording_supervisor;
    std::function<void(framework::AppHandle const& app)> open_panel;
    std::function<Result<void>(framework::AppHandle const& app)> build_tray;
    std::function<Result<void>(framework::AppHandle const& app, bool enabled)> apply_autostart;
};

SetupSteps default_setup_steps();

/// The setup step: runs once on the main thread when the loop is first ready. An error ends the program
/// (every failure before AppState is registered); later failures are logged as warnings.
Result<void> setup_app(framework::AppHandle const& app, std::vector<std::string> const& args, SetupSteps const& steps);

/// The application as the program assembles it, in this order: single instance, start at login (relaunched with
/// "--minimizado"), notifications, the main window's event handler, global shortcuts, the tray, the "vlk-preview" and
/// "vlk-media" schemes, the setup step and the IPC dispatcher. `run` builds it with the real steps. The encoder
/// probe's body waits for the main window's page to finish its first load (at most 2 s) before it runs.
framework::Builder make_builder(std::vector<std::string> args, SetupSteps steps);

/// The dispatcher behind make_builder's IPC entry (a test program wraps that entry with make_invoke_handler).
std::shared_ptr<commands::Dispatcher const> make_dispatcher(SetupSteps const& steps);

/// What `run` does with the builder: builds the context and the application and runs its loop until exit;
/// answers the exit status. `started`, when given, gets the handle before the loop starts.
int run_builder(framework::Builder builder, std::function<void(framework::AppHandle const&)> const& started = {});

/// The environment every command sees (the managed AppState and the shell's facilities).
std::shared_ptr<commands::CommandEnv const> make_command_env(
    std::shared_ptr<commands::ShellServices const> shell);

/// The IPC entry handed to the framework: the request becomes a dispatcher call; async commands run on the task
/// runtime.
framework::InvokeHandler make_invoke_handler(std::shared_ptr<commands::Dispatcher const> dispatcher);

/// The dispatcher's spawner: the job runs on the task runtime's async pool; a job that throws past its own
/// guard, or that the runtime drops, leaves an error line (the dispatcher answers the call itself).
void spawn_command_job(std::function<void()> job);

}
