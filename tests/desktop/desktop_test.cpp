// The program's desktop side on the headless desktop: the tray menu, the shortcuts, a second start, closing the
// main window and an exit during a recording. The engine is the real capture service over fake children.

#include "capture/engine_fakes.h"
#include "capture/fake_command_runner.h"
#include "capture/finalize.h"
#include "capture/service.h"
#include "core/fatal.h"
#include "desktop/actions.h"
#include "desktop/context.h"
#include "desktop/hotkeys.h"
#include "desktop/lifecycle.h"
#include "desktop/tray_menu.h"
#include "framework/headless/headless_backend.h"
#include "logging.h"
#include "settings/database.h"
#include "settings/store.h"
#include "support/memory_sink.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace velkar::desktop {
namespace {

    using capture::RecordingState;
    using framework::headless::HeadlessBackend;

    // Sets the label and leaves the other options at their defaults. The tests use it for windows
    // that stand beside the main one.
    framework::WindowOptions floating(std::string label)
    {
        framework::WindowOptions options;
        options.label = std::move(label);
        return options;
    }

    // A new fixture is made for each test, so the folder, backend, context and service start
    // fresh. The test's own thread plays the main thread: work posted to it runs when the test
    // pumps the backend, while the engine and notifier queues run on threads of their own.
    class Desktop : public testing::Test {
    protected:
        void SetUp() override
        {
            // The sink writes into m_lines, which the fixture also holds, so tests can read the
            // log. install returns the writer that was active before, and TearDown needs it to put
            // the process-wide logger back.
            m_writer = std::make_shared<log::Writer>(std::make_unique<test::MemorySink>(m_lines), log::system_now_us);
            m_previous = log::install(m_writer, log::Filter::parse("info"));

            framework::Context context;
            context.config.product_name = "Velkar";
            context.config.identifier = "br.com.velkar.test";
            framework::WindowOptions main;
            main.label = "main";
            context.config.windows.push_back(main);
            framework::Builder builder;
            // The real handlers are registered here, so a second start, a close, a shortcut or a
            // tray click made through the headless backend runs the program's own code.
            builder.plugin(framework::single_instance_plugin(on_second_instance))
                .plugin(framework::autostart_plugin({ "--minimizado" }))
                .plugin(framework::notification_plugin())
                .on_window_event(on_main_close_requested)
                .plugin(framework::global_shortcut_plugin(on_global_shortcut))
                .plugin(framework::tray_plugin());
            auto built = builder.build(std::move(context), m_backend);
            ASSERT_TRUE(built.has_value()) << app_error_text(built.error());
            m_app.emplace(std::move(*built));
            // The exit handler is given at launch and not through the builder. It decides whether
            // an exit goes through or waits for a recording to be saved.
            m_backend->launch(on_exit_requested);

            auto db = settings::open_shared_database(m_dir / "velkar.db");
            ASSERT_TRUE(db.has_value());
            m_context->store = std::make_shared<settings::SettingsStore>(settings::SettingsStore { m_dir.path().string(), *db });
            m_context->capture = m_service;
            // Recording actions run one at a time on this queue, in the order they were posted.
            // The tests on the order of presses rest on that.
            m_context->engine = std::make_shared<tasks::SerialQueue>();
            m_context->hotkeys = std::make_shared<Guarded<settings::HotkeySet>>();
            // One monitor with index 0, the index a shortcut start asks for when there is no
            // earlier request.
            m_context->monitors = []() -> Result<std::vector<platform::MonitorInfo>> {
                return std::vector<platform::MonitorInfo> { { 0, "Monitor 1", 0, 0, 1920, 1080, 1.0 } };
            };
            // Opening the panel is just counted, so tests can tell it from showing the main
            // window.
            m_context->open_panel = [this](framework::AppHandle const&) { ++m_panels; };
            m_context->notifier = std::make_shared<tasks::SerialQueue>();
            // The exit wait looks at the state every 5 ms here, which keeps the tests on exits
            // short.
            m_context->exit_poll = std::chrono::milliseconds(5);
            // The app and the fixture share this one context, so what a test changes in m_context
            // later, such as quitting or exit_poll, is what the handlers see.
            app().manage(m_context);
        }

        void TearDown() override
        {
            // The writer is stopped before the previous one takes its place.
            m_writer->stop();
            log::install(m_previous, log::Filter::parse("info"));
        }

        framework::AppHandle app() const { return m_backend->app(); }

