/*
 * Sends a form of credentials to a token endpoint and turns the answer into a TokenResp or one
 * Portuguese message. token_request drives the rest: form_body encodes the fields once, the send
 * loop follows redirects inside the endpoint's origin, and the final status picks the reader.
 * Statuses from 400 up go to token_refusal_message, lower ones to read_token_answer. Both readers
 * take their text members through optional_text, so absent and null mean the same in each. No
 * state outlives a call.
 */
#include "youtube/token.h"

#include "core/json_read.h"
#include "youtube/json_body.h"

#include <fmt/format.h>

namespace velkar::youtube {

namespace {

    bool is_token_key(std::string_view key)
    {
        return key == "access_token" || key == "refresh_token" || key == "expires_in";
    }

    bool is_refusal_key(std::string_view key) { return key == "error" || key == "error_description"; }

    // An optional text member: absent or null gives nothing.
    json::ReadResult<std::optional<std::string>> optional_text(json::Json const& object, std::string_view key)
    {
        // A member of another type is an error that names the key, so a caller can tell a
        // malformed answer from one that lacks the member.
        auto const* value = json::find_member(object, key);
        if (!value || value->is_null())
            return std::optional<std::string>();
        auto text = json::read_text(*value);
        if (!text)
            return std::unexpected(json::at_field(text.error(), key));
        return std::optional<std::string>(std::move(*text));
    }

}

std::string form_urlencode(std::string_view text)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // The byte must be unsigned: as a signed char, 0xC3 would be negative and the shift below
    // would index before HEX.
    for (unsigned char c : text) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-'
            || c == '.' || c == '_';
        if (keep) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            // High half first, then the low one: 0xC3 gives 12 and 3, so "%C3". A two-byte UTF-8
            // letter such as "ç" becomes "%C3%A7".
            out += HEX[c >> 4];
            out += HEX[c & 0x0F];
        }
    }
    return out;
}

std::string form_body(FormFields const& fields)
{
    std::string body;
    for (auto const& [name, value] : fields) {
        // Each field adds at least its "=", so an empty body means the first field, even when a
        // name is empty.
        if (!body.empty())
            body += '&';
        body += form_urlencode(name);
        body += '=';
        auto encoded = form_urlencode(value.reveal());
        body += encoded;
        // The encoded copy may hold a secret. The joined body holds it too, and token_request
        // wraps that in a SecretText.
        wipe(encoded);
    }
    return body;
}

std::expected<std::optional<TokenResp>, std::string> read_token_answer(std::string_view body)
{
    auto parsed = parse_body(body, is_token_key);
    if (!parsed)
        return std::unexpected(parsed.error());
    if (!parsed->is_object())
        return std::unexpected(json::invalid_type(*parsed, "struct TokenResp"));
    auto access = optional_text(*parsed, "access_token");
    if (!access)
        return std::unexpected(access.error());
    auto refresh = optional_text(*parsed, "refresh_token");
    if (!refresh)
        return std::unexpected(refresh.error());
    // Stays at 3600 when the member is absent or null; a sent 0 is kept as 0.
    std::uint64_t expires_in = 3600;
    if (auto const* value = json::find_member(*parsed, "expires_in"); value && !value->is_null()) {
        auto read = json::read_u64(*value);
        if (!read)
            return std::unexpected(json::at_field(read.error(), "expires_in"));
        expires_in = *read;
    }
    // The parsed tree held the tokens too; wipe its copies before it goes.
    wipe_json_texts(*parsed);
    // A missing access token is not a read error: the empty optional lets token_request give it a
    // message of its own.
    if (!*access)
        return std::optional<TokenResp>();
    TokenResp answer;
    answer.access_token = SecretText(std::move(**access));
    if (*refresh)
        answer.refresh_token = SecretText(std::move(**refresh));
    answer.expires_in = expires_in;
    return std::optional<TokenResp>(std::move(answer));
}

// Tries the two known codes first, so their fixed sentences win over any description that was
// sent. Other codes are quoted: "x" with description "y" ends in "(x): y", without one in "(x)".
std::string token_refusal_message(std::string_view body)
{
    constexpr char const GENERIC[] = "O Google recusou a autorização.";
    auto parsed = parse_body(body, is_refusal_key);
    if (!parsed || !parsed->is_object())
        return GENERIC;
    auto error = optional_text(*parsed, "error");
    auto description = optional_text(*parsed, "error_description");
    // A wrong type in either member, or no error code, falls back to the generic sentence; a
    // description alone is not shown.
    if (!error || !description || !*error)
        return GENERIC;
    if (**error == "invalid_grant")
        return "A autorização expirou ou foi revogada. Conecte a conta de novo.";
    if (**error == "invalid_client")
        return "Client ID ou Client Secret inválidos. Confira no Google Cloud (tipo \u201cAplicativo para computador\u201d).";
    if (*description)
        return fmt::format("O Google recusou a autorização ({}): {}", **error, **description);
    return fmt::format("O Google recusou a autorização ({})", **error);
}

std::expected<TokenResp, std::string> token_request(
    std::string const& endpoint, FormFields const& fields, TokenClientConfig const& config)
{
    SecretText body(form_body(fields));
    HttpRequest request;
    request.method = HttpMethod::Post;
    request.url = endpoint;
    request.headers = { "Content-Type: application/x-www-form-urlencoded" };
    request.body = body.reveal();

    // The form carries the client secret and a code or token: it is sent again only to the endpoint's own
    // origin, never to wherever a redirect points.
    auto origin = url_origin(endpoint);
    // Across redirects only the address changes; method, headers and body are sent again as they
    // are.
    int redirects = 0;
    std::expected<HttpResponse, std::string> answer;
    for (;;) {
        answer = send_http(request, config.limits, config.http);
        if (!answer)
            return std::unexpected("Sem conexão com o Google: " + answer.error());
        // A 3xx without a target also leaves the loop and is then read as a token answer.
        if (answer->status < 300 || answer->status >= 400 || answer->redirect_url.empty())
            break;
        // Tested before following: with a limit of 5, five redirects are followed and the sixth is
        // an error, so at most six requests go out.
        if (redirects == config.max_redirects)
            return std::unexpected("Sem conexão com o Google: " + too_many_redirects_text());
        // An endpoint whose own origin cannot be worked out follows no redirect at all.
        if (!origin || url_origin(answer->redirect_url) != origin)
            return std::unexpected(
                std::string("Sem conexão com o Google: redirecionamento para outro servidor recusado"));
        request.url = answer->redirect_url;
        ++redirects;
    }

    if (answer->status >= 400)
        return std::unexpected(token_refusal_message(answer->body));
    auto read = read_token_answer(answer->body);
    // Only after reading, which works on a view of this body; the tokens now live in the result's
    // own SecretText members.
    wipe(answer->body);
    if (!read)
        return std::unexpected("Resposta inesperada do Google: " + read.error());
    if (!*read)
        return std::unexpected(std::string("O Google não devolveu o token de acesso."));
    return std::move(**read);
}

}
