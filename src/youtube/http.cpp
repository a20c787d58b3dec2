#include "youtube/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace velkar::youtube {

namespace {

    constexpr char const USER_AGENT[] = "Velkar/0.1.0";

    void global_init_once()
    {
        static std::once_flag once;
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    }

    bool equal_ignoring_case(std::string_view a, std::string_view b)
    {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
            auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
            return lower(x) == lower(y);
        });
    }

    std::string_view trim_blanks(std::string_view text)
    {
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
            text.remove_prefix(1);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
            text.remove_suffix(1);
        return text;
    }

    struct Exchange {
        std::string_view upload;
        HttpResponse response;
    };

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
        auto n = std::min(size * count, exchange->upload.size());
        std::memcpy(buffer, exchange->upload.data(), n);
        exchange->upload.remove_prefix(n);
        return n;
    }

    struct CurlDeleter {
        void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
    };
    struct ListDeleter {
        void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    };
    struct UrlDeleter {
        void operator()(CURLU* url) const { curl_url_cleanup(url); }
    };

}

std::optional<std::string> HttpResponse::header(std::string_view name) const
{
    for (auto const& [key, value] : headers)
        if (equal_ignoring_case(key, name))
            return value;
    return std::nullopt;
}

std::expected<HttpResponse, std::string> send_http(
    HttpRequest const& request, HttpLimits const& limits, HttpPolicy const& policy)
{
    global_init_once();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        return std::unexpected(std::string("o cliente HTTP não pôde ser criado"));
    CURL* handle = curl.get();

    std::unique_ptr<curl_slist, ListDeleter> headers;
    auto add_header = [&](std::string const& line) {
        auto* grown = curl_slist_append(headers.get(), line.c_str());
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

    Exchange exchange;
    exchange.upload = request.body;
    char error_text[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, policy.allow_plain_http ? "http,https" : "https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout.count()));
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!policy.ca_file.empty())
        curl_easy_setopt(handle, CURLOPT_CAINFO, policy.ca_file.c_str());
    curl_easy_setopt(handle, CURLOPT_USERAGENT, USER_AGENT);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    if (request.method == HttpMethod::Post) {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else {
        // An upload body read from memory; its length goes out as Content-Length, 0 for a status request.
        curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(handle, CURLOPT_READFUNCTION, on_read);
        curl_easy_setopt(handle, CURLOPT_READDATA, &exchange);
        curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }

    CURLcode code = curl_easy_perform(handle);
    if (code != CURLE_OK) {
        std::string text = error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(code));
        return std::unexpected(std::move(text));
    }
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &exchange.response.status);
    char* redirect = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect)
        exchange.response.redirect_url = redirect;
    return std::move(exchange.response);
}

std::optional<std::string> url_origin(std::string const& url)
{
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
        char* text = nullptr;
        if (curl_url_get(parsed.get(), which, &text, flags) != CURLUE_OK || !text)
            return std::nullopt;
        std::string value(text);
        curl_free(text);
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
