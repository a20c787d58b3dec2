/*
 * Runs the browser sign-in that ends with a stored refresh token. run_google_sign_in binds a
 * loopback port, makes a fresh verifier and state, sends the browser to the authorisation address
 * and waits for a redirect. The state must come back unchanged; the code is then traded for tokens
 * together with the verifier, of which the browser address carried only the hash. The browser's
 * connection stays open through the exchange so that its page can show the final result.
 */
#include "youtube/oauth.h"

#include "core/numbers.h"
#include "core/utf8.h"
#include "core/system_text.h"

#include <sodium.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <sys/random.h>
#include <thread>

namespace velkar::youtube {

namespace {

    std::string base64url(unsigned char const* bytes, std::size_t size)
    {
        // The length macro counts the closing NUL that sodium_bin2base64 writes, so the result is
        // cut back to the text itself: 48 bytes give a buffer of 65 and a string of 64 characters.
        std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
        sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
        out.resize(std::strlen(out.c_str()));
        return out;
    }

    std::string html_escape(std::string_view text)
    {
        std::string out;
        out.reserve(text.size());
        for (char c : text) {
            switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
            }
        }
        return out;
    }

    std::string percent_decode(std::string_view text)
    {
        std::string out;
        out.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            // Both digits must lie inside the text, hence i + 2 < size: "%2F" gives 2 * 16 + 15 =
            // 47, a slash, while a cut "%2" or a malformed "%zz" is kept as it stands. The bound
            // comes first, so the digit reads stay in range.
            if (text[i] == '%' && i + 2 < text.size() && numbers::hex_value(text[i + 1]) >= 0 && numbers::hex_value(text[i + 2]) >= 0) {
                out += static_cast<char>(numbers::hex_value(text[i + 1]) * 16 + numbers::hex_value(text[i + 2]));
                i += 2;
            } else {
                out += text[i];
            }
        }
        return out;
    }

    // "https://host/" of the endpoint (its origin and the slash after it).
    std::string origin_prefix(std::string_view endpoint)
    {
        auto scheme_end = endpoint.find("://");
        if (scheme_end == std::string_view::npos)
            return std::string(endpoint) + "/";
        auto slash = endpoint.find('/', scheme_end + 3);
        if (slash == std::string_view::npos)
            return std::string(endpoint) + "/";
        return std::string(endpoint.substr(0, slash + 1));
    }

    constexpr char const SUCCESS_TITLE[] = "Tudo certo!";
    constexpr char const SUCCESS_MESSAGE[] = "O Velkar foi conectado ao YouTube. Pode fechar esta aba e voltar ao app.";
    constexpr char const FAILURE_TITLE[] = "Não foi possível conectar";

    SecretText exchange_fields_value(std::string_view text) { return SecretText(std::string(text)); }

    // The token endpoint compares redirect_uri with the one in the authorisation request and
    // hashes code_verifier to match the earlier challenge, so both must be the very values of this
    // sign-in attempt.
    std::expected<TokenResp, std::string> exchange_code(SignInDeps const& deps, ClientCredentials const& client,
        SecretText const& code, SecretText const& verifier, std::string const& redirect_uri)
    {
        FormFields fields;
        fields.emplace_back("client_id", exchange_fields_value(client.client_id));
        fields.emplace_back("client_secret", client.client_secret);
        fields.emplace_back("code", code);
        fields.emplace_back("code_verifier", verifier);
        fields.emplace_back("grant_type", exchange_fields_value("authorization_code"));
        fields.emplace_back("redirect_uri", exchange_fields_value(redirect_uri));
        return token_request(deps.endpoints.token, fields, deps.token_client);
    }

    // Takes the answer by value and moves only the refresh token out. An answer without one is an
    // error, since nothing could be stored.
    Result<SecretText> take_refresh_token(TokenResp answer, GoogleEndpoints const& endpoints)
    {
        if (!answer.refresh_token)
            return fail(AppError::invalid(fmt::format(
                "O Google não enviou o token de renovação. Remova o acesso do app em {} e conecte de novo.",
                endpoints.permissions)));
        return std::move(*answer.refresh_token);
    }

}

GoogleEndpoints google_endpoints()
{
    return GoogleEndpoints {
        .auth = "https://accounts.google.com/o/oauth2/v2/auth",
        .token = "https://oauth2.googleapis.com/token",
        .scope = "https://www.googleapis.com/auth/youtube.upload",
        .permissions = "myaccount.google.com/permissions",
        .upload = "https://www.googleapis.com",
        .short_link = "https://youtu.be",
        .studio = "https://studio.youtube.com",
    };
}

