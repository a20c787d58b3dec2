/*
 * Keeps the YouTube account record in one settings row as JSON and turns its secrets into sealed
 * Base64 text and back. Readers go through load_youtube_store() and then unseal the one field they
 * need; edits go through update_youtube_store(), which holds a process-wide mutex from the load to
 * the save. The Sealer is passed in by the caller, so sealing is separate from the database code.
 * A missing value comes back as an empty optional, while a value that cannot be opened is an
 * error.
 */
#include "youtube/credentials.h"

#include "core/json_read.h"
#include "core/utf8.h"
#include "platform/protect.h"

#include <sodium.h>

#include <array>
#include <mutex>

namespace velkar::youtube {

namespace {

    // These names are part of the saved data: after a rename, existing rows would read as if that
    // value had never been stored. A new field needs its key in is_stored_key(), stored_to_json()
    // and the table in stored_from_json().
    constexpr std::string_view CLIENT_ID_KEY = "clientId";
    constexpr std::string_view CLIENT_SECRET_KEY = "clientSecretSealed";
    constexpr std::string_view REFRESH_TOKEN_KEY = "refreshTokenSealed";

    bool is_stored_key(std::string_view key)
    {
        return key == CLIENT_ID_KEY || key == CLIENT_SECRET_KEY || key == REFRESH_TOKEN_KEY;
    }

    std::string base64(std::string_view bytes)
    {
        // The length macro counts the terminating NUL that sodium_bin2base64() writes: 4 bytes
        // need 8 characters plus the NUL, so the buffer holds 9 and is cut to 8 below.
        std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64(out.data(), out.size(), reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size(),
            sodium_base64_VARIANT_ORIGINAL);
        out.resize(out.size() - 1); // The terminating NUL.
        return out;
    }

    // Strict: canonical padding, no unused bits set, nothing outside the alphabet (no blanks, no line breaks).
    std::optional<std::string> from_base64(std::string_view text)
    {
        // Room for each full group of four characters plus one spare group, so a text whose length
        // is no multiple of four still fits: 7 characters give 6 bytes of room. The real length is
        // set after decoding.
        std::string out(text.size() / 4 * 3 + 3, '\0');
        std::size_t length = 0;
        // The first nullptr names no characters to ignore, and the last asks for no end position,
        // which makes sodium fail when any text is left undecoded.
        if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL)
            != 0)
            return std::nullopt;
        out.resize(length);
        return out;
    }

    Result<std::optional<std::string>> select_row(SqliteDb& db)
    {
        auto statement = TRY(db.prepare(SELECT_YOUTUBE_SQL));
        if (!TRY(statement.step()))
            return std::optional<std::string>();
        // A value of another SQLite type is a database error, unlike text that is bad JSON, which
        // stored_from_json() reads as an empty record.
        if (!statement.column_is_text(0))
            return fail(AppError::db("o valor da linha 'youtube' não é texto"));
        return std::optional<std::string>(statement.column_text(0));
    }

}

Sealer key_file_sealer(std::filesystem::path const& data_folder)
{
    // The lambdas hold their own copy of the path, because the Sealer outlives this call and the
    // caller's folder argument.
    auto key_file = data_folder / platform::SEALING_KEY_FILE_NAME;
    return Sealer {
        [key_file](std::string_view clear) { return platform::protect_bytes(key_file, clear); },
        [key_file](std::string_view sealed) { return platform::unprotect_bytes(key_file, sealed); },
    };
}

// Empty fields are written as empty strings, not left out; both forms read back the same.
std::string stored_to_json(Stored const& stored)
{
    json::Json value = json::Json::object();
    value[std::string(CLIENT_ID_KEY)] = stored.client_id;
    value[std::string(CLIENT_SECRET_KEY)] = stored.client_secret_sealed;
    value[std::string(REFRESH_TOKEN_KEY)] = stored.refresh_token_sealed;
    return json::dump_compact(value);
}

Stored stored_from_json(std::string_view text)
{
    auto parsed = json::parse_text(text, is_stored_key);
    if (!parsed || !parsed->is_object())
        return {};
    Stored stored;
    // The pointers lead into `stored`, so the loop fills the record in place. A value that is not
    // text returns a fresh empty record, never the fields read so far.
    for (auto [key, target] : std::array<std::pair<std::string_view, std::string*>, 3> { {
             { CLIENT_ID_KEY, &stored.client_id },
             { CLIENT_SECRET_KEY, &stored.client_secret_sealed },
             { REFRESH_TOKEN_KEY, &stored.refresh_token_sealed },
         } }) {
        auto const* value = json::find_member(*parsed, key);
        if (!value)
            continue;
        auto read = json::read_text(*value);
        if (!read)
            return {};
        *target = std::move(*read);
    }
    return stored;
}

