/*
 * Runs token_request against local HTTP servers and checks the token or the exact Portuguese
 * message it gives back. FakeGoogle serves scripted answers and records what was posted, while
 * RawHttpServer plays the servers that stall or redirect. The three helpers build the client
 * configuration, the form and an answer; the tests call token_request directly and then read the
 * recorded requests to see what was really sent.
 */
#include "support/fake_google.h"
#include "support/raw_http_server.h"
#include "youtube/token.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velkar::youtube {
namespace {

    // The fake servers speak plain http, which a default TokenClientConfig refuses, so it has to
    // be allowed here. The five-second limits keep a hanging test short.
    TokenClientConfig test_config()
    {
        TokenClientConfig config;
        config.http.allow_plain_http = true;
        config.limits = { std::chrono::seconds(5), std::chrono::seconds(5) };
        return config;
    }

    // The values are picked for their form encoding: a space, a tilde, an asterisk and slashes
    // each take a different path through the encoder. The fields are expected in the body in the
    // order they are added here.
    FormFields refresh_fields()
    {
        FormFields fields;
        fields.emplace_back("client_id", SecretText("id 1"));
        fields.emplace_back("client_secret", SecretText("s~*"));
        fields.emplace_back("refresh_token", SecretText("1//rt"));
        fields.emplace_back("grant_type", SecretText("refresh_token"));
        return fields;
    }

    // Sets only status and body. The body is passed on as it is, so callers also use it for HTML
    // and for an empty answer.
    test::FakeAnswer json_answer(int status, std::string body)
    {
        test::FakeAnswer answer;
        answer.status = status;
        answer.body = std::move(body);
        return answer;
    }

    TEST(TokenClient, PostsTheFormAndReadsAnswersAndRefusals)
    {
        test::FakeGoogle google;
        struct Case {
            test::FakeAnswer answer;
            std::string expected; // "ok:" + access token, or the message
        };
        std::vector<Case> cases = {
            { json_answer(200, R"({"access_token":"at-1"})"), "ok:at-1" },
            { json_answer(400, R"({"error":"invalid_grant","error_description":"Token has been expired"})"),
                "A autorização expirou ou foi revogada. Conecte a conta de novo." },
            { json_answer(401, R"({"error":"invalid_client"})"),
                "Client ID ou Client Secret inválidos. Confira no Google Cloud (tipo “Aplicativo para computador”)." },
            { json_answer(400, R"({"error":"foo"})"), "O Google recusou a autorização (foo)" },
            { json_answer(400, R"({"error":"foo","error_description":"bar"})"),
                "O Google recusou a autorização (foo): bar" },
            { json_answer(500, "<html>oops</html>"), "O Google recusou a autorização." },
            { json_answer(200, R"({"token_type":"Bearer"})"), "O Google não devolveu o token de acesso." },
            { json_answer(200, R"({"access_token":"at","expires_in":3.5})"), "Resposta inesperada do Google: " },
            { json_answer(200, ""), "Resposta inesperada do Google: " },
        };
        // Each round scripts one answer and makes one call on the same FakeGoogle, so its request
        // record grows by one per case.
        for (auto const& c : cases) {
            google.script_token({ c.answer });
            auto answer = token_request(google.endpoints().token, refresh_fields(), test_config());
            std::string got = answer ? "ok:" + answer->access_token.reveal() : answer.error();
            // An expected text ending in ": " is only a prefix, because the parser's own detail
            // follows it. The rest must match in full, which keeps "(foo)" apart from "(foo):
            // bar".
            if (c.expected.ends_with(": "))
                EXPECT_TRUE(got.starts_with(c.expected)) << got;
            else
                EXPECT_EQ(got, c.expected);
        }
        // As many requests as cases means that no answer, not even the 500, was retried.
        auto requests = google.token_requests();
        ASSERT_EQ(requests.size(), cases.size());
        // The space in "id 1" becomes "+", "~" becomes "%7E", "*" stays as it is, and "1//rt"
        // becomes "1%2F%2Frt".
        EXPECT_EQ(requests[0].body, "client_id=id+1&client_secret=s%7E*&refresh_token=1%2F%2Frt&grant_type=refresh_token");
        EXPECT_EQ(requests[0].headers.find("Content-Type")->second, "application/x-www-form-urlencoded");
    }

