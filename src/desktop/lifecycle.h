#pragma once

// How the program's life begins and ends around the user: a second start, closing the main window, an exit
// request while a recording is under way, and start at login.

#include "framework/app.h"

#include <string>
#include <vector>

namespace velkar::desktop {

/// How an exit waits for a recording: stop and finalize it, or only wait for the finalization that runs.
enum class ExitKind { Finalize, Wait };

/// Another start handed over its arguments: "--sair" anywhere exits with code 0, else "--painel" opens the
/// panel, else the main window comes back.
void on_second_instance(framework::AppHandle const& app, std::vector<std::string> const& args, std::string const& cwd);

/// A close of the main window becomes hiding it to the tray when the settings ask for it and a tray icon
/// exists (not while quitting); the first time, with notifications on, a notice says so. Any other close (not
/// while quitting) hides the window and asks for the exit with code 0, which finalizes a recording first, so the
/// program ends even while floating windows are open.
void on_main_close_requested(framework::Window const& window, framework::WindowEvent& event);

/// An exit request while a recording is active (recording, paused, error or finalizing) is held back while the
/// recording is finalized, then the program exits with code 0. A restart is not held back.
void on_exit_requested(framework::AppHandle const& app, framework::RunEvent& event);

/// The exit thread's body: a Finalize stops and finalizes through the engine's worker (a failure is a warning,
/// "finalização na saída falhou: {}"); both kinds then wait for the state to leave "finalizing", looking at most
/// 1800 times, 100 ms apart, then exit with code 0.
void finalize_on_exit(framework::AppHandle const& app, ExitKind kind);

/// Makes start at login match the flag; the error text is the reason.
Result<void> apply_autostart(framework::AppHandle const& app, bool enabled);

}