        void set_state(RecordingState state)
        {
            // Writes the state directly under the session's lock, without going through the
            // engine. No recording stands behind such a state, so a finalization that starts from
            // it has nothing to save.
            auto session = MUST(m_service->session.lock());
            session->state = state;
        }

        // Waits for the engine's worker to finish what is queued, pumping the main thread meanwhile.
        void drain_engine()
        {
            std::promise<void> done;
            auto future = done.get_future();
            // The queue keeps its order, so once this marker job runs, the jobs posted before it
            // have ended. It refers to a promise on this stack, so the function must not return
            // before the future is ready.
            m_context->engine->post([&] { done.set_value(); });
            while (future.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready)
                m_backend->pump();
            // Runs what the last job left for the main thread after the loop's final pump.
            m_backend->pump();
        }

        void drain_notifier()
        {
            // The same marker technique as for the engine, but this one blocks without pumping, so
            // a notifier job must not need the main thread while a test waits here.
            std::promise<void> done;
            m_context->notifier->post([&] { done.set_value(); });
            done.get_future().wait();
        }

        std::vector<std::string> log_lines()
        {
            // The writer may still hold lines that were logged but not written. Draining it first
            // makes the copy complete up to this call.
            m_writer->drain();
            return *m_lines;
        }

        std::vector<std::string> errors_sent() const
        {
            // Payloads are kept as JSON text, so a message sent as a string has its quotes inside
            // the expected value.
            std::vector<std::string> sent;
            for (auto const& e : m_backend->emitted())
                if (e.event == "recording://error")
                    sent.push_back(e.payload_json);
            return sent;
        }

        // Writes through the store that the context holds, so handlers read the new values on the
        // next event.
        void save(settings::SettingsPatch const& patch) { ASSERT_TRUE(settings::save_settings_patch(*m_context->store, patch)); }

        /// The encoder probe has found the processor's encoder, so a start can record (over the fake children).
        void encoders_found()
        {
            *MUST(m_service->encoders.lock()) = { { "libx264", "CPU", settings::Codec::H264, true, true } };
            // The flag is raised after the list is filled, so code that sees it set also finds the
            // encoder.
            m_service->encoders_ready.store(true);
        }

        /// A job that holds the engine's worker until `release` is called, as a long start or stop does.
        std::function<void()> hold_engine()
        {
            // Two promises are needed: entered tells the test that the worker has really taken the
            // job, and gate lets the job end. They are shared because the job and the returned
            // function outlive this call.
            auto gate = std::make_shared<std::promise<void>>();
            auto entered = std::make_shared<std::promise<void>>();
            m_context->engine->post([gate, entered, waiting = gate->get_future().share()] {
                entered->set_value();
                waiting.wait();
            });
            entered->get_future().wait();
            // The test must call this once, and before drain_engine, whose marker waits behind the
            // held job. A second call would throw, as a promise can be set a single time. Dropping
            // the function releases nothing, because the job holds the gate too.
            return [gate] { gate->set_value(); };
        }

        /// Holds the segment's sound mux, and with it the finalization, until the answered promise is kept (or
        /// dropped, when the test ends early); `muxing` turns true once the mux is held.
        std::promise<void> hold_mux(std::shared_ptr<std::atomic<bool>> const& muxing)
        {
            // The hook keeps just the shared future, so the promise belongs to the caller alone.
            // If a failed assertion ends the test early, destroying the promise makes the future
            // ready with an error, and wait() returns without throwing. The worker is then not
            // left blocked.
            std::promise<void> gate;
            m_muxer->on_mux = [muxing, waiting = gate.get_future().share()](std::filesystem::path const&) {
                muxing->store(true);
                waiting.wait();
            };
            return gate;
        }

