#pragma once

// The settings database: "velkar.db" in the data folder, opened once at start and shared behind one mutex.

#include "core/error.h"
#include "core/guarded.h"
#include "core/sqlite.h"

#include <filesystem>
#include <memory>
#include <string_view>

namespace velkar::settings {

/// The one connection, shared by the settings store and YouTube sharing. Every statement runs under its lock
/// (the connection is opened without SQLite's own mutex).
using SharedDb = std::shared_ptr<Guarded<SqliteDb>>;

inline constexpr char const DATABASE_FILE_NAME[] = "velkar.db";
inline constexpr int SCHEMA_VERSION = 1;

/// Schema version 1, byte for byte.
inline constexpr std::string_view MIGRATION_V1
    = "CREATE TABLE settings (\n"
      "    key        TEXT PRIMARY KEY NOT NULL,\n"
      "    value      TEXT NOT NULL,\n"
      "    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))\n"
      ");\n";

/// Creates the parent folder (Io), opens read-write/create/URI/no-mutex/extended codes with a 5000 ms busy
/// time-out (Db), checks the schema version before anything writes to the file (Migration: a newer or
/// negative version leaves the file untouched), switches to WAL with foreign keys on (Db) and migrates a
/// new file to version 1 in one transaction (Migration).
Result<SqliteDb> open_database(std::filesystem::path const& path);

/// The same, behind the shared lock.
Result<SharedDb> open_shared_database(std::filesystem::path const& path);

}
