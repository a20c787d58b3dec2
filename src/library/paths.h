#pragma once

#include "core/error.h"
#include "settings/store.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace velkar::library {

/// The folder joined with one file name (a single separator, never doubled).
std::filesystem::path join_path(std::filesystem::path const& folder, std::string name);

/// At most this many names are tried by unique_output_path.
inline constexpr std::uint32_t MAX_OUTPUT_NAME_TRIES = 10000;

/// "{base}.{ext}" in the folder when `exists` says it is free, else the first free
/// "{base}_{n}.{ext}" for n = 2, 3, ... Creates nothing. A NUL anywhere in the parts is refused (the system
/// would see a shorter path than the one checked), and so is a folder whose first MAX_OUTPUT_NAME_TRIES names
/// are all taken; both are AppError::invalid.
Result<std::filesystem::path> unique_output_path(std::filesystem::path const& folder, std::string_view base,
    std::string_view extension, std::function<bool(std::filesystem::path const&)> const& exists);

/// True when the text holds a NUL byte, which the system reads as the end of a path.
bool has_nul(std::string_view text);

/// True when the path's attributes can be read, links followed; any failure counts as false.
bool path_exists(std::filesystem::path const& path);

/// Creates or truncates the file and writes every byte. The error is AppError::io with the
/// system's message.
Result<void> write_file(std::filesystem::path const& path, std::string_view bytes);

/// The recording-name rules: not empty, no leading ".", no "/", "\\", ":" or NUL, no "..", and an extension
/// that is "mp4" or "avi" in any ASCII case. Nothing else is refused.
bool is_valid_recording_name(std::string_view name);

/// The path of a recording named by a page: a valid name of an existing regular file directly in the folder.
/// A symbolic link counts only when it ends at a regular file in that same folder, so a page never reaches
/// anything outside it; FIFOs and devices never count (reading one would hang). Refusals are Invalid
/// "Nome de gravação inválido." and "Gravação não encontrada.". The path keeps the name's letter case.
Result<std::filesystem::path> resolve_recording(std::filesystem::path const& folder, std::string_view name);

/// The recordings folder: outputDir of the current settings (errors of load_settings unchanged).
Result<std::filesystem::path> recordings_dir(settings::SettingsStore const& store);

/// Moves source to target, replacing a target file. The error is AppError::io with the system's message.
Result<void> rename_path(std::filesystem::path const& source, std::filesystem::path const& target);

/// Moves source to target only while target does not exist (atomically); false, with nothing moved, when it
/// does. Other failures are AppError::io.
Result<bool> rename_path_no_replace(std::filesystem::path const& source, std::filesystem::path const& target);

/// True for a name that can only ever be one entry directly inside a folder: not empty, not "."
/// or "..", no "/" and no NUL byte.
bool is_plain_file_name(std::string_view name);

}