        /// Pumps the main thread until `done` holds (at most about 10 s).
        template <typename F> bool pump_until(F done)
        {
            // The condition is tested before each pump and once more for the result, so it must be
            // cheap and free of side effects.
            for (int i = 0; i < 5000 && !done(); ++i) {
                m_backend->pump();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            m_backend->pump();
            return done();
        }

        // Reads the state through the service's own snapshot, as an outside caller would.
        RecordingState state() const { return capture::status_snapshot(*m_service).state; }

        test::TempDir m_dir;
        std::shared_ptr<std::vector<std::string>> m_lines = std::make_shared<std::vector<std::string>>();
        std::shared_ptr<log::Writer> m_writer;
        std::shared_ptr<log::Writer> m_previous;
        std::shared_ptr<HeadlessBackend> m_backend = std::make_shared<HeadlessBackend>();
        std::optional<framework::App> m_app;
        // Declared before the FFmpeg fake, which takes a raw pointer to it: members are built in
        // this order and destroyed in reverse, so the clock outlives that use.
        std::shared_ptr<capture::test::FakeClock> m_clock = std::make_shared<capture::test::FakeClock>();
        std::shared_ptr<capture::test::FakeFfmpegRunner> m_ffmpeg
            = std::make_shared<capture::test::FakeFfmpegRunner>(m_clock.get());
        std::shared_ptr<capture::test::FakeSegmentMuxer> m_muxer = std::make_shared<capture::test::FakeSegmentMuxer>();
        // The service runs its real logic over fakes. The fixture keeps its own pointers to the
        // FFmpeg and mux fakes, so tests can count recordings begun and segments muxed.
        std::shared_ptr<capture::CaptureService> m_service = std::make_shared<capture::CaptureService>("/usr/bin/ffmpeg",
            std::make_shared<capture::PreviewSlot>(),
            capture::CaptureParts { m_ffmpeg, std::make_shared<capture::test::FakeAudioRecorder>(), m_muxer, m_clock,
                std::make_shared<capture::test::FakeCommandRunner>() });
        std::shared_ptr<DesktopContext> m_context = std::make_shared<DesktopContext>();
        int m_panels { 0 };
    };

    TEST_F(Desktop, TheTrayHasItsNineRowsAndStartsWithTheProgramsName)
    {
        std::vector<std::pair<std::string, std::string>> rows;
        // The whole list is compared at once, which fixes the order as well as the texts. The two
        // rows with neither id nor text divide the menu into groups.
        for (auto const& item : tray_menu()) {
            EXPECT_TRUE(item.enabled);
            rows.emplace_back(item.id, item.text);
        }
        EXPECT_EQ(rows,
            (std::vector<std::pair<std::string, std::string>> { { "abrir", "Abrir o Velkar" },
                { "painel", "Painel de gravação (câmera e microfone)" }, { "", "" }, { "iniciar", "Iniciar gravação" },
                { "pausar", "Pausar / continuar" }, { "parar", "Finalizar gravação" }, { "", "" },
                { "ajuda", "Ajuda e diagnóstico" }, { "sair", "Sair" } }));

        // A tray exists only after build_tray has succeeded. Closing the main window depends on
        // this answer: with a tray it may hide, without one it ends the program.
        EXPECT_FALSE(tray_exists(app()));
        ASSERT_TRUE(build_tray(app()));
        EXPECT_TRUE(tray_exists(app()));
        // The cast reaches the in-memory icon, which exposes the options it was built with.
        auto icon = std::static_pointer_cast<framework::memory::MemoryTrayIcon>(m_backend->desktop().tray->find("principal"));
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(icon->tooltip(), "Velkar");
        // A left click is kept for bringing the window back, so it must not open the menu.
        EXPECT_FALSE(icon->options().menu_on_left_click);
    }

    TEST_F(Desktop, WithoutATrayHostBuildingFailsAndClosingEndsTheProgram)
    {
        // Set before the build, so creating the icon fails and the program stays without a tray.
        // The reason must reach the caller unchanged.
        m_backend->desktop().tray->fail_with("a área de notificação desta sessão não tem quem a mostre");
        auto built = build_tray(app());
        ASSERT_FALSE(built.has_value());
        EXPECT_EQ(app_error_text(built.error()), "a área de notificação desta sessão não tem quem a mostre");
        // A floating window left open does not keep the program running without its main window.
        ASSERT_TRUE(app().create_window(floating("painel")));
        m_backend->user_close("main");
        // The close hides the window at once, while the exit it asks for is handled by the next
        // pump.
        EXPECT_FALSE(m_backend->window_state("main")->visible);
        m_backend->pump();
        EXPECT_TRUE(m_backend->exit_done());
    }

