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

/// The service of AppState, or the production one (Google, the data folder's key, the desktop opener).
Result<std::shared_ptr<youtube::YoutubeService>> youtube_service(commands::AppState& state);

Result<ordered_json> youtube_status(Invocation& call);
Result<ordered_json> youtube_save_client(Invocation& call);
Result<ordered_json> youtube_connect(Invocation& call);
Result<ordered_json> youtube_disconnect(Invocation& call);
Result<ordered_json> youtube_upload(Invocation& call);
Result<ordered_json> youtube_cancel(Invocation& call);

}
