#pragma once

// The recording actions of the tray menu and the global shortcuts, and bringing the main window back.

#include "desktop/context.h"
#include "framework/app.h"

#include <cstdint>
#include <string_view>

namespace velkar::desktop {

/// One byte; the codes and the names used in log lines are fixed.
enum class RecordingAction : std::uint8_t { Start = 0, TogglePause = 1, Stop = 2, OpenApp = 3 };

/// "Start", "TogglePause", "Stop", "OpenApp".
std::string_view action_name(RecordingAction action);

/// The window "main" leaves its minimised state, shows itself and takes the focus; each failure is ignored.
/// Nothing happens without such a window.
void show_main_window(framework::AppHandle const& app);

/// Queues the action on the engine's serial worker and returns at once: actions run one at a time in the order
/// they came, never on the UI thread. A Start is decided at the press: while a recording runs, is being saved or
/// another start is under way it is refused at once ("Já existe uma gravação em andamento.", reported as any
/// failed action) and nothing is queued. OpenApp never goes to the engine: the main window comes back at once.
/// Nothing reaches the engine before setup registered the desktop context.
void run_recording_action(framework::AppHandle const& app, RecordingAction action);

/// The action's body (on the engine's worker). A failure is logged as "atalho {} falhou: {}" and sent to every
/// window as "recording://error".
void perform_recording_action(framework::AppHandle const& app, DesktopContext& context, RecordingAction action);

/// The request of a shortcut or tray start: the service's last request unchanged, or monitor 0 with the
/// settings' defaults when there is none.
capture::RecordingRequest start_request(capture::CaptureService& service, settings::Settings const& settings);

}
