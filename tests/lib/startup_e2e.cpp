// The real program under Xvfb, with its folders in a temporary place.

#include "core/child_process.h"
#include "core/error.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace velkar {
namespace {

    // Folder name under the data and state homes. It has to match the one the program itself uses,
    // as data_dir() and log_dir() look for its files there.
    constexpr char const* IDENTIFIER = "br.com.velkar.app";

    // Reads the file as raw bytes, zero bytes included, which the database comparison and the
    // filmed frames rely on. A file that cannot be opened gives an empty string, so polling may
    // begin before the program has written anything.
    std::string read_file(std::filesystem::path const& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // One run of the program with a private home: its own data, state, config and runtime folders and a PATH
    // without FFmpeg unless a test adds one. The web engine runs with its defaults, as on a user's desktop.
    class Program {
    public:
        explicit Program(test::TempDir const& home)
            : m_home(home.path())
        {
            for (auto const* sub : { "data", "state", "config", "runtime", "bin" })
                std::filesystem::create_directories(m_home / sub);
            // The XDG rules want the runtime folder open to its owner alone, mode 0700, whatever
            // the umask made of it.
            std::filesystem::permissions(m_home / "runtime", std::filesystem::perms::owner_all);
            // This is the whole environment, not an addition to the tests' own: execve passes on
            // just these entries, so a WAYLAND_DISPLAY of the session running the tests does not
            // reach the program.
            m_env = {
                "HOME=" + m_home.string(),
                "XDG_DATA_HOME=" + (m_home / "data").string(),
                "XDG_STATE_HOME=" + (m_home / "state").string(),
                "XDG_CONFIG_HOME=" + (m_home / "config").string(),
                "XDG_RUNTIME_DIR=" + (m_home / "runtime").string(),
                "PATH=" + (m_home / "bin").string(),
                "DISPLAY=" + test::Xvfb::shared().display(),
                "NO_AT_BRIDGE=1",
            };
        }

        // Also runs when a failed ASSERT leaves a test early. Each test declares its TempDir
        // before the Program, so the process is ended before the TempDir is destroyed.
        ~Program() { stop(); }

        // Replaces a variable instead of adding a second entry of the same name. The prefix
        // compared includes the '=': "PATH=/x" removes "PATH=..." but not "PATHEXT=...". The entry
        // must hold an '=', since without one the prefix is empty and matches every entry. Takes
        // effect at the next start().
        void set_env(std::string entry)
        {
            auto name = entry.substr(0, entry.find('=') + 1);
            std::erase_if(m_env, [&](std::string const& e) { return e.starts_with(name); });
            m_env.push_back(std::move(entry));
        }
        // Takes the bare name. The variable is then missing altogether, which a program can tell
        // from one that is set but empty.
        void unset_env(std::string const& name)
        {
            std::erase_if(m_env, [&](std::string const& e) { return e.starts_with(name + "="); });
        }
        std::filesystem::path data_dir() const { return m_home / "data" / IDENTIFIER; }
        // Fixed to the private home: a later set_env of XDG_STATE_HOME does not move it. The same
        // holds for data_dir() and XDG_DATA_HOME.
        std::filesystem::path log_dir() const { return m_home / "state" / IDENTIFIER / "logs"; }

        // Forks and returns at once; wait_exit() or wait_log() then follow the run. The object
        // tracks one process, so an earlier run has to be over before the next start.
        void start()
        {
            std::string binary = std::string(VELKAR_BINARY_DIR) + "/velkar";
            // The pointers lead into the strings of m_env, and the list is built before the fork:
            // a child forked from a process with several threads may make only async-signal-safe
            // calls until it calls execve, and allocating memory is not one.
            std::vector<char*> envp;
            for (auto& entry : m_env)
                envp.push_back(entry.data());
            // execve finds the end of the list by this null pointer.
            envp.push_back(nullptr);
            auto out = (m_home / "stderr.txt").string();
            m_pid = ::fork();
            if (m_pid == 0) {
                int devnull = ::open("/dev/null", O_RDWR);
                // Truncated at each start, so stderr_text() shows the latest run only.
                int err = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                ::dup2(devnull, STDIN_FILENO);
                ::dup2(devnull, STDOUT_FILENO);
                ::dup2(err, STDERR_FILENO);
                // Its own process group, so that stop() also ends the web processes it started.
                ::setpgid(0, 0);
                // execve returns only on failure. The child then leaves with 127, as a shell does
                // for a command it cannot run, and through _exit, so that the exit handlers and
                // buffered output copied from the test process are not run or written a second
                // time.
                char* argv[] = { binary.data(), nullptr };
                ::execve(binary.c_str(), argv, envp.data());
                ::_exit(127);
            }
        }

        /// The exit status once the program ended by itself within the time, else none.
        std::optional<int> wait_exit(std::chrono::seconds timeout)
        {
            // The steady clock keeps the limit right when the system time is changed during the
            // wait.
            auto deadline = std::chrono::steady_clock::now() + timeout;
            while (std::chrono::steady_clock::now() < deadline) {
                int status = 0;
                // With WNOHANG waitpid gives 0 while the program runs and its pid once it has
                // ended, so the loop can keep an eye on the time.
                if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                    // The process is reaped and the system may give its number to another one.
                    // Forgetting it here keeps stop() from signalling a stranger.
                    m_pid = -1;
                    // An end by signal is told as a shell tells it: SIGABRT, signal 6, gives 134.
                    // A crash thus counts as a non-zero status but differs from an exit with 1.
                    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            // The program still runs and m_pid is kept, so stop() can end it.
            return std::nullopt;
        }

        /// Waits until the log holds `text`.
        bool wait_log(std::string const& text, std::chrono::seconds timeout)
        {
            auto deadline = std::chrono::steady_clock::now() + timeout;
            while (std::chrono::steady_clock::now() < deadline) {
                // The log is read anew in each round, as its folder and file may appear only
                // during the wait. The end of the program is not noticed here: if it dies early,
                // the full time passes before the answer is false.
                if (log_text().find(text) != std::string::npos)
                    return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            return false;
        }

        // Joins the files of the log folder. A folder that does not exist sets `error` and yields
        // no entries, so the result is empty instead of an exception. The order of entries is
        // unspecified, so "last line" has a clear meaning only while there is one log file.
        std::string log_text() const
        {
            std::string all;
            std::error_code error;
            for (auto const& entry : std::filesystem::directory_iterator(log_dir(), error))
                all += read_file(entry.path());
            return all;
        }

        // Drops the newlines at the end, then cuts after the last one left: "a\nb\n" becomes
        // "a\nb" and gives "b". With no newline left, rfind gives npos and npos + 1 is 0, so the
        // whole text is returned, also when it is empty.
        std::string last_log_line() const
        {
            auto text = log_text();
            while (!text.empty() && text.back() == '\n')
                text.pop_back();
            return text.substr(text.rfind('\n') + 1);
        }

        std::string stderr_text() const { return read_file(m_home / "stderr.txt"); }

        // Asks the whole process group to end, waits up to 10 seconds, then kills it. May be
        // called again, as the destructor does after a test's own call: without a process it
        // returns at once.
        void stop()
        {
            if (m_pid <= 0)
                return;
            ::kill(-m_pid, SIGTERM);
            // On success wait_exit() has already reaped the process. On a timeout m_pid is still
            // valid, and the waitpid after SIGKILL keeps a zombie from staying behind.
            if (!wait_exit(std::chrono::seconds(10))) {
                ::kill(-m_pid, SIGKILL);
                ::waitpid(m_pid, nullptr, 0);
            }
            m_pid = -1;
        }

    private:
        std::filesystem::path m_home;
        // Entries of the form NAME=value. start() hands out pointers into these strings.
        std::vector<std::string> m_env;
        // The running program, also the number of its process group; -1 when there is none to wait
        // for or signal.
        pid_t m_pid { -1 };
    };

    // VLK_FFMPEG is not set and PATH names just the empty bin folder, so neither way leads to an
    // FFmpeg, even on a machine that has one.
    TEST(StartupE2e, WithoutFfmpegTheLogEndsWithThePanicLine)
    {
        test::TempDir home;
        Program program(home);
        program.start();
        auto status = program.wait_exit(std::chrono::seconds(60));
        ASSERT_TRUE(status.has_value()) << "the program kept running";
        EXPECT_NE(*status, 0);
        // Read after the exit, when no further line can follow.
        auto last = program.last_log_line();
        EXPECT_NE(last.find("panic: "), std::string::npos) << last;
        EXPECT_NE(last.find("FFmpeg não encontrado. Defina VLK_FFMPEG ou instale o pacote ffmpeg."),
            std::string::npos)
            << last;
        // The database was set up before FFmpeg was looked for.
        EXPECT_TRUE(std::filesystem::exists(program.data_dir() / "velkar.db"));
    }

    TEST(StartupE2e, ANewerDatabaseStopsStartUpAndIsLeftUntouched)
    {
        test::TempDir home;
        Program program(home);
        // The program has not run yet, so its data folder must be made here.
        std::filesystem::create_directories(program.data_dir());
        auto db_path = program.data_dir() / "velkar.db";
        {
            // user_version is a number in the database header that SQLite leaves to the
            // application. The extra table gives the file content that could be lost.
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE later (x); PRAGMA user_version = 2;", nullptr, nullptr, nullptr),
                SQLITE_OK);
            // Closed before the bytes are read, so that the test holds no lock on the file when
            // the program opens it.
            sqlite3_close(db);
        }
        auto before = read_file(db_path);
        // With FFmpeg given, its absence cannot be what ends the program.
        program.set_env("VLK_FFMPEG=/usr/bin/ffmpeg");
        program.start();
        auto status = program.wait_exit(std::chrono::seconds(60));
        ASSERT_TRUE(status.has_value()) << "the program kept running";
        EXPECT_NE(*status, 0);
        auto last = program.last_log_line();
        EXPECT_NE(last.find("panic: "), std::string::npos) << last;
        EXPECT_NE(last.find("erro de migração: "), std::string::npos) << last;
        // Compared byte by byte: even a switch to WAL mode, which alters only the header, would
        // show.
        EXPECT_EQ(read_file(db_path), before);
        EXPECT_FALSE(std::filesystem::exists(program.data_dir() / "velkar.db-wal"));
    }

    TEST(StartupE2e, StartsWithFfmpegAndCreatesTheDatabase)
    {
        test::TempDir home;
        Program program(home);
        program.set_env("VLK_FFMPEG=/usr/bin/ffmpeg");
        program.start();
        ASSERT_TRUE(program.wait_log("Velkar 0.1.0 iniciado", std::chrono::seconds(60)))
            << program.log_text() << program.stderr_text();
        EXPECT_TRUE(std::filesystem::exists(program.data_dir() / "velkar.db"));
        EXPECT_EQ(program.log_text().find("panic: "), std::string::npos);
        // Stopped before the error stream is read, so that messages from shutting down are in it
        // too.
        program.stop();
        // GLib, GTK and WebKit complain on the error stream about objects misused (unreferenced twice, of the
        // wrong type); a clean start and stop leaves none of that.
        auto errors = program.stderr_text();
        // GLib writes such messages as "Gtk-CRITICAL **" or "Gtk-WARNING **". The dash in the
        // second pattern limits it to warnings that name a library or other log domain.
        EXPECT_EQ(errors.find("CRITICAL"), std::string::npos) << errors;
        EXPECT_EQ(errors.find("-WARNING **"), std::string::npos) << errors;
    }

    // The window must be dark from its first frame: the theme's light background showed for a moment under the
    // dark page before the web view painted. The screen is filmed from before the start until the page is up.
    TEST(StartupE2e, TheMainWindowIsDarkFromItsFirstFrame)
    {
        test::TempDir home;
        Program program(home);
        program.set_env("VLK_FFMPEG=/usr/bin/ffmpeg");
        auto frames_path = home.path() / "frames.gray";
        SpawnOptions film;
        film.program = "/usr/bin/ffmpeg";
        // Films 8 seconds at 50 frames a second, about 400 frames, each shrunk to 192x108 with one
        // byte of brightness per pixel and no header between frames.
        film.args = { "-nostdin", "-loglevel", "error", "-f", "x11grab", "-framerate", "50", "-video_size", "1920x1080",
            "-i", test::Xvfb::shared().display(), "-t", "8", "-vf", "scale=192:108", "-f", "rawvideo", "-pix_fmt",
            "gray", frames_path.string() };
        auto camera = ChildProcess::spawn(film);
        ASSERT_TRUE(camera) << app_error_text(camera.error());
        // Gives the camera time to record before the window can appear.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        program.start();
        ASSERT_TRUE(program.wait_log("Velkar 0.1.0 iniciado", std::chrono::seconds(60))) << program.log_text();
        // FFmpeg ends by itself after its 8 seconds. The film is read only after that, and the
        // program stays up until then so that the window remains in view.
        ASSERT_TRUE(camera->wait_for(std::chrono::seconds(20), std::chrono::milliseconds(50)).has_value());
        program.stop();

        auto frames = read_file(frames_path);
        std::size_t const frame_bytes = 192 * 108;
        // 100 frames are 2 seconds of film. Without this check an empty film would hold no light
        // frame either.
        ASSERT_GE(frames.size(), frame_bytes * 100) << "too few frames filmed";
        std::size_t lit_frames = 0;
        std::size_t shown_frames = 0;
        // The condition leaves out an incomplete frame at the end.
        for (std::size_t at = 0; at + frame_bytes <= frames.size(); at += frame_bytes) {
            std::size_t light = 0;
            std::size_t painted = 0;
            for (std::size_t i = 0; i < frame_bytes; ++i) {
                // Plain char may be signed: a brightness of 220 would read as -36 and never count
                // as light.
                auto level = static_cast<unsigned char>(frames[at + i]);
                light += level > 200;
                painted += level > 4;
            }
            // A twentieth of 20736 pixels is 1036, so a frame counts from 1037 pixels on. Small
            // bright things such as text do not make it a light one.
            lit_frames += light > frame_bytes / 20;
            shown_frames += painted > frame_bytes / 20;
        }
        // Guards the next check, which a film of an empty screen would also pass.
        EXPECT_GT(shown_frames, 0u) << "the window never appeared on the film";
        EXPECT_EQ(lit_frames, 0u) << "frames with a light window";
    }

    TEST(StartupE2e, WithoutADisplayTheBuildFails)
    {
        test::TempDir home;
        Program program(home);
        program.set_env("VLK_FFMPEG=/usr/bin/ffmpeg");
        program.unset_env("DISPLAY");
        // With WebKit's compositing on (as in a user's session), a web context needs the display as soon as it
        // exists, so nothing may make one once the display is known to be missing.
        program.start();
        // A start without a display has to end, not hang. An abort would come back as 134, so the
        // check for exactly 1 below tells the two apart.
        auto status = program.wait_exit(std::chrono::seconds(60));
        ASSERT_TRUE(status.has_value());
        EXPECT_NE(*status, 0);
        EXPECT_NE(program.stderr_text().find("panic: erro ao construir o Velkar"), std::string::npos)
            << program.stderr_text();
        EXPECT_EQ(*status, 1) << program.stderr_text(); // Ended by the program, not by a GTK abort.
    }

    // Start-up failures a user can run into, each ending the program with the reason where it can be read: the
    // last log line once the log runs, the error stream before that.
    struct FailureRow {
        // Becomes part of the test's name, where GoogleTest takes only letters, digits and
        // underscores.
        char const* name;
        // Runs before start() and may change files as well as the environment. A plain function
        // pointer, so the lambdas in the rows cannot capture.
        void (*prepare)(Program& program, std::filesystem::path const& home);
        char const* expected; // In the last log line, or on the error stream when `no_log`.
        bool no_log;
    };

    // The stream is a temporary that closes at the end of its statement, so the file is complete
    // on return.
    void write_text(std::filesystem::path const& path, std::string const& text)
    {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    // Runs the SQL on the database, which SQLite creates if needed. Returns void because ASSERT_EQ
    // leaves the function with a bare return; such a failure ends this helper, not the test that
    // called it.
    void open_sql(std::filesystem::path const& path, char const* sql)
    {
        std::filesystem::create_directories(path.parent_path());
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }

    // GoogleTest finds this by its name and the argument's namespace and uses it to print a row;
    // otherwise it would show the struct's raw bytes.
    void PrintTo(FailureRow const& row, std::ostream* out) { *out << row.name; }

    class StartupFailure : public testing::TestWithParam<FailureRow> { };

    TEST_P(StartupFailure, EndsTheProgramAndSaysWhy)
    {
        auto const& row = GetParam();
        test::TempDir home;
        Program program(home);
        program.set_env("VLK_FFMPEG=/usr/bin/ffmpeg");
        // After set_env, so that a row could also replace the FFmpeg entry.
        row.prepare(program, home.path());
        program.start();
        auto status = program.wait_exit(std::chrono::seconds(60));
        ASSERT_TRUE(status.has_value()) << "the program kept running";
        EXPECT_NE(*status, 0);
        // The reason must be on the error stream, and the usual log folder must hold nothing.
        if (row.no_log) {
            EXPECT_NE(program.stderr_text().find(row.expected), std::string::npos) << program.stderr_text();
            EXPECT_EQ(program.log_text(), "");
        } else {
            auto last = program.last_log_line();
            EXPECT_NE(last.find(" ERROR velkar_lib: panic: "), std::string::npos) << last;
            EXPECT_NE(last.find(row.expected), std::string::npos) << last;
        }
        // The line that reports a finished start must not be there, not even ahead of the panic.
        EXPECT_EQ(program.log_text().find("iniciado"), std::string::npos);
    }

    INSTANTIATE_TEST_SUITE_P(Rows, StartupFailure,
        testing::Values(
            FailureRow { "LogFolderCannotBeCreated",
                [](Program& program, std::filesystem::path const& home) {
                    // A regular file where a folder is expected: nothing can be created below it,
                    // not even by root, whom missing permissions would not stop.
                    write_text(home / "state-file", "x");
                    program.set_env("XDG_STATE_HOME=" + (home / "state-file").string());
                },
                "panic: erro na preparação do Velkar: ", true },
            FailureRow { "DataFolderCannotBeCreated",
                [](Program& program, std::filesystem::path const& home) {
                    // The same trick for the data folder. The state folder still works, so here
                    // the reason reaches the log.
                    write_text(home / "data-file", "x");
                    program.set_env("XDG_DATA_HOME=" + (home / "data-file").string());
                },
                "erro de arquivo: ", false },
            FailureRow { "DatabaseIsNoDatabase",
                [](Program& program, std::filesystem::path const&) {
                    // 4096 bytes without SQLite's header. SQLite opens files lazily, so such a
                    // file is refused only when it is first read.
                    write_text(program.data_dir() / "velkar.db", std::string(4096, 'x'));
                },
                "erro de banco de dados: ", false },
            FailureRow { "DatabaseOfANegativeVersion",
                [](Program& program, std::filesystem::path const&) {
                    // user_version is a signed 32-bit number, so SQLite stores -1 as it is.
                    open_sql(program.data_dir() / "velkar.db", "PRAGMA user_version = -1;");
                },
                "erro de migração: ", false }),
        [](testing::TestParamInfo<FailureRow> const& info) { return std::string(info.param.name); });

}
}
