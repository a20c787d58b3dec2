#pragma once

// The client of Google's OAuth token endpoint: one form POST, its answer or Google's refusal as one Portuguese
// message. It keeps no state and logs nothing.

#include "youtube/http.h"
#include "youtube/secret.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkar::youtube {

struct TokenResp {
    SecretText access_token;
    std::optional<SecretText> refresh_token;
    std::uint64_t expires_in { 3600 };
};

/// (name, value) pairs in the order the caller gives.
using FormFields = std::vector<std::pair<std::string, SecretText>>;

struct TokenClientConfig {
    HttpPolicy http;
    /// 30 s each in production.
    HttpLimits limits { std::chrono::seconds(30), std::chrono::seconds(30) };
    /// Redirects followed, only to the endpoint's own origin.
    int max_redirects { 5 };
};

/// The application/x-www-form-urlencoded byte serialiser of the WHATWG URL Standard: letters, digits and
/// "*-._" stay, a blank becomes "+", every other byte "%XX" (upper case).
std::string form_urlencode(std::string_view text);
/// The fields joined by "&" as name=value, both encoded.
std::string form_body(FormFields const& fields);

/// Reads a token answer: access_token text, refresh_token text, expires_in unsigned 64-bit (default 3600);
/// null counts as missing; a wrong type, a repeated key, trailing text or non-JSON are refused with the
/// reader's description (which never quotes the body). Nothing when access_token is missing.
std::expected<std::optional<TokenResp>, std::string> read_token_answer(std::string_view body);

/// The message for a status of 400 or more with that body.
std::string token_refusal_message(std::string_view body);

/// One POST to the endpoint. Failures: "Sem conexão com o Google: {}", the refusal messages,
/// "Resposta inesperada do Google: {}", "O Google não devolveu o token de acesso.".
std::expected<TokenResp, std::string> token_request(
    std::string const& endpoint, FormFields const& fields, TokenClientConfig const& config);

}
