#pragma once

// HTTP(S) requests through libcurl, which is loaded on first use (youtube/curl_library.h). An HttpClient keeps
// one handle, so the requests of one job (an upload's session, chunks and status requests) go over one kept-alive
// connection instead of a new connection and TLS handshake each; send_http is one request on a fresh handle.
// Redirects are never followed here: a 3xx comes back as it is (a resumable upload's 308 is an answer, not a
// redirect). TLS peers are always verified. Nothing is logged and curl's verbose output stays off; error texts
// are the program's own Portuguese causes for curl's result codes, which never name the request's address.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkar::youtube {

/// Which schemes a request may use and whom to trust; production: https only, the system's CA store.
struct HttpPolicy {
    /// Lets "http://" through as well (tests against servers on 127.0.0.1).
    bool allow_plain_http { false };
    /// A CA bundle file to trust instead of the system's; empty: the system's.
    std::string ca_file;
};

struct HttpLimits {
    std::chrono::milliseconds connect_timeout;
    /// The whole request: connecting, sending and receiving.
    std::chrono::milliseconds total_timeout;
};

enum class HttpMethod { Post, Put };

/// A PUT body read while it is sent (a chunk of a file) instead of held in memory.
struct HttpBodySource {
    std::uint64_t length { 0 };
    /// Fills `into` with at most `size` bytes of the body from `position` on and gives their count (more than
    /// 0 while the body is not complete); false ends the request as failed (the reader keeps its own cause).
    /// It may be asked for a position again when curl resends the request on a new connection.
    std::function<std::optional<std::size_t>(std::uint64_t position, char* into, std::size_t size)> read;
};

struct HttpRequest {
    HttpMethod method { HttpMethod::Post };
    std::string url;
    /// "Name: value" lines, sent in this order after curl's own Host line.
    std::vector<std::string> headers;
    /// Sent with its length as Content-Length (for a PUT too when empty: "Content-Length: 0").
    std::string_view body;
    /// For a PUT: the body from here instead, its length as Content-Length.
    HttpBodySource const* source { nullptr };
};

struct HttpResponse {
    long status { 0 };
    /// The final answer's headers (an interim 100 Continue's are dropped), names as the server sent them.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    /// Where a 3xx answer points, resolved against the request's address; empty otherwise.
    std::string redirect_url;

    /// The first header of that name, compared without regard to letter case.
    std::optional<std::string> header(std::string_view name) const;
};

/// Sends requests one after another over the connections it keeps open between them. One thread at a time.
class HttpClient {
public:
    HttpClient();
    ~HttpClient();
    HttpClient(HttpClient const&) = delete;
    HttpClient& operator=(HttpClient const&) = delete;

    /// Sends one request, over the kept connection when it still stands for that origin. The error is the
    /// transport's cause in Portuguese (name lookup, connection, TLS, time-out, broken connection, no HTTP
    /// library).
    std::expected<HttpResponse, std::string> send(
        HttpRequest const& request, HttpLimits const& limits, HttpPolicy const& policy);

private:
    /// The curl handle; its connection cache holds the open connections.
    void* m_handle { nullptr };
};

/// Sends one request on a fresh client: no connection is reused. The error is as HttpClient::send's.
std::expected<HttpResponse, std::string> send_http(
    HttpRequest const& request, HttpLimits const& limits, HttpPolicy const& policy);

/// Nothing when the HTTP library can be loaded (it is, if not yet); otherwise the sentence for the user.
std::expected<void, std::string> http_client_available();

/// The transport's description of a request that was redirected more often than allowed.
std::string too_many_redirects_text();

/// "scheme://host:port" with the port made explicit, or nothing for an address curl cannot parse.
std::optional<std::string> url_origin(std::string const& url);

}
