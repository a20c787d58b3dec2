/*
 * Follows a log record from formatting and filtering through the bounded queue to the daily file.
 * Writer is tried on its own, with a sink that can be held shut or a fixed clock, and then as part
 * of init_logging with the real folder and time. Lines reach the file on a later step than the
 * call that logs them, so the tests stop the writer before reading. The death tests check the
 * exception to that: a process about to end must still get its last record, and those queued
 * before it, into the file.
 */
#include "core/fatal.h"
#include "logging.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>

namespace velkar::log {
namespace {

    // 2026-12-25T13:04:05.000042Z
    constexpr std::int64_t CHRISTMAS_US = 1798203845000042;

    // A file that cannot be opened reads as empty text, so a missing log shows up as a failed
    // comparison.
    std::string read_file(std::filesystem::path const& path)
    {
        std::ifstream in(path, std::ios::binary);
        return { std::istreambuf_iterator<char>(in), {} };
    }

    TEST(LogLine, Format)
    {
        Field const fields[] = { { "segmento", "3" }, { "arquivo", "seg_0003.mkv" } };
        // Levels are padded on the left to five characters, hence two spaces before INFO and one
        // before TRACE.
        EXPECT_EQ(format_line(CHRISTMAS_US, Level::Info, "velkar_lib", "Velkar 0.1.0 iniciado"),
            "2026-12-25T13:04:05.000042Z  INFO velkar_lib: Velkar 0.1.0 iniciado\n");
        // 42 + 999957 gives 999999, the last microsecond of the same second, so all six digits are
        // filled without a carry.
        EXPECT_EQ(format_line(CHRISTMAS_US + 999957, Level::Warn, "velkar_lib::capture::session", "sem áudio", fields),
            "2026-12-25T13:04:05.999999Z  WARN velkar_lib::capture::session: sem áudio segmento=3 "
            "arquivo=seg_0003.mkv\n");
        EXPECT_EQ(format_line(0, Level::Trace, "t", "m"), "1970-01-01T00:00:00.000000Z TRACE t: m\n");
        // The timestamp takes 27 characters and a space follows, so the level column starts at
        // index 28.
        EXPECT_EQ(format_line(0, Level::Debug, "t", "m").substr(28, 5), "DEBUG");
        EXPECT_EQ(format_line(0, Level::Error, "t", "m").substr(28, 5), "ERROR");
        EXPECT_EQ(daily_file_name(CHRISTMAS_US), "velkar.log.2026-12-25");
    }

    TEST(LogFilter, Directives)
    {
        // An unset variable is nullopt, kept apart from an empty one, though both end up at info
        // here.
        struct Case {
            std::optional<std::string_view> variable;
            Level level;
            char const* target;
            bool allowed;
        };
        Case const cases[] = {
            { std::nullopt, Level::Debug, "velkar_lib::capture::process", false },
            { std::nullopt, Level::Info, "velkar_lib", true },
            { std::nullopt, Level::Error, "WebKit", true },
            { "nonsense", Level::Info, "velkar_lib", true }, // invalid: info
            { "nonsense", Level::Debug, "velkar_lib", false },
            { "debug,x=loud", Level::Debug, "velkar_lib", false }, // one bad directive spoils the whole list
            { "", Level::Info, "velkar_lib", true },
            { "DEBUG", Level::Debug, "velkar_lib::capture::process", true },
            { "velkar_lib::capture=debug", Level::Debug, "velkar_lib::capture::process", true },
            { "velkar_lib::capture=debug", Level::Debug, "velkar_lib::capture", true },
            { "velkar_lib::capture=debug", Level::Error, "velkar_lib", false }, // no bare level: others are off
            { "velkar_lib::capture=debug", Level::Debug, "velkar_lib::captured", false },
            { "warn,velkar_lib::capture=debug", Level::Info, "velkar_lib", false },
            { "warn,velkar_lib::capture=debug", Level::Warn, "velkar_lib", true },
            { "velkar_lib=trace,velkar_lib::audio=error", Level::Warn, "velkar_lib::audio::capture", false },
            { "velkar_lib=trace,velkar_lib::audio=error", Level::Trace, "velkar_lib::capture", true },
            { "off", Level::Error, "velkar_lib", false },
        };
        // The most specific matching target decides, whatever the level: for
        // velkar_lib::audio::capture the rule velkar_lib::audio=error beats velkar_lib=trace, so a
        // WARN is dropped. A target matches whole :: segments, which is why velkar_lib::captured
        // is not covered by velkar_lib::capture.
        for (auto const& c : cases) {
            EXPECT_EQ(Filter::parse(c.variable).allows(c.level, c.target), c.allowed)
                << (c.variable ? *c.variable : "<unset>") << " / " << c.target;
        }
    }

