/*
 * Turns the page's YouTube calls into calls on the youtube service and passes failures back
 * through TRY. Handlers that need the service get it from youtube_service, which prefers the one
 * in AppState and otherwise shares a single instance made on first use, so an upload started by
 * one call can be cancelled by a later one. Events go to the service's own sink when it has one,
 * else to the app.
 */
#include "commands/youtube_commands.h"

#include "commands/app_state.h"
#include "framework/app.h"
#include "library/paths.h"
#include "platform/folders.h"
#include "platform/shell.h"

#include <mutex>

namespace velkar::youtube_commands {

namespace {

    // The same rule as every other page-given recording name: a plain .mp4 or .avi file directly in the folder.
    Result<std::filesystem::path> resolve_upload(std::filesystem::path const& folder, std::string const& name)
    {
        return library::resolve_recording(folder, name);
    }

    // The service's own event sink (tests), else every window of the program.
    youtube::EmitEvent page_events(Invocation const& call, youtube::YoutubeService const& service)
    {
        if (service.events)
            return service.events;
        std::shared_ptr<framework::AppHandle const> app;
        // The callback owns a copy of the handle, so it does not depend on the Invocation staying
        // alive. Without an app the pointer stays null and events are dropped.
        if (call.app())
            app = std::make_shared<framework::AppHandle const>(*call.app());
        return [app](std::string_view event, json::Json const& payload) {
            if (app)
                (void)app->emit(event, payload);
        };
    }

}

Result<std::shared_ptr<youtube::YoutubeService>> youtube_service(commands::AppState& state)
{
    if (state.youtube)
        return state.youtube;
    // Made once per process: the upload flags must be the same for every call.
    static std::mutex mutex;
    static std::shared_ptr<youtube::YoutubeService> production;
    // Held while the instance is made, so two first calls at once cannot build two services.
    std::scoped_lock hold(mutex);
    if (!production) {
        // When the data folder cannot be found, TRY leaves before production is set, so a later
        // call tries again.
        auto data = TRY(platform::app_data_dir());
        production = youtube::make_youtube_service(data, [](std::string const& url) { return platform::open_uri(url); });
    }
    return production;
}

Result<ordered_json> youtube_status(Invocation& call)
{
    auto* state = TRY(call.state());
    auto service = TRY(youtube_service(*state));
    return youtube::account_status(state->db, service->sealer);
}

Result<ordered_json> youtube_save_client(Invocation& call)
{
    auto client_id = TRY(call.text("clientId"));
    youtube::SecretText client_secret(TRY(call.text("clientSecret")));
    auto* state = TRY(call.state());
    auto service = TRY(youtube_service(*state));
    TRY(youtube::save_client(state->db, service->sealer, client_id, client_secret.reveal()));
    return nullptr;
}

Result<ordered_json> youtube_connect(Invocation& call)
{
    auto* state = TRY(call.state());
    auto service = TRY(youtube_service(*state));
    auto emit = page_events(call, *service);
    // No browser opened: the page shows the address to open by hand while the sign-in waits.
    auto show_address = [emit](std::string const& url, std::string const& message) {
        emit("youtube://login-url", json::Json { { "url", url }, { "message", message } });
    };
    TRY(youtube::connect_account(state->db, *service, show_address));
    return nullptr;
}

Result<ordered_json> youtube_disconnect(Invocation& call)
{
    auto* state = TRY(call.state());
    // Needs only the database, so disconnecting works even when the service cannot be made.
    TRY(youtube::disconnect_account(state->db));
    return nullptr;
}

Result<ordered_json> youtube_upload(Invocation& call)
{
    // The four texts are read first, so one that fails to read ends the call before an upload
    // starts.
    youtube::UploadRequest request;
    request.name = TRY(call.text("name"));
    request.title = TRY(call.text("title"));
    request.description = TRY(call.text("description"));
    request.privacy = TRY(call.text("privacy"));
    auto* state = TRY(call.state());
    auto service = TRY(youtube_service(*state));
    youtube::EmitEvent emit = service->events;
    if (!emit) {
        std::shared_ptr<framework::AppHandle const> app;
        if (call.app())
            app = std::make_shared<framework::AppHandle const>(*call.app());
        // Holds its own copy of the app handle, since events may still be sent after this call has
        // returned.
        emit = [app](std::string_view event, json::Json const& payload) {
            if (app)
                (void)app->emit(event, payload);
        };
    }
    TRY(youtube::start_upload(service, *state->store, resolve_upload, request, std::move(emit)));
    return nullptr;
}

Result<ordered_json> youtube_cancel(Invocation& call)
{
    auto* state = TRY(call.state());
    auto service = TRY(youtube_service(*state));
    youtube::cancel_upload(*service);
    return nullptr;
}

}
