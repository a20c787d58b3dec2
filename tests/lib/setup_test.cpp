/*
 * Runs `setup_app` against a headless backend with fake steps, and checks the order of the steps,
 * which failures end setup, which only leave a warning, and what the command-line flags do to the
 * window. The fakes append their names to `m_calls`, and a test picks the one to fail through
 * `m_failing`. Log lines land in `m_lines` through a writer that `run_setup` drains before the
 * test reads them. Calls, lines and window operations pile up across runs within one test, and the
 * count of settings reads must be set back to zero before another run.
 */
#include "commands/app_state.h"
#include "framework/headless/headless_backend.h"
#include "lib.h"
#include "logging.h"
#include "settings/database.h"
#include "support/memory_sink.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace velkar {
namespace {

    // Every step of setup as a recording fake: the order lands in `calls`, and a step named in `failing` fails.
    class Setup : public testing::Test {
    protected:
        // Installs the memory log first, then builds and launches an app with one window, and
        // finally opens a database file in the temporary folder. `setup_app` itself is not called
        // here, so a test can choose the failing step and the arguments first.
        void SetUp() override
        {
            m_writer = std::make_shared<log::Writer>(std::make_unique<test::MemorySink>(m_lines), log::system_now_us);
            // The writer that was installed before is kept for TearDown to put back. The "info"
            // filter holds lower levels out of `m_lines`, which a test that counts the lines
            // depends on.
            m_previous = log::install(m_writer, log::Filter::parse("info"));

            m_backend = std::make_shared<framework::headless::HeadlessBackend>();
            framework::Context context;
            context.config.product_name = "Velkar";
            context.config.version = "0.1.0";
            context.config.identifier = "br.com.velkar.test";
            framework::WindowOptions main;
            // The tests look the window up by this label.
            main.label = "main";
            context.config.windows.push_back(main);
            framework::Builder builder;
            auto built = builder.build(std::move(context), m_backend);
            ASSERT_TRUE(built.has_value()) << app_error_text(built.error());
            m_app.emplace(std::move(*built));
            m_backend->launch();

            // One real database handle is opened here and returned by the `open_database` fake, so
            // a test can check that the state holds that same handle.
            auto db = settings::open_shared_database(m_dir / "velkar.db");
            ASSERT_TRUE(db.has_value());
            m_db = *db;
        }

        // Runs even when an assertion in SetUp failed. The writer is the first thing SetUp
        // creates, so it can be used here in that case too.
        void TearDown() override
        {
            m_writer->stop();
            log::install(m_previous, log::Filter::parse("info"));
        }

        // Records the step before deciding its result, so a failing step is still the last entry
        // in `m_calls`. The name must match as a whole: with "load_settings" chosen,
        // "load_settings again" still succeeds. `m_failing` starts out empty, which matches no
        // step.
        Result<void> fails_if(std::string const& step)
        {
            m_calls.push_back(step);
            if (step == m_failing)
                return fail(AppError::invalid("falhou: " + step));
            return {};
        }