    TEST_F(Desktop, ClosingWithoutATrayDuringARecordingSavesItFirstAndTheWindowCanStillComeBack)
    {
        // Must come before the start, which needs a detected encoder.
        encoders_found();
        run_recording_action(app(), RecordingAction::Start);
        drain_engine();
        ASSERT_EQ(state(), RecordingState::Recording) << testing::PrintToString(errors_sent());
        ASSERT_TRUE(app().create_window(floating("controle")));
        // The segment's sound mux holds the finalization until the test lets it go.
        auto muxing = std::make_shared<std::atomic<bool>>(false);
        // The mux is held before the close, so the test can look at the program while the
        // recording is still being saved.
        auto gate = hold_mux(muxing);

        m_backend->user_close("main");
        // Pumping goes on while the mux is blocked, which shows that the finalization does not run
        // on the main thread.
        ASSERT_TRUE(pump_until([&] { return muxing->load(); }));
        EXPECT_TRUE(m_context->quitting.load());
        EXPECT_EQ(state(), RecordingState::Finalizing);
        // The floating window going away does not end the program before the recording is saved.
        ASSERT_TRUE(app().window("controle")->destroy());
        m_backend->pump();
        EXPECT_FALSE(m_backend->exit_done());
        // A second start still finds the (hidden) window.
        EXPECT_FALSE(m_backend->window_state("main")->visible);
        m_backend->desktop().single_instance->second_start({ "/usr/bin/velkar" }, "/");
        EXPECT_TRUE(m_backend->window_state("main")->visible);

        // From here the finalization can end, and with it the wait that held the exit back.
        gate.set_value();
        EXPECT_TRUE(pump_until([&] { return m_backend->exit_done(); }));
        EXPECT_NE(state(), RecordingState::Recording);
        // The close and the exit that follows it lead to one mux of the segment, not two.
        EXPECT_EQ(m_muxer->calls.size(), 1u);
    }

    TEST_F(Desktop, MenuItemsAndIconClicksDoWhatTheirRowSays)
    {
        ASSERT_TRUE(build_tray(app()));
        auto tray = m_backend->desktop().tray;
        ASSERT_TRUE(app().window("main")->hide());

        // An id that no row has must do nothing. The count of 1 after the next click shows that it
        // did not open the panel either.
        tray->click_menu("principal", "desconhecido");
        tray->click_menu("principal", "painel");
        EXPECT_EQ(m_panels, 1);
        EXPECT_FALSE(m_backend->window_state("main")->visible);

        // Only the release of a left click brings the window back.
        for (auto event : { framework::TrayIconEvent { framework::TrayIconEventKind::Click, framework::MouseButton::Right,
                                framework::MouseButtonState::Up },
                 framework::TrayIconEvent { framework::TrayIconEventKind::Click, framework::MouseButton::Left,
                     framework::MouseButtonState::Down },
                 framework::TrayIconEvent { framework::TrayIconEventKind::DoubleClick, framework::MouseButton::Left,
                     framework::MouseButtonState::Up } })
            tray->icon_event("principal", event);
        // A right click, the press of a left click and a double click have all been passed over.
        EXPECT_FALSE(m_backend->window_state("main")->visible);
        tray->icon_event("principal",
            { framework::TrayIconEventKind::Click, framework::MouseButton::Left, framework::MouseButtonState::Up });
        EXPECT_TRUE(m_backend->window_state("main")->visible);

        // The window is both hidden and minimised, so the help row has to undo both before the
        // page can be seen.
        ASSERT_TRUE(app().window("main")->hide());
        ASSERT_TRUE(app().window("main")->minimize());
        tray->click_menu("principal", "ajuda");
        auto main = *m_backend->window_state("main");
        EXPECT_TRUE(main.visible);
        EXPECT_FALSE(main.minimized);
        // Help is reached by a script that changes the page's hash, and the window is not loaded
        // again.
        EXPECT_EQ(main.scripts, std::vector<std::string> { "window.location.hash = '#/ajuda'" });

        EXPECT_FALSE(m_backend->exit_done());
        // The row asks for an exit, and the request is carried out by the pump.
        tray->click_menu("principal", "sair");
        m_backend->pump();
        EXPECT_TRUE(m_backend->exit_done());
    }

    TEST_F(Desktop, PauseTogglesOnlyARecordingOrAPausedOne)
    {
        // In these states a pause press is passed over: the state stays as it was and no error is
        // sent, unlike a stop with nothing to stop.
        for (auto state : { RecordingState::Idle, RecordingState::Finalizing, RecordingState::Error }) {
            set_state(state);
            run_recording_action(app(), RecordingAction::TogglePause);
            drain_engine();
            // The loop variable hides the fixture's state(), so the snapshot is read directly.
            EXPECT_EQ(capture::status_snapshot(*m_service).state, state);
        }
        EXPECT_TRUE(errors_sent().empty());
    }