std::expected<std::string, std::string> random_url_token(std::size_t byte_count)
{
    std::string bytes(byte_count, '\0');
    std::size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // keeps filling from got onwards. A count of zero yields an empty token.
    while (got < byte_count) {
        auto n = ::getrandom(bytes.data() + got, byte_count - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Saved first, because wiping or building the message could change errno.
            int error = errno;
            wipe(bytes);
            return std::unexpected(
                "sem fonte de aleatoriedade: " + errno_cause(error));
        }
        got += static_cast<std::size_t>(n);
    }
    auto token = base64url(reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size());
    wipe(bytes);
    return token;
}

std::string pkce_challenge(std::string_view verifier)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    // The hash covers the verifier's text, not the random bytes behind it, as PKCE requires. Its
    // 32 bytes become 43 characters.
    crypto_hash_sha256(digest, reinterpret_cast<unsigned char const*>(verifier.data()), verifier.size());
    return base64url(digest, sizeof digest);
}

std::string percent_encode_strict(std::string_view text)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    // unsigned char keeps bytes from 0x80 up positive, so c >> 4 stays within 0 to 15 as an index.
    // A colon, 0x3A, becomes "%3A".
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 0x0F];
        }
    }
    return out;
}

std::string build_authorization_url(std::string_view auth_endpoint, std::string_view client_id,
    std::string_view redirect_uri, std::string_view scope, std::string_view challenge, std::string_view state)
{
    // access_type=offline asks for a refresh token, and prompt=consent makes Google issue one even
    // if the person approved the app before. auth_endpoint goes in unencoded, being the address
    // itself.
    return fmt::format("{}?client_id={}&redirect_uri={}&response_type=code&scope={}&code_challenge={}"
                       "&code_challenge_method=S256&state={}&access_type=offline&prompt=consent",
        auth_endpoint, percent_encode_strict(client_id), percent_encode_strict(redirect_uri),
        percent_encode_strict(scope), percent_encode_strict(challenge), percent_encode_strict(state));
}

Result<void> open_login_page(std::string const& url, std::string_view auth_endpoint,
    std::function<Result<void>(std::string const& url)> const& open_url)
{
    // The prefix ends with the slash after the host, so a longer host name that merely begins with
    // the expected one does not match.
    if (!url.starts_with(origin_prefix(auth_endpoint)))
        return fail(AppError::invalid("Endereço de login inesperado."));
    return open_url(url);
}

std::optional<std::string> query_param(std::string_view query, std::string_view name)
{
    while (true) {
        auto amp = query.find('&');
        // Without a further '&', amp is npos and substr takes all that remains. Pieces lacking '='
        // are passed over. For the name "code", "state=s&code=4%2Fx" drops the first eight
        // characters and then returns "4/x".
        auto piece = query.substr(0, amp);
        if (auto eq = piece.find('='); eq != std::string_view::npos && piece.substr(0, eq) == name) {
            auto decoded = percent_decode(piece.substr(eq + 1));
            auto text = utf8::sanitize(decoded);
            wipe(decoded);
            return text;
        }
        if (amp == std::string_view::npos)
            return std::nullopt;
        query.remove_prefix(amp + 1);
    }
}

std::string login_result_page(std::string_view title, std::string_view message)
{
    auto t = html_escape(title);
    auto m = html_escape(message);
    // Built before the header, because Content-Length counts the bytes of the finished page;
    // size() gives bytes, so accented letters count in full.
    auto document = fmt::format("<!doctype html><meta charset=utf-8><title>{}</title><body style=\"font-family:"
                                "system-ui;background:#0b0d12;color:#e6e9f0;display:grid;place-items:center;"
                                "height:100vh;margin:0\"><div><h1>{}</h1><p>{}</p></div>",
        t, t, m);
    return fmt::format("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\n"
                       "Connection: close\r\n\r\n{}",
        document.size(), document);
}