        // The lambdas capture `this` and work on the fixture's members, so the returned steps must
        // not be used after the fixture is gone.
        SetupSteps steps()
        {
            SetupSteps s;
            s.log_dir = [this]() -> Result<std::filesystem::path> {
                TRY(fails_if("log_dir"));
                return m_dir / "logs";
            };
            // Installs no writer of its own, so what setup logs after this step still reaches
            // `m_lines`.
            s.init_logging = [this](std::filesystem::path const&) -> Result<std::shared_ptr<log::LogGuard>> {
                TRY(fails_if("init_logging"));
                return std::make_shared<log::LogGuard>(nullptr);
            };
            s.data_dir = [this]() -> Result<std::filesystem::path> {
                TRY(fails_if("data_dir"));
                return m_dir.path();
            };
            s.open_database = [this](std::filesystem::path const& file) -> Result<settings::SharedDb> {
                TRY(fails_if("open_database"));
                // Setup is given only the data folder and has to append the file name itself.
                EXPECT_EQ(file, m_dir / "velkar.db");
                return m_db;
            };
            s.default_recordings_dir = [this]() -> Result<std::string> {
                TRY(fails_if("default_recordings_dir"));
                return (m_dir / "Videos" / "Velkar").string();
            };
            s.locate_ffmpeg = [this]() -> Result<std::filesystem::path> {
                TRY(fails_if("locate_ffmpeg"));
                return std::filesystem::path("/opt/ffmpeg/ffmpeg");
            };
            // This step returns no Result and so cannot fail. The path goes into the entry to show
            // that what `locate_ffmpeg` found was passed on.
            s.create_services = [this](std::filesystem::path const& ffmpeg) {
                m_calls.push_back("create_services " + ffmpeg.string());
                return ServiceObjects {};
            };
            // Runs the body on the calling thread before returning, which keeps the order in
            // `m_calls` fixed: "thread audio-levels" is directly followed by "levels_emitter".
            // When the step is set to fail, the body does not run.
            s.start_thread = [this](std::string_view name, std::function<void()> body) -> Result<void> {
                TRY(fails_if("thread " + std::string(name)));
                body();
                return {};
            };
            s.run_encoder_probe
                = [this](std::filesystem::path const&, ServiceObjects const&) { m_calls.push_back("encoder_probe"); };
            // Setup reads the settings twice, and the two reads differ in what a failure means:
            // the first ends setup, the second does not. The counter gives them separate names so
            // that a test can fail just one. In a second run within the same test the first read
            // would be named "load_settings again" unless `m_loads` is back at zero.
            s.load_settings = [this](settings::SettingsStore const& store) -> Result<settings::Settings> {
                ++m_loads;
                TRY(fails_if(m_loads == 1 ? "load_settings" : "load_settings again"));
                EXPECT_EQ(store.default_output_dir, (m_dir / "Videos" / "Velkar").string());
                auto loaded = settings::default_settings();
                loaded.minimize_to_tray = m_minimize_to_tray;
                // Set so that setup has autostart to switch on, which appears in `m_calls` as
                // "apply_autostart on".
                loaded.start_with_windows = true;
                return loaded;
            };
            s.validate_hotkeys = [this](settings::Settings const&) -> Result<settings::HotkeySet> {
                TRY(fails_if("validate_hotkeys"));
                return settings::HotkeySet {};
            };
            s.register_hotkeys = [this](framework::AppHandle const& app, settings::HotkeySet const&) -> Result<void> {
                // Commands can reach the state from here on.
                EXPECT_NE(app.state<commands::AppState>(), nullptr);
                return fails_if("register_hotkeys");
            };
            s.run_levels_emitter
                = [this](framework::AppHandle const&, ServiceObjects const&) { m_calls.push_back("levels_emitter"); };
            s.run_recording_supervisor
                = [this](framework::AppHandle const&, ServiceObjects const&) { m_calls.push_back("supervisor"); };
            s.open_panel = [this](framework::AppHandle const&) { m_calls.push_back("open_panel"); };
            s.build_tray = [this](framework::AppHandle const&) { return fails_if("build_tray"); };
            // The flag becomes part of the name, so a call with the wrong value shows up as a
            // different entry.
            s.apply_autostart = [this](framework::AppHandle const&, bool enabled) {
                return fails_if(enabled ? "apply_autostart on" : "apply_autostart off");
            };
            return s;
        }

        // The default argument holds just a program path, so no flag is set. The drain has to come
        // before any look at `m_lines`, because the writer may still hold lines when setup
        // returns.
        Result<void> run_setup(std::vector<std::string> args = { "/usr/bin/velkar" })
        {
            auto result = setup_app(m_backend->app(), args, steps());
            m_writer->drain();
            return result;
        }

        // Returns a copy of everything done to the window since SetUp, not just in the last run.
        std::vector<std::string> main_operations() const { return m_backend->window_state("main")->operations; }

        // Declared first and therefore destroyed last, after the app and the database handle.
        test::TempDir m_dir;
        // Shared with the sink, which the writer owns, so the lines can be read from here.
        std::shared_ptr<std::vector<std::string>> m_lines = std::make_shared<std::vector<std::string>>();
        std::shared_ptr<log::Writer> m_writer;
        std::shared_ptr<log::Writer> m_previous;
        std::shared_ptr<framework::headless::HeadlessBackend> m_backend;
        std::optional<framework::App> m_app;
        settings::SharedDb m_db;
        std::vector<std::string> m_calls;
        std::string m_failing;
        int m_loads { 0 };
        bool m_minimize_to_tray { true };
    };

