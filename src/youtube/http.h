#pragma once

// One HTTP(S) request per call through libcurl, with a fresh handle each time (no connection is reused).
// Redirects are never followed here: a 3xx comes back as it is (a resumable upload's 308 is an answer, not a
// redirect). TLS peers are always verified. Nothing is logged and curl's verbose output stays off; error texts
// are curl's own descriptions, which name at most the host, never the request's path or query.

#include <chrono>
#include <cstdint>
#include <expected>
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

struct HttpRequest {
    HttpMethod method { HttpMethod::Post };
    std::string url;
    /// "Name: value" lines, sent in this order after curl's own Host line.
    std::vector<std::string> headers;
    /// Sent with its length as Content-Length (for a PUT too when empty: "Content-Length: 0").
    std::string_view body;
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

/// Sends one request. The error is the transport's description (name lookup, connection, TLS, time-out,
/// broken connection).
std::expected<HttpResponse, std::string> send_http(
    HttpRequest const& request, HttpLimits const& limits, HttpPolicy const& policy);

/// "scheme://host:port" with the port made explicit, or nothing for an address curl cannot parse.
std::optional<std::string> url_origin(std::string const& url);

}