    TEST_F(Desktop, AFailedActionIsLoggedAndSentToThePages)
    {
        run_recording_action(app(), RecordingAction::Stop);
        drain_engine();
        // The pages get the bare message as a JSON string. The log line below adds the action's
        // name.
        EXPECT_EQ(errors_sent(), std::vector<std::string> { "\"Não há gravação para finalizar.\"" });
        bool logged = false;
        // The message is searched for within the line, so what the writer puts around it does not
        // matter.
        for (auto const& line : log_lines())
            logged |= line.find("WARN velkar_lib: atalho Stop falhou: Não há gravação para finalizar.") != std::string::npos;
        EXPECT_TRUE(logged);
    }

    TEST_F(Desktop, AStartPressedWhileARecordingIsSavedIsRefusedAtOnceAndNothingRecordsAfterIt)
    {
        encoders_found();
        run_recording_action(app(), RecordingAction::Start);
        drain_engine();
        ASSERT_EQ(state(), RecordingState::Recording) << testing::PrintToString(errors_sent());
        auto muxing = std::make_shared<std::atomic<bool>>(false);
        auto gate = hold_mux(muxing);
        run_recording_action(app(), RecordingAction::Stop);
        // Waits until the stop has reached the mux. From here the engine's worker is busy, and a
        // new job would wait behind it.
        ASSERT_TRUE(pump_until([&] { return muxing->load(); }));
        ASSERT_EQ(state(), RecordingState::Finalizing);

        // From the tray and from the shortcut, while the engine is busy saving.
        auto shortcuts = m_backend->desktop().shortcuts;
        settings::HotkeySet set;
        ASSERT_TRUE(register_hotkeys(app(), set));
        ASSERT_TRUE(build_tray(app()));
        // The same action comes from two sources, the menu row and the shortcut, so the refusal is
        // expected twice.
        m_backend->desktop().tray->click_menu("principal", "iniciar");
        shortcuts->press(to_shortcut(set.start));
        // A single pump, not drain_engine: the worker is blocked until the gate opens, so draining
        // here would not return. It also proves that the refusal did not wait for the engine.
        m_backend->pump();
        EXPECT_EQ(errors_sent(), (std::vector<std::string> { "\"Já existe uma gravação em andamento.\"",
                                     "\"Já existe uma gravação em andamento.\"" }));
        // The open shortcut does not wait behind the finalization either.
        ASSERT_TRUE(app().window("main")->hide());
        shortcuts->press(to_shortcut(set.open));
        m_backend->pump();
        EXPECT_TRUE(m_backend->window_state("main")->visible);

        gate.set_value();
        // If a refused start had been queued after all, it would run by now and the spawn count
        // below would be 2.
        drain_engine();
        EXPECT_NE(state(), RecordingState::Recording);
        EXPECT_EQ(m_ffmpeg->spawns.size(), 1u) << "no recording began once the saving ended";
        std::size_t refusals = 0;
        for (auto const& line : log_lines())
            refusals += line.find("WARN velkar_lib: atalho Start falhou: Já existe uma gravação em andamento.")
                != std::string::npos;
        // Both refusals are logged with the same text, the tray's one too.
        EXPECT_EQ(refusals, 2u);
    }

    TEST_F(Desktop, QuickStartAndStopPressesKeepTheirOrderAndASecondStartMeanwhileIsRefused)
    {
        encoders_found();
        // The engine is busy (a command of the page, say): the presses wait behind it, in order.
        auto release = hold_engine();
        // The first start is queued and the second refused at once, although the session is not
        // recording yet. A start that is still waiting therefore counts as a recording under way.
        // The stop is queued behind the first start.
        run_recording_action(app(), RecordingAction::Start);
        run_recording_action(app(), RecordingAction::Start);
        run_recording_action(app(), RecordingAction::Stop);
        m_backend->pump();
        // Checked before the release, so the refusal cannot have come from the engine's worker.
        EXPECT_EQ(errors_sent(), std::vector<std::string> { "\"Já existe uma gravação em andamento.\"" });
        release();
        drain_engine();
        // The first start recorded and the stop ended it (the fake segment is not a real video, so its joining
        // fails): one FFmpeg, one mux, nothing running, and the stop did not come first.
        EXPECT_EQ(m_ffmpeg->spawns.size(), 1u);
        EXPECT_EQ(m_muxer->calls.size(), 1u);
        EXPECT_NE(state(), RecordingState::Recording);
        // A stop that ran before the start would have sent this message.
        for (auto const& sent : errors_sent())
            EXPECT_NE(sent, "\"Não há gravação para finalizar.\"");

        // Once that start has ended, the next press is taken again.
        run_recording_action(app(), RecordingAction::Start);
        // The mark of a pending start must be cleared when that start ends, or this press would be
        // refused as well.
        drain_engine();
        EXPECT_EQ(m_ffmpeg->spawns.size(), 2u) << testing::PrintToString(errors_sent());
    }

