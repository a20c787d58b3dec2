/*
 * Answers the page's requests about finished recordings: listing, preparing, showing, opening,
 * deleting, copying and exporting them. The folder comes from the settings store in AppState, and
 * the real work is left to library/, editor/ and the platform code. What touches the desktop or
 * FFmpeg comes from a LibraryServices, taken from the environment of the call or else from one
 * shared fallback. start_export and cancel_export meet through the ExportState held there, so both
 * have to see the same services.
 */
#include "commands/library_commands.h"

#include "capture/locate_ffmpeg.h"
#include "capture/service.h"
#include "commands/app_state.h"
#include "commands/shell_commands.h"
#include "core/system_text.h"
#include "core/tasks.h"
#include "editor/export_request.h"
#include "framework/app.h"
#include "library/file_actions.h"
#include "library/listing.h"
#include "library/media_cache.h"
#include "library/paths.h"
#include "platform/clipboard.h"
#include "platform/folders.h"
#include "platform/shell.h"
#include "settings/store.h"

#include <fmt/format.h>

namespace velkar::library_commands {

namespace {

    // The fallback is built once, on the first call, and lives until the process ends, so the
    // returned reference can be used for a whole command. Sharing it matters for exports: a new
    // one per call would carry a fresh ExportState, and cancel_export would not find the running
    // export.
    LibraryServices const& services_of(Invocation const& call)
    {
        static auto const fallback = platform_library_services();
        return call.env().library ? *call.env().library : *fallback;
    }

    Result<std::filesystem::path> recordings_folder(Invocation& call)
    {
        auto* state = TRY(call.state());
        return library::recordings_dir(*state->store);
    }

    // An unset data_dir falls back to the platform folder, so a substitute LibraryServices need
    // not provide it.
    Result<std::filesystem::path> data_dir_of(LibraryServices const& services)
    {
        return services.data_dir ? services.data_dir() : platform::app_data_dir();
    }

    // Hands over the Result of data_dir_of unopened, so a data folder that could not be found is
    // dealt with by thumbnails_dir rather than here.
    Result<std::filesystem::path> thumbnails_of(LibraryServices const& services)
    {
        return library::thumbnails_dir(data_dir_of(services));
    }

