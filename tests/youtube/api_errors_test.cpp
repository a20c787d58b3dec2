/*
 * Pins down how answers from the upload API become decisions and user-visible texts. Three tables
 * cover the message for a refused request, the next byte offset taken from a Range value, and the
 * outcome of one chunk: done, incomplete, retryable or fatal. The last builds on the other two,
 * since its expected texts and offsets repeat theirs. Everything runs on literal input, without a
 * network.
 */
#include "youtube/api_errors.h"

#include <gtest/gtest.h>

namespace velkar::youtube {
namespace {

    // Takes the inside of the error object: "message":"gone" becomes {"error":{"message":"gone"}}.
    std::string body_with(char const* errors_and_message)
    {
        return std::string(R"({"error":{)") + errors_and_message + "}}";
    }

    TEST(UploadErrorMessage, FirstMatchingRowWins)
    {
        struct Case {
            std::uint16_t status;
            std::string body;
            char const* expected;
        };
        // Status and reason both count. A 401 wins over quotaExceeded, while
        // insufficientPermissions with 400 gets no permission text. With no row matching, a
        // non-empty message is quoted, otherwise only the code is shown. A reason in the second
        // entry is not used. An errors value that is a plain string, or a reason that is a number,
        // also loses the message "m", whereas a null entry in the array keeps it.
        Case const cases[] = {
            { 401, body_with(R"("errors":[{"reason":"quotaExceeded"}])"),
                "A sessão do YouTube expirou. Conecte a conta de novo." },
            { 403, body_with(R"("errors":[{"reason":"quotaExceeded"}],"message":"x")"),
                "A cota diária da API do YouTube acabou. Tente amanhã." },
            { 400, body_with(R"("errors":[{"reason":"dailyLimitExceeded"}])"),
                "A cota diária da API do YouTube acabou. Tente amanhã." },
            { 400, body_with(R"("errors":[{"reason":"uploadLimitExceeded"}])"),
                "Você atingiu o limite diário de envios do canal." },
            { 401 + 2, body_with(R"("errors":[{"reason":"youtubeSignupRequired"}])"),
                "A conta Google não tem um canal do YouTube. Crie o canal no YouTube e tente de novo." },
            { 403, body_with(R"("errors":[{"reason":"forbidden"}])"),
                "O app não tem permissão para enviar vídeos nesta conta. Conecte de novo." },
            { 400, body_with(R"("errors":[{"reason":"insufficientPermissions"}])"),
                "O YouTube recusou o envio (código 400)." },
            { 404, body_with(R"("message":"gone")"), "A sessão de envio expirou. Comece o envio de novo." },
            { 403, body_with(R"("errors":[{"reason":"somethingNew"}],"message":"Não pode.")"),
                "O YouTube recusou o envio (403): Não pode." },
            { 400, "<html>not json</html>", "O YouTube recusou o envio (código 400)." },
            { 400, body_with(R"("errors":[{"domain":"x"},{"reason":"uploadLimitExceeded"}])"),
                "O YouTube recusou o envio (código 400)." },
            { 400, body_with(R"("errors":"uploadLimitExceeded","message":"m")"),
                "O YouTube recusou o envio (código 400)." },
            { 400, body_with(R"("errors":[{"reason":5}],"message":"m")"), "O YouTube recusou o envio (código 400)." },
            { 400, body_with(R"("errors":null,"message":"")"), "O YouTube recusou o envio (código 400)." },
            { 400, body_with(R"("errors":[null,{"reason":"quotaExceeded"}],"message":"m")"),
                "O YouTube recusou o envio (400): m" },
            { 503, "", "O YouTube recusou o envio (código 503)." },
        };
        // The status and body are printed on failure because many rows share the same expected
        // text.
        for (auto const& c : cases)
            EXPECT_EQ(upload_error_message(c.status, c.body), c.expected) << c.status << " " << c.body;
    }

