#pragma once

// The user's own Google API client and the sign-in's refresh token, kept in the settings row 'youtube'. The
// client secret and the token are stored only sealed (Base64 of the sealed bytes); the client ID is in clear.

#include "core/error.h"
#include "settings/database.h"
#include "youtube/secret.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velkar::youtube {

/// The credentials record; each text empty = none.
struct Stored {
    std::string client_id;
    std::string client_secret_sealed;
    std::string refresh_token_sealed;
    bool operator==(Stored const&) const = default;
};

inline constexpr std::string_view SELECT_YOUTUBE_SQL = "SELECT value FROM settings WHERE key = 'youtube'";
inline constexpr std::string_view UPSERT_YOUTUBE_SQL
    = "INSERT INTO settings(key, value) VALUES('youtube', ?1)\n"
      "                 ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')";

/// Protect and unprotect of bytes for the current user; errors are short descriptions without the bytes.
struct Sealer {
    std::function<std::expected<std::string, std::string>(std::string_view clear)> protect;
    std::function<std::expected<std::string, std::string>(std::string_view sealed)> unprotect;
};

/// The platform's sealing with the key file in the given data folder.
Sealer key_file_sealer(std::filesystem::path const& data_folder);

/// {"clientId":…,"clientSecretSealed":…,"refreshTokenSealed":…}, compact, in that order.
std::string stored_to_json(Stored const& stored);
/// Missing keys read as empty, unknown keys are skipped; a non-text value (null included), a repeated key,
/// trailing text or non-JSON make the whole row read as empty.
Stored stored_from_json(std::string_view text);

/// The row, or the empty record when there is none. Lock or Db.
Result<Stored> load_youtube_store(settings::SharedDb const& db);
/// Writes the row with UPSERT_YOUTUBE_SQL. Json, Lock or Db.
Result<void> save_youtube_store(settings::SharedDb const& db, Stored const& stored);

/// Standard Base64 (padded) of the sealed UTF-8 bytes; failure "DPAPI (proteger): {}".
std::expected<std::string, std::string> seal_secret(Sealer const& sealer, std::string_view secret);
/// Strict Base64 decoding ("segredo corrompido: {}"), unsealing ("DPAPI (abrir): {}"), strict UTF-8
/// ("segredo corrompido: {}").
std::expected<SecretText, std::string> unseal_secret(Sealer const& sealer, std::string_view sealed);

struct ClientCredentials {
    std::string client_id;
    SecretText client_secret;
};

/// Nothing when the client ID or the sealed secret is empty; an unseal failure is Invalid with its message.
Result<std::optional<ClientCredentials>> load_client_credentials(settings::SharedDb const& db, Sealer const& sealer);
/// Nothing when no sealed token is stored; an unseal failure is Invalid with its message.
Result<std::optional<SecretText>> load_refresh_token(settings::SharedDb const& db, Sealer const& sealer);
/// Invalid "Conecte sua conta do YouTube primeiro." when there is no token.
Result<SecretText> require_refresh_token(std::optional<SecretText> token);

/// Loads the record, lets `change` edit it and saves it, while no other change of the row can run in between
/// (the account commands and a finishing sign-in would otherwise overwrite each other's save). `change` may
/// refuse with an error; nothing is saved then.
Result<void> update_youtube_store(settings::SharedDb const& db, std::function<Result<void>(Stored& stored)> const& change);

/// Seals and stores a sign-in's refresh token, keeping the client as it is stored now. Refused, with nothing
/// saved, when the stored client ID is no longer the one the sign-in used: the token belongs to that client.
Result<void> store_refresh_token(
    settings::SharedDb const& db, Sealer const& sealer, std::string_view signed_in_client_id, SecretText const& token);

}
