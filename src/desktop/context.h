#pragma once

// What the program's desktop side (tray menu, shortcuts, single instance, close to tray, exit) works with. Setup
// builds one and registers it as managed state; the handlers find it through the application handle, and "not
// there yet" reads as "the application state is not managed".

#include "capture/service.h"
#include "core/error.h"
#include "core/guarded.h"
#include "core/serial_queue.h"
#include "framework/app.h"
#include "platform/monitors.h"
#include "settings/hotkey.h"
#include "settings/store.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace velkar::desktop {

struct DesktopContext {
    std::shared_ptr<settings::SettingsStore> store;
    std::shared_ptr<capture::CaptureService> capture;
    /// The engine's serial worker: every tray and shortcut action runs here, in the order it came.
    std::shared_ptr<tasks::SerialQueue> engine;
    /// The parsed shortcuts that presses are compared with (the same set as the application state's).
    std::shared_ptr<Guarded<settings::HotkeySet>> hotkeys;
    /// The monitor list with names filled in.
    std::function<Result<std::vector<platform::MonitorInfo>>()> monitors;
    /// Opens the recording panel (main thread). Unset: nothing to open.
    std::function<void(framework::AppHandle const&)> open_panel;
    /// Desktop notifications wait for the notification server: they go one at a time on a thread of their own.
    std::shared_ptr<tasks::SerialQueue> notifier;

    /// Set once an exit has decided to finalize first; a later exit goes through.
    std::atomic<bool> quitting { false };
    /// The close-to-tray notice is shown once per run.
    std::atomic<bool> close_notice_shown { false };
    /// A tray or shortcut start was accepted and has not ended yet.
    std::atomic<bool> start_pending { false };
    /// Pause between two looks at a finalization that an exit waits for.
    std::chrono::milliseconds exit_poll { 100 };
    /// Looks at that finalization before the exit goes through regardless (about 180 s in all).
    int exit_polls { 1800 };
};

/// The registered context, or null before setup registered it.
std::shared_ptr<DesktopContext> context_of(framework::AppHandle const& app);

}
