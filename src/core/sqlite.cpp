#include "core/sqlite.h"

#include <sqlite3.h>

#include <utility>

namespace velkar {

Result<SqliteDb> SqliteDb::open(std::string const& path, int flags)
{
    if (path.find('\0') != std::string::npos)
        return fail(AppError::db("o caminho do banco contém um caractere nulo"));
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        return fail(AppError::db(message));
    }
    return SqliteDb(db);
}

SqliteDb::~SqliteDb()
{
    if (m_db)
        sqlite3_close_v2(m_db);
}

SqliteDb::SqliteDb(SqliteDb&& other) noexcept
    : m_db(std::exchange(other.m_db, nullptr))
{
}

SqliteDb& SqliteDb::operator=(SqliteDb&& other) noexcept
{
    if (this != &other) {
        if (m_db)
            sqlite3_close_v2(m_db);
        m_db = std::exchange(other.m_db, nullptr);
    }
    return *this;
}

std::string SqliteDb::last_error() const { return m_db ? sqlite3_errmsg(m_db) : "banco fechado"; }

Result<void> SqliteDb::set_busy_timeout(int ms)
{
    if (sqlite3_busy_timeout(m_db, ms) != SQLITE_OK)
        return fail(AppError::db(last_error()));
    return {};
}

Result<void> SqliteDb::exec(std::string const& sql)
{
    char* message = nullptr;
    int rc = sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        std::string text = message ? message : sqlite3_errstr(rc);
        sqlite3_free(message);
        return fail(AppError::db(text));
    }
    return {};
}

Result<SqliteStatement> SqliteDb::prepare(std::string_view sql)
{
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(m_db, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(statement);
        return fail(AppError::db(last_error()));
    }
    return SqliteStatement(m_db, statement);
}

Result<std::int64_t> SqliteDb::query_int(std::string_view sql)
{
    auto statement = TRY(prepare(sql));
    if (!TRY(statement.step()))
        return fail(AppError::db("a consulta não devolveu nenhuma linha"));
    return statement.column_int(0);
}

SqliteStatement::~SqliteStatement()
{
    if (m_statement)
        sqlite3_finalize(m_statement);
}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : m_db(other.m_db)
    , m_statement(std::exchange(other.m_statement, nullptr))
{
}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept
{
    if (this != &other) {
        if (m_statement)
            sqlite3_finalize(m_statement);
        m_db = other.m_db;
        m_statement = std::exchange(other.m_statement, nullptr);
    }
    return *this;
}

Result<void> SqliteStatement::bind_text(int index, std::string_view text)
{
    if (sqlite3_bind_text64(m_statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
        return fail(AppError::db(sqlite3_errmsg(m_db)));
    return {};
}

Result<void> SqliteStatement::bind_int(int index, std::int64_t value)
{
    if (sqlite3_bind_int64(m_statement, index, value) != SQLITE_OK)
        return fail(AppError::db(sqlite3_errmsg(m_db)));
    return {};
}

Result<void> SqliteStatement::bind_null(int index)
{
    if (sqlite3_bind_null(m_statement, index) != SQLITE_OK)
        return fail(AppError::db(sqlite3_errmsg(m_db)));
    return {};
}

Result<bool> SqliteStatement::step()
{
    int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    return fail(AppError::db(sqlite3_errmsg(m_db)));
}

Result<void> SqliteStatement::reset()
{
    if (sqlite3_reset(m_statement) != SQLITE_OK)
        return fail(AppError::db(sqlite3_errmsg(m_db)));
    return {};
}

std::string SqliteStatement::column_text(int index) const
{
    auto const* text = reinterpret_cast<char const*>(sqlite3_column_text(m_statement, index));
    int length = sqlite3_column_bytes(m_statement, index);
    return text ? std::string(text, static_cast<std::size_t>(length)) : std::string();
}

std::int64_t SqliteStatement::column_int(int index) const { return sqlite3_column_int64(m_statement, index); }

bool SqliteStatement::column_is_null(int index) const { return sqlite3_column_type(m_statement, index) == SQLITE_NULL; }

bool SqliteStatement::column_is_text(int index) const { return sqlite3_column_type(m_statement, index) == SQLITE_TEXT; }

}