    TEST_F(Setup, RunsEveryStepInOrderAndEndsWithTheStartedLine)
    {
        ASSERT_TRUE(run_setup().has_value());
        // Comparing the whole list also shows that no step ran twice and that the panel was not
        // opened without its flag.
        EXPECT_EQ(m_calls,
            (std::vector<std::string> { "log_dir", "init_logging", "data_dir", "open_database",
                "default_recordings_dir", "locate_ffmpeg", "create_services /opt/ffmpeg/ffmpeg", "thread encoder-probe",
                "encoder_probe", "load_settings", "validate_hotkeys", "register_hotkeys", "thread audio-levels",
                "levels_emitter", "thread recording-supervisor", "supervisor", "build_tray", "load_settings again",
                "apply_autostart on" }));
        auto state = m_backend->app().state<commands::AppState>();
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(state->store->default_output_dir, (m_dir / "Videos" / "Velkar").string());
        EXPECT_EQ(state->db, m_db);
        ASSERT_FALSE(m_lines->empty());
        // Only the end is compared, because the beginning of the line varies with the clock.
        EXPECT_TRUE(m_lines->back().ends_with(" INFO velkar_lib: Velkar 0.1.0 iniciado\n")) << m_lines->back();
    }

    class SetupFatalRow : public Setup, public testing::WithParamInterface<char const*> { };

    // Takes one step name per row. Since `fails_if` records a step before failing it, finding that
    // name last in `m_calls` proves that no later recorded step ran. The state must still be
    // absent, so no command could reach a half-built one.
    TEST_P(SetupFatalRow, StopsBeforeAnyLaterStepAndNoStateIsRegistered)
    {
        m_failing = GetParam();
        auto result = run_setup();
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(app_error_text(result.error()), "falhou: " + m_failing);
        EXPECT_EQ(m_calls.back(), m_failing);
        EXPECT_EQ(m_backend->app().state<commands::AppState>(), nullptr);
        for (auto const& line : *m_lines)
            EXPECT_EQ(line.find("iniciado"), std::string::npos);
    }

    // These are the steps up to and including the first settings read. Later steps that can fail
    // have tests of their own, as setup goes on after some of them and ends the process after
    // others.
    INSTANTIATE_TEST_SUITE_P(Table, SetupFatalRow,
        testing::Values("log_dir", "init_logging", "data_dir", "open_database", "default_recordings_dir",
            "locate_ffmpeg", "load_settings"));

    TEST_F(Setup, UnreadableStoredShortcutsFallBackToTheDefaultsWithAWarning)
    {
        m_failing = "validate_hotkeys";
        ASSERT_TRUE(run_setup().has_value());
        auto state = m_backend->app().state<commands::AppState>();
        ASSERT_NE(state, nullptr);
        auto hotkeys = state->hotkeys.lock();
        ASSERT_TRUE(hotkeys.has_value());
        // The first dereference opens the lock result, the second reaches the value it guards.
        EXPECT_EQ(**hotkeys, settings::HotkeySet {});
        // The warning must be the very first line, so nothing may be logged at info level or above
        // before the shortcuts are checked.
        EXPECT_TRUE(m_lines->front().ends_with(
            " WARN velkar_lib: atalhos salvos inválidos, usando os padrões: falhou: validate_hotkeys\n"))
            << m_lines->front();
        EXPECT_TRUE(m_lines->back().ends_with("Velkar 0.1.0 iniciado\n"));
    }

    TEST_F(Setup, ShortcutRegistrationFailureWarnsEmitsAndContinues)
    {
        m_failing = "register_hotkeys";
        ASSERT_TRUE(run_setup().has_value());
        auto warning = std::find_if(m_lines->begin(), m_lines->end(),
            [](auto const& line) { return line.ends_with(" WARN velkar_lib: falhou: register_hotkeys\n"); });
        EXPECT_NE(warning, m_lines->end());
        m_backend->pump();
        auto emitted = m_backend->emitted();
        ASSERT_EQ(emitted.size(), 1u);
        EXPECT_EQ(emitted[0].event, "recording://error");
        // The payload is JSON text, so the expected string includes the quotation marks.
        EXPECT_EQ(emitted[0].payload_json, R"("falhou: register_hotkeys")");
        EXPECT_TRUE(m_lines->back().ends_with("Velkar 0.1.0 iniciado\n"));
    }

    TEST_F(Setup, TrayAndAutostartFailuresAreWarnings)
    {
        for (auto [step, line] :
            { std::pair { "build_tray", " WARN velkar_lib: ícone da bandeja indisponível: falhou: build_tray\n" },
                std::pair {
                    "apply_autostart on", " WARN velkar_lib: iniciar com o Windows: falhou: apply_autostart on\n" } }) {
            // Both rows share one fixture, so traces of the first run are removed. Without the
            // reset of `m_loads`, the second run would begin with "load_settings again".
            m_lines->clear();
            m_calls.clear();
            m_loads = 0;
            m_failing = step;
            ASSERT_TRUE(run_setup().has_value()) << step;
            EXPECT_NE(std::find_if(m_lines->begin(), m_lines->end(), [&](auto const& l) { return l.ends_with(line); }),
                m_lines->end())
                << step;
            EXPECT_TRUE(m_lines->back().ends_with("Velkar 0.1.0 iniciado\n")) << step;
        }
    }

