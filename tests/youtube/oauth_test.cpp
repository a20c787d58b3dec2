/*
 * Checks the pure building blocks of the sign-in without any network: random tokens and the PKCE
 * challenge, the authorisation URL, the parsing of the redirect's query, the result page, and the
 * form sent to and JSON received from the token endpoint. Most checks compare exact bytes, because
 * the strings are read by a browser or by Google. Two encoders with different rules are involved,
 * one for the URL and one for the form body.
 */
#include "youtube/oauth.h"
#include "youtube/token.h"

#include <gtest/gtest.h>

namespace velkar::youtube {
namespace {

    TEST(SignInValues, PkceChallengeMatchesTheRfcVector)
    {
        // The challenge is the SHA-256 of the verifier's text in base64url without padding, as the
        // S256 method demands.
        EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    }

    TEST(SignInValues, RandomTokensAreBase64UrlOfTheirLength)
    {
        // The argument counts random bytes, not characters: 48 bytes give 48 / 3 * 4 = 64
        // characters and 24 give 32. Multiples of three need no padding. The 32-byte hash behind a
        // challenge takes 43 characters once its padding is dropped.
        auto verifier = random_url_token(48).value();
        auto state = random_url_token(24).value();
        EXPECT_EQ(verifier.size(), 64u);
        EXPECT_EQ(state.size(), 32u);
        EXPECT_EQ(pkce_challenge(verifier).size(), 43u);
        EXPECT_NE(random_url_token(24).value(), state);
        for (char c : verifier + state)
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << c;
    }

    TEST(SignInValues, PercentEncodingAndTheAuthorisationUrl)
    {
        // Stricter than usual URL encoding: only letters and digits survive, so even the
        // unreserved "-", ".", "_" and "~" are escaped. A space becomes %20, never "+", and "é" is
        // escaped as its two UTF-8 bytes.
        EXPECT_EQ(percent_encode_strict(":/.-_~é aZ9"), "%3A%2F%2E%2D%5F%7E%C3%A9%20aZ9");
        EXPECT_EQ(build_authorization_url("https://accounts.google.com/o/oauth2/v2/auth", "123-abc.apps",
                      "http://127.0.0.1:5000", "https://www.googleapis.com/auth/youtube.upload", "ch_al-lenge",
                      "st"),
            "https://accounts.google.com/o/oauth2/v2/auth?client_id=123%2Dabc%2Eapps"
            "&redirect_uri=http%3A%2F%2F127%2E0%2E0%2E1%3A5000&response_type=code"
            "&scope=https%3A%2F%2Fwww%2Egoogleapis%2Ecom%2Fauth%2Fyoutube%2Eupload"
            "&code_challenge=ch%5Fal%2Dlenge&code_challenge_method=S256&state=st&access_type=offline&prompt=consent");
    }

    TEST(SignInValues, QueryParamRules)
    {
        // Values are percent-decoded, but "+" stays a plus and a broken escape such as "%zz" or
        // "%4" is kept as written. The first entry that has an "=" wins, so a bare "code" is
        // passed over. Names are compared undecoded and case-sensitively.
        EXPECT_EQ(query_param("code=4%2F0abc&state=s", "code"), "4/0abc");
        EXPECT_EQ(query_param("code=a+b%zz%4", "code"), "a+b%zz%4");
        EXPECT_EQ(query_param("code&code=second&code=third", "code"), "second");
        EXPECT_EQ(query_param("co%64e=x", "code"), std::nullopt);
        EXPECT_EQ(query_param("Code=x", "code"), std::nullopt);
        // Present but empty is different from absent, which gives nullopt.
        EXPECT_EQ(query_param("code=", "code"), "");
        // A decoded byte that is not valid UTF-8 turns into the replacement character U+FFFD.
        EXPECT_EQ(query_param("code=%FF", "code"), "\xEF\xBF\xBD");
        EXPECT_EQ(query_param("", "code"), std::nullopt);
    }

    TEST(SignInValues, ResultPageBytes)
    {
        auto page = login_result_page("Não", "<b>&\"'");
        // Markup characters in the message must come out as entities, since that text can carry
        // content from the redirect's query.
        std::string document = "<!doctype html><meta charset=utf-8><title>Não</title><body style=\"font-family:"
                               "system-ui;background:#0b0d12;color:#e6e9f0;display:grid;place-items:center;"
                               "height:100vh;margin:0\"><div><h1>Não</h1><p>&lt;b&gt;&amp;&quot;&#39;</p></div>";
        EXPECT_EQ(page,
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
                + std::to_string(document.size()) + "\r\nConnection: close\r\n\r\n" + document);
    }

