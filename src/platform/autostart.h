#pragma once

// Start at login through an XDG autostart entry (`$XDG_CONFIG_HOME/autostart/velkar.desktop`).

#include "core/error.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velkar::platform {

/// One argument of an Exec line, quoted by the Desktop Entry rules: inside double quotes `"`, `` ` ``, `$` and
/// `\` get a backslash, the string-value escapes are applied on top, and `%` is doubled. Plain arguments that
/// need none of that stay bare.
std::string desktop_exec_argument(std::string_view argument);

/// The entry's whole text.
std::string autostart_entry_text(std::filesystem::path const& executable, std::vector<std::string> const& args);

/// `$XDG_CONFIG_HOME/autostart/velkar.desktop` (`~/.config` when unset).
std::filesystem::path autostart_entry_path();

/// Registered: the file exists and does not say Hidden=true.
Result<bool> autostart_registered(std::filesystem::path const& entry);
/// Writes the entry (temporary file, then rename), creating the folder.
Result<void> write_autostart_entry(std::filesystem::path const& entry, std::string const& text);
Result<void> remove_autostart_entry(std::filesystem::path const& entry);

/// This process's executable (the kernel's link).
Result<std::filesystem::path> current_executable();

}
