/*
 * Runs the whole sign-in against a fake Google on this machine and a scripted browser. The program
 * opens the login address, which starts the script on another thread; the script calls the
 * program's loopback listener as the redirect would; the program then trades the code at the fake
 * token endpoint, stores the refresh token and answers the browser. Tests call browse to set the
 * script before run_google_sign_in, and page afterwards to join the thread and see what the
 * browser was shown. The script has to run in parallel because the sign-in blocks while it waits.
 */
#include "settings/database.h"
#include "support/fake_google.h"
#include "support/loopback_strangers.h"
#include "support/temp_dir.h"
#include "youtube/oauth.h"
#include "youtube/service.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

namespace velkar::youtube {
namespace {

    // One browser request to 127.0.0.1:port, the request line in pieces with pauses between them; the whole
    // answer.
    std::string browser_request(std::uint16_t port, std::vector<std::string> pieces,
        std::chrono::milliseconds pause = {}, bool reset = false)
    {
        // The fixed text "(no connection)" doubles as the proof, in later tests, that the listener
        // has closed its port.
        int fd = velkar::test::connect_loopback(port);
        if (fd < 0)
            return "(no connection)";
        if (reset) {
            // Lingering switched on with a zero timeout makes close send a reset instead of an
            // orderly end of connection.
            linger hard { 1, 0 };
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            ::close(fd);
            return {};
        }
        // The pause falls only between pieces, so a single-piece request is sent at once.
        // MSG_NOSIGNAL keeps a listener that has already closed from killing the test process with
        // SIGPIPE.
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (i > 0)
                std::this_thread::sleep_for(pause);
            (void)::send(fd, pieces[i].data(), pieces[i].size(), MSG_NOSIGNAL);
        }
        std::string answer;
        char buffer[4096];
        ssize_t n;
        // Reads until the other side closes, so the call lasts as long as the program holds back
        // its answer. During a sign-in that includes the token exchange.
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            answer.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
        return answer;
    }