    TEST(SignInValues, LoginPageMustBeOnTheAuthorisationOrigin)
    {
        std::vector<std::string> opened;
        // Stands in for the browser and records what reaches it; the count at the end shows that
        // refused addresses never got this far.
        auto opener = [&](std::string const& url) -> Result<void> {
            opened.push_back(url);
            return {};
        };
        auto const auth = "https://accounts.google.com/o/oauth2/v2/auth";
        EXPECT_TRUE(open_login_page("https://accounts.google.com/o/oauth2/v2/auth?x=1", auth, opener).has_value());
        // The first address would pass a plain prefix comparison with the host, the second differs
        // only in scheme, and the third is the right origin with no path after it. All get the
        // same refusal.
        for (auto const* bad : { "https://accounts.google.com.evil/x", "http://accounts.google.com/x",
                 "https://accounts.google.com", "file:///etc/passwd" })
            EXPECT_EQ(app_error_text(open_login_page(bad, auth, opener).error()), "Endereço de login inesperado.") << bad;
        EXPECT_EQ(opened.size(), 1u);
    }

    TEST(TokenForm, WhatwgUrlencoding)
    {
        // Form rules differ from the URL encoder's: a space becomes "+", while "*", "-", "." and
        // "_" stay as they are.
        EXPECT_EQ(form_urlencode("a b~*-._/é"), "a+b%7E*-._%2F%C3%A9");
        FormFields fields;
        fields.emplace_back("client_id", SecretText("x y"));
        // "&" and "=" inside a value must be escaped, or one field would be read as several.
        // Fields keep the order in which they were added.
        fields.emplace_back("code", SecretText("4/0&="));
        EXPECT_EQ(form_body(fields), "client_id=x+y&code=4%2F0%26%3D");
    }

    TEST(TokenAnswer, StrictReading)
    {
        auto only_access = read_token_answer(R"({"access_token":"at"})").value();
        ASSERT_TRUE(only_access.has_value());
        EXPECT_EQ(only_access->access_token.reveal(), "at");
        EXPECT_FALSE(only_access->refresh_token.has_value());
        // The lifetime falls back to 3600 seconds when the answer does not give one.
        EXPECT_EQ(only_access->expires_in, 3600u);
        auto full = read_token_answer(R"({"access_token":"at","refresh_token":"rt","expires_in":10,"scope":"s"})").value();
        EXPECT_EQ(full->refresh_token->reveal(), "rt");
        EXPECT_EQ(full->expires_in, 10u);
        // A null access token in well-formed JSON is a successful read with no answer in it,
        // unlike the malformed bodies below, which are errors. A lifetime must be a non-negative
        // whole number; the string "3600" is not converted.
        EXPECT_FALSE(read_token_answer(R"({"refresh_token":"rt","access_token":null})").value().has_value());
        for (auto const* bad : { R"({"access_token":"at","expires_in":3.5})", R"({"access_token":"at","expires_in":-1})",
                 R"({"access_token":"at","expires_in":"3600"})", "", R"({"access_token":"a","access_token":"b"})",
                 R"({"access_token":"at"} trailing)", R"(["at"])" })
            EXPECT_FALSE(read_token_answer(bad).has_value()) << bad;
        // The reader's description never quotes the body.
        auto broken = read_token_answer("{\"access_token\":\"secret-part\x01\"}");
        ASSERT_FALSE(broken.has_value());
        EXPECT_EQ(broken.error().find("secret-part"), std::string::npos) << broken.error();
    }

    TEST(TokenAnswer, RefusalMessages)
    {
        // Known codes have a fixed message and their description is ignored. Other codes are
        // shown, with the description appended if there is one.
        EXPECT_EQ(token_refusal_message(R"({"error":"invalid_grant","error_description":"Bad Request"})"),
            "A autorização expirou ou foi revogada. Conecte a conta de novo.");
        EXPECT_EQ(token_refusal_message(R"({"error":"invalid_client"})"),
            "Client ID ou Client Secret inválidos. Confira no Google Cloud (tipo “Aplicativo para computador”).");
        EXPECT_EQ(token_refusal_message(R"({"error":"foo"})"), "O Google recusou a autorização (foo)");
        EXPECT_EQ(token_refusal_message(R"({"error":"foo","error_description":"bar"})"),
            "O Google recusou a autorização (foo): bar");
        EXPECT_EQ(token_refusal_message("<html>500</html>"), "O Google recusou a autorização.");
        EXPECT_EQ(token_refusal_message(R"({"error_description":"x"})"), "O Google recusou a autorização.");
        // A description of the wrong type spoils the whole body: even the usable code "foo" is
        // left out.
        EXPECT_EQ(token_refusal_message(R"({"error":"foo","error_description":3})"), "O Google recusou a autorização.");
    }

}
}
