#pragma once

// Google sign-in for installed applications: the authorisation-code flow with PKCE (S256), the browser's
// redirect received on a one-shot listener on 127.0.0.1, and the code exchanged at the token endpoint.

#include "core/error.h"
#include "platform/loopback.h"
#include "settings/database.h"
#include "youtube/credentials.h"
#include "youtube/secret.h"
#include "youtube/token.h"

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velkar::youtube {

/// Every Google address the subsystem talks to or shows. Set once where the service is built (tests point them
/// at servers on 127.0.0.1); nothing reads them from the environment, so no setting can send the client
/// secret or a code anywhere else.
struct GoogleEndpoints {
    std::string auth;
    std::string token;
    std::string scope;
    /// The account's page of apps with access, without scheme.
    std::string permissions;
    /// The video API's upload host (scheme and host, no final "/").
    std::string upload;
    std::string short_link;
    std::string studio;
};

/// Google's published addresses.
GoogleEndpoints google_endpoints();

struct SignInTiming {
    /// No redirect after this long (strictly more) ends the wait.
    std::chrono::milliseconds wait_limit { std::chrono::seconds(180) };
    std::chrono::milliseconds poll_interval { 100 };
    /// For the request line of one connection.
    std::chrono::milliseconds read_timeout { std::chrono::seconds(3) };
};

/// What a sign-in needs besides the database.
struct SignInDeps {
    GoogleEndpoints endpoints;
    SignInTiming timing;
    TokenClientConfig token_client;
    Sealer sealer;
    /// Opens an address in the user's browser, not waited for; an error is Io.
    std::function<Result<void>(std::string const& url)> open_url;
    /// Shows the login address and why the browser did not open, so the person opens it by hand while the
    /// sign-in waits. Unset: a browser that does not open ends the sign-in with its error.
    std::function<void(std::string const& url, std::string const& message)> show_address;
};

/// n random bytes from the system's generator in base64url without padding; "sem fonte de aleatoriedade: {}".
std::expected<std::string, std::string> random_url_token(std::size_t byte_count);
/// base64url(SHA-256(verifier)), without padding.
std::string pkce_challenge(std::string_view verifier);
/// Every byte but ASCII letters and digits as "%XX" (upper case).
std::string percent_encode_strict(std::string_view text);
std::string build_authorization_url(std::string_view auth_endpoint, std::string_view client_id,
    std::string_view redirect_uri, std::string_view scope, std::string_view challenge, std::string_view state);
/// Hands the address to the browser when it starts with the authorisation endpoint's "https://host/";
/// Invalid "Endereço de login inesperado." otherwise (nothing is started).
Result<void> open_login_page(std::string const& url, std::string_view auth_endpoint,
    std::function<Result<void>(std::string const& url)> const& open_url);

/// The first piece of the query whose undecoded key is `name`, percent-decoded ("+" stays) as lossy UTF-8.
std::optional<std::string> query_param(std::string_view query, std::string_view name);
/// The whole HTTP answer with the HTML result page; title and message are escaped.
std::string login_result_page(std::string_view title, std::string_view message);
/// The 404 answer to any request that is not the redirect.
inline constexpr std::string_view NOT_FOUND_ANSWER = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

/// The decisive request: its connection (still open, for the result page) and what it said.
struct Redirect {
    platform::LoopbackConnection connection;
    /// The decoded code, or the message for the user.
    std::expected<SecretText, std::string> outcome;
};

/// Serves the listener until a request carries a code or an error (404 for any other), or fails with the
/// time-out or the listener's error message.
std::expected<Redirect, std::string> wait_for_oauth_redirect(
    platform::LoopbackListener& listener, std::string_view expected_state, SignInTiming const& timing);

/// The whole sign-in: credentials, listener, browser, wait, exchange, and the sealed refresh token stored. The
/// browser tab is told the result after the exchange, so it shows what the program shows. When the browser does
/// not open, the address goes to show_address and the wait goes on.
Result<void> run_google_sign_in(settings::SharedDb const& db, SignInDeps const& deps);

}