    TEST_F(Desktop, AShortcutStartRepeatsTheLastRequestOrUsesMonitorZeroWithTheDefaults)
    {
        // With no earlier request in the service, the frame rate, codec, quality and cursor come
        // from these settings, and the source is monitor 0.
        auto defaults = settings::default_settings();
        defaults.default_fps = 24;
        defaults.default_codec = settings::Codec::H265;
        defaults.default_quality = settings::Quality::High;
        defaults.capture_cursor = false;
        auto first = start_request(*m_service, defaults);
        EXPECT_EQ(first.source, capture::SourceRequest(capture::MonitorSourceRequest { 0 }));
        EXPECT_EQ(first.fps, 24u);
        EXPECT_EQ(first.codec, settings::Codec::H265);
        EXPECT_EQ(first.quality, settings::Quality::High);
        EXPECT_FALSE(first.cursor);

        // Frame rate, codec, quality and cursor all differ from the settings above: 30 against 24,
        // H264 against H265, Low against High, true against false. A request mixed from both would
        // fail the comparison.
        capture::RecordingRequest kept { capture::RegionSourceRequest { 1, 10, 20, 300, 200 }, 30, settings::Codec::H264,
            settings::Quality::Low, true };
        *MUST(m_service->current_source.lock()) = kept;
        EXPECT_EQ(start_request(*m_service, defaults), kept);
    }

    TEST_F(Desktop, AShortcutTakenElsewhereIsNamedAndTheOthersStillWork)
    {
        auto shortcuts = m_backend->desktop().shortcuts;
        settings::HotkeySet set;
        // The fake refuses these two combinations as if another program held them. The message
        // must name both and give the reason for each.
        shortcuts->hold_elsewhere(to_shortcut(set.start), "outro programa já usa essa combinação");
        shortcuts->hold_elsewhere(to_shortcut(set.pause), "outro programa já usa essa combinação");
        auto registered = register_hotkeys(app(), set);
        ASSERT_FALSE(registered.has_value());
        EXPECT_EQ(app_error_text(registered.error()),
            "Não foi possível registrar o atalho de iniciar (outro programa já usa essa combinação); "
            "pausar (outro programa já usa essa combinação). Escolha outra combinação em Configurações.");
        // A refused shortcut does not stop the registration: the two after it are still taken, in
        // order.
        EXPECT_EQ(shortcuts->registered(), (std::vector<framework::Shortcut> { to_shortcut(set.stop), to_shortcut(set.open) }));

        // From a worker the registration runs on the main thread and is awaited.
        settings::HotkeySet other;
        // Only the start differs from the first set, so the pause is still held elsewhere and the
        // answer is again an error.
        other.start = { settings::modifier::CONTROL | settings::modifier::SHIFT, settings::key_letter('R') };
        auto from_worker = std::async(std::launch::async, [&] { return register_hotkeys(app(), other); });
        // The worker waits for the main thread, which is this one. Without the pump neither side
        // would go on.
        while (from_worker.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready)
            m_backend->pump();
        auto answer = from_worker.get();
        ASSERT_FALSE(answer.has_value());
        // The new start is in place although the call as a whole failed.
        EXPECT_TRUE(shortcuts->is_registered(to_shortcut(other.start)));
        EXPECT_FALSE(shortcuts->is_registered(to_shortcut(set.start))) << "the old set is gone before the new one";
    }

    TEST_F(Desktop, APressRunsTheFirstMatchingActionAndAReleaseNothing)
    {
        auto shortcuts = m_backend->desktop().shortcuts;
        settings::HotkeySet set;
        ASSERT_TRUE(register_hotkeys(app(), set));
        ASSERT_TRUE(app().window("main")->hide());
        // The system reports the press and the release of a shortcut. Acting on both would run an
        // action twice for one key stroke.
        shortcuts->press(to_shortcut(set.open), framework::ShortcutState::Released);
        drain_engine();
        EXPECT_FALSE(m_backend->window_state("main")->visible);
        shortcuts->press(to_shortcut(set.open));
        drain_engine();
        EXPECT_TRUE(m_backend->window_state("main")->visible);

        // Start then Stop at once: they run in that order, so the stop is what fails (no recording started here).
        shortcuts->press(to_shortcut(set.stop));
        shortcuts->press(to_shortcut(set.pause));
        drain_engine();
        // A single error, from the stop. The pause finds nothing recording and is passed over in
        // silence.
        EXPECT_EQ(errors_sent(), std::vector<std::string> { "\"Não há gravação para finalizar.\"" });
    }

