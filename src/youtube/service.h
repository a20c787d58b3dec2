#pragma once

// YouTube sharing as the commands use it: the account (status, client, sign-in, disconnect) and the upload
// (checks, preparation, the one-at-a-time start of the job thread, cancel). Everything the subsystem needs
// from the rest of the program comes in through YoutubeService or the arguments, so tests hand in fakes.

#include "core/error.h"
#include "core/json_read.h"
#include "settings/database.h"
#include "settings/store.h"
#include "youtube/credentials.h"
#include "youtube/http.h"
#include "youtube/oauth.h"
#include "youtube/token.h"
#include "youtube/upload.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace velkar::youtube {

/// The subsystem's long-lived part: where Google is, how to seal, how to open the browser, and the two
/// process-wide upload flags. Built once; only the flags change afterwards.
struct YoutubeService {
    GoogleEndpoints endpoints;
    HttpPolicy http;
    TokenClientConfig token_client;
    SignInTiming sign_in;
    UploadTuning upload;
    Sealer sealer;
    /// Opens an address in the user's browser (not waited for); an error is Io.
    std::function<Result<void>(std::string const& url)> open_url;
    /// Where the upload's events go when set (tests); unset, the command adapter sends them to the windows.
    EmitEvent events;

    /// An upload thread runs.
    std::atomic<bool> upload_busy { false };
    /// The user asked to stop the upload.
    std::atomic<bool> upload_cancel { false };
};

/// Google's addresses, https only, sealing with the key file of the data folder, the desktop's URL opener.
std::shared_ptr<YoutubeService> make_youtube_service(std::filesystem::path const& data_folder,
    std::function<Result<void>(std::string const& url)> open_url);

/// The recording's path for a name inside the recordings folder, or the resolver's error.
using ResolveRecording
    = std::function<Result<std::filesystem::path>(std::filesystem::path const& folder, std::string const& name)>;

/// {configured, connected, clientId}.
Result<json::Json> account_status(settings::SharedDb const& db, Sealer const& sealer);
/// Trims, checks, seals and stores the client; a changed client ID forgets the sign-in.
Result<void> save_client(
    settings::SharedDb const& db, Sealer const& sealer, std::string_view client_id, std::string_view client_secret);
/// Forgets the refresh token, keeps the client (nothing is sent to Google).
Result<void> disconnect_account(settings::SharedDb const& db);
/// The sign-in on the blocking pool, waited for; a failed task is "Falha interna ao conectar: {}". When the
/// browser does not open, `show_address` gets the address to open by hand (SignInDeps).
Result<void> connect_account(settings::SharedDb const& db, YoutubeService const& service,
    std::function<void(std::string const& url, std::string const& message)> show_address = {});
/// Sets the cancel flag; reports nothing.
void cancel_upload(YoutubeService& service);

/// What the page sends for an upload.
struct UploadRequest {
    std::string name;
    std::string title;
    std::string description;
    std::string privacy;
};

/// The text checks, in order; the trimmed title.
Result<std::string> check_upload_texts(UploadRequest const& request);

/// Path, size and unsealed credentials of the job; the other fields are left empty.
Result<UploadJob> prepare_upload(settings::SettingsStore const& store, Sealer const& sealer,
    ResolveRecording const& resolve, std::string const& name);

/// Checks, prepares on the blocking pool, claims the busy flag and starts the job thread; answers once the
/// thread runs. `emit` carries the job's events.
Result<void> start_upload(std::shared_ptr<YoutubeService> const& service, settings::SettingsStore const& store,
    ResolveRecording const& resolve, UploadRequest const& request, EmitEvent emit);

}
