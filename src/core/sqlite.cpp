#include "core/sqlite.h"

#include "core/system_text.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <utility>

namespace velkar {

namespace {

    // SQLite's messages are English; the cause of a failure is told by its result code instead. Disk failures
    // carry the system's errno, which says more ("não há espaço livre no disco").
    std::string failure_of(sqlite3* db, int code)
    {
        int const primary = code & 0xff;
        int const system = db ? sqlite3_system_errno(db) : 0;
        if ((primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN) && system != 0)
            return errno_cause(system);
        return sqlite_cause(code);
    }

    std::string failure_of(sqlite3* db) { return db ? failure_of(db, sqlite3_extended_errcode(db)) : "banco fechado"; }

}

std::string sqlite_cause(int code)
{
    switch (code & 0xff) {
    case SQLITE_ERROR:
        return "o banco de dados recusou a operação";
    case SQLITE_INTERNAL:
    case SQLITE_MISUSE:
        return "falha interna do banco de dados";
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return "permissão negada";
    case SQLITE_ABORT:
        return "operação cancelada";
    case SQLITE_BUSY:
        return "o banco de dados está em uso por outro programa";
    case SQLITE_LOCKED:
    case SQLITE_PROTOCOL:
        return "o banco de dados está bloqueado";
    case SQLITE_NOMEM:
        return "memória insuficiente";
    case SQLITE_READONLY:
        return "o banco de dados só permite leitura";
    case SQLITE_INTERRUPT:
        return "operação interrompida";
    case SQLITE_IOERR:
        return "erro de leitura ou gravação no disco";
    case SQLITE_CORRUPT:
        return "o arquivo do banco de dados está danificado";
    case SQLITE_FULL:
        return "não há espaço livre no disco";
    case SQLITE_CANTOPEN:
        return "o arquivo do banco de dados não pôde ser aberto";
    case SQLITE_SCHEMA:
        return "a estrutura do banco de dados mudou durante a operação";
    case SQLITE_TOOBIG:
        return "o dado é grande demais para o banco de dados";
    case SQLITE_CONSTRAINT:
        return "o dado não obedece às regras do banco de dados";
    case SQLITE_MISMATCH:
        return "tipo de dado incompatível com o banco de dados";
    case SQLITE_NOLFS:
        return "o arquivo ficou grande demais para o disco";
    case SQLITE_RANGE:
        return "parâmetro fora do intervalo";
    case SQLITE_NOTADB:
        return "o arquivo não é um banco de dados";
    default:
        return fmt::format("erro do banco de dados {}", code);
    }
}

Result<SqliteDb> SqliteDb::open(std::string const& path, int flags)
{
    if (path.find('\0') != std::string::npos)
        return fail(AppError::db("o caminho do banco contém um caractere nulo"));
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = failure_of(db, db ? sqlite3_extended_errcode(db) : rc);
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

std::string SqliteDb::last_error() const { return failure_of(m_db); }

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
        sqlite3_free(message);
        return fail(AppError::db(failure_of(m_db, rc)));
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
        return fail(AppError::db(failure_of(m_db)));
    return {};
}

Result<void> SqliteStatement::bind_int(int index, std::int64_t value)
{
    if (sqlite3_bind_int64(m_statement, index, value) != SQLITE_OK)
        return fail(AppError::db(failure_of(m_db)));
    return {};
}

Result<void> SqliteStatement::bind_null(int index)
{
    if (sqlite3_bind_null(m_statement, index) != SQLITE_OK)
        return fail(AppError::db(failure_of(m_db)));
    return {};
}

Result<bool> SqliteStatement::step()
{
    int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    return fail(AppError::db(failure_of(m_db)));
}

Result<void> SqliteStatement::reset()
{
    if (sqlite3_reset(m_statement) != SQLITE_OK)
        return fail(AppError::db(failure_of(m_db)));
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
