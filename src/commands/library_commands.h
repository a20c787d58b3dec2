#pragma once

// The recordings library's and the editor's IPC commands (rows of the command table), and what they reach
// besides AppState.

#include "commands/dispatcher.h"
#include "editor/encoder_info.h"
#include "editor/export_job.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace velkar::library_commands {

using commands::Invocation;
using commands::ordered_json;

struct LibraryServices {
    /// The application data folder (the thumbnails folder is inside it).
    std::function<Result<std::filesystem::path>()> data_dir;
    /// FFmpeg, looked up anew on every call.
    std::function<Result<std::filesystem::path>()> locate_ffmpeg;
    /// Puts the files on the desktop clipboard (unset: through the application's main thread).
    std::function<Result<void>(framework::AppHandle const* app, std::vector<std::filesystem::path> const& files)> copy_files;
    /// Sends an event to every window (unset: the application's emit; nothing without an application).
    std::function<void(framework::AppHandle const* app, std::string_view event, ordered_json const& payload)> emit;
    /// The encoders for exact exports (unset: the capture service's detected list).
    std::function<std::vector<editor::EncoderInfo>()> encoders;
    /// The one export of the process.
    std::shared_ptr<editor::ExportState> exports { std::make_shared<editor::ExportState>() };
    editor::ExportTimeouts export_timeouts;
};

/// The real services: the XDG data folder, locate_ffmpeg and the GTK clipboard.
std::shared_ptr<LibraryServices const> platform_library_services();

Result<ordered_json> list_recordings(Invocation& call);
Result<ordered_json> prepare_recording(Invocation& call);
Result<ordered_json> reveal_recording(Invocation& call);
Result<ordered_json> open_recording(Invocation& call);
Result<ordered_json> delete_recording(Invocation& call);
Result<ordered_json> copy_recording_to_clipboard(Invocation& call);
Result<ordered_json> start_export(Invocation& call);
Result<ordered_json> cancel_export(Invocation& call);

}
