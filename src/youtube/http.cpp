/*
 * Runs one HTTP request at a time on a curl handle and collects the answer through callbacks.
 * HttpClient::send() resets the handle, sets every option anew, and passes curl a pointer to an
 * Exchange on its own stack, from which on_read() and on_seek() feed the body and into which
 * on_header() and on_body() write the answer. Any HTTP status is a result; only a transport
 * failure is an error, worded by transport_cause(). All curl calls go through the table from
 * curl_functions().
 */
#include "youtube/http.h"

#include "youtube/curl_library.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fmt/format.h>

namespace velkar::youtube {

namespace {

    constexpr char const USER_AGENT[] = "Velkar/0.1.0";

    // Folds only A to Z, independent of the locale, which is enough for header names: "Location"
    // matches "location".
    bool equal_ignoring_case(std::string_view a, std::string_view b)
    {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
            auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
            return lower(x) == lower(y);
        });
    }

    // Returns a view into the same characters, so it is valid only as long as they are. Line ends
    // are cut at the back because curl delivers each header line with its CR LF.
    std::string_view trim_blanks(std::string_view text)
    {
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
            text.remove_prefix(1);
        while (
            !text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
            text.remove_suffix(1);
        return text;
    }

    // The state of one request, reached by the callbacks through their `user` pointer. With a
    // source, `position` tracks progress and `upload` is unused; without one, `upload` is the
    // unsent tail of `body`.
    struct Exchange {
        /// The whole body, and what of it is still to be sent.
        std::string_view body;
        std::string_view upload;
        /// Or the body read as it goes, and the next position to read.
        HttpBodySource const* source { nullptr };
        // Never greater than source->length: on_read() and on_seek() both keep to that, and the
        // subtraction in on_read() would wrap around otherwise.
        std::uint64_t position { 0 };
        HttpResponse response;
    };

    // Called once per piece of the body as it arrives, so the pieces are appended. Returning fewer
    // bytes than were given would make curl fail the transfer.
    std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user)
    {
        auto* exchange = static_cast<Exchange*>(user);
        exchange->response.body.append(data, size * count);
        return size * count;
    }

    std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user)
    {
        auto* exchange = static_cast<Exchange*>(user);
        std::string_view line(data, size * count);
        // A new status line starts a new answer (after a 100 Continue, say): only the last one's headers count.
        if (line.starts_with("HTTP/")) {
            exchange->response.headers.clear();
            return line.size();
        }
        auto colon = line.find(':');
        if (colon == std::string_view::npos)
            return line.size();
        exchange->response.headers.emplace_back(
            std::string(trim_blanks(line.substr(0, colon))), std::string(trim_blanks(line.substr(colon + 1))));
        return line.size();
    }

    std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user)
    {
        auto* exchange = static_cast<Exchange*>(user);
        if (auto const* source = exchange->source) {
            // Limits the read to what is left of the body: with a length of 100000, a position of
            // 65536 and a buffer of 65536 bytes, 34464 are asked for. The minimum is taken in 64
            // bits, before the cast to size_t.
            auto want
                = static_cast<std::size_t>(std::min<std::uint64_t>(size * count, source->length - exchange->position));
            if (want == 0)
                return 0;
            auto got = source->read(exchange->position, buffer, want);
            // Returning 0 would tell curl that the body is complete, so a reader that gives
            // nothing too early aborts the request instead. A count above `want` would move the
            // position past the end.
            if (!got || *got == 0 || *got > want)
                return CURL_READFUNC_ABORT;
            exchange->position += *got;
            return *got;
        }
        // Once the tail is empty this returns 0, which ends the body.
        auto n = std::min(size * count, exchange->upload.size());
        std::memcpy(buffer, exchange->upload.data(), n);
        exchange->upload.remove_prefix(n);
        return n;
    }

    // A kept connection that the server has closed meanwhile makes curl send the request again on a new one,
    // from the start of the body.
    int on_seek(void* user, curl_off_t offset, int origin)
    {
        auto* exchange = static_cast<Exchange*>(user);
        // Offsets count from the start of the whole body, not from the unsent rest; one equal to
        // the length is allowed and leaves nothing to send.
        auto length = exchange->source ? exchange->source->length : exchange->body.size();
        if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > length)
            return CURL_SEEKFUNC_CANTSEEK;
        // The tail is cut from `body` again because `upload` has already lost what was sent: after
        // 6 of 10 bytes, a seek to 0 brings back all 10.
        if (exchange->source)
            exchange->position = static_cast<std::uint64_t>(offset);
        else
            exchange->upload = exchange->body.substr(static_cast<std::size_t>(offset));
        return CURL_SEEKFUNC_OK;
    }

    // curl describes failures in English; these fill the {} of "Sem conexão com o Google: {}" and the like.
    std::string transport_cause(CURLcode code)
    {
        // The texts are clauses without capital or full stop, as they end up inside a longer
        // sentence. A code not listed still shows its number, as in "erro de rede 16".
        switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
            return "o endereço do servidor não foi encontrado (confira a internet)";
        case CURLE_COULDNT_RESOLVE_PROXY:
            return "o proxy configurado não foi encontrado";
        case CURLE_COULDNT_CONNECT:
            return "não foi possível conectar ao servidor";
        case CURLE_OPERATION_TIMEDOUT:
            return "o servidor demorou demais para responder";
        case CURLE_SSL_CONNECT_ERROR:
            return "a conexão segura com o servidor falhou";
        case CURLE_PEER_FAILED_VERIFICATION:
            return "o certificado do servidor não é válido";
        case CURLE_SSL_CACERT_BADFILE:
            return "os certificados do sistema não puderam ser lidos";
        case CURLE_SEND_ERROR:
            return "a conexão caiu durante o envio";
        case CURLE_RECV_ERROR:
            return "a conexão caiu durante a resposta";
        case CURLE_GOT_NOTHING:
            return "o servidor fechou a conexão sem responder";
        case CURLE_PARTIAL_FILE:
            return "a resposta do servidor chegou incompleta";
        case CURLE_TOO_MANY_REDIRECTS:
            return "redirecionamentos demais";
        case CURLE_UNSUPPORTED_PROTOCOL:
            return "o endereço usa um protocolo não permitido";
        case CURLE_URL_MALFORMAT:
            return "o endereço do servidor é inválido";
        case CURLE_READ_ERROR:
            return "não foi possível ler o que seria enviado";
        case CURLE_WRITE_ERROR:
        case CURLE_FILESIZE_EXCEEDED:
            return "a resposta do servidor é grande demais";
        case CURLE_ABORTED_BY_CALLBACK:
            return "o envio foi interrompido";
        case CURLE_OUT_OF_MEMORY:
            return "memória insuficiente";
        default:
            return fmt::format("erro de rede {}", static_cast<int>(code));
        }
    }

    // The freeing function is known only at run time, so the deleter carries the table. That
    // pointer stays good because curl_functions() keeps the table in static storage.
    struct ListDeleter {
        CurlFunctions const* curl;
        void operator()(curl_slist* list) const { curl->slist_free_all(list); }
    };
    struct UrlDeleter {
        CurlFunctions const* curl;
        void operator()(CURLU* url) const { curl->url_cleanup(url); }
    };

}