Result<Stored> load_youtube_store(settings::SharedDb const& db)
{
    std::optional<std::string> row;
    {
        // The block gives the database lock back before the JSON is parsed.
        auto handle = TRY(db->lock());
        row = TRY(select_row(*handle));
    }
    if (!row)
        return Stored {};
    auto stored = stored_from_json(*row);
    wipe(*row);
    return stored;
}

Result<void> save_youtube_store(settings::SharedDb const& db, Stored const& stored)
{
    auto text = stored_to_json(stored);
    // The handle is declared before the statement, so the statement is destroyed first, while the
    // lock is still held.
    auto handle = TRY(db->lock());
    auto statement = TRY(handle->prepare(UPSERT_YOUTUBE_SQL));
    TRY(statement.bind_text(1, text));
    TRY(statement.step());
    return {};
}

std::expected<std::string, std::string> seal_secret(Sealer const& sealer, std::string_view secret)
{
    auto sealed = sealer.protect(secret);
    if (!sealed)
        return std::unexpected("DPAPI (proteger): " + sealed.error());
    return base64(*sealed);
}

std::expected<SecretText, std::string> unseal_secret(Sealer const& sealer, std::string_view sealed)
{
    auto bytes = from_base64(sealed);
    if (!bytes)
        return std::unexpected(std::string("segredo corrompido: texto Base64 inválido"));
    auto clear = sealer.unprotect(*bytes);
    if (!clear)
        return std::unexpected("DPAPI (abrir): " + clear.error());
    SecretText secret(std::move(*clear));
    // seal_secret() takes any bytes without checking them, so the text is checked here, after
    // opening.
    if (!utf8::is_valid(secret.reveal()))
        return std::unexpected(std::string("segredo corrompido: o texto aberto não é UTF-8 válido"));
    return secret;
}

Result<std::optional<ClientCredentials>> load_client_credentials(settings::SharedDb const& db, Sealer const& sealer)
{
    auto stored = TRY(load_youtube_store(db));
    // Half a client counts as none: an ID without a sealed secret gives an empty optional, not an
    // error.
    if (stored.client_id.empty() || stored.client_secret_sealed.empty())
        return std::optional<ClientCredentials>();
    auto secret = unseal_secret(sealer, stored.client_secret_sealed);
    if (!secret)
        return fail(AppError::invalid(secret.error()));
    return std::optional<ClientCredentials>(ClientCredentials { stored.client_id, std::move(*secret) });
}

Result<std::optional<SecretText>> load_refresh_token(settings::SharedDb const& db, Sealer const& sealer)
{
    auto stored = TRY(load_youtube_store(db));
    if (stored.refresh_token_sealed.empty())
        return std::optional<SecretText>();
    auto token = unseal_secret(sealer, stored.refresh_token_sealed);
    if (!token)
        return fail(AppError::invalid(token.error()));
    return std::optional<SecretText>(std::move(*token));
}

Result<SecretText> require_refresh_token(std::optional<SecretText> token)
{
    if (!token)
        return fail(AppError::invalid("Conecte sua conta do YouTube primeiro."));
    return std::move(*token);
}

Result<void> update_youtube_store(settings::SharedDb const& db, std::function<Result<void>(Stored& stored)> const& change)
{
    // Only this subsystem writes the row, so one process-wide mutex is enough; the database lock itself is
    // still taken per statement.
    static std::mutex row_mutex;
    // Taken before the load, so `change` sees the record that the save will replace. The mutex is
    // not recursive: `change` must not call update_youtube_store() or store_refresh_token().
    std::scoped_lock hold(row_mutex);
    auto stored = TRY(load_youtube_store(db));
    TRY(change(stored));
    return save_youtube_store(db, stored);
}

Result<void> store_refresh_token(
    settings::SharedDb const& db, Sealer const& sealer, std::string_view signed_in_client_id, SecretText const& token)
{
    // The ID is compared inside the locked update, so no other update can replace the client
    // between check and save. If the sign-in began with client A and B was stored meanwhile, the
    // token for A is refused.
    return update_youtube_store(db, [&](Stored& stored) -> Result<void> {
        if (stored.client_id != signed_in_client_id)
            return fail(AppError::invalid("O Client ID mudou durante o login. Conecte sua conta do YouTube de novo."));
        auto sealed = seal_secret(sealer, token.reveal());
        if (!sealed)
            return fail(AppError::invalid(sealed.error()));
        // Only this field changes; the client ID and its sealed secret are saved as they were
        // loaded.
        stored.refresh_token_sealed = std::move(*sealed);
        return {};
    });
}

}
