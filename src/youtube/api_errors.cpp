/*
 * Turns the HTTP answers to an upload's chunks into one of four outcomes: done with the video's
 * id, incomplete with the next byte to send, worth a retry, or fatal with a text for the user. The
 * status code decides first, and the body is read only for a success or a refusal. Bodies are read
 * strictly, so one of an unexpected shape yields no details and the message falls back to the bare
 * status code. Nothing is kept between calls, and the retrying itself is left to the caller.
 */
#include "youtube/api_errors.h"

#include "core/json_read.h"
#include "core/numbers.h"
#include "youtube/json_body.h"

#include <fmt/format.h>

#include <optional>

namespace velkar::youtube {

namespace {

    // The API's error body, read by the strict rules: null counts as missing, any other wrong type anywhere
    // makes the whole body unreadable (no reason, no message).
    struct ApiRefusal {
        // Taken from the first entry of the error list alone, and compared with the known reasons
        // by exact text.
        std::optional<std::string> reason;
        // Never an empty text: an empty message is left unset, so the user sees the status code
        // instead of a blank.
        std::optional<std::string> message;
    };

    // A member that may be missing or null; nothing for those, the value otherwise, an error for a wrong type.
    template <typename Check>
    std::expected<json::Json const*, bool> member(json::Json const& object, std::string_view key, Check is_type)
    {
        // A successful result points into the object, so the parsed body must outlive it; the
        // readers below copy the text out before returning.
        auto const* value = json::find_member(object, key);
        if (!value || value->is_null())
            return nullptr;
        if (!is_type(*value))
            return std::unexpected(false);
        return value;
    }

    ApiRefusal read_refusal(std::string_view body)
    {
        auto parsed = parse_body(body, [](std::string_view key) { return key == "error"; });
        if (!parsed || !parsed->is_object())
            return {};
        auto is_object = [](json::Json const& v) { return v.is_object(); };
        auto is_text = [](json::Json const& v) { return v.is_string(); };
        auto is_list = [](json::Json const& v) { return v.is_array(); };
        auto inner = member(*parsed, "error", is_object);
        // The outer test catches a wrong type, the next one a missing or null member. Both end in
        // an empty refusal.
        if (!inner)
            return {};
        if (!*inner)
            return {};
        auto message = member(**inner, "message", is_text);
        auto errors = member(**inner, "errors", is_list);
        // Checked before anything is filled in: a message that is not text also discards a good
        // reason, and the other way round.
        if (!message || !errors)
            return {};
        ApiRefusal refusal;
        if (*errors) {
            // Every entry must be readable, though only the first one's reason counts.
            for (auto const& detail : **errors) {
                // A null entry is allowed but has no reason to give. It still holds its place: for
                // a null followed by an entry with quotaExceeded, no reason is reported.
                if (detail.is_null())
                    continue;
                if (!detail.is_object())
                    return {};
                if (!member(detail, "reason", is_text))
                    return {};
            }
            if (!(*errors)->empty()) {
                auto const& first = (**errors)[0];
                if (first.is_object()) {
                    // Dereferenced without a test for the error case because the loop above has
                    // already returned if any entry's reason had the wrong type.
                    if (auto reason = member(first, "reason", is_text); *reason)
                        refusal.reason = (*reason)->get<std::string>();
                }
            }
        }
        if (*message && !(*message)->get_ref<std::string const&>().empty())
            refusal.message = (*message)->get<std::string>();
        return refusal;
    }

    // The id of a finished upload's Video body, or nothing.
    std::optional<std::string> read_video_id(std::string_view body)
    {
        auto parsed = parse_body(body, [](std::string_view key) { return key == "id"; });
        if (!parsed || !parsed->is_object())
            return std::nullopt;
        auto id = member(*parsed, "id", [](json::Json const& v) { return v.is_string(); });
        if (!id || !*id)
            return std::nullopt;
        return (*id)->get<std::string>();
    }

