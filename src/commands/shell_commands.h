#pragma once

// The shell's own commands and what they reach besides AppState: the OS facilities (real ones from the platform
// layer, fakes in tests) and hooks into the recording engine.

#include "commands/dispatcher.h"
#include "platform/monitors.h"
#include "platform/window_list.h"
#include "settings/store.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velkar::commands {

using platform::MonitorInfo;
using platform::WindowEntry;

/// {"index","name","x","y","width","height","scale"}.
ordered_json monitor_json(MonitorInfo const& monitor);

/// The capture-source window filter: visible, not cloaked, not a tool window, not one of ours, at least
/// 100 x 50, and a title that is not blank.
bool is_capturable_window(WindowEntry const& window, std::uint32_t own_pid);

struct ShellServices {
    /// Opens a "file://" URI (a folder or file) or an https address in the user's default program; not waited
    /// for. A failure to start is an Io error.
    std::function<Result<void>(std::string const& uri)> open_uri;
    /// Shows the file selected in its folder (falling back to opening the folder).
    std::function<Result<void>(std::filesystem::path const& file)> reveal;
    /// Free bytes available to the user on the volume holding the path; empty when unknown.
    std::function<std::optional<std::uint64_t>(std::filesystem::path const& path)> disk_free_bytes;
    /// The system's monitors in its order; `name` may be empty (list_monitors fills it in).
    std::function<Result<std::vector<MonitorInfo>>()> monitors;
    /// The top-level windows in enumeration order, unfiltered. An enumeration failure is not an error.
    std::function<std::vector<WindowEntry>()> windows;
    /// This process's id (our own windows are never offered as sources).
    std::uint32_t own_pid { 0 };
    /// The application log folder; its error text is shown as it is.
    std::function<Result<std::filesystem::path>()> log_folder;

    // Hooks into the rest of the program, filled by setup (an unset one acts as "nothing there").
    /// Start-at-login for update_settings (the error text is the reason shown).
    std::function<Result<void>(framework::AppHandle const* app, bool enabled)> apply_autostart;
    /// Registers the four global shortcuts for update_settings.
    std::function<Result<void>(framework::AppHandle const* app, settings::HotkeySet const& hotkeys)> register_hotkeys;
    /// The session folder of the recording under way, if any (it is never discarded). Unset: the capture
    /// service's own.
    std::function<std::optional<std::filesystem::path>(AppState& state)> active_session_dir;
};

/// The real facilities (GIO opener, FileManager1 reveal, statvfs, XRandR monitors, the X window list).
std::shared_ptr<ShellServices const> platform_shell_services();

/// The monitors with their names filled in ("Monitor {}" by position when the system gives none).
/// Callable from any thread. Failure: "Não foi possível listar monitores: {}".
Result<std::vector<MonitorInfo>> list_monitors(ShellServices const& shell);

/// What a folder action answers when no file manager shows the file: where the file is, in the form of
/// open_folder's answer ("Não foi possível abrir a pasta. O vídeo fica em {path}"). The desktop's cause is logged.
AppError file_not_shown(std::filesystem::path const& file, AppError const& cause);

/// The checks of open_external; the trimmed address on success.
Result<std::string> check_external_url(std::string_view url);

// Command bodies (rows of the command table).
Result<ordered_json> app_info(Invocation& call);
Result<ordered_json> get_settings(Invocation& call);
Result<ordered_json> update_settings(Invocation& call);
Result<ordered_json> open_folder(Invocation& call);
Result<ordered_json> system_status(Invocation& call);
Result<ordered_json> open_external(Invocation& call);
Result<ordered_json> list_sources(Invocation& call);
Result<ordered_json> reveal_last_recording(Invocation& call);
Result<ordered_json> discard_session(Invocation& call);

}
