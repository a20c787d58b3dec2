#pragma once

// A small owner for an SQLite connection and its prepared statements. Failures are AppError::db with the cause
// in Portuguese (sqlite_cause): SQLite's own messages are English.

#include "core/error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace velkar {

class SqliteStatement;

/// The cause for an SQLite result code, primary or extended ("o banco de dados só permite leitura"); a code the
/// table lacks is named by its number.
std::string sqlite_cause(int code);

class SqliteDb {
public:
    /// Opens with sqlite3_open_v2 and the given SQLITE_OPEN_* flags. A path holding a NUL is refused.
    static Result<SqliteDb> open(std::string const& path, int flags);

    SqliteDb() = default;
    ~SqliteDb();
    SqliteDb(SqliteDb&& other) noexcept;
    SqliteDb& operator=(SqliteDb&& other) noexcept;
    SqliteDb(SqliteDb const&) = delete;
    SqliteDb& operator=(SqliteDb const&) = delete;

    bool is_open() const { return m_db != nullptr; }
    sqlite3* raw() const { return m_db; }

    Result<void> set_busy_timeout(int ms);
    /// Runs one or more statements with no parameters and no rows wanted.
    Result<void> exec(std::string const& sql);
    Result<SqliteStatement> prepare(std::string_view sql);
    /// The first column of the first row of a query that takes no parameters, as an integer.
    Result<std::int64_t> query_int(std::string_view sql);
    /// The cause of the last failure on this connection, in Portuguese.
    std::string last_error() const;

private:
    explicit SqliteDb(sqlite3* db)
        : m_db(db)
    {
    }
    sqlite3* m_db { nullptr };
};

class SqliteStatement {
public:
    ~SqliteStatement();
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement& operator=(SqliteStatement&& other) noexcept;
    SqliteStatement(SqliteStatement const&) = delete;
    SqliteStatement& operator=(SqliteStatement const&) = delete;

    /// Parameters count from 1, as in SQLite. The text is copied.
    Result<void> bind_text(int index, std::string_view text);
    Result<void> bind_int(int index, std::int64_t value);
    Result<void> bind_null(int index);
    /// True when a row is ready, false when the statement is done.
    Result<bool> step();
    Result<void> reset();

    std::string column_text(int index) const;
    std::int64_t column_int(int index) const;
    bool column_is_null(int index) const;
    /// Whether the value's storage class is TEXT (not NULL, a number or a blob).
    bool column_is_text(int index) const;

private:
    friend class SqliteDb;
    SqliteStatement(sqlite3* db, sqlite3_stmt* statement)
        : m_db(db)
        , m_statement(statement)
    {
    }
    sqlite3* m_db { nullptr };
    sqlite3_stmt* m_statement { nullptr };
};

}