    TEST_F(Desktop, ASecondStartExitsOpensThePanelOrShowsTheWindow)
    {
        auto single = m_backend->desktop().single_instance;
        ASSERT_TRUE(app().window("main")->hide());
        // Arguments are matched with their case, so this one is unknown and the second start just
        // shows the window.
        single->second_start({ "/usr/bin/velkar", "--PAINEL" }, "/");
        EXPECT_TRUE(m_backend->window_state("main")->visible);
        EXPECT_EQ(m_panels, 0);
        single->second_start({ "/usr/bin/velkar", "--painel" }, "/");
        EXPECT_EQ(m_panels, 1);
        // "--sair" wins over "--painel" wherever it stands: the panel count stays at 1 and the
        // program ends.
        single->second_start({ "/usr/bin/velkar", "--painel", "--sair" }, "/");
        EXPECT_EQ(m_panels, 1);
        m_backend->pump();
        EXPECT_TRUE(m_backend->exit_done());
    }

    TEST_F(Desktop, ClosingHidesToTheTrayWithOneNoticeWhenTheSettingsAskForIt)
    {
        ASSERT_TRUE(build_tray(app()));
        auto notifications = m_backend->desktop().notifications;

        // With a tray and the default settings a close hides the window. This patch turns off just
        // the notice.
        settings::SettingsPatch quiet;
        quiet.notifications = false;
        save(quiet);
        m_backend->user_close("main");
        EXPECT_FALSE(m_backend->window_state("main")->visible);
        // The window was hidden, not destroyed, so the tray can show it again.
        EXPECT_TRUE(app().window("main").has_value());
        // The notice is sent from the notifier's queue, so the test waits for that queue before it
        // looks.
        drain_notifier();
        EXPECT_TRUE(notifications->shown().empty());
        EXPECT_FALSE(m_context->close_notice_shown.load()) << "with notifications off the notice is still to come";

        settings::SettingsPatch loud;
        loud.notifications = true;
        save(loud);
        // Closed twice with notifications on, but the notice is shown for the first close alone.
        // The window has to be shown again in between, since the close hid it.
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(app().window("main")->show());
            m_backend->user_close("main");
        }
        drain_notifier();
        ASSERT_EQ(notifications->shown().size(), 1u);
        EXPECT_EQ(notifications->shown()[0].title, "O Velkar continua aberto");
        EXPECT_EQ(notifications->shown()[0].body,
            "Ele ficou na bandeja do sistema. Clique com o botão direito no ícone para sair.");

        settings::SettingsPatch no_tray;
        // With this off, the close ends the program even though the tray is there.
        no_tray.minimize_to_tray = false;
        save(no_tray);
        ASSERT_TRUE(app().window("main")->show());
        m_backend->user_close("main");
        m_backend->pump();
        EXPECT_TRUE(m_backend->exit_done());
    }

    TEST_F(Desktop, ClosingWhileQuittingCloses)
    {
        ASSERT_TRUE(build_tray(app()));
        // Once the program is quitting, hiding to the tray would keep it alive, so the close must
        // go through.
        m_context->quitting = true;
        m_backend->user_close("main");
        m_backend->pump();
        // The window is gone and not just hidden, which is what sets this case apart from a close
        // to the tray.
        EXPECT_FALSE(app().window("main").has_value());
    }

    TEST_F(Desktop, ANotificationThatFailsIsLogged)
    {
        m_backend->desktop().notifications->fail_with("sem servidor de notificações");
        ASSERT_TRUE(build_tray(app()));
        // No settings are saved in this test, so the defaults apply: the window hides to the tray
        // and the notice is attempted.
        m_backend->user_close("main");
        // The failure is logged on the notifier's thread, so the queue must be empty before the
        // log is read.
        drain_notifier();
        bool logged = false;
        for (auto const& line : log_lines())
            logged |= line.find("WARN velkar_lib::desktop: notificação não exibida: sem servidor de notificações")
                != std::string::npos;
        EXPECT_TRUE(logged);
    }

    TEST_F(Desktop, AnIdleExitGoesThroughAtOnce)
    {
        app().exit(0);
        m_backend->pump();
        EXPECT_TRUE(m_backend->exit_done());
        // With nothing to save, the exit does not enter the quitting state at all.
        EXPECT_FALSE(m_context->quitting.load());
    }

