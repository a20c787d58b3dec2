/*
 * Reports and edits the saved YouTube client, runs the sign-in and starts uploads. The sign-in and
 * the preparation of an upload run as blocking tasks that their callers wait for, while the upload
 * itself goes to a detached thread once its texts, file and credentials have been checked. Two
 * flags in the shared YoutubeService link that thread to later calls: upload_busy admits one
 * upload at a time, and upload_cancel carries a request to stop.
 */
#include "youtube/service.h"

#include "core/tasks.h"
#include "core/utf8.h"
#include "core/system_text.h"

#include <fmt/format.h>

#include <sys/stat.h>
#include <system_error>
#include <thread>

namespace velkar::youtube {

namespace {

    bool has_white_space(std::string_view text)
    {
        std::size_t pos = 0;
        // next moves pos past one whole character, so spaces beyond ASCII are seen as well.
        while (pos < text.size())
            if (utf8::is_white_space(utf8::next(text, pos)))
                return true;
        return false;
    }

    UploadEnv upload_env(std::shared_ptr<YoutubeService> const& service, EmitEvent emit)
    {
        // busy and cancel point into the service, so whoever holds this environment must also keep
        // the service alive; start_upload does it by capturing the shared pointer in the thread.
        UploadEnv env;
        env.endpoints = service->endpoints;
        env.token_client = service->token_client;
        env.token_client.http = service->http;
        env.http = service->http;
        env.tuning = service->upload;
        env.emit = std::move(emit);
        env.busy = &service->upload_busy;
        env.cancel = &service->upload_cancel;
        return env;
    }

}

std::shared_ptr<YoutubeService> make_youtube_service(std::filesystem::path const& data_folder,
    std::function<Result<void>(std::string const& url)> open_url)
{
    auto service = std::make_shared<YoutubeService>();
    service->endpoints = google_endpoints();
    service->sealer = key_file_sealer(data_folder);
    service->open_url = std::move(open_url);
    return service;
}

Result<json::Json> account_status(settings::SharedDb const& db, Sealer const& sealer)
{
    auto credentials = TRY(load_client_credentials(db, sealer));
    auto token = TRY(load_refresh_token(db, sealer));
    auto stored = TRY(load_youtube_store(db));
    json::Json answer = json::Json::object();
    answer["configured"] = credentials.has_value();
    answer["connected"] = token.has_value();
    answer["clientId"] = stored.client_id;
    return answer;
}

Result<void> save_client(
    settings::SharedDb const& db, Sealer const& sealer, std::string_view client_id, std::string_view client_secret)
{
    auto id = utf8::trim(client_id);
    SecretText secret { std::string(utf8::trim(client_secret)) };
    if (id.empty() || secret.empty())
        return fail(AppError::invalid("Informe o Client ID e o Client Secret."));
    if (has_white_space(id) || has_white_space(secret.reveal()))
        return fail(AppError::invalid("Client ID e Client Secret não podem ter espaços."));
    return update_youtube_store(db, [&](Stored& stored) -> Result<void> {
        // A refresh token belongs to the client it was issued to, so a different id drops it,
        // while a new secret for the same id keeps the account connected.
        if (stored.client_id != id)
            stored.refresh_token_sealed.clear();
        stored.client_id = std::string(id);
        auto sealed = seal_secret(sealer, secret.reveal());
        if (!sealed)
            return fail(AppError::invalid(sealed.error()));
        stored.client_secret_sealed = std::move(*sealed);
        return {};
    });
}

Result<void> disconnect_account(settings::SharedDb const& db)
{
    return update_youtube_store(db, [](Stored& stored) -> Result<void> {
        // Only the token goes; the client id and secret stay, so the person can connect again
        // without typing them.
        stored.refresh_token_sealed.clear();
        return {};
    });
}

Result<void> connect_account(settings::SharedDb const& db, YoutubeService const& service,
    std::function<void(std::string const& url, std::string const& message)> show_address)
{
    // Before the browser opens: without its HTTP library the sign-in could never finish.
    if (auto available = http_client_available(); !available)
        return fail(AppError::invalid(available.error()));
    SignInDeps deps;
    deps.endpoints = service.endpoints;
    deps.timing = service.sign_in;
    deps.token_client = service.token_client;
    deps.token_client.http = service.http;
    deps.sealer = service.sealer;
    deps.open_url = service.open_url;
    deps.show_address = std::move(show_address);
    // The task gets its own copies of db and deps, and this call blocks until the sign-in ends.
    // joined has two layers: the outer one fails when the task itself broke, the inner one is the
    // sign-in's own result.
    auto joined = tasks::runtime().spawn_blocking([db, deps] { return run_google_sign_in(db, deps); }).wait();
    if (!joined)
        return fail(AppError::invalid("Falha interna ao conectar: " + joined.error().description));
    return *joined;
}

// A cancel with no upload running does not carry over: start_upload resets the flag before its
// thread begins.
void cancel_upload(YoutubeService& service) { service.upload_cancel.exchange(true); }

Result<std::string> check_upload_texts(UploadRequest const& request)
{
    auto title = utf8::trim(request.title);
    // Counted in characters after trimming, so " Olá " has length 3 although it takes 4 bytes
    // without its blanks. The trimmed title is what the caller gets back.
    auto length = utf8::count_chars(title);
    if (length < 1 || length > 100)
        return fail(AppError::invalid("O título precisa ter de 1 a 100 caracteres."));
    if (utf8::count_chars(request.description) > 5000)
        return fail(AppError::invalid("A descrição passa de 5000 caracteres."));
    auto angle = [](std::string_view text) { return text.find_first_of("<>") != std::string_view::npos; };
    if (angle(title) || angle(request.description))
        return fail(AppError::invalid("O YouTube não aceita os caracteres < e > no título e na descrição."));
    if (request.privacy != "private" && request.privacy != "unlisted" && request.privacy != "public")
        return fail(AppError::invalid("Privacidade inválida."));
    return std::string(title);
}

Result<UploadJob> prepare_upload(settings::SettingsStore const& store, Sealer const& sealer,
    ResolveRecording const& resolve, std::string const& name)
{
    auto settings = TRY(settings::load_settings(store));
    auto path = TRY(resolve(std::filesystem::path(settings.output_dir), name));
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return fail(errno_error(errno));
    auto credentials = TRY(load_client_credentials(store.db, sealer));
    if (!credentials)
        return fail(AppError::invalid("Cadastre o Client ID e o Client Secret primeiro."));
    // The inner TRY leaves on a failed load, the outer one on what require_refresh_token refuses.
    auto token = TRY(require_refresh_token(TRY(load_refresh_token(store.db, sealer))));
    UploadJob job;
    job.path = path.string();
    job.total_bytes = static_cast<std::uint64_t>(info.st_size);
    job.client_id = credentials->client_id;
    job.client_secret = std::move(credentials->client_secret);
    job.refresh_token = std::move(token);
    return job;
}

Result<void> start_upload(std::shared_ptr<YoutubeService> const& service, settings::SettingsStore const& store,
    ResolveRecording const& resolve, UploadRequest const& request, EmitEvent emit)
{
    auto title = TRY(check_upload_texts(request));
    // store can be captured by reference only because wait() keeps this call here until the task
    // is done.
    auto prepared = tasks::runtime()
                        .spawn_blocking([&store, sealer = service->sealer, resolve, name = request.name] {
                            return prepare_upload(store, sealer, resolve, name);
                        })
                        .wait();
    if (!prepared)
        return fail(AppError::invalid("Falha interna: " + prepared.error().description));
    auto job = TRY(std::move(*prepared));
    if (auto available = http_client_available(); !available)
        return fail(AppError::invalid(available.error()));

    // exchange tests and claims the flag in one step, so of two simultaneous starts just one goes
    // on. It comes after the other checks, so their early returns have no flag to release, and
    // before the cancel reset, which would otherwise erase a cancel meant for the running upload.
    if (service->upload_busy.exchange(true))
        return fail(AppError::invalid("Já existe um envio em andamento."));
    service->upload_cancel.store(false);

    job.title = std::move(title);
    job.description = request.description;
    job.privacy = request.privacy;
    try {
        std::thread([service, job = std::move(job), env = upload_env(service, std::move(emit))]() mutable {
            run_upload(std::move(job), env);
        }).detach();
    } catch (std::system_error const& error) {
        // Without its thread nobody would ever clear the flag, and no upload could start until a restart.
        service->upload_busy.store(false);
        return fail(AppError::invalid(fmt::format("Falha interna: {}", error_cause(error.code()))));
    }
    return {};
}

}