    std::string_view trim_white(std::string_view text)
    {
        auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
        while (!text.empty() && blank(text.front()))
            text.remove_prefix(1);
        while (!text.empty() && blank(text.back()))
            text.remove_suffix(1);
        return text;
    }

}

// The range names the last byte the server holds, inclusive, so the upload goes on one past it:
// "bytes=0-524287" gives 524288. Anything unreadable gives 0, which starts again from the first
// byte.
std::uint64_t next_offset_from_range(std::string_view range)
{
    auto value = trim_white(range);
    // The last dash is used, so the unit and the first position are ignored. Without a dash the
    // whole text is tried as the number.
    if (auto dash = value.rfind('-'); dash != std::string_view::npos)
        value = value.substr(dash + 1);
    value = trim_white(value);
    if (value.starts_with('+'))
        value.remove_prefix(1);
    // One plus sign has been dropped by now, and what remains must begin with a digit; a second
    // sign or an empty rest gives 0.
    if (value.empty() || value.front() < '0' || value.front() > '9')
        return 0;
    auto last = numbers::parse_int<std::uint64_t>(value);
    // The largest value has no successor that fits, so it is treated like a number that fails to
    // parse.
    if (!last || *last == UINT64_MAX)
        return 0;
    return *last + 1;
}

// The order of the tests matters. 401 wins whatever the body says, and the quota, limit and
// channel reasons are matched under any other status, ahead of the general permission and 404
// texts.
std::string upload_error_message(std::uint16_t status, std::string_view body)
{
    auto refusal = read_refusal(body);
    auto reason_is = [&](std::string_view name) { return refusal.reason && *refusal.reason == name; };
    if (status == 401)
        return "A sessão do YouTube expirou. Conecte a conta de novo.";
    if (reason_is("quotaExceeded") || reason_is("dailyLimitExceeded"))
        return "A cota diária da API do YouTube acabou. Tente amanhã.";
    if (reason_is("uploadLimitExceeded"))
        return "Você atingiu o limite diário de envios do canal.";
    if (reason_is("youtubeSignupRequired"))
        return "A conta Google não tem um canal do YouTube. Crie o canal no YouTube e tente de novo.";
    // Needs both the status and the reason. A 403 with another reason goes on to YouTube's own
    // message, or to the bare code if there is none.
    if (status == 403 && (reason_is("insufficientPermissions") || reason_is("forbidden")))
        return "O app não tem permissão para enviar vídeos nesta conta. Conecte de novo.";
    if (status == 404)
        return "A sessão de envio expirou. Comece o envio de novo.";
    if (refusal.message)
        return fmt::format("O YouTube recusou o envio ({}): {}", status, *refusal.message);
    return fmt::format("O YouTube recusou o envio (código {}).", status);
}

ChunkOutcome classify_chunk_answer(std::expected<HttpResponse, std::string> const& result)
{
    // No answer arrived at all, so the chunk's fate is unknown and the attempt may be repeated.
    if (!result)
        return Retryable { "conexão interrompida: " + result.error() };
    auto status = result->status;
    if (status == 200 || status == 201) {
        // Success without a readable id is fatal: the upload is over, and there is no video to
        // point the user to.
        if (auto id = read_video_id(result->body))
            return Done { std::move(*id) };
        return Fatal { "O envio terminou, mas o YouTube não devolveu o identificador do vídeo." };
    }
    // In a resumable upload 308 means that more bytes are expected. Without a Range header none
    // have been stored yet, so sending starts at 0.
    if (status == 308) {
        auto range = result->header("Range");
        return Incomplete { range ? next_offset_from_range(*range) : 0 };
    }
    // Values outside 16 bits become 0 before the cast; 65937 would otherwise wrap to 401 and be
    // reported as an expired session.
    auto code = static_cast<std::uint16_t>(status < 0 || status > 65535 ? 0 : status);
    // Other statuses below 400, such as 204 or 302, have no meaning in this exchange and end the
    // upload.
    if (status < 400)
        return Fatal { upload_error_message(code, result->body) };
    // Too many requests and server errors may pass with time. The remaining 4xx codes would refuse
    // the same request again, so they fall through to fatal.
    if (status == 429 || status >= 500)
        return Retryable { fmt::format("YouTube indisponível ({})", status) };
    return Fatal { upload_error_message(code, result->body) };
}

}