    // The common start of the file actions: the folder of the current settings, then the name in it.
    Result<std::filesystem::path> resolve_named(Invocation& call, std::string const& name)
    {
        auto folder = TRY(recordings_folder(call));
        return library::resolve_recording(folder, name);
    }

}

std::shared_ptr<LibraryServices const> platform_library_services()
{
    auto services = std::make_shared<LibraryServices>();
    services->data_dir = [] { return platform::app_data_dir(); };
    services->locate_ffmpeg = [] { return capture::locate_ffmpeg(); };
    services->copy_files = [](framework::AppHandle const* app, std::vector<std::filesystem::path> const& files) -> Result<void> {
        if (!app)
            return fail(AppError::invalid("Não foi possível copiar o arquivo: sem área de trabalho"));
        // The clipboard is set on the main thread, from a copy of the list. Two results come back,
        // one inside the other: the outer says whether the call ran there at all, the inner is the
        // clipboard's own answer and is returned unchanged.
        auto done = app->invoke_on_main([files] { return platform::set_clipboard_files(files); });
        if (!done)
            return fail(AppError::invalid(fmt::format("Não foi possível copiar o arquivo: {}", done.error().detail())));
        return *done;
    };
    return services;
}

Result<ordered_json> list_recordings(Invocation& call)
{
    auto const& services = services_of(call);
    auto folder = TRY(recordings_folder(call));
    auto thumbnails = TRY(thumbnails_of(services));
    // Starts as an array, so a folder without recordings answers [] and not null.
    ordered_json list = ordered_json::array();
    for (auto const& item : library::list_recordings(folder, thumbnails))
        list.push_back(library::recording_item_json(item));
    return list;
}

// Reading the video runs on the blocking pool, and the command waits for it. That wait is what
// lets the lambda hold a bare state pointer and a reference to the services. locate_ffmpeg has no
// fallback here, so a substitute LibraryServices has to set it.
Result<ordered_json> prepare_recording(Invocation& call)
{
    auto name = TRY(call.text("name"));
    auto* state = TRY(call.state());
    auto const& services = services_of(call);
    auto job = tasks::runtime().spawn_blocking([state, &services, name]() -> Result<library::RecordingItem> {
        auto settings = TRY(settings::load_settings(*state->store));
        auto ffmpeg = TRY(services.locate_ffmpeg());
        auto thumbnails = TRY(thumbnails_of(services));
        return library::prepare_media(ffmpeg, settings.output_dir, thumbnails, name);
    });
    auto joined = job.wait();
    if (!joined)
        return fail(AppError::invalid(fmt::format("Falha interna ao ler o vídeo: {}", joined.error().description)));
    // The check above covers a job that broke down; this TRY passes on the error of a job that
    // ran, such as FFmpeg not being found.
    auto item = TRY(std::move(*joined));
    return library::recording_item_json(item);
}

Result<ordered_json> reveal_recording(Invocation& call)
{
    auto name = TRY(call.text("name"));
    auto path = TRY(resolve_named(call, name));
    if (!call.shell().reveal) {
        auto none = AppError::io(std::string(desktop_cause(DesktopFailure::NoFileManager)));
        return fail(commands::file_not_shown(path, none));
    }
    if (auto shown = call.shell().reveal(path); !shown)
        return fail(commands::file_not_shown(path, shown.error()));
    return nullptr;
}

Result<ordered_json> open_recording(Invocation& call)
{
    auto name = TRY(call.text("name"));
    auto path = TRY(resolve_named(call, name));
    if (!call.shell().open_uri)
        return fail(AppError::io(std::string(desktop_cause(DesktopFailure::NoApplication))));
    // A file URI has no current folder to start from, so the path is made absolute first.
    TRY(call.shell().open_uri(platform::file_uri(std::filesystem::absolute(path))));
    return nullptr;
}

Result<ordered_json> delete_recording(Invocation& call)
{
    auto name = TRY(call.text("name"));
    auto folder = TRY(recordings_folder(call));
    // The thumbnails folder goes in as a Result, without TRY, so failing to find it does not end
    // the command at this point: the library function receives the failure along with the name.
    TRY(library::delete_recording(folder, thumbnails_of(services_of(call)), name));
    return nullptr;
}

Result<ordered_json> copy_recording_to_clipboard(Invocation& call)
{
    auto name = TRY(call.text("name"));
    auto path = TRY(resolve_named(call, name));
    auto const& services = services_of(call);
    if (!services.copy_files)
        return fail(AppError::invalid("Não foi possível copiar o arquivo para a área de transferência."));
    TRY(services.copy_files(call.app(), { std::filesystem::absolute(path) }));
    return nullptr;
}

// Preparation is awaited, so unreadable segments or a missing FFmpeg come back as this command's
// own error. Once the export has started the answer is null, and later news travels through emit.
Result<ordered_json> start_export(Invocation& call)
{
    auto name = TRY(call.text("name"));
    auto segments = TRY(call.arg("segments", editor::read_segments));
    auto mode = TRY(call.arg("mode", editor::read_export_mode));
    auto* state = TRY(call.state());
    auto const& services = services_of(call);

    editor::ExportSources sources;
    sources.locate_ffmpeg = services.locate_ffmpeg;
    // Holds the services by reference, and the job gets a copy of sources. The reference stays
    // good because the command waits for the job before it returns.
    sources.data_dir = [&services] { return data_dir_of(services); };
    // Without an explicit source, the list is read from the capture service at the moment it is
    // asked for, not now. No capture service gives an empty list, not an error.
    if (services.encoders)
        sources.encoders = services.encoders;
    else
        sources.encoders = [state] {
            return state->capture ? capture::snapshot_encoders(*state->capture) : std::vector<editor::EncoderInfo> {};
        };
    auto job = tasks::runtime().spawn_blocking([state, sources, name, segments, mode]() -> Result<editor::ExportJob> {
        auto settings = TRY(settings::load_settings(*state->store));
        return editor::prepare_export(settings, sources, name, segments, mode);
    });
    auto joined = job.wait();
    if (!joined)
        return fail(AppError::invalid(fmt::format("Falha interna: {}", joined.error().description)));
    auto prepared = TRY(std::move(*joined));

    std::shared_ptr<framework::AppHandle const> app;
    // Events can arrive after this command has returned, so the closure owns a copy of the handle
    // instead of keeping the call's pointer.
    if (call.app())
        app = std::make_shared<framework::AppHandle const>(*call.app());
    // The services' own emit wins and may be given a null app. With neither an emit nor an
    // application the event is dropped. A failed send is ignored here.
    editor::ExportEvents emit = [emit = services.emit, app](std::string_view event, ordered_json const& payload) {
        if (emit)
            emit(app.get(), event, payload);
        else if (app)
            (void)app->emit(event, payload);
    };
    // The job worked on its own copy of segments, so the original can be moved away now.
    TRY(editor::start_export(services.exports, std::move(prepared), mode, std::move(segments), std::move(emit),
        services.export_timeouts));
    return nullptr;
}

Result<ordered_json> cancel_export(Invocation& call)
{
    editor::cancel_export(*services_of(call).exports);
    return nullptr;
}

}
