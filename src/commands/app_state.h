#pragma once

// The one managed state object: what commands, the tray, the shortcuts and the exit handling reach the
// program's long-lived services through. Registered once by setup; only `hotkeys` changes afterwards.

#include "audio/recorder.h"
#include "capture/service.h"
#include "core/guarded.h"
#include "core/serial_queue.h"
#include "logging.h"
#include "settings/database.h"
#include "settings/hotkey.h"
#include "settings/store.h"
#include "youtube/service.h"

#include <memory>

namespace velkar::commands {

struct AppState {
    /// Keeps the log writer alive; never read.
    std::shared_ptr<log::LogGuard> log_guard;
    /// Default recordings folder and the settings connection.
    std::shared_ptr<settings::SettingsStore> store;
    /// The same connection as store->db, for the 'youtube' row.
    settings::SharedDb db;
    /// The recording engine: session, encoder list, preview, limits and last output.
    std::shared_ptr<capture::CaptureService> capture;
    /// Live meters, gains and microphone mute of the audio tracks (shared with the recorder).
    std::shared_ptr<audio::AudioLevels> levels;
    /// The engine's serial worker: recording commands, tray and hotkey actions run here, one at a time in the
    /// order they came, never on the UI thread.
    std::shared_ptr<tasks::SerialQueue> engine;
    /// The four parsed global shortcuts: start, pause, stop, open.
    Guarded<settings::HotkeySet> hotkeys;
    /// YouTube sharing: Google's addresses, sealing, the browser opener and the upload flags. Null: the
    /// production service, made on first use.
    std::shared_ptr<youtube::YoutubeService> youtube;
};

}
