#pragma once

// Sealing small secrets for the current user (the client secret and the refresh token of YouTube sharing).
//
// The key is 32 random bytes in a file of the user's data folder, mode 0600, made on first use; the sealed form
// is a libsodium secretbox: 0x01, a random 24-byte nonce, then the box (text and 16-byte tag). A database copied
// without the key file cannot be opened; anyone who can read the user's files can read both, which is what
// the per-user protection of other systems offers too.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace velkar::platform {

/// The key file's name inside the data folder.
inline constexpr char const SEALING_KEY_FILE_NAME[] = "chave-selo";

/// Seals bytes with the key in `key_file`, creating the file (and its folder, 0700) when it does not exist yet.
/// The error is a short description of the fault, without the bytes.
std::expected<std::string, std::string> protect_bytes(std::filesystem::path const& key_file, std::string_view clear);

/// Opens what protect_bytes sealed with the same key file. Never creates the key. A missing, foreign or
/// malformed key file, a wrong version, a short blob or a failed tag check are errors.
std::expected<std::string, std::string> unprotect_bytes(std::filesystem::path const& key_file, std::string_view sealed);

}
