#include "settings/database.h"

#include "core/files.h"
#include "core/numbers.h"
#include "core/utf8.h"

#include <sqlite3.h>
#include <sys/stat.h>

namespace velkar::settings {

namespace {

    Result<void> migrate(SqliteDb& db, std::int64_t version)
    {
        if (version == SCHEMA_VERSION)
            return {};
        auto step = [&](std::string const& sql) -> Result<void> {
            auto done = db.exec(sql);
            if (!done)
                return fail(AppError::migration(sql + ": " + done.error().detail()));
            return {};
        };
        TRY(step("BEGIN DEFERRED"));
        auto applied = [&]() -> Result<void> {
            TRY(step(std::string(MIGRATION_V1)));
            TRY(step("PRAGMA user_version = 1"));
            TRY(step("COMMIT"));
            return {};
        }();
        if (!applied)
            (void)db.exec("ROLLBACK");
        return applied;
    }

}

Result<SqliteDb> open_database(std::filesystem::path const& path)
{
    TRY(files::create_private_dirs(path.parent_path()));

    std::string const& text = path.native();
    if (!utf8::is_valid(text))
        return fail(AppError::db("o caminho do banco não é texto UTF-8 válido"));
    // The connection is used only under the program's own mutex, so SQLite's per-connection mutex is off.
    int flags
        = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    bool existed = std::filesystem::exists(path);
    auto db = TRY(SqliteDb::open(text, flags));
    if (!existed)
        ::chmod(text.c_str(), 0600);
    TRY(db.set_busy_timeout(5000));

    // The version is read before anything that writes (switching to WAL rewrites the header), so a database of
    // a newer program is left exactly as it was. A file that cannot be read at all fails here as it would have
    // failed the pragmas: as a database error.
    auto version = TRY(db.query_int("PRAGMA user_version"));
    if (version > SCHEMA_VERSION)
        return fail(AppError::migration("o banco tem a versão " + numbers::to_text(version)
            + ", mais nova que a versão " + numbers::to_text(SCHEMA_VERSION) + " deste programa"));
    if (version < 0)
        return fail(AppError::migration("o banco tem uma versão inválida (" + numbers::to_text(version) + ")"));

    TRY(db.exec("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;"));
    TRY(migrate(db, version));
    return db;
}

Result<SharedDb> open_shared_database(std::filesystem::path const& path)
{
    auto db = TRY(open_database(path));
    return std::make_shared<Guarded<SqliteDb>>(std::move(db));
}

}
