#pragma once

// YouTube sharing's IPC commands (rows of the command table): thin adapters over youtube/service.h.

#include "commands/dispatcher.h"
#include "youtube/service.h"

#include <filesystem>
#include <memory>
#include <string>

namespace velkar::youtube_commands {

using commands::Invocation;
using commands::ordered_json;

/// A recording's path for a page-given name: only a plain .mp4 or .avi file name, naming an existing file
/// directly inside the folder. "Nome de gravação inválido." / "Gravação não encontrada.".
Result<std::filesystem::path> resolve_recording_name(std::filesystem::path const& folder, std::string const& name);

/// The service of AppState, or the production one (Google, the data folder's key, the desktop opener).
Result<std::shared_ptr<youtube::YoutubeService>> youtube_service(commands::AppState& state);

Result<ordered_json> youtube_status(Invocation& call);
Result<ordered_json> youtube_save_client(Invocation& call);
Result<ordered_json> youtube_connect(Invocation& call);
Result<ordered_json> youtube_disconnect(Invocation& call);
Result<ordered_json> youtube_upload(Invocation& call);
Result<ordered_json> youtube_cancel(Invocation& call);

}