    TEST(TokenClient, TransportFailures)
    {
        // A port nobody listens on.
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed address leaves the port at 0, so bind lets the system pick a free one.
        // getsockname then reads it back, and the socket is closed without ever listening, so a
        // connection to that port is refused.
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        ::close(fd);
        auto closed = token_request(
            "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/token", refresh_fields(), test_config());
        EXPECT_EQ(closed.error(), "Sem conexão com o Google: não foi possível conectar ao servidor");

        // A server that never answers, against a 1 s limit.
        test::RawHttpServer silent({ {}, [](test::RawRequest const&) { return test::RawReply::stall(); } });
        auto config = test_config();
        config.limits.total_timeout = std::chrono::seconds(1);
        // Four seconds leaves room for a slow machine but stays under the five seconds of
        // test_config, so the test fails if the one-second limit is ignored.
        auto started = std::chrono::steady_clock::now();
        auto stalled = token_request(silent.base() + "/token", refresh_fields(), config);
        EXPECT_EQ(stalled.error(), "Sem conexão com o Google: o servidor demorou demais para responder");
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));

        // Production refuses plain http altogether.
        test::FakeGoogle google;
        // The default configuration has plain http switched off. The empty request record shows
        // that the refusal comes before anything is sent, so the secrets in the form never leave
        // the client.
        auto https_only = token_request(google.endpoints().token, refresh_fields(), TokenClientConfig {});
        EXPECT_EQ(https_only.error(), "Sem conexão com o Google: o endereço usa um protocolo não permitido");
        EXPECT_TRUE(google.token_requests().empty());
    }

    TEST(TokenClient, FollowsFiveRedirectsOnItsOwnOriginOnly)
    {
        // Each request to /hop/N redirects to /hop/N+1; /hop/LAST answers the token.
        int hops = 0;
        std::string base;
        test::RawHttpServer server({ {}, [&](test::RawRequest const& request) {
                                        // Another host name and port, hence another origin. The
                                        // redirect has to be refused without contacting it.
                                        if (request.target == "/away")
                                            return test::RawReply::answer(307, { { "Location", "http://localhost:1/token" } });
                                        // "/hop/" is five characters long, so "/hop/3" gives 3.
                                        auto n = std::stoi(request.target.substr(5));
                                        if (n == hops)
                                            return test::RawReply::answer(200, {}, R"({"access_token":"at-hop"})");
                                        // Even hops answer 307 and odd hops 302, so the form must
                                        // survive both kinds. Many clients turn a POST into a GET
                                        // on 302.
                                        return test::RawReply::answer(
                                            n % 2 ? 302 : 307, { { "Location", "/hop/" + std::to_string(n + 1) } });
                                    } });
        // The handler reads hops by reference, so setting it before the call moves the end of the
        // chain. With 5, the requests are /hop/0 to /hop/5: five redirects and six requests.
        hops = 5;
        auto five = token_request(server.base() + "/hop/0", refresh_fields(), test_config());
        ASSERT_TRUE(five.has_value()) << five.error();
        EXPECT_EQ(five->access_token.reveal(), "at-hop");
        auto requests = server.requests();
        ASSERT_EQ(requests.size(), 6u);
        // Every hop carried the same form, re-posted.
        EXPECT_EQ(requests.back().method, "POST");
        EXPECT_EQ(requests.back().body, requests.front().body);

        // One hop more needs a sixth redirect, which is over the limit.
        hops = 6;
        auto six = token_request(server.base() + "/hop/0", refresh_fields(), test_config());
        EXPECT_EQ(six.error(), "Sem conexão com o Google: redirecionamentos demais");

        auto away = token_request(server.base() + "/away", refresh_fields(), test_config());
        EXPECT_EQ(away.error(), "Sem conexão com o Google: redirecionamento para outro servidor recusado");
    }

}
}
