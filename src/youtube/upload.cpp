#include "youtube/upload.h"

#include "core/numbers.h"
#include "core/system_text.h"
#include "logging.h"
#include "youtube/api_errors.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <thread>
#include <unistd.h>

namespace velkar::youtube {

namespace {

    enum class Ending { Success, Cancelled, Failed };

    struct JobResult {
        Ending ending;
        std::string text; // The video id on success, the message on failure.
    };

    JobResult failed(std::string text) { return { Ending::Failed, std::move(text) }; }

    class File {
    public:
        explicit File(int fd)
            : m_fd(fd)
        {
        }
        ~File() { close(); }
        File(File const&) = delete;
        File& operator=(File const&) = delete;
        int get() const { return m_fd; }
        void close() { reset(-1); }
        void reset(int fd)
        {
            if (m_fd >= 0)
                ::close(m_fd);
            m_fd = fd;
        }

    private:
        int m_fd;
    };

    // Reads up to `size` bytes at the offset: how many (at least 1), or why none; reaching the end of the file
    // is an error, since the caller never asks past the size the file had.
    std::expected<std::size_t, std::string> read_at(int fd, std::uint64_t offset, char* into, std::size_t size)
    {
        for (;;) {
            auto n = ::pread(fd, into, size, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return std::unexpected(errno_cause(errno));
            if (n == 0)
                return std::unexpected(std::string("o arquivo terminou antes do esperado"));
            return static_cast<std::size_t>(n);
        }
    }

    class Job {
    public:
        Job(UploadJob& job, UploadEnv const& env)
            : m_job(job)
            , m_env(env)
        {
        }

        JobResult run(File& file);

    private:
        bool cancelled() const { return m_env.cancel && m_env.cancel->load(); }

        void progress(std::uint64_t sent)
        {
            json::Json payload = json::Json::object();
            payload["sentBytes"] = sent;
            payload["totalBytes"] = m_job.total_bytes;
            m_env.emit(PROGRESS_EVENT, payload);
        }

        std::expected<HttpResponse, std::string> put(
            std::vector<std::string> headers, HttpBodySource const* source = nullptr)
        {
            HttpRequest request;
            request.method = HttpMethod::Put;
            request.url = m_upload_url.reveal();
            request.headers = std::move(headers);
            request.source = source;
            auto answer = m_http.send(request, m_env.tuning.limits, m_env.http);
            wipe(request.url);
            return answer;
        }

        std::expected<HttpResponse, std::string> status_request()
        {
            return put({ "Content-Range: bytes */" + numbers::to_text(m_job.total_bytes) });
        }

        // Waits 2^k back-off units, looking at the cancel flag; false when it was set.
        bool back_off(int k)
        {
            auto wait = m_env.tuning.backoff_unit * (1LL << k);
            auto until = std::chrono::steady_clock::now() + wait;
            for (;;) {
                if (cancelled())
                    return false;
                auto now = std::chrono::steady_clock::now();
                if (now >= until)
                    return true;
                std::this_thread::sleep_for(
                    std::min<std::chrono::steady_clock::duration>(m_env.tuning.cancel_poll, until - now));
            }
        }

        std::optional<JobResult> open_session();

        UploadJob& m_job;
        UploadEnv const& m_env;
        // The session request, every chunk and every status request share one connection (the upload host
        // is usually the session's host too), so each chunk does not pay a new connection and TLS handshake.
        HttpClient m_http;
        std::string m_mime;
        SecretText m_upload_url;
    };

    std::optional<JobResult> Job::open_session()
    {
        // 1. One access token for the session request; the refresh and the secret are not needed after it.
        FormFields fields;
        fields.emplace_back("client_id", SecretText(m_job.client_id));
        fields.emplace_back("client_secret", m_job.client_secret);
        fields.emplace_back("refresh_token", m_job.refresh_token);
        fields.emplace_back("grant_type", SecretText("refresh_token"));
        auto token = token_request(m_env.endpoints.token, fields, m_env.token_client);
        fields.clear();
        m_job.client_secret.clear();
        m_job.refresh_token.clear();
        if (!token)
            return failed(token.error());

        // 2-3. The session.
        m_mime = upload_mime_type(m_job.path);
        auto body = session_body(m_job.title, m_job.description, m_job.privacy);
        SecretText authorization("Authorization: Bearer " + token->access_token.reveal());
        token->access_token.clear();
        HttpRequest request;
        request.method = HttpMethod::Post;
        request.url = m_env.endpoints.upload + "/upload/youtube/v3/videos?uploadType=resumable&part=snippet,status";
        request.headers = {
            authorization.reveal(),
            "Content-Type: application/json; charset=UTF-8",
            "X-Upload-Content-Length: " + numbers::to_text(m_job.total_bytes),
            "X-Upload-Content-Type: " + m_mime,
        };
        request.body = body;
        auto answer = m_http.send(request, m_env.tuning.limits, m_env.http);
        wipe(request.headers[0]);
        authorization.clear();
        if (!answer)
            return failed("Sem conexão com o YouTube: " + answer.error());
        if (answer->status != 200) {
            auto status = static_cast<std::uint16_t>(std::clamp(answer->status, 0L, 65535L));
            return failed(upload_error_message(status, answer->body));
        }
        auto location = answer->header("Location");
        if (!location)
            return failed("O YouTube não devolveu o endereço de envio.");
        m_upload_url = SecretText(std::move(*location));
        for (auto& [name, value] : answer->headers)
            wipe(value);
        return std::nullopt;
    }

    JobResult Job::run(File& file)
    {
        if (auto ended = open_session())
            return *ended;

        // 4. The file stays open for the whole job.
        int fd = ::open(m_job.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return failed("Não foi possível abrir o vídeo: " + errno_cause(errno));
        file.reset(fd);

        // 5-7.
        auto const total = m_job.total_bytes;
        progress(0);
        if (total == 0)
            return failed("O arquivo de vídeo está vazio.");
        if (cancelled())
            return { Ending::Cancelled, {} };

        auto const limit = m_env.tuning.retry_limit;
        auto give_up = [&](std::string const& text) {
            return failed(fmt::format(
                "O envio falhou depois de {} tentativas ({}). Verifique a internet e tente de novo.", limit, text));
        };
        std::uint64_t offset = 0;
        int k = 0;
        // Progress is a confirmation past the furthest byte the server has ever confirmed, so a server that
        // confirms nothing new (the same Range again, every byte while never finishing, or by turns bytes and
        // then none of them) cannot keep the passes going for ever: after as many chunk answers without
        // progress in a row as the retry limit, the job gives up, having sent at most that many chunks more.
        std::uint64_t furthest = 0;
        int stalled = 0;
        auto confirmed = [&](std::uint64_t next) {
            offset = std::min(next, total);
            progress(offset);
            if (offset > furthest) {
                furthest = offset;
                stalled = 0;
                return true;
            }
            return false;
        };
        for (;;) {
            std::expected<HttpResponse, std::string> answer;
            if (offset < total) {
                auto length = std::min(total - offset, m_env.tuning.chunk_size);
                // The chunk goes from the file straight into the client's send buffer: no copy of it is held
                // here, and a read failure ends the request and then the job.
                std::optional<std::string> read_error;
                HttpBodySource chunk { length,
                    [&, start = offset](
                        std::uint64_t position, char* into, std::size_t size) -> std::optional<std::size_t> {
                        auto read = read_at(file.get(), start + position, into, size);
                        if (!read) {
                            read_error = read.error();
                            return std::nullopt;
                        }
                        return *read;
                    } };
                answer = put({ "Content-Type: " + m_mime,
                                 fmt::format("Content-Range: bytes {}-{}/{}", offset, offset + length - 1, total) },
                    &chunk);
                if (read_error)
                    return failed("Não foi possível ler o vídeo: " + *read_error);
            } else {
                // Every byte is confirmed but the server has not finished: ask where it stands instead of
                // sending an empty chunk.
                answer = status_request();
            }

            auto outcome = classify_chunk_answer(answer);
            if (auto* more = std::get_if<Incomplete>(&outcome)) {
                k = 0;
                if (!confirmed(more->next) && ++stalled > limit)
                    return give_up("o YouTube não confirmou novos dados");
            } else if (auto* done = std::get_if<Done>(&outcome)) {
                progress(total);
                return { Ending::Success, done->video_id };
            } else if (auto* fatal = std::get_if<Fatal>(&outcome)) {
                return failed(fatal->text);
            } else {
                auto const& retry = std::get<Retryable>(outcome);
                k += 1;
                if (k > limit)
                    return give_up(retry.text);
                if (!back_off(k))
                    return { Ending::Cancelled, {} };
                auto status = classify_chunk_answer(status_request());
                if (auto* moved = std::get_if<Incomplete>(&status)) {
                    (void)confirmed(moved->next);
                } else if (auto* finished = std::get_if<Done>(&status)) {
                    progress(total);
                    return { Ending::Success, finished->video_id };
                } else if (auto* refused = std::get_if<Fatal>(&status)) {
                    return failed(refused->text);
                }
            }
            if (cancelled())
                return { Ending::Cancelled, {} };
        }
    }

}

std::string upload_mime_type(std::string_view path)
{
    std::string lower(path.size() >= 4 ? path.substr(path.size() - 4) : path);
    for (auto& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower == ".avi" ? "video/x-msvideo" : "video/mp4";
}

std::string session_body(std::string_view title, std::string_view description, std::string_view privacy)
{
    // nlohmann's plain json keeps object keys sorted, which is the order this body wants.
    nlohmann::json body = {
        { "snippet",
            { { "categoryId", "22" }, { "description", std::string(description) }, { "title", std::string(title) } } },
        { "status", { { "privacyStatus", std::string(privacy) }, { "selfDeclaredMadeForKids", false } } },
    };
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void run_upload(UploadJob job, UploadEnv const& env)
{
    JobResult result { Ending::Failed, {} };
    {
        File file(-1);
        Job running(job, env);
        result = running.run(file);
        file.close();
    }
    if (env.busy)
        env.busy->store(false);
    switch (result.ending) {
    case Ending::Success: {
        json::Json payload = json::Json::object();
        payload["videoId"] = result.text;
        payload["url"] = env.endpoints.short_link + "/" + result.text;
        payload["studioUrl"] = env.endpoints.studio + "/video/" + result.text + "/edit";
        env.emit(DONE_EVENT, payload);
        break;
    }
    case Ending::Cancelled:
        env.emit(ERROR_EVENT, json::Json("Envio cancelado."));
        break;
    case Ending::Failed:
        log::warn(COMMANDS_LOG_TARGET, "envio ao YouTube: {}", result.text);
        env.emit(ERROR_EVENT, json::Json(result.text));
        break;
    }
}

}