std::expected<Redirect, std::string> wait_for_oauth_redirect(
    platform::LoopbackListener& listener, std::string_view expected_state, SignInTiming const& timing)
{
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        auto accepted = listener.try_accept();
        if (!accepted)
            return std::unexpected("Erro no servidor local de login: " + accepted.error());
        // An empty optional means that no connection is waiting yet. With the default timing, the
        // wait ends at the first idle poll after 180 seconds.
        if (!*accepted) {
            if (std::chrono::steady_clock::now() - start > timing.wait_limit)
                return std::unexpected(std::string("Tempo esgotado esperando o login no navegador. Tente de novo."));
            std::this_thread::sleep_for(timing.poll_interval);
            continue;
        }
        auto connection = std::move(**accepted);
        // Up to the end of the request line, not one read: a line split across packets must not cut the code.
        auto received = connection.read_request_line(8192, timing.read_timeout);
        // line, target and query are all views into text, so it must stay untouched until the last
        // query_param call; the wipes below come after that.
        auto text = utf8::sanitize(received);
        wipe(received);
        std::string_view line(text);
        line = line.substr(0, line.find('\n'));

        std::optional<std::string_view> target;
        {
            std::string_view rest = line;
            // The first pass drops the method; the second takes what lies up to the next blank, or
            // everything left if there is none: "GET /?code=a HTTP/1.1" gives "/?code=a". A line
            // with no blank leaves target unset.
            for (int piece = 0; piece < 2; ++piece) {
                auto blank = rest.find(' ');
                if (blank == std::string_view::npos) {
                    if (piece == 1)
                        target = rest;
                    break;
                }
                if (piece == 1)
                    target = rest.substr(0, blank);
                rest.remove_prefix(blank + 1);
            }
        }
        std::optional<std::string_view> query;
        if (target && !target->empty()) {
            if (auto mark = target->find('?'); mark != std::string_view::npos)
                query = target->substr(mark + 1);
        }
        auto code = query ? query_param(*query, "code") : std::nullopt;
        auto error = query ? query_param(*query, "error") : std::nullopt;
        if (!query || (!code && !error)) {
            connection.write_all(NOT_FOUND_ANSWER);
            wipe(text);
            continue;
        }

        auto state = query_param(*query, "state");
        Redirect redirect { std::move(connection), std::unexpected(std::string()) };
        // The state is judged first, so neither a code nor an error from another sign-in attempt
        // is acted on. After that, an error wins over a code when both are present.
        if (!state || *state != expected_state)
            redirect.outcome
                = std::unexpected(std::string("Resposta de login inválida (state diferente). Tente conectar de novo."));
        else if (error && *error == "access_denied")
            redirect.outcome = std::unexpected(std::string("Você não autorizou o acesso ao YouTube."));
        else if (error)
            redirect.outcome = std::unexpected("O Google recusou o login: " + *error);
        else
            redirect.outcome = SecretText(std::move(*code));
        // Still needed on the refused paths, where the code was never moved into the outcome.
        if (code)
            wipe(*code);
        wipe(text);
        return redirect;
    }
}

Result<void> run_google_sign_in(settings::SharedDb const& db, SignInDeps const& deps)
{
    auto credentials = TRY(load_client_credentials(db, deps.sealer));
    if (!credentials)
        return fail(AppError::invalid("Cadastre o Client ID e o Client Secret primeiro."));

    // Bound before the address is built, because the port is known only now and has to appear in
    // redirect_uri.
    auto listener = TRY(platform::LoopbackListener::bind_any_port());
    auto redirect_uri = "http://127.0.0.1:" + numbers::to_text(listener.port());

    // 48 bytes become 64 characters, inside the 43 to 128 that PKCE allows for a verifier.
    auto verifier_text = random_url_token(48);
    if (!verifier_text)
        return fail(AppError::invalid(verifier_text.error()));
    SecretText verifier(std::move(*verifier_text));
    auto state = random_url_token(24);
    if (!state)
        return fail(AppError::invalid(state.error()));
    auto challenge = pkce_challenge(verifier.reveal());

    auto url = build_authorization_url(
        deps.endpoints.auth, credentials->client_id, redirect_uri, deps.endpoints.scope, challenge, *state);
    if (auto opened = open_login_page(url, deps.endpoints.auth, deps.open_url); !opened) {
        // Only the browser failed (the address is ours and checked): the listener keeps waiting for the person
        // to open the address by hand.
        if (opened.error().kind() != AppError::Kind::Io || !deps.show_address)
            return fail(opened.error());
        deps.show_address(url,
            fmt::format("Não foi possível abrir o navegador: {}. Abra o endereço abaixo em um navegador deste "
                        "computador para conectar.",
                opened.error().detail()));
    }

    auto redirect = wait_for_oauth_redirect(listener, *state, deps.timing);
    if (!redirect)
        return fail(AppError::invalid(redirect.error()));

    // Whatever happens from here, the browser tab gets the same message as the program, once it is known.
    auto finish = [&](Result<void> result) -> Result<void> {
        // Hands its argument back unchanged, so each return below both answers the tab and reports
        // the same outcome. It runs once on each path, as the connection takes a single answer.
        if (result)
            redirect->connection.write_all(login_result_page(SUCCESS_TITLE, SUCCESS_MESSAGE));
        else
            redirect->connection.write_all(login_result_page(FAILURE_TITLE, app_error_text(result.error())));
        return result;
    };
    if (!redirect->outcome)
        return finish(fail(AppError::invalid(redirect->outcome.error())));
    auto answer = exchange_code(deps, *credentials, *redirect->outcome, verifier, redirect_uri);
    if (!answer)
        return finish(fail(AppError::invalid(answer.error())));
    auto refresh_token = take_refresh_token(std::move(*answer), deps.endpoints);
    if (!refresh_token)
        return finish(fail(refresh_token.error()));
    // The client id is the one read at the start, for which Google issued this token; the stored
    // one may have changed while the browser was open.
    return finish(store_refresh_token(db, deps.sealer, credentials->client_id, *refresh_token));
}

}
