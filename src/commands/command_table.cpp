// The one table of IPC commands. Each subsystem adds its own rows here (one line per command), in the order
// below; a name that is not in the table answers "Command {} not found".

#include "commands/dispatcher.h"
#include "commands/shell_commands.h"
#include "commands/diagnostics_commands.h"
#include "commands/recording_commands.h"
#include "commands/panel_commands.h"
#include "commands/youtube_commands.h"
#include "commands/library_commands.h"

#include <array>

namespace velkar::commands {

namespace {

constexpr auto TABLE = std::to_array<CommandRow>({
    // Shell. Whatever hands something to the desktop (GIO, xdg-open, the file manager over D-Bus) or checks the
    // recordings folder on disk waits for it: those rows run off the UI thread.
    {"app_info", Mode::Sync, &app_info},
    {"get_settings", Mode::Sync, &get_settings},
    {"update_settings", Mode::Async, &update_settings},
    {"open_folder", Mode::Async, &open_folder},
    {"system_status", Mode::Sync, &system_status},
    {"open_external", Mode::Async, &open_external},
    {"list_sources", Mode::Sync, &list_sources},
    {"reveal_last_recording", Mode::Async, &reveal_last_recording},
    {"discard_session", Mode::Sync, &discard_session},

    // Encoder probe.
    {"get_encoders", Mode::Sync, &recording_commands::get_encoders},
    // Recording engine. Whatever starts, pauses, resumes or stops it waits for FFmpeg and the sound mux: those
    // rows run on the engine's worker, in order; the status answers at once in every state.
    {"start_recording", Mode::Engine, &recording_commands::start_recording},
    {"recording_state", Mode::Sync, &recording_commands::recording_state},
    {"pause_recording", Mode::Engine, &recording_commands::pause_recording},
    {"resume_recording", Mode::Engine, &recording_commands::resume_recording},
    {"set_audio_gain", Mode::Sync, &recording_commands::set_audio_gain},
    {"set_mic_muted", Mode::Sync, &recording_commands::set_mic_muted},
    // Waits for the sound server's answer.
    {"list_audio_devices", Mode::Async, &recording_commands::list_audio_devices},
    {"stop_recording", Mode::Engine, &recording_commands::stop_recording},
    {"list_orphan_sessions", Mode::Sync, &recording_commands::list_orphan_sessions},
    {"recover_session", Mode::Async, &recording_commands::recover_session},
    {"run_diagnostics", Mode::Async, &diagnostics_commands::run_diagnostics},
    // Recordings library and editor: anything that touches the disk, a child or the desktop runs off the UI
    // thread; cancelling an export only sets a flag and signals the child.
    {"list_recordings", Mode::Async, &library_commands::list_recordings},
    {"prepare_recording", Mode::Async, &library_commands::prepare_recording},
    {"reveal_recording", Mode::Async, &library_commands::reveal_recording},
    {"open_recording", Mode::Async, &library_commands::open_recording},
    {"delete_recording", Mode::Async, &library_commands::delete_recording},
    {"copy_recording_to_clipboard", Mode::Async, &library_commands::copy_recording_to_clipboard},
    {"start_export", Mode::Async, &library_commands::start_export},
    {"cancel_export", Mode::Sync, &library_commands::cancel_export},
    // YouTube sharing. The account rows read the key file and the database, so they run off the UI thread too.
    {"youtube_status", Mode::Async, &youtube_commands::youtube_status},
    {"youtube_save_client", Mode::Async, &youtube_commands::youtube_save_client},
    {"youtube_connect", Mode::Async, &youtube_commands::youtube_connect},
    {"youtube_disconnect", Mode::Async, &youtube_commands::youtube_disconnect},
    {"youtube_upload", Mode::Async, &youtube_commands::youtube_upload},
    {"youtube_cancel", Mode::Sync, &youtube_commands::youtube_cancel},
    // Floating windows.
    {"panel_open", Mode::Async, &panel_commands::panel_open},
    {"panel_close", Mode::Async, &panel_commands::panel_close},
    {"panel_set_height", Mode::Async, &panel_commands::panel_set_height},
    {"camera_show", Mode::Async, &panel_commands::camera_show},
    {"camera_hide", Mode::Async, &panel_commands::camera_hide},
    {"camera_config", Mode::Sync, &panel_commands::camera_config},
    {"camera_set_width", Mode::Async, &panel_commands::camera_set_width},
    {"camera_set_mirror", Mode::Async, &panel_commands::camera_set_mirror},
});

}

std::span<CommandRow const> command_table() { return TABLE; }

}
