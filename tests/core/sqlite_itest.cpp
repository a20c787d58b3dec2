/*
 * Provokes failures on real SQLite files and compares the Portuguese text that reaches the user.
 * One database file is created first and then reopened read-only and under a lock, each time in
 * its own scope, so the handles close before the next step. A garbage file, a missing folder and
 * direct code lookups cover the rest.
 */
#include "core/sqlite.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <string>

namespace velkar {
namespace {

    constexpr int READ_WRITE = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;

    // Turning the result into text lets a failed comparison print the message itself rather than a
    // bare false.
    std::string text_of(Result<void> const& result) { return result ? "ok" : app_error_text(result.error()); }

    // Failures of real database files, as a person meets them: the page gets the cause in Portuguese, never
    // SQLite's English ("attempt to write a readonly database", "file is not a database").
    TEST(Sqlite, FailuresOfRealFilesAreToldInPortuguese)
    {
        test::TempDir dir { "velkar-sqlite" };
        auto const path = (dir / "velkar.db").string();
        {
            auto db = SqliteDb::open(path, READ_WRITE).value();
            ASSERT_EQ(text_of(db.exec("CREATE TABLE t(x INTEGER PRIMARY KEY)")), "ok");
            ASSERT_EQ(text_of(db.exec("INSERT INTO t VALUES(1)")), "ok");
            EXPECT_EQ(text_of(db.exec("SELECT * FROM nenhuma")),
                "erro de banco de dados: o banco de dados recusou a operação");
            // Row 1 already exists and x is the primary key, so the insert breaks a constraint.
            EXPECT_EQ(text_of(db.exec("INSERT INTO t VALUES(1)")),
                "erro de banco de dados: o dado não obedece às regras do banco de dados");
        }
        {
            auto read_only = SqliteDb::open(path, SQLITE_OPEN_READONLY).value();
            EXPECT_EQ(text_of(read_only.exec("INSERT INTO t VALUES(2)")),
                "erro de banco de dados: o banco de dados só permite leitura");
            // Preparing a write on a read-only connection succeeds; the refusal comes when the
            // statement is stepped, so this path is checked apart from exec.
            auto statement = read_only.prepare("INSERT INTO t VALUES(3)").value();
            auto stepped = statement.step();
            ASSERT_FALSE(stepped.has_value());
            EXPECT_EQ(app_error_text(stepped.error()), "erro de banco de dados: o banco de dados só permite leitura");
        }
        {
            // Another program holds the write lock.
            auto holder = SqliteDb::open(path, READ_WRITE).value();
            // The exclusive transaction stays open until holder is destroyed at the end of the
            // scope, so the insert through other meets a locked database.
            ASSERT_EQ(text_of(holder.exec("BEGIN EXCLUSIVE")), "ok");
            auto other = SqliteDb::open(path, READ_WRITE).value();
            EXPECT_EQ(text_of(other.exec("INSERT INTO t VALUES(4)")),
                "erro de banco de dados: o banco de dados está em uso por outro programa");
        }

        auto const garbage = (dir / "lixo.db").string();
        std::ofstream(garbage) << std::string(4096, 'x');
        // SQLite reads the file header lazily, so opening garbage succeeds and the first query is
        // what finds it out.
        auto not_a_database = SqliteDb::open(garbage, READ_WRITE).value();
        EXPECT_EQ(text_of(not_a_database.exec("SELECT * FROM sqlite_master")),
            "erro de banco de dados: o arquivo não é um banco de dados");

        // The create flag makes a missing file but not a missing folder, so here the open itself
        // fails.
        auto missing = SqliteDb::open((dir / "sumiu" / "velkar.db").string(), READ_WRITE);
        ASSERT_FALSE(missing.has_value());
        EXPECT_EQ(app_error_text(missing.error()), "erro de banco de dados: arquivo ou pasta não encontrado");

        EXPECT_EQ(sqlite_cause(SQLITE_FULL), "não há espaço livre no disco");
        // This is an extended code whose low byte is the general I/O error: 778 & 255 = 10.
        EXPECT_EQ(sqlite_cause(SQLITE_IOERR_WRITE), "erro de leitura ou gravação no disco");
        // A code without a text of its own keeps its number in the message.
        EXPECT_EQ(sqlite_cause(999), "erro do banco de dados 999");
    }

}
}