std::optional<std::string> HttpResponse::header(std::string_view name) const
{
    // The value is returned as a copy. A header that is present but empty gives an empty string,
    // an absent one nullopt.
    for (auto const& [key, value] : headers)
        if (equal_ignoring_case(key, name))
            return value;
    return std::nullopt;
}

// Creates no handle and loads no library; both wait for the first send().
HttpClient::HttpClient() = default;

HttpClient::~HttpClient()
{
    // A handle exists only once the library has been loaded, and the library is never unloaded.
    if (m_handle)
        if (auto curl = curl_functions())
            (*curl)->easy_cleanup(static_cast<CURL*>(m_handle));
}

std::expected<HttpResponse, std::string> HttpClient::send(
    HttpRequest const& request, HttpLimits const& limits, HttpPolicy const& policy)
{
    auto loaded = curl_functions();
    if (!loaded)
        return std::unexpected(loaded.error());
    CurlFunctions const& curl = **loaded;
    // After a failed easy_init() the pointer stays null, so the next send() tries again.
    if (!m_handle)
        m_handle = curl.easy_init();
    else
        // Every option back to its default; the open connections stay for the next request.
        curl.easy_reset(static_cast<CURL*>(m_handle));
    if (!m_handle)
        return std::unexpected(std::string("o cliente HTTP não pôde ser criado"));
    CURL* handle = static_cast<CURL*>(m_handle);

    std::unique_ptr<curl_slist, ListDeleter> headers(nullptr, ListDeleter { &curl });
    auto add_header = [&](std::string const& line) {
        // curl_slist_append() returns the head of the list, or null on failure with the old list
        // untouched. For a list that already has entries the head is the same pointer, so
        // ownership is released before reset(); otherwise reset() would free the list that was
        // just extended.
        auto* grown = curl.slist_append(headers.get(), line.c_str());
        if (grown) {
            (void)headers.release();
            headers.reset(grown);
        }
        return grown != nullptr;
    };
    for (auto const& line : request.headers)
        if (!add_header(line))
            return std::unexpected(std::string("sem memória para o pedido HTTP"));
    // curl would wait for a "100 Continue" before every large body; Google does not need the round trip.
    if (!add_header("Expect:"))
        return std::unexpected(std::string("sem memória para o pedido HTTP"));

    // Holds views and pointers into `request`, not copies, so the caller's body and source must
    // stay alive until send() returns.
    Exchange exchange;
    exchange.body = request.body;
    exchange.upload = request.body;
    // A source given with a POST is ignored; that method takes its body from memory only.
    exchange.source = request.method == HttpMethod::Put ? request.source : nullptr;
    // curl_easy_setopt() is variadic, so the compiler converts nothing: numbers must be passed as
    // exactly the long or curl_off_t that the option reads, hence the L suffixes and casts below.
    auto set = curl.easy_setopt;

    set(handle, CURLOPT_URL, request.url.c_str());
    set(handle, CURLOPT_PROTOCOLS_STR, policy.allow_plain_http ? "http,https" : "https");
    set(handle, CURLOPT_FOLLOWLOCATION, 0L);
    set(handle, CURLOPT_NOSIGNAL, 1L);
    set(handle, CURLOPT_VERBOSE, 0L);
    set(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
    set(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout.count()));
    set(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    set(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    // Left unset when empty, so curl uses its default store; a file from an earlier request is
    // gone after the reset.
    if (!policy.ca_file.empty())
        set(handle, CURLOPT_CAINFO, policy.ca_file.c_str());
    set(handle, CURLOPT_USERAGENT, USER_AGENT);
    set(handle, CURLOPT_WRITEFUNCTION, on_body);
    set(handle, CURLOPT_WRITEDATA, &exchange);
    set(handle, CURLOPT_HEADERFUNCTION, on_header);
    set(handle, CURLOPT_HEADERDATA, &exchange);
    set(handle, CURLOPT_HTTPHEADER, headers.get());
    // curl reads a POST body directly from the caller's memory without copying it. The explicit
    // size lets it contain NUL bytes and spares the view a terminator.
    if (request.method == HttpMethod::Post) {
        set(handle, CURLOPT_POST, 1L);
        set(handle, CURLOPT_POSTFIELDS, request.body.data());
        set(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else {
        // An upload body read from memory or its source; its length goes out as Content-Length, 0 for a
        // status request.
        auto length = exchange.source ? exchange.source->length : request.body.size();
        set(handle, CURLOPT_UPLOAD, 1L);
        set(handle, CURLOPT_READFUNCTION, on_read);
        set(handle, CURLOPT_READDATA, &exchange);
        set(handle, CURLOPT_SEEKFUNCTION, on_seek);
        set(handle, CURLOPT_SEEKDATA, &exchange);
        set(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(length));
    }

    CURLcode code = curl.easy_perform(handle);
    // The handle outlives this call: nothing of it may point into this frame afterwards.
    set(handle, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    // An HTTP refusal such as 403 still gives CURLE_OK and goes back as a response, so callers
    // must look at the status themselves.
    if (code != CURLE_OK)
        return std::unexpected(transport_cause(code));
    curl.easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &exchange.response.status);
    // The address belongs to the handle and is copied into the response; it stays null when the
    // answer is no redirect.
    char* redirect = nullptr;
    if (curl.easy_getinfo(handle, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect)
        exchange.response.redirect_url = redirect;
    // A member of a local is not moved implicitly on return, so without std::move the whole body
    // would be copied.
    return std::move(exchange.response);
}

std::expected<HttpResponse, std::string> send_http(
    HttpRequest const& request, HttpLimits const& limits, HttpPolicy const& policy)
{
    // Destroying the client on return closes its connection.
    HttpClient client;
    return client.send(request, limits, policy);
}

std::expected<void, std::string> http_client_available()
{
    // Gives the complete sentence for the user, where send() returns just the cause.
    if (auto loaded = curl_functions(); !loaded)
        return std::unexpected(curl_unavailable_message(loaded.error()));
    return {};
}

std::string too_many_redirects_text()
{
    // Lets a caller that counts redirects itself use the same words as a curl failure.
    return transport_cause(CURLE_TOO_MANY_REDIRECTS);
}

std::optional<std::string> url_origin(std::string const& url)
{
    auto loaded = curl_functions();
    if (!loaded)
        return std::nullopt;
    CurlFunctions const& curl = **loaded;
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl.url(), UrlDeleter { &curl });
    // With no flags, curl guesses nothing: an address without a scheme, such as "example.com/x",
    // is refused.
    if (!parsed || curl.url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    // curl allocates each part anew, so it is copied and then released with curl's own free
    // function.
    auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
        char* text = nullptr;
        if (curl.url_get(parsed.get(), which, &text, flags) != CURLUE_OK || !text)
            return std::nullopt;
        std::string value(text);
        curl.free(text);
        return value;
    };
    auto scheme = part(CURLUPART_SCHEME, 0);
    auto host = part(CURLUPART_HOST, 0);
    auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port)
        return std::nullopt;
    return *scheme + "://" + *host + ":" + *port;
}

}