    std::string get(std::string const& target) { return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

    // The parts of the authorisation URL the browser needs.
    struct LoginUrl {
        std::uint16_t port { 0 };
        std::string state;
        std::string challenge;
        std::string query;
    };

    LoginUrl parse_login_url(std::string const& url)
    {
        LoginUrl parsed;
        parsed.query = url.substr(url.find('?') + 1);
        auto redirect = query_param(parsed.query, "redirect_uri").value_or("");
        parsed.port = static_cast<std::uint16_t>(std::stoi(redirect.substr(redirect.rfind(':') + 1)));
        parsed.state = query_param(parsed.query, "state").value_or("");
        parsed.challenge = query_param(parsed.query, "code_challenge").value_or("");
        return parsed;
    }

    class SignIn : public testing::Test {
    protected:
        void SetUp() override
        {
            m_db = settings::open_shared_database(m_dir / "velkar.db").value();
            m_deps.endpoints = m_google.endpoints();
            // Long enough for the scripts here, while short polling keeps each run quick. The
            // timeout test lowers the limit for itself.
            m_deps.timing.wait_limit = std::chrono::seconds(5);
            m_deps.timing.poll_interval = std::chrono::milliseconds(10);
            m_deps.token_client.http.allow_plain_http = true;
            m_deps.sealer = key_file_sealer(m_dir / "data");
            // Must return at once: the sign-in starts serving the listener only after the address
            // is opened, so a script run inline would wait for an answer that never comes. The
            // parsed address is captured by value because the thread outlives this call.
            m_deps.open_url = [this](std::string const& url) -> Result<void> {
                m_opened.push_back(url);
                auto parsed = parse_login_url(url);
                m_browser = std::async(std::launch::async, [this, parsed] { return m_script(parsed); });
                return {};
            };
            // The token endpoint checks the PKCE pair and answers with both tokens.
            m_google.on_token([this](test::RecordedRequest const& request) {
                test::FakeAnswer answer;
                auto verifier = request.params.find("code_verifier");
                // Hashes the verifier from the request and compares it with the challenge seen in
                // the login address, so an exchange succeeds only if both come from the same
                // sign-in.
                if (verifier == request.params.end() || pkce_challenge(verifier->second) != m_last_challenge) {
                    answer.status = 400;
                    answer.body = R"({"error":"invalid_grant"})";
                    return answer;
                }
                // Read when the request arrives, so a test can replace the body after SetUp.
                answer.body = m_token_body;
                return answer;
            });
        }

        void save_client(std::string const& id = "client-1.apps")
        {
            ASSERT_TRUE(youtube::save_client(m_db, m_deps.sealer, id, "GOCSPX-secret").has_value());
        }

        // The browser: what it does once the program opened the login page; returns what it saw.
        void browse(std::function<std::string(LoginUrl const&)> script)
        {
            // The challenge is noted before the script sends anything, because the redirect sets
            // off the token request whose handler compares against it.
            m_script = [this, script](LoginUrl const& url) {
                m_last_challenge = url.challenge;
                return script(url);
            };
        }

        // Waits for the script to finish and hands out its result once; a second call, or one with
        // no browser started, gives an empty string.
        std::string page() { return m_browser.valid() ? m_browser.get() : ""; }

        test::TempDir m_dir { "velkar-yt-signin" };
        test::FakeGoogle m_google;
        settings::SharedDb m_db;
        SignInDeps m_deps;
        std::vector<std::string> m_opened;
        std::function<std::string(LoginUrl const&)> m_script;
        std::future<std::string> m_browser;
        std::string m_last_challenge;
        std::string m_token_body = R"({"access_token":"ya29.a","refresh_token":"1//refresh-tok","expires_in":3599})";
    };

    TEST_F(SignIn, CompletesWithAScriptedBrowser)
    {
        save_client();
        browse([](LoginUrl const& url) {
            // Requests that are not the redirect are answered 404 and the wait goes on.
            auto favicon = browser_request(url.port, { get("/favicon.ico") });
            // A state without a code or an error does not count as the redirect. The reverse, a
            // code without a state, ends the sign-in with a refusal, as the next test shows.
            auto state_only = browser_request(url.port, { get("/?state=" + url.state) });
            // This one does carry a code, but the doubled blank breaks the request line, so it is
            // not taken for the redirect either.
            auto two_blanks = browser_request(url.port, { "GET  /?code=x HTTP/1.1\r\n\r\n" });
            // A connection reset while the program waits does not end the sign-in.
            browser_request(url.port, {}, {}, true);
            // The redirect's request line arrives in two pieces.
            auto page = browser_request(url.port,
                { "GET /?code=4%2F0abc+d&scope=x&st", "ate=" + url.state + " HTTP/1.1\r\nHost: x\r\n\r\n" },
                std::chrono::milliseconds(200));
            return favicon + "|" + state_only + "|" + two_blanks + "|" + page;
        });
        auto result = run_google_sign_in(m_db, m_deps);
        ASSERT_TRUE(result.has_value()) << app_error_text(result.error());

        auto seen = page();
        std::string const not_found(NOT_FOUND_ANSWER);
        EXPECT_TRUE(seen.starts_with(not_found + "|" + not_found + "|" + not_found + "|HTTP/1.1 200 OK\r\n")) << seen;
        EXPECT_NE(seen.find("<h1>Tudo certo!</h1>"), std::string::npos);

        ASSERT_EQ(m_opened.size(), 1u);
        auto url = parse_login_url(m_opened[0]);
        EXPECT_TRUE(m_opened[0].starts_with(m_google.endpoints().auth + "?client_id=client%2D1%2Eapps&redirect_uri=http%3A%2F%2F127%2E0%2E0%2E1%3A"));
        EXPECT_EQ(url.state.size(), 32u);
        EXPECT_EQ(url.challenge.size(), 43u);
        EXPECT_NE(m_opened[0].find("&code_challenge_method=S256&state="), std::string::npos);

        auto requests = m_google.token_requests();
        ASSERT_EQ(requests.size(), 1u);
        auto const& body = requests[0].body;
        // The code arrived as "4%2F0abc+d". Its plus is kept literally, giving "4/0abc+d", and
        // goes out as %2B; had it been read as a space, a bare "+" would stand here. The verifier
        // is random, so only the text around it is compared.
        EXPECT_TRUE(body.starts_with("client_id=client-1.apps&client_secret=GOCSPX-secret&code=4%2F0abc%2Bd&code_verifier="))
            << body;
        // The redirect address must name the same port as the login address. The form encoder
        // leaves its dots alone, whereas the login address has them as %2E.
        EXPECT_TRUE(body.ends_with("&grant_type=authorization_code&redirect_uri=http%3A%2F%2F127.0.0.1%3A"
            + std::to_string(url.port)))
            << body;

        auto status = account_status(m_db, m_deps.sealer).value();
        // Compares the dumped text, so the order of the keys counts too.
        EXPECT_EQ(status.dump(), R"({"configured":true,"connected":true,"clientId":"client-1.apps"})");
        // The listener is gone.
        EXPECT_EQ(browser_request(url.port, { get("/") }), "(no connection)");
    }

    TEST_F(SignIn, DecisiveRefusalsEndTheWaitOnThePageAndInTheProgram)
    {
        save_client();
        struct Case {
            // A function rather than a string, since the error cases must echo the state drawn for
            // that run.
            std::function<std::string(LoginUrl const&)> query;
            char const* message;
        };
        Case const cases[] = {
            { [](LoginUrl const&) { return "code=abc&state=wrong"; },
                "Resposta de login inválida (state diferente). Tente conectar de novo." },
            { [](LoginUrl const&) { return "code=abc"; },
                "Resposta de login inválida (state diferente). Tente conectar de novo." },
            { [](LoginUrl const& url) { return "error=access_denied&state=" + url.state; },
                "Você não autorizou o acesso ao YouTube." },
            { [](LoginUrl const& url) { return "error=server%5Ferror&state=" + url.state; },
                "O Google recusou o login: server_error" },
            { [](LoginUrl const& url) { return "error=%3Cscript%3E&state=" + url.state; },
                "O Google recusou o login: <script>" },
        };
        for (auto const& c : cases) {
            // The script refers to the loop's current case; the page call below joins the thread
            // before the next case begins.
            browse([&](LoginUrl const& url) { return browser_request(url.port, { get("/?" + c.query(url)) }); });
            auto result = run_google_sign_in(m_db, m_deps);
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(app_error_text(result.error()), c.message);
            auto seen = page();
            EXPECT_NE(seen.find("<h1>Não foi possível conectar</h1>"), std::string::npos) << seen;
            EXPECT_EQ(seen.find("<script>"), std::string::npos) << seen;
        }
        // Each refusal happened before the exchange, so no code was ever sent to the token
        // endpoint.
        EXPECT_TRUE(m_google.token_requests().empty());
        EXPECT_FALSE(account_status(m_db, m_deps.sealer).value()["connected"].get<bool>());
    }

    TEST_F(SignIn, TimesOutAndClosesThePort)
    {
        save_client();
        m_deps.timing.wait_limit = std::chrono::milliseconds(300);
        // The browser opens the page and never comes back.
        browse([](LoginUrl const&) { return std::string(); });
        auto started = std::chrono::steady_clock::now();
        auto result = run_google_sign_in(m_db, m_deps);
        EXPECT_EQ(app_error_text(result.error()), "Tempo esgotado esperando o login no navegador. Tente de novo.");
        // Only a lower bound is checked, so a slow machine cannot fail the test.
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
        page();
        EXPECT_EQ(browser_request(parse_login_url(m_opened.at(0)).port, { get("/") }), "(no connection)");
    }

    TEST_F(SignIn, TokenAnswerWithoutRefreshTokenLeavesTheStoreAsItWas)
    {
        save_client();
        m_token_body = R"({"access_token":"ya29.a","expires_in":3599})";
        // A correct redirect, so the failure comes from the token answer: it has an access token
        // but nothing that could be stored for later.
        browse([](LoginUrl const& url) { return browser_request(url.port, { get("/?code=c&state=" + url.state) }); });
        auto before = load_youtube_store(m_db).value();
        auto result = run_google_sign_in(m_db, m_deps);
        EXPECT_EQ(app_error_text(result.error()),
            "O Google não enviou o token de renovação. Remova o acesso do app em myaccount.google.com/permissions e "
            "conecte de novo.");
        // The client saved earlier must survive unchanged, sealed texts included.
        EXPECT_EQ(load_youtube_store(m_db).value(), before);
        // The tab learns the outcome of the exchange, not an early success.
        auto seen = page();
        EXPECT_NE(seen.find("Remova o acesso do app"), std::string::npos) << seen;
        EXPECT_EQ(seen.find("Tudo certo!"), std::string::npos);
    }

    TEST_F(SignIn, NeedsAClientAndDoesNotStoreUnderAChangedOne)
    {
        auto none = run_google_sign_in(m_db, m_deps);
        EXPECT_EQ(app_error_text(none.error()), "Cadastre o Client ID e o Client Secret primeiro.");
        // With no client registered, the sign-in stops before any address is opened, which is why
        // no script is needed yet.
        EXPECT_TRUE(m_opened.empty());

        save_client("client-A");
        browse([this](LoginUrl const& url) {
            // The user saves another client while the browser is still on Google's page.
            EXPECT_TRUE(youtube::save_client(m_db, m_deps.sealer, "client-B", "other-secret").has_value());
            return browser_request(url.port, { get("/?code=c&state=" + url.state) });
        });
        auto changed = run_google_sign_in(m_db, m_deps);
        EXPECT_EQ(app_error_text(changed.error()),
            "O Client ID mudou durante o login. Conecte sua conta do YouTube de novo.");
        page();
        // client-B stays registered but unconnected: the token granted to client-A was not put
        // under it.
        EXPECT_EQ(account_status(m_db, m_deps.sealer).value().dump(),
            R"({"configured":true,"connected":false,"clientId":"client-B"})");
    }

    TEST_F(SignIn, WithoutABrowserTheAddressIsShownAndOpenedByHand)
    {
        save_client();
        browse([](LoginUrl const& url) { return browser_request(url.port, { get("/?code=c&state=" + url.state) }); });
        // Replaces the opener from SetUp, so no script starts here; show_address takes over that
        // job.
        m_deps.open_url = [](std::string const&) -> Result<void> {
            return fail(AppError::io("nenhum navegador está definido como padrão neste computador"));
        };
        std::vector<std::string> messages;
        m_deps.show_address = [&](std::string const& url, std::string const& message) {
            messages.push_back(message);
            m_opened.push_back(url);
            // The person copies the address into a browser of their own.
            auto parsed = parse_login_url(url);
            // Runs on its own thread for the same reason as in SetUp: the listener is served only
            // after this callback returns.
            m_browser = std::async(std::launch::async, [this, parsed] { return m_script(parsed); });
        };
        auto result = run_google_sign_in(m_db, m_deps);
        ASSERT_TRUE(result.has_value()) << app_error_text(result.error());
        EXPECT_NE(page().find("Tudo certo!"), std::string::npos);
        ASSERT_EQ(messages.size(), 1u);
        // The message quotes just the detail of the failure, without the "erro de arquivo: "
        // prefix that the final check expects when the error itself is returned.
        EXPECT_EQ(messages[0],
            "Não foi possível abrir o navegador: nenhum navegador está definido como padrão neste computador. Abra o "
            "endereço abaixo em um navegador deste computador para conectar.");
        EXPECT_TRUE(m_opened.at(0).starts_with(m_google.endpoints().auth + "?client_id="));

        // With nowhere to show it, the browser's failure ends the sign-in.
        m_deps.show_address = nullptr;
        EXPECT_EQ(app_error_text(run_google_sign_in(m_db, m_deps).error()),
            "erro de arquivo: nenhum navegador está definido como padrão neste computador");
    }

}
}