    // Autostart and the choice between hiding and minimising both depend on the second read. When
    // it fails, neither is attempted, even with the flag given, and setup still succeeds.
    TEST_F(Setup, UnreadableSecondReadSkipsAutostartAndMinimisingSilently)
    {
        m_failing = "load_settings again";
        ASSERT_TRUE(run_setup({ "velkar", "--minimizado" }).has_value());
        EXPECT_EQ(m_calls.back(), "load_settings again");
        EXPECT_EQ(main_operations().size(), 0u);
        // Exactly one line, the one that reports the start, shows that the failed read left no
        // warning.
        ASSERT_EQ(m_lines->size(), 1u);
        EXPECT_TRUE(m_lines->back().ends_with("Velkar 0.1.0 iniciado\n"));
    }

    TEST_F(Setup, FlagsMatchOnlyTheWholeArgument)
    {
        struct Case {
            std::vector<std::string> args;
            bool panel;
        };
        // Letter case, an added "=1" and a leading space each prevent a match. The row with
        // "--painel" alone shows that the first argument is examined too and not skipped as the
        // program name.
        for (auto const& c : std::vector<Case> { { { "velkar", "--painel" }, true }, { { "--painel" }, true },
                 { { "velkar", "--Painel" }, false }, { { "velkar", "--painel=1" }, false },
                 { { "velkar", " --painel" }, false }, { { "velkar" }, false } }) {
            m_calls.clear();
            m_loads = 0;
            ASSERT_TRUE(run_setup(c.args).has_value());
            bool opened = std::find(m_calls.begin(), m_calls.end(), "open_panel") != m_calls.end();
            EXPECT_EQ(opened, c.panel) << testing::PrintToString(c.args);
        }
    }

    TEST_F(Setup, MinimisedStartHidesWithMinimiseToTrayElseMinimises)
    {
        m_minimize_to_tray = true;
        ASSERT_TRUE(run_setup({ "velkar", "--minimizado" }).has_value());
        EXPECT_EQ(main_operations(), std::vector<std::string> { "hide" });
        EXPECT_FALSE(m_backend->window_state("main")->visible);

        m_minimize_to_tray = false;
        m_loads = 0;
        ASSERT_TRUE(run_setup({ "velkar", "--minimizado" }).has_value());
        // The list still holds "hide" from the first run, so the second run added only "minimize".
        EXPECT_EQ(main_operations(), (std::vector<std::string> { "hide", "minimize" }));

        // Without a tray icon neither a hidden nor a minimised window could surely be brought back: it stays shown.
        for (bool to_tray : { true, false }) {
            // Brings the window back to a plain visible state, as the runs above left it hidden
            // and minimised.
            ASSERT_TRUE(m_backend->app().window("main")->unminimize());
            ASSERT_TRUE(m_backend->app().window("main")->show());
            // Counted after the window is restored, so that any operations recorded by those two
            // calls are not blamed on setup.
            auto before = main_operations().size();
            m_minimize_to_tray = to_tray;
            m_failing = "build_tray";
            m_loads = 0;
            ASSERT_TRUE(run_setup({ "velkar", "--minimizado" }).has_value());
            EXPECT_EQ(main_operations().size(), before) << to_tray;
            EXPECT_TRUE(m_backend->window_state("main")->visible) << to_tray;
            EXPECT_FALSE(m_backend->window_state("main")->minimized) << to_tray;
        }
    }

    using SetupDeathTest = Setup;

    // Uses the same fixture under another name: GoogleTest runs suites whose names end in
    // "DeathTest" before the others.
    TEST_F(SetupDeathTest, AThreadThatCannotStartIsFatal)
    {
        // In this style the child process starts the test binary afresh and runs this test up to
        // the statement, instead of continuing from a bare fork, which would carry over only the
        // calling thread.
        testing::FLAGS_gtest_death_test_style = "threadsafe";
        for (auto const* name : { "thread encoder-probe", "thread audio-levels", "thread recording-supervisor" }) {
            m_failing = name;
            // Setup runs in the child, so `m_calls` and `m_loads` here stay untouched and need no
            // reset between names. The child must exit with code 1 and print "panic: " to stderr;
            // an error merely returned from setup would fail the check.
            EXPECT_EXIT((void)run_setup(), testing::ExitedWithCode(1), "panic: ") << name;
        }
    }

}
}
