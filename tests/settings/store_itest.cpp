/*
 * Runs the settings code against real SQLite files in temporary folders: opening the database,
 * loading and saving the settings row, and the longer update that also applies autostart and
 * shortcuts. The program's own connection does the work, while a second, raw connection plants
 * rows and reads back what reached the disk. Store tests share a fixture that opens a fresh
 * database and installs a log writer with a memory sink, so warnings can be checked as well as
 * results. The writer has to be drained before its lines are read. The last tests replace the
 * hooks of the update with lambdas that record calls, return chosen errors or hold a thread back.
 */
#include "logging.h"
#include "settings/database.h"
#include "settings/store.h"
#include "support/memory_sink.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <thread>

namespace velkar::settings {
namespace {

    // Reads in binary through stream-buffer iterators, so whitespace and zero bytes survive and
    // two results can be compared byte for byte. A path that cannot be opened gives an empty
    // string, not an error.
    std::string file_bytes(std::filesystem::path const& path)
    {
        std::ifstream in(path, std::ios::binary);
        return { std::istreambuf_iterator<char>(in), {} };
    }

    // Raw access beside the program's connection, as another tool would see the file.
    struct Peek {
        sqlite3* db {};
        // sqlite3_open creates a missing file on the first write, which the version test below
        // relies on to build its database from nothing.
        explicit Peek(std::filesystem::path const& path) { sqlite3_open(path.c_str(), &db); }
        ~Peek() { sqlite3_close(db); }
        std::string text(char const* sql)
        {
            sqlite3_stmt* st {};
            sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
            // The text belongs to the statement, so it is copied into a std::string before
            // sqlite3_finalize frees it.
            std::string out = sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0)
                ? reinterpret_cast<char const*>(sqlite3_column_text(st, 0))
                : "<none>";
            sqlite3_finalize(st);
            return out;
        }
        void exec(std::string const& sql)
        {
            // sqlite3_exec runs several statements separated by semicolons in one call. A failed
            // ASSERT returns from this helper only; the test is marked as failed but carries on
            // after the call.
            ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
        }
    };

