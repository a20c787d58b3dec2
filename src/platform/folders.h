#pragma once

// The program's per-user folders.

#include "core/error.h"

#include <filesystem>
#include <string>

namespace velkar::platform {

/// The application identifier: names the data and log folders, the autostart entry and the single-instance
/// socket. It must never change, or users lose their settings.
inline constexpr char const APP_IDENTIFIER[] = "br.com.velkar.app";

struct AppFolders {
    /// $XDG_DATA_HOME/<id> (default ~/.local/share/<id>): velkar.db and the thumbnails.
    std::filesystem::path data;
    /// $XDG_STATE_HOME/<id>/logs (default ~/.local/state/<id>/logs).
    std::filesystem::path logs;
    /// The XDG videos folder joined with "Velkar" ($HOME/Videos/Velkar when none is configured), as UTF-8
    /// text (invalid bytes become U+FFFD). Not created here.
    std::string default_recordings;
};

/// Each folder is only resolved, not created. Fails (Io) when no home folder can be found.
Result<std::filesystem::path> app_data_dir();
Result<std::filesystem::path> app_log_dir();
Result<std::string> default_recordings_dir();
Result<AppFolders> resolve_app_folders();

}