    TEST_F(Desktop, AnExitDuringAFinalizationWaitsForItThenExits)
    {
        set_state(RecordingState::Finalizing);
        app().exit(0);
        m_backend->pump();
        // The first request is held back and quitting is set, while the wait goes on away from the
        // main thread.
        EXPECT_FALSE(m_backend->exit_done());
        EXPECT_TRUE(m_context->quitting.load());
        // Twenty looks and more: the wait lasts while the finalization does, up to its bound.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        m_backend->pump();
        EXPECT_FALSE(m_backend->exit_done());
        // The next look finds the finalization over and asks for the exit again, which then goes
        // through.
        set_state(RecordingState::Idle);
        // Up to 500 rounds of 5 ms, about 2.5 seconds, for the waiting side to notice the change.
        for (int i = 0; i < 500 && !m_backend->exit_done(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            m_backend->pump();
        }
        EXPECT_TRUE(m_backend->exit_done());
    }

    TEST_F(Desktop, AFinalizationThatNeverEndsHoldsTheExitBackOnlyForItsLooks)
    {
        // The program's 1800 looks, each 1 ms apart here instead of 100 ms.
        m_context->exit_poll = std::chrono::milliseconds(1);
        // Nothing will move this state on, so the limit on the number of looks is what can end the
        // wait.
        set_state(RecordingState::Finalizing);
        app().exit(0);
        m_backend->pump();
        EXPECT_FALSE(m_backend->exit_done());
        // 1800 looks 1 ms apart take about 2 seconds, well within the 10 seconds of pump_until. At
        // 100 ms apart they come to 180 seconds.
        EXPECT_TRUE(pump_until([&] { return m_backend->exit_done(); }));
        // The state has not changed, so the exit came from the limit and not from a finished save.
        EXPECT_EQ(state(), RecordingState::Finalizing);
        set_state(RecordingState::Idle);
    }

    TEST_F(Desktop, ASecondExitWhileWaitingGoesThroughAtOnce)
    {
        set_state(RecordingState::Finalizing);
        app().exit(0);
        m_backend->pump();
        EXPECT_FALSE(m_backend->exit_done());
        // The first request set quitting, and a request that finds it set is not held back. A user
        // can thus leave without waiting for the save.
        app().exit(0);
        m_backend->pump();
        EXPECT_TRUE(m_backend->exit_done());
        set_state(RecordingState::Idle);
    }

    TEST_F(Desktop, AnExitInErrorStillFinalizesAndAFailureIsLoggedAsAWarning)
    {
        // An error may leave segments to save, so the exit tries a finalization here as well.
        // There is no session behind this state, so the attempt fails, and that must not keep the
        // program open.
        set_state(RecordingState::Error);
        app().exit(0);
        m_backend->pump();
        EXPECT_TRUE(m_context->quitting.load());
        for (int i = 0; i < 500 && !m_backend->exit_done(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            m_backend->pump();
        }
        EXPECT_TRUE(m_backend->exit_done());
        bool logged = false;
        // The text stops before the cause, so the test does not depend on why the finalization
        // failed.
        for (auto const& line : log_lines())
            logged |= line.find("WARN velkar_lib: finalização na saída falhou: ") != std::string::npos;
        EXPECT_TRUE(logged);
    }

    TEST_F(Desktop, ARestartIsNotHeldBackButStillFinalizes)
    {
        set_state(RecordingState::Paused);
        // An ordinary exit in a state with something to save would be held back. With the restart
        // code one pump is enough, and quitting still shows that the finalization was set off.
        app().exit(framework::RESTART_EXIT_CODE);
        m_backend->pump();
        EXPECT_TRUE(m_backend->exit_done());
        EXPECT_TRUE(m_context->quitting.load());
    }

    TEST_F(Desktop, StartAtLoginChangesOnlyWhatDiffers)
    {
        auto autostart = m_backend->desktop().autostart;
        // These are the arguments given to the plugin in SetUp, so a start at login opens
        // minimised.
        EXPECT_EQ(autostart->launch_args(), std::vector<std::string> { "--minimizado" });
        // It is off already, so there is nothing to change and the call succeeds.
        EXPECT_TRUE(apply_autostart(app(), false));
        EXPECT_TRUE(apply_autostart(app(), true));
        EXPECT_EQ(autostart->is_enabled(), true);
        // Set after start at login was turned on, so the next call has a real change to make and
        // meets the failure. The error is handed on with its text unchanged.
        autostart->fail_with("sem permissão");
        auto failed = apply_autostart(app(), false);
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(app_error_text(failed.error()), "sem permissão");
    }

}
}