    TEST(Database, NewFileGetsTheSchemaAndSecondOpenChangesNothing)
    {
        test::TempDir dir;
        // Neither "a" nor "b" exists yet, so opening has to create the parent folders as well as
        // the file.
        auto path = dir / "a" / "b" / "velkar.db";
        {
            auto db = open_database(path);
            ASSERT_TRUE(db.has_value()) << app_error_text(db.error());
        }
        // Masking with perms::all keeps only the nine read, write and execute bits. What remains
        // must be 0700: the folder holding the database is closed to group and others.
        EXPECT_EQ(std::filesystem::status(path.parent_path()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
        {
            Peek peek(path);
            EXPECT_EQ(peek.text("PRAGMA user_version"), "1");
            EXPECT_EQ(peek.text("PRAGMA journal_mode"), "wal");
            // SQLite keeps the CREATE statement without its final semicolon, so ";\n" is added
            // back before comparing with the whole migration text.
            EXPECT_EQ(peek.text("SELECT sql FROM sqlite_master WHERE name = 'settings'") + ";\n", MIGRATION_V1);
            // A row is planted so that the second open has data it could damage. The scope then
            // closes this connection: when the last connection to a WAL database closes, SQLite
            // moves the log into the main file, which is the file compared below.
            peek.exec("INSERT INTO settings(key, value) VALUES('youtube', 'x')");
        }
        Peek before_peek(path);
        std::string before = before_peek.text("SELECT key || value || updated_at FROM settings");
        std::string bytes = file_bytes(path);
        {
            auto again = open_database(path);
            ASSERT_TRUE(again.has_value()) << app_error_text(again.error());
        }
        EXPECT_EQ(before_peek.text("SELECT key || value || updated_at FROM settings"), before);
        EXPECT_EQ(before_peek.text("PRAGMA user_version"), "1");
        // Stricter than the row check: rewriting the same schema or version would leave the query
        // results equal but could still change bytes of the file.
        EXPECT_EQ(file_bytes(path), bytes);
        // Pins the migration's length in bytes, so an accidental edit of the text, even in
        // whitespace, fails here.
        EXPECT_EQ(MIGRATION_V1.size(), 176u);
    }

    TEST(Database, RefusesNewerOrNegativeVersionsAndLeavesTheFileAlone)
    {
        // A new file gets version 1, so 2 stands for a newer program and -1 for a value below the
        // valid range. Each round has its own folder and starts without a file.
        for (int version : { 2, -1 }) {
            test::TempDir dir;
            auto path = dir / "velkar.db";
            {
                Peek peek(path); // a rollback-journal file, as a newer program might leave it
                peek.exec("CREATE TABLE t(x); PRAGMA user_version = " + std::to_string(version));
            }
            // Comparing the whole file also catches a switch to WAL, which rewrites bytes of the
            // SQLite header. The version therefore has to be checked before the journal mode is
            // changed.
            std::string bytes = file_bytes(path);
            auto db = open_database(path);
            ASSERT_FALSE(db.has_value()) << version;
            EXPECT_EQ(db.error().kind(), AppError::Kind::Migration);
            EXPECT_TRUE(app_error_text(db.error()).starts_with("erro de migração: ")) << app_error_text(db.error());
            EXPECT_EQ(file_bytes(path), bytes) << version;
        }
    }

    TEST(Database, UnreadableFileIsADatabaseErrorAndAFolderInTheWayIsIo)
    {
        test::TempDir dir;
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before open_database looks at it.
        std::ofstream(dir / "velkar.db")
            << "isto não é um banco de dados, só texto comprido o bastante para o cabeçalho";
        auto garbage = open_database(dir / "velkar.db");
        ASSERT_FALSE(garbage.has_value());
        EXPECT_EQ(garbage.error().kind(), AppError::Kind::Db);

        // A regular file stands where the parent folder should be, so the folder cannot be
        // created. That failure must be told as a file error, not as a database error like the one
        // above.
        std::ofstream(dir / "arquivo") << "x";
        auto blocked = open_database(dir / "arquivo" / "velkar.db");
        ASSERT_FALSE(blocked.has_value());
        EXPECT_TRUE(app_error_text(blocked.error()).starts_with("erro de arquivo: "))
            << app_error_text(blocked.error());
    }

    // Gives each test a fresh database with an empty settings table and captures what is logged
    // meanwhile. The log writer is installed for the whole process, so TearDown has to take it out
    // again.
    class StoreTest : public ::testing::Test {
    protected:
        void SetUp() override
        {
            path = dir / "velkar.db";
            store.default_output_dir = "/home/ana/Vídeos/Velkar";
            store.db = open_shared_database(path).value();
            lines = std::make_shared<std::vector<std::string>>();
            // The sink shares the vector with the fixture, so the tests can read lines that the
            // writer has delivered to it.
            writer = std::make_shared<log::Writer>(std::make_unique<test::MemorySink>(lines), log::system_now_us);
            log::install(writer, log::Filter::parse(std::nullopt));
        }
        void TearDown() override
        {
            // Stops the writer before uninstalling it; without the second step the next test would
            // start with this test's writer still installed.
            writer->stop();
            log::install(nullptr, log::Filter::parse(std::nullopt));
        }
        // Plants a row that bypasses the checks of a save. The value is placed between single
        // quotes in the SQL as it is, so it must not contain a single quote itself.
        void store_raw(std::string const& value)
        {
            Peek(path).exec("INSERT OR REPLACE INTO settings(key, value) VALUES('app', '" + value + "')");
        }

        // Declared first and so destroyed last: the folder outlives the store whose database file
        // lies in it.
        test::TempDir dir;
        std::filesystem::path path;
        SettingsStore store;
        // Read only after writer->drain(), otherwise a line still on its way would be missed.
        std::shared_ptr<std::vector<std::string>> lines;
        std::shared_ptr<log::Writer> writer;
    };

    TEST_F(StoreTest, EmptyDatabaseGivesDefaultsWithTheDefaultFolder)
    {
        auto s = load_settings(store);
        ASSERT_TRUE(s.has_value());
        Settings expected = default_settings();
        // The fallback folder comes from the store, not from default_settings(), so it has to be
        // set by hand in the expected record.
        expected.output_dir = "/home/ana/Vídeos/Velkar";
        EXPECT_EQ(*s, expected);
        EXPECT_EQ(Peek(path).text("SELECT count(*) FROM settings"), "0"); // nothing written back
    }

    TEST_F(StoreTest, StoredRowReadsWithDefaultsForMissingKeysAndBlankFolderReplaced)
    {
        store_raw(R"({"outputDir":" \u3000 ","cameraWidth":640})");
        auto s = load_settings(store).value();
        EXPECT_EQ(s.output_dir, "/home/ana/Vídeos/Velkar");
        EXPECT_EQ(s.camera_width, 640u);
        EXPECT_EQ(s.default_fps, 60u);

        store_raw(R"({"outputDir":"  /dados/gravações  "})");
        EXPECT_EQ(load_settings(store)->output_dir, "  /dados/gravações  "); // kept as stored
        // Replacing a blank folder is normal and must not warn. Without the drain, the emptiness
        // check could pass simply because a warning had not arrived yet.
        writer->drain();
        EXPECT_TRUE(lines->empty());
    }

    // A folder no save accepts, in a row written some other way, is never handed to the recorder: a NUL would
    // cut the path short at the system (the recording then looped for ever looking for a free name).
    TEST_F(StoreTest, UnusableStoredFolderGivesTheDefaultWithAWarning)
    {
        for (char const* stored : { R"(/dados\u0000zzz)", "dados/relativa", R"(/dados/\u001b[2J)" }) {
            store_raw(std::string(R"({"outputDir":")") + stored + R"(","cameraWidth":640})");
            auto s = load_settings(store).value();
            EXPECT_EQ(s.output_dir, "/home/ana/Vídeos/Velkar") << stored;
            // Only the folder falls back to the default; the other fields of the same row are
            // kept.
            EXPECT_EQ(s.camera_width, 640u);
        }
        writer->drain();
        // Three loads, three warnings: one for each unusable row. The size is asserted first
        // because the next check indexes the vector.
        ASSERT_EQ(lines->size(), 3u);
        EXPECT_NE((*lines)[0].find("pasta das gravações inutilizável no banco, usando a padrão: A pasta das gravações "
                                   "não pode conter caracteres de controle."),
            std::string::npos)
            << (*lines)[0];
    }

    TEST_F(StoreTest, UnreadableRowWarnsAndIsLeftAsItWas)
    {
        store_raw("isto não é JSON");
        // The stamp is read along with the value, so a load that wrote back the same text under a
        // new time would be noticed too.
        std::string row = Peek(path).text("SELECT value || '|' || updated_at FROM settings");
        auto s = load_settings(store);
        ASSERT_TRUE(s.has_value());
        // With no readable record at all, the whole of it falls back to the defaults, and the load
        // still counts as a success.
        EXPECT_EQ(s->file_name_pattern, "Gravacao_{date}_{time}");
        writer->drain();
        ASSERT_EQ(lines->size(), 1u);
        EXPECT_NE(
            (*lines)[0].find(" WARN velkar_lib::settings::store: configuracoes corrompidas no banco, usando padroes: "),
            std::string::npos)
            << (*lines)[0];
        EXPECT_EQ(Peek(path).text("SELECT value || '|' || updated_at FROM settings"), row);

        // A record with one field from a newer version keeps the rest.
        store_raw(R"({"cameraWidth":640,"container":"mkv"})");
        EXPECT_EQ(load_settings(store)->camera_width, 640u);
    }

    TEST_F(StoreTest, SaveWritesTheMergedRowAndAnswersIt)
    {
        // Pins the length of the statement in bytes, as with the migration text.
        EXPECT_EQ(UPSERT_SETTINGS_SQL.size(), 213u);
        SettingsPatch patch;
        patch.camera_width = 333;
        auto saved = save_settings_patch(store, patch);
        ASSERT_TRUE(saved.has_value()) << app_error_text(saved.error());
        EXPECT_EQ(saved->camera_width, 333u);
        EXPECT_EQ(saved->output_dir, "/home/ana/Vídeos/Velkar"); // the default folder reaches the row with a save
        Peek peek(path);
        // The row must hold exactly the JSON of the record that was answered, so the caller and
        // the database cannot disagree about what was saved.
        EXPECT_EQ(peek.text("SELECT value FROM settings WHERE key = 'app'"), write_settings_json(*saved));
        // Fixed-width UTC time with three digits of milliseconds and a final Z.
        std::regex stamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)");
        std::string first = peek.text("SELECT updated_at FROM settings");
        EXPECT_TRUE(std::regex_match(first, stamp)) << first;

        // One above the upper limit of 900. The refusal comes before the write, so the 333 of the
        // first save is still there afterwards.
        patch.camera_width = 901;
        auto refused = save_settings_patch(store, patch);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(app_error_text(refused.error()), "A largura da câmera deve ficar entre 200 e 900 pixels.");
        EXPECT_EQ(load_settings(store)->camera_width, 333u);
    }

    TEST_F(StoreTest, PoisonedLockAndDatabaseFailures)
    {
        // Dropped through the second connection; the store's own connection meets the missing
        // table on its next query.
        Peek(path).exec("DROP TABLE settings");
        auto broken = load_settings(store);
        ASSERT_FALSE(broken.has_value());
        EXPECT_TRUE(app_error_text(broken.error()).starts_with("erro de banco de dados: "))
            << app_error_text(broken.error());

        // The table is still missing, yet the answer is now the lock error: the lock is checked
        // before the database is used. This comes last because the store answers nothing else from
        // here on.
        store.db->poison();
        EXPECT_EQ(app_error_text(load_settings(store).error()), "estado interno bloqueado");
        EXPECT_EQ(app_error_text(save_settings_patch(store, {}).error()), "estado interno bloqueado");
    }

    TEST_F(StoreTest, ConcurrentSavesOfDifferentFieldsBothSurvive)
    {
        // Keeps both ranges valid: widths run from 200 to 399 (limits 200 and 900), volumes from 0
        // to 199 (limit 200). A save rewrites the whole row, so reading, merging and writing must
        // happen as one step, or one thread would put back an old value of the other's field.
        constexpr int ROUNDS = 200;
        std::thread widths([&] {
            for (int i = 0; i < ROUNDS; ++i) {
                SettingsPatch p;
                p.camera_width = 200 + static_cast<std::uint32_t>(i);
                // A failed ASSERT leaves only this lambda, which ends the thread; the joins below
                // still run.
                ASSERT_TRUE(save_settings_patch(store, p).has_value());
            }
        });
        std::thread volumes([&] {
            for (int i = 0; i < ROUNDS; ++i) {
                SettingsPatch p;
                p.mic_volume = static_cast<std::uint32_t>(i);
                ASSERT_TRUE(save_settings_patch(store, p).has_value());
            }
        });
        widths.join();
        volumes.join();
        auto s = load_settings(store).value();
        // The values of the last round, 200 + 200 - 1 = 399 and 199, whichever thread finished
        // first.
        EXPECT_EQ(s.camera_width, 200u + ROUNDS - 1);
        EXPECT_EQ(s.mic_volume, static_cast<std::uint32_t>(ROUNDS - 1));
    }

    TEST_F(StoreTest, UpdateSettingsStepsAndFailures)
    {
        Guarded<HotkeySet> hotkeys;
        std::vector<std::string> calls;
        UpdateHooks hooks;
        // Captured by reference in the hooks below, so assigning to these two later changes what
        // the same hooks answer.
        Result<void> autostart_result {};
        Result<void> register_result {};
        hooks.apply_autostart = [&](bool on) -> Result<void> {
            calls.push_back(on ? "autostart on" : "autostart off");
            return autostart_result;
        };
        hooks.register_hotkeys = [&](HotkeySet const&) -> Result<void> {
            calls.push_back("register");
            return register_result;
        };

        SettingsPatch patch;
        patch.start_with_windows = true;
        patch.hotkey_start = "Ctrl+Shift+R";
        auto saved = update_settings(store, hotkeys, patch, hooks);
        ASSERT_TRUE(saved.has_value()) << app_error_text(saved.error());
        // The order matters as well as the set: autostart is applied first, registration comes
        // after.
        EXPECT_EQ(calls, (std::vector<std::string> { "autostart on", "register" }));
        // Shortcuts are compared after parsing, so the case of the stored text plays no part.
        EXPECT_EQ((*hotkeys.lock())->start, parse_hotkey("ctrl+shift+r").value());
        writer->drain();
        ASSERT_FALSE(lines->empty());
        EXPECT_NE(lines->back().find(" INFO velkar_lib::commands: configuracoes atualizadas"), std::string::npos);

        // A shortcut that does not parse stops before anything is applied.
        calls.clear();
        SettingsPatch bad;
        bad.hotkey_stop = "Ctrl+Banana";
        EXPECT_EQ(
            app_error_text(update_settings(store, hotkeys, bad, hooks).error()), "Atalho inválido: \"Ctrl+Banana\".");
        EXPECT_TRUE(calls.empty());

        // Start-at-login failing: the row stays as it was.
        std::string row = Peek(path).text("SELECT value FROM settings");
        // The patch below touches only the width, yet this error stops it: the autostart hook runs
        // on updates that do not change that setting, and it runs before the row is written.
        autostart_result = fail(AppError::io("sem permissão"));
        SettingsPatch width;
        width.camera_width = 777;
        EXPECT_EQ(app_error_text(update_settings(store, hotkeys, width, hooks).error()),
            "Não foi possível alterar o início com o sistema: erro de arquivo: sem permissão");
        EXPECT_EQ(Peek(path).text("SELECT value FROM settings"), row);

        // Registration failing: saved anyway, the error answered, and presses are matched against the new set
        // (the old shortcuts are no longer held by the system).
        autostart_result = {};
        register_result = fail(AppError::invalid("O atalho F2 já está em uso por outro programa."));
        SettingsPatch keys;
        keys.hotkey_pause = "F2";
        EXPECT_EQ(app_error_text(update_settings(store, hotkeys, keys, hooks).error()),
            "O atalho F2 já está em uso por outro programa.");
        // Row and in-memory set both moved to F2 although the call answered an error, so an error
        // from update_settings does not by itself mean that nothing was saved.
        EXPECT_EQ(load_settings(store)->hotkey_pause, "F2");
        EXPECT_EQ((*hotkeys.lock())->pause, parse_hotkey("F2").value());
    }

    TEST_F(StoreTest, UpdatesFromTwoThreadsLeaveTheShortcutsOfTheLastRowWritten)
    {
        // One update changes a shortcut, the other a number, on two threads. The hooks line them up the way
        // that loses the shortcut when updates overlap: the number is saved first (with the old shortcut) and
        // registered last. Each wait is bounded, so updates that run one at a time merely pass through them.
        Guarded<HotkeySet> hotkeys;
        std::mutex mutex;
        std::condition_variable changed;
        bool number_saved = false;
        bool shortcut_registered = false;
        // The predicate is tested before sleeping and after each wake-up, so a flag raised earlier
        // passes at once and a spurious wake-up does not count. A timeout is not reported; the
        // thread just goes on.
        auto wait_for = [&](bool const& flag) {
            std::unique_lock lock(mutex);
            changed.wait_for(lock, std::chrono::seconds(2), [&] { return flag; });
        };
        auto raise = [&](bool& flag) {
            {
                std::scoped_lock lock(mutex);
                flag = true;
            }
            changed.notify_all();
        };
        std::vector<std::string> registered;
        auto note = [&](HotkeySet const& set) {
            std::scoped_lock lock(mutex);
            // Both threads may append here, hence the lock. It must not be held by the caller, as
            // std::mutex cannot be locked twice by one thread.
            registered.push_back(set.start == parse_hotkey("F7").value() ? "F7" : "other");
        };

        UpdateHooks shortcut_hooks;
        shortcut_hooks.apply_autostart = [&](bool) -> Result<void> {
            wait_for(number_saved);
            return {};
        };
        shortcut_hooks.register_hotkeys = [&](HotkeySet const& set) -> Result<void> {
            // Noted before the flag goes up, so a number update released by that flag lands after
            // this entry.
            note(set);
            raise(shortcut_registered);
            return {};
        };
        // Sets no autostart hook, and the update is still expected to succeed: a hook left empty
        // is to be skipped, not called.
        UpdateHooks number_hooks;
        number_hooks.register_hotkeys = [&](HotkeySet const& set) -> Result<void> {
            raise(number_saved);
            wait_for(shortcut_registered);
            note(set);
            return {};
        };

        SettingsPatch shortcut;
        shortcut.hotkey_start = "F7";
        SettingsPatch number;
        number.default_fps = 30;
        // Run one at a time, number first gives "other", "F7" and shortcut first gives "F7", "F7",
        // since the number update then reads a row that already holds F7. Overlapping, the number
        // update would register its old set after the shortcut's, giving "F7", "other", which the
        // check on back() catches.
        std::thread first([&] { EXPECT_TRUE(update_settings(store, hotkeys, shortcut, shortcut_hooks).has_value()); });
        std::thread second([&] { EXPECT_TRUE(update_settings(store, hotkeys, number, number_hooks).has_value()); });
        first.join();
        second.join();

        auto const saved = load_settings(store).value();
        EXPECT_EQ(saved.hotkey_start, "F7");
        EXPECT_EQ(saved.default_fps, 30u);
        // back() on an empty vector is undefined, so the size is asserted first.
        ASSERT_EQ(registered.size(), 2u);
        EXPECT_EQ(registered.back(), "F7") << "the system holds the shortcuts of the row written last";
        EXPECT_EQ((*hotkeys.lock())->start, parse_hotkey("F7").value());
    }

    TEST_F(StoreTest, UnusableRecordingsFolderIsRefusedWhenSavedAndNothingIsApplied)
    {
        Guarded<HotkeySet> hotkeys;
        std::vector<std::string> calls;
        UpdateHooks hooks;
        hooks.apply_autostart = [&](bool) -> Result<void> {
            calls.push_back("autostart");
            return {};
        };
        hooks.register_hotkeys = [&](HotkeySet const&) -> Result<void> {
            calls.push_back("register");
            return {};
        };
        // Sends the folder through the whole update, not just the validation, and turns the result
        // into one string to compare with the table.
        auto save_folder = [&](std::string const& folder) -> std::string {
            SettingsPatch patch;
            patch.output_dir = folder;
            auto saved = update_settings(store, hotkeys, patch, hooks);
            return saved ? "ok" : app_error_text(saved.error());
        };
        std::ofstream(dir / "um-arquivo") << "x";

        struct Case {
            std::string folder;
            std::string answer;
        };
        // The paths need a Linux system. When a file stands somewhere along the path, the message
        // names that file and not the full path asked for: /etc/passwd/videos is answered with
        // /etc/passwd.
        Case const cases[] = {
            { "/etc/passwd", "A pasta das gravações não pode ser usada: /etc/passwd é um arquivo, não uma pasta." },
            { "/etc/passwd/videos", "A pasta das gravações não pode ser usada: /etc/passwd é um arquivo, não uma pasta." },
            { "/dev/null", "A pasta das gravações não pode ser usada: /dev/null é um arquivo, não uma pasta." },
            { (dir / "um-arquivo").string(),
                "A pasta das gravações não pode ser usada: " + (dir / "um-arquivo").string() + " é um arquivo, não uma pasta." },
            { "/proc/minhas-gravacoes", "Não foi possível criar a pasta das gravações: esse lugar não aceita pastas novas." },
            // File systems that take no recordings, whoever writes.
            { "/proc", "Não é possível gravar na pasta das gravações: esse lugar não aceita arquivos novos." },
            { "/sys", "Não é possível gravar na pasta das gravações: permissão negada." },
        };
        std::string const row = Peek(path).text("SELECT value FROM settings");
        for (auto const& c : cases)
            EXPECT_EQ(save_folder(c.folder), c.answer) << c.folder;
        // Refused before anything was applied or written.
        EXPECT_TRUE(calls.empty());
        EXPECT_EQ(Peek(path).text("SELECT value FROM settings"), row);

        // A folder whose mode forbids writing: what a real write says decides (root writes there anyway).
        auto locked = dir / "so-leitura";
        std::filesystem::create_directories(locked);
        std::filesystem::permissions(locked, std::filesystem::perms(0555));
        // Finds out by trying instead of asking for the user id: mode 0555 stops an ordinary user
        // from creating files, but not root. The probe is removed so that the folder is empty
        // again for the save.
        bool const writable = std::ofstream(locked / "probe").good();
        std::filesystem::remove(locked / "probe");
        EXPECT_EQ(save_folder(locked.string()),
            writable ? "ok" : "Não é possível gravar na pasta das gravações: permissão negada.");
        std::filesystem::permissions(locked, std::filesystem::perms(0755));

        // A missing folder is created with its parents, and nothing is left in it.
        auto fresh = dir / "novas" / "gravações";
        EXPECT_EQ(save_folder(fresh.string()), "ok");
        EXPECT_TRUE(std::filesystem::is_directory(fresh));
        // Whatever the check writes to try the folder out has to be gone once it answers.
        EXPECT_TRUE(std::filesystem::is_empty(fresh));
        EXPECT_EQ(load_settings(store)->output_dir, fresh.string());

        // Saving something else does not look at the folder again.
        std::filesystem::remove(fresh);
        // A file now stands where the saved folder was, which would be refused if the patch
        // carried output_dir. This one carries only the frame rate, so it goes through.
        std::ofstream(fresh) << "x";
        SettingsPatch fps;
        fps.default_fps = 60;
        EXPECT_TRUE(update_settings(store, hotkeys, fps, hooks).has_value());
    }

}
}