    TEST(LogFile, SameUtcDayAppendsAndUtcMidnightRotatesWhateverTheLocalZone)
    {
        ::setenv("TZ", "America/Sao_Paulo", 1);
        ::tzset();
        test::TempDir dir;
        // 2026-12-25T23:59:59.900000Z, still the 25th in São Paulo well after the UTC midnight.
        std::int64_t before_midnight = 1798243199900000;
        {
            // The inner scope closes this sink before the next one opens the same file; "um" still
            // being there shows that opening appends.
            auto sink = DailyFileSink::open(dir.path(), before_midnight).value();
            sink->write_line("um\n", before_midnight);
        }
        auto sink = DailyFileSink::open(dir.path(), before_midnight + 50000).value();
        sink->write_line("dois\n", before_midnight + 50000);
        // The time passed with the line picks the file: 50000 µs after the start is 23:59:59.95 on
        // the 25th, 200000 µs after it is 00:00:00.1 on the 26th.
        sink->write_line("três\n", before_midnight + 200000);
        EXPECT_EQ(read_file(dir / "velkar.log.2026-12-25"), "um\ndois\n");
        EXPECT_EQ(read_file(dir / "velkar.log.2026-12-26"), "três\n");
        EXPECT_EQ(sink->current_path(), dir / "velkar.log.2026-12-26");
        struct stat info { };
        ASSERT_EQ(::stat((dir / "velkar.log.2026-12-26").c_str(), &info), 0);
        // Checked on the file made by rotation, so the owner-only mode must hold there and not
        // just for the first file opened.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }

    TEST(LogFile, FailedRotationKeepsWritingToTheOldFile)
    {
        test::TempDir dir;
        std::int64_t before_midnight = 1798243199900000;
        auto sink = DailyFileSink::open(dir.path(), before_midnight).value();
        // A folder under that name makes opening the new file fail, and the line must then go to
        // the 25th's file rather than be lost.
        std::filesystem::create_directory(dir / "velkar.log.2026-12-26"); // the new day's name is taken
        sink->write_line("depois\n", before_midnight + 200000);
        EXPECT_EQ(read_file(dir / "velkar.log.2026-12-25"), "depois\n");
    }

    // A sink that can be held shut, to fill the queue behind it.
    class GateSink final : public LineSink {
    public:
        void write_line(std::string_view, std::int64_t) override
        {
            std::unique_lock lock(m_mutex);
            // The predicate covers both orders: if open() ran first the wait returns at once, and
            // a spurious wake-up goes back to waiting.
            m_cv.wait(lock, [&] { return m_open; });
            ++m_written;
        }
        void flush() override { }
        void open()
        {
            {
                std::scoped_lock lock(m_mutex);
                m_open = true;
            }
            m_cv.notify_all();
        }
        std::size_t written()
        {
            std::scoped_lock lock(m_mutex);
            return m_written;
        }

    private:
        std::mutex m_mutex;
        std::condition_variable m_cv;
        bool m_open { false };
        std::size_t m_written { 0 };
    };

    TEST(LogWriter, FullQueueDropsLinesWithoutBlocking)
    {
        auto sink = std::make_unique<GateSink>();
        // Ownership moves into the writer on the next line; this pointer stays usable because the
        // writer outlives each use of it.
        GateSink* gate = sink.get();
        Writer writer(std::move(sink), system_now_us);
        std::atomic<bool> done { false };
        // A plain integer is enough: only the producer changes it, and it is read after join().
        std::size_t accepted = 0;
        std::thread producer([&] {
            for (int i = 0; i < 200000; ++i)
                accepted += writer.push("linha\n") ? 1 : 0;
            done = true;
        });
        // The producer must finish while the sink is still shut.
        for (int i = 0; i < 600 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Must not be an ASSERT: returning here would destroy a joinable thread, which ends the
        // process, and leave the gate shut.
        EXPECT_TRUE(done.load()) << "the logging thread waited for the file";
        // Opened before writer.stop(), which has to write out the queue and could not get past a
        // shut sink.
        gate->open();
        producer.join();
        // Exactly the capacity, so the line the shut sink is holding still occupies its place in
        // the queue.
        EXPECT_EQ(accepted, QUEUE_CAPACITY);
        writer.stop();
        EXPECT_EQ(gate->written(), QUEUE_CAPACITY);
    }

    TEST(LogWriter, StopWritesOutEverythingQueued)
    {
        test::TempDir dir;
        auto sink = DailyFileSink::open(dir.path(), CHRISTMAS_US).value();
        // Taken now because the sink is moved away on the next line.
        auto path = sink->current_path();
        // The clock is frozen at the sink's own day; with the real time the lines would rotate
        // into another file and `path` would stay empty.
        Writer writer(std::move(sink), [] { return CHRISTMAS_US; });
        for (int i = 0; i < 1000; ++i)
            writer.push("linha " + std::to_string(i) + "\n");
        writer.stop();
        // After stop() nobody is left to write the line, so push reports that it was not taken.
        EXPECT_FALSE(writer.push("tarde\n"));
        std::string text = read_file(path);
        EXPECT_TRUE(text.starts_with("linha 0\nlinha 1\n"));
        EXPECT_TRUE(text.ends_with("linha 999\n"));
    }

    TEST(Logging, InitWritesFilteredLinesToTodaysFile)
    {
        test::TempDir dir;
        ::unsetenv(FILTER_VARIABLE);
        // Neither folder exists yet: init_logging has to create the parent as well.
        auto folder = dir / "state" / "logs";
        auto guard = init_logging(folder);
        ASSERT_TRUE(guard.has_value()) << app_error_text(guard.error());
        info("velkar_lib", "Velkar {} iniciado", "0.1.0");
        debug("velkar_lib::capture::process", "ffmpeg: {}", "oculto");
        warn("velkar_lib::settings::store", "aviso");
        // Lines may still be queued at this point; reading the file without this step would race
        // with the writer.
        flush_and_stop();
        std::string text = read_file(folder / daily_file_name(system_now_us()));
        EXPECT_NE(text.find("Z  INFO velkar_lib: Velkar 0.1.0 iniciado\n"), std::string::npos) << text;
        EXPECT_NE(text.find("Z  WARN velkar_lib::settings::store: aviso\n"), std::string::npos) << text;
        // With no filter variable set the level is info, so the debug line is left out.
        EXPECT_EQ(text.find("oculto"), std::string::npos);
        struct stat info { };
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }

    TEST(Logging, FolderThatCannotBeCreatedIsAnIoError)
    {
        test::TempDir dir;
        // A regular file stands where a parent folder is needed, so creating "logs" under it must
        // fail.
        std::ofstream(dir / "arquivo") << "x";
        auto guard = init_logging(dir / "arquivo" / "logs");
        ASSERT_FALSE(guard.has_value());
        EXPECT_TRUE(app_error_text(guard.error()).starts_with("erro de arquivo: ")) << app_error_text(guard.error());
    }

    // A death test's child re-runs the test from the start in a fresh process, so it learns the log folder
    // from the environment instead of making its own; the parent makes it in `dir`.
    std::filesystem::path death_test_log_folder(std::optional<test::TempDir>& dir)
    {
        if (char const* inherited = std::getenv("VELKAR_DEATH_TEST_LOGS"))
            return inherited;
        // Built in the caller's optional so that the folder lasts until the test has read the log.
        // In the child it stays empty, and the child therefore never owns the parent's folder.
        dir.emplace();
        auto folder = dir->path() / "logs";
        ::setenv("VELKAR_DEATH_TEST_LOGS", folder.c_str(), 1);
        return folder;
    }

    TEST(LoggingDeathTest, FatalLeavesThePanicLineLastInTheFile)
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        std::optional<test::TempDir> dir;
        auto const folder = death_test_log_folder(dir);
        // The child exits with 3 if logging cannot start, which differs from EXIT_FAILURE and so
        // fails the test instead of passing for the panic.
        EXPECT_EXIT(
            {
                ::unsetenv(FILTER_VARIABLE);
                auto guard = init_logging(folder);
                if (!guard)
                    std::_Exit(3);
                // Enough ordinary lines that some are surely still queued when the panic comes.
                for (int i = 0; i < 20000; ++i)
                    info("velkar_lib", "linha {}", i);
                fatal("FFmpeg não encontrado. Defina VLK_FFMPEG ou instale o pacote ffmpeg.");
            },
            ::testing::ExitedWithCode(EXIT_FAILURE), "");
        std::string text = read_file(folder / daily_file_name(system_now_us()));
        ASSERT_FALSE(text.empty());
        // Starts at size - 2 to step over the final newline: in "a\nb\n" the search begins at
        // index 2, finds the newline at 1 and leaves "b\n" as the last line.
        auto last_start = text.rfind('\n', text.size() - 2);
        std::string last = text.substr(last_start == std::string::npos ? 0 : last_start + 1);
        EXPECT_NE(last.find(" ERROR velkar_lib: panic: FFmpeg não encontrado. Defina VLK_FFMPEG"), std::string::npos)
            << last;
        // The last ordinary line is present as well, so the queue was written out before the panic
        // line and not skipped.
        EXPECT_NE(text.find("linha 19999\n"), std::string::npos);
        ::unsetenv("VELKAR_DEATH_TEST_LOGS");
    }

    TEST(LoggingDeathTest, AGlibRecordThatAbortsTheProcessReachesTheFile)
    {
        // GLib ends the process right after handing over an error record (or a critical one, when criticals are
        // made fatal), so such a line cannot wait in the queue.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        std::optional<test::TempDir> dir;
        // One folder serves both cases. The child for the second case passes over the first
        // EXPECT_DEATH but runs the checks after it, and they need the log the first child left.
        auto const folder = death_test_log_folder(dir);
        struct Case {
            GLogLevelFlags level;
            char const* message;
        };
        for (auto const& [level, message] :
            { Case { G_LOG_LEVEL_ERROR, "sem servidor gráfico" }, Case { G_LOG_LEVEL_CRITICAL, "asserção falhou" } }) {
            SCOPED_TRACE(message);
            // EXPECT_DEATH accepts any unsuccessful end, so what shows that the record was kept is
            // the file read afterwards.
            EXPECT_DEATH(
                {
                    ::unsetenv(FILTER_VARIABLE);
                    auto guard = init_logging(folder);
                    if (!guard)
                        std::_Exit(3);
                    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL));
                    for (int i = 0; i < 20000; ++i)
                        info("velkar_lib", "linha {}", i);
                    g_log("Gtk", level, "%s", message);
                },
                "");
            std::string text = read_file(folder / daily_file_name(system_now_us()));
            // GLib's critical level is also written as ERROR, so one expected prefix fits both
            // cases.
            EXPECT_NE(text.find(std::string(" ERROR Gtk: ") + message + "\n"), std::string::npos);
            EXPECT_NE(text.find("linha 19999\n"), std::string::npos);
        }
        ::unsetenv("VELKAR_DEATH_TEST_LOGS");
    }

}
}
