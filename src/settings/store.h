#pragma once

// Reading, checking and writing the 'app' settings row. Every reader of the settings goes through
// load_settings; every writer of the row through save_settings_patch.

#include "core/error.h"
#include "core/guarded.h"
#include "settings/database.h"
#include "settings/hotkey.h"
#include "settings/record.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velkar::settings {

inline constexpr std::string_view SELECT_SETTINGS_SQL = "SELECT value FROM settings WHERE key = 'app'";
inline constexpr std::string_view UPSERT_SETTINGS_SQL
    = "INSERT INTO settings(key, value) VALUES('app', ?1)\n"
      "                 ON CONFLICT(key) DO UPDATE SET\n"
      "                    value = excluded.value,\n"
      "                    updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')";

struct SettingsStore {
    /// The Videos folder joined with "Velkar"; stands in for a blank outputDir.
    std::string default_output_dir;
    /// The same connection AppState holds.
    SharedDb db;
};

/// The stored settings, the defaults where the row or its fields are missing, a blank outputDir replaced by
/// the default folder. An unreadable row logs a warning and gives the defaults (nothing is written back).
/// Fails with Lock or Db.
Result<Settings> load_settings(SettingsStore const& store);

/// Reads, merges, checks and writes the row under one hold of the connection lock, so two saves never lose
/// each other's change. Returns exactly what was written.
Result<Settings> save_settings_patch(SettingsStore const& store, SettingsPatch const& patch);

/// The merged copy, checked against the settings rules (first failing rule wins, AppError::invalid).
Result<Settings> apply_settings_patch(Settings const& settings, SettingsPatch const& patch);

/// Why a non-blank recordings folder cannot be used (a control character, a path over the system's length
/// limit, a relative path), as the sentence shown to the user; nothing when it can.
std::optional<char const*> output_dir_problem(std::string_view output_dir);

/// Makes sure the recordings folder can take recordings: creates it with its missing parents (or finds it) and
/// writes and removes a probe file in it. Invalid with the sentence shown to the user when it cannot: a path
/// that is (or runs through) a file, a folder that cannot be created, a folder that refuses writing.
Result<void> prepare_output_dir(std::string_view output_dir);

/// The settings rules alone, in their order.
Result<void> validate_settings(Settings const& settings);

/// What update_settings needs from the rest of the program.
struct UpdateHooks {
    /// Sets start-at-login to the given value; the error text is the reason shown to the user.
    std::function<Result<void>(bool enabled)> apply_autostart;
    /// Registers the four shortcuts with the system (replacing the old ones).
    std::function<Result<void>(HotkeySet const& hotkeys)> register_hotkeys;
};

/// The body of the update_settings command: load, merge and check, parse the shortcuts, prepare a changed
/// recordings folder, apply start-at-login, save, log, register the shortcuts and keep them in `hotkeys`.
/// Answers the saved settings. Waits for the disk: never on the UI thread. Concurrent calls run one after another.
Result<Settings> update_settings(
    SettingsStore const& store, Guarded<HotkeySet>& hotkeys, SettingsPatch const& patch, UpdateHooks const& hooks);

}