    TEST(UploadRange, NextOffsetFromTheLastNumber)
    {
        struct Case {
            char const* range;
            std::uint64_t next;
        };
        // The value is the last stored byte, so the next offset is one more: 8388607 gives
        // 8388608. Outer spaces, a plus sign and a missing prefix are accepted; text that is not
        // one whole number gives 0. The largest 64-bit value also gives 0, because adding one
        // would wrap, while the value just below it still works.
        Case const cases[] = {
            { "bytes=0-8388607", 8388608 },
            { "  bytes=0- 1048575 ", 1048576 },
            { "bytes=0-+41", 42 },
            { "41", 42 },
            { "bytes=0-", 0 },
            { "bytes=0-abc", 0 },
            { "bytes=0--5", 6 },
            { "bytes=0-1 2", 0 },
            { "bytes=0-18446744073709551616", 0 },
            { "bytes=0-18446744073709551615", 0 },
            { "bytes=0-18446744073709551614", 18446744073709551615ull },
        };
        for (auto const& c : cases)
            EXPECT_EQ(next_offset_from_range(c.range), c.next) << c.range;
    }

    // The defaults make answer(308) a reply with neither body nor headers.
    HttpResponse answer(long status, std::string body = {}, std::vector<std::pair<std::string, std::string>> headers = {})
    {
        HttpResponse response;
        response.status = status;
        response.body = std::move(body);
        response.headers = std::move(headers);
        return response;
    }

    TEST(ChunkAnswer, ClassifiesEveryKindOfAnswer)
    {
        using R = std::expected<HttpResponse, std::string>;
        // The unexpected arm stands for a request that got no HTTP answer, so trying again makes
        // sense.
        EXPECT_EQ(classify_chunk_answer(R(std::unexpected(std::string("Connection reset by peer")))),
            ChunkOutcome(Retryable { "conexão interrompida: Connection reset by peer" }));
        EXPECT_EQ(classify_chunk_answer(R(answer(200, R"({"id":"abc"})"))), ChunkOutcome(Done { "abc" }));
        EXPECT_EQ(classify_chunk_answer(R(answer(201, R"({"id":"abc","snippet":{}})"))), ChunkOutcome(Done { "abc" }));
        // A success status ends the upload even when the id is null, missing or a number. Retrying
        // could not help, so these are fatal.
        Fatal const no_id { "O envio terminou, mas o YouTube não devolveu o identificador do vídeo." };
        EXPECT_EQ(classify_chunk_answer(R(answer(200, R"({"id":null})"))), ChunkOutcome(no_id));
        EXPECT_EQ(classify_chunk_answer(R(answer(200, ""))), ChunkOutcome(no_id));
        EXPECT_EQ(classify_chunk_answer(R(answer(200, R"({"id":7})"))), ChunkOutcome(no_id));
        // 308 means the server wants more bytes; the header name is given in lower case here.
        EXPECT_EQ(classify_chunk_answer(R(answer(308, "", { { "range", "bytes=0-8388607" } }))),
            ChunkOutcome(Incomplete { 8388608 }));
        // Without a Range header nothing is known to be stored, so the upload resumes at byte 0.
        EXPECT_EQ(classify_chunk_answer(R(answer(308))), ChunkOutcome(Incomplete { 0 }));
        // Among the 3xx statuses tested, 308 alone continues the upload; 302 is a refusal.
        EXPECT_EQ(classify_chunk_answer(R(answer(302))), ChunkOutcome(Fatal { "O YouTube recusou o envio (código 302)." }));
        EXPECT_EQ(classify_chunk_answer(R(answer(503))), ChunkOutcome(Retryable { "YouTube indisponível (503)" }));
        EXPECT_EQ(classify_chunk_answer(R(answer(429))), ChunkOutcome(Retryable { "YouTube indisponível (429)" }));
        // Repeating the chunk cannot cure either status: 401 needs a new sign-in and 404 a new
        // upload session.
        EXPECT_EQ(classify_chunk_answer(R(answer(401))),
            ChunkOutcome(Fatal { "A sessão do YouTube expirou. Conecte a conta de novo." }));
        EXPECT_EQ(classify_chunk_answer(R(answer(404))),
            ChunkOutcome(Fatal { "A sessão de envio expirou. Comece o envio de novo." }));
    }

}
}
