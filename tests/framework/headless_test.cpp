/*
 * Drives the application framework end to end through a backend without a screen: each test builds
 * an App from a Builder and a Context, then steers it through the backend and reads back what the
 * backend recorded. The thread that builds the App counts as its main thread. Work posted from
 * other threads waits there until the test calls pump or lets run process it, so the order of
 * launch, worker join, pump and check matters. The fixture in the middle adds a command handler
 * and a second window for the message-passing tests. The last tests ask custom URI schemes for
 * responses, including pages served from an in-memory table.
 */
#include "framework/app.h"
#include "framework/headless/headless_backend.h"
#include "framework/test_pages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace velkar::framework {
namespace {

using headless::HeadlessBackend;
using testing::ElementsAre;

// Only "main" and "painel" are granted the three built-in commands, which is why tests can use a
// window called "other" to provoke refusals. The policy has no script-src on purpose of the page
// test, which checks that one is added.
Context test_context()
{
    Context context;
    context.config.product_name = "Velkar";
    context.config.version = "0.1.0";
    WindowOptions main;
    main.label = "main";
    // The third value marks a size as logical. At the default scale of 1.0 it equals the physical
    // size, so 1200 by 760 comes back unchanged.
    main.size = { 1200, 760, true };
    main.min_size = Size { 960, 600, true };
    context.config.windows.push_back(main);
    context.config.csp = "default-src 'self'; media-src 'self' vlk-media:; style-src 'self'";
    context.permissions.windows = { "main", "painel" };
    context.permissions.commands = { "plugin:event|listen", "plugin:event|unlisten", "plugin:window|start_dragging" };
    return context;
}

// Writes its life-cycle calls into a log owned by the test. The log is held by reference and
// shutdown writes to it too, so it has to be declared before the Builder and Harness and thereby
// outlive them.
class RecordingPlugin : public Plugin {
public:
    RecordingPlugin(std::string name, std::vector<std::string>& log)
        : m_name(std::move(name))
        , m_log(log)
    {
    }
    std::string_view name() const override { return m_name; }
    Result<void> initialize(AppHandle const& app) override
    {
        // The suffix appears only if "main" already exists at this point. Tests expect entries
        // without it, which pins down that plugins are initialised before windows are created.
        m_log.push_back("init " + m_name + (app.window("main") ? " with window" : ""));
        return {};
    }
    void shutdown() override { m_log.push_back("shutdown " + m_name); }

private:
    std::string m_name;
    std::vector<std::string>& m_log;
};

// Keeps the backend and the App together. Members are destroyed in reverse order, so the App ends
// while this reference still keeps the backend alive.
struct Harness {
    std::shared_ptr<HeadlessBackend> backend;
    std::optional<App> app;
    AppHandle handle() const { return backend->app(); }
};

// Builds the App but does not start it: plugins are initialised here, while windows, setup and the
// Ready event wait for launch or run. The calling thread becomes the main thread, so tests that
// need another one call this inside a thread of their own. The scale is the number of physical
// pixels per logical pixel.
Harness make(Builder& builder, Context context = test_context(), double scale = 1.0)
{
    Harness h;
    h.backend = std::make_shared<HeadlessBackend>(scale);
    auto app = builder.build(std::move(context), h.backend);
    EXPECT_TRUE(app.has_value());
    h.app.emplace(std::move(*app));
    return h;
}

// ---- Builder order, setup and run events ------------------------------------------------------------------------

TEST(FrameworkHeadless, PluginsInitialiseInOrderThenWindowsThenSetupThenReady)
{
    std::vector<std::string> log;
    Builder builder;
    builder.plugin(std::make_shared<RecordingPlugin>("single-instance", log))
        .plugin(std::make_shared<RecordingPlugin>("autostart", log))
        .setup([&](AppHandle const& app) -> Result<void> {
            log.push_back(std::string("setup") + (app.window("main") ? " with main" : ""));
            log.push_back(app.is_main_thread() ? "on main" : "off main");
            return {};
        });
    auto h = make(builder);
    // Checked before launch to show that building runs the plugins, in the order they were
    // registered, and nothing after them.
    EXPECT_THAT(log, ElementsAre("init single-instance", "init autostart"));

    h.backend->launch([&](AppHandle const&, RunEvent& event) {
        if (event.kind() == RunEventKind::Ready)
            log.push_back("ready");
    });
    // Setup finds "main" because the configured windows are created before it runs, and Ready
    // arrives only once setup has succeeded.
    EXPECT_THAT(log,
        ElementsAre("init single-instance", "init autostart", "setup with main", "on main", "ready"));
    auto main = h.backend->window_state("main");
    ASSERT_TRUE(main);
    EXPECT_EQ(main->width, 1200);
    EXPECT_EQ(main->min_size, (std::pair { 960, 600 }));
}

TEST(FrameworkHeadless, PluginsAreFoundByTheirInterface)
{
    Builder builder;
    builder.plugin(autostart_plugin({ "--minimizado" })).plugin(global_shortcut_plugin({}));
    auto h = make(builder);
    // The lookup goes by interface type, not by plugin name. A type that no registered plugin
    // offers, such as Tray below, gives an empty result instead of an error.
    auto autostart = h.handle().plugin<Autostart>();
    ASSERT_TRUE(autostart);
    EXPECT_EQ(autostart->is_enabled(), false);
    ASSERT_TRUE(autostart->enable());
    EXPECT_EQ(autostart->is_enabled(), true);
    EXPECT_TRUE(h.handle().plugin<GlobalShortcuts>());
    EXPECT_FALSE(h.handle().plugin<Tray>());
}

TEST(FrameworkHeadlessDeathTest, ASetupErrorEndsTheProcessWithItsText)
{
    // In this style the child process starts the test binary again and runs only this test,
    // instead of continuing from a fork of a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The whole life of the App sits inside the statement, so it happens in the child. The
    // expected text is a pattern searched for in the child's error output, so it need not cover
    // the whole message.
    EXPECT_DEATH(
        {
            Builder builder;
            builder.setup([](AppHandle const&) -> Result<void> {
                return fail(AppError::invalid("FFmpeg não encontrado. Defina VLK_FFMPEG ou instale o pacote ffmpeg."));
            });
            auto h = make(builder);
            h.backend->launch();
        },
        "panic: erro na preparação do Velkar: FFmpeg não encontrado");
}

TEST(FrameworkHeadless, ExitRequestsCanBeHeldBackAndRunAnswersTheCode)
{
    std::vector<std::string> seen;
    int held = 0;
    // Set on the loop thread and read after the join. It starts at -1 so that a run that never
    // answered can't be mistaken for one that did.
    std::atomic<int> code { -1 };
    // The loop thread is the main thread: it builds and runs; a worker asks for the exits.
    std::thread loop([&] {
        Builder builder;
        auto h = make(builder);
        // Run blocks until an exit request goes through and returns the code of that request, here
        // the restart code and not the 7 that was held back.
        code = h.app->run([&](AppHandle const& app, RunEvent& event) {
            switch (event.kind()) {
            case RunEventKind::Ready:
                seen.push_back("ready");
                // The handle is captured by value because the detached thread outlives this
                // callback and its reference parameter. Both requests come from one thread, so 7
                // arrives before the restart code.
                std::thread([app] {
                    app.exit(7);
                    app.exit(RESTART_EXIT_CODE);
                }).detach();
                break;
            case RunEventKind::ExitRequested:
                // A request may carry no code, as when the last window goes away; -1 stands for
                // that case in the log.
                seen.push_back("exit requested " + std::to_string(event.code().value_or(-1)));
                // Holds back only the first request with code 7. The check on the code comes
                // first, so the restart request neither raises the counter nor is prevented.
                if (event.code() == 7 && held++ == 0)
                    event.prevent_exit();
                break;
            case RunEventKind::Exit:
                seen.push_back("exit");
                break;
            }
        });
    });
    loop.join();
    EXPECT_EQ(code, RESTART_EXIT_CODE);
    // A single "exit" at the end shows that the prevented request did not produce an Exit event.
    EXPECT_THAT(seen,
        ElementsAre("ready", "exit requested 7", "exit requested " + std::to_string(RESTART_EXIT_CODE), "exit"));
}

TEST(FrameworkHeadless, DestroyingTheLastWindowAsksToExitWithoutCode)
{
    // The outer optional tells whether the event arrived at all, the inner one is the code it
    // carried. One level could not tell "no event" from "event without code".
    std::optional<std::optional<int>> requested;
    Builder builder;
    auto h = make(builder);
    h.backend->launch([&](AppHandle const&, RunEvent& event) {
        if (event.kind() == RunEventKind::ExitRequested)
            requested = event.code();
    });
    ASSERT_TRUE(h.handle().window("main")->destroy());
    ASSERT_TRUE(requested.has_value());
    EXPECT_EQ(*requested, std::nullopt);
    // Nothing prevents the request, so the exit is complete when destroy returns on the main
    // thread, without a pump.
    EXPECT_TRUE(h.backend->exit_done());
}

// ---- Managed state and the main thread --------------------------------------------------------------------------

TEST(FrameworkHeadless, ManagedStateKeepsTheFirstValueOfAType)
{
    Builder builder;
    auto h = make(builder);
    auto app = h.handle();
    // Asking for a type that has not been managed yet gives null.
    EXPECT_EQ(app.state<int>(), nullptr);
    EXPECT_TRUE(app.manage(std::make_shared<int>(1)));
    // The second value of the same type is refused with false and the stored one stays, so the
    // state still reads 1 afterwards. Callers that must know whether their value was taken have to
    // look at the result.
    EXPECT_FALSE(app.manage(std::make_shared<int>(2)));
    EXPECT_EQ(*app.state<int>(), 1);
    std::shared_ptr<int> from_worker;
    std::thread([&] { from_worker = app.state<int>(); }).join();
    EXPECT_EQ(*from_worker, 1);
}

TEST(FrameworkHeadless, InvokeOnMainRunsInlineOnTheMainThreadAndWaitsFromAWorker)
{
    // The test needs a main thread that can sit in run while another thread calls into it, so the
    // App is built and run on this thread.
    std::thread loop([] {
        Builder builder;
        auto h = make(builder);
        auto app = h.handle();
        // On the main thread the function runs directly. Queuing it and waiting would block
        // forever, since run has not started and this thread is the one that would process the
        // queue.
        auto inline_result = app.invoke_on_main([&] { return std::this_thread::get_id(); });
        ASSERT_TRUE(inline_result);
        EXPECT_EQ(*inline_result, std::this_thread::get_id());

        auto main_id = std::this_thread::get_id();
        std::optional<Result<bool>> from_worker;
        std::thread worker([&] {
            // Blocks the worker until the loop has run the function, whether or not run has
            // started by the time of the call.
            from_worker = app.invoke_on_main([&] { return std::this_thread::get_id() == main_id; });
            // Called only after the answer is in, so the loop can't end before it has served the
            // call above. Without it run would not return.
            app.exit(0);
        });
        h.app->run();
        worker.join();
        // Checks two levels: that the worker stored something, and that this Result holds a value
        // and not an error.
        ASSERT_TRUE(from_worker && *from_worker);
        EXPECT_TRUE(**from_worker);

        // The loop has ended: waiting callers get the error instead of hanging.
        std::optional<Result<int>> late;
        std::thread([&] { late = app.invoke_on_main([] { return 1; }); }).join();
        ASSERT_TRUE(late);
        ASSERT_FALSE(*late);
        EXPECT_EQ(app_error_text(late->error()), "o programa está encerrando");
    });
    loop.join();
}

TEST(FrameworkHeadless, InvokeOnMainTimesOutWhenTheMainThreadIsBusy)
{
    Builder builder;
    auto h = make(builder);
    auto app = h.handle();
    std::optional<Result<void>> result;
    // The join keeps the main thread from processing its queue, which is what makes it busy. The
    // call can therefore only end through its limit of 30 milliseconds.
    std::thread([&] { result = app.run_on_main([] { }, std::chrono::milliseconds(30)); }).join();
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result);
    EXPECT_EQ(app_error_text(result->error()), "a thread principal não respondeu a tempo");
}

TEST(FrameworkHeadless, QueuedWaitersAreReleasedWhenTheApplicationGoesAway)
{
    // Held by pointer so that the test can end the App at a chosen moment while the waiter is
    // still blocked.
    auto h = std::make_unique<Harness>();
    Builder builder;
    *h = make(builder);
    auto app = h->handle();
    std::optional<Result<void>> result;
    // The limit of 20 seconds is far longer than the test takes. A call that was merely left to
    // expire would report the time-out text, not the shutdown text expected below.
    std::thread waiter([&] { result = app.run_on_main([] { }, std::chrono::seconds(20)); });
    // Gives the waiter time to queue its call, so that the App ends with a waiter in the queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    h.reset(); // The App ends without ever running its loop.
    waiter.join();
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result);
    EXPECT_EQ(app_error_text(result->error()), "o programa está encerrando");
}

// ---- Windows -----------------------------------------------------------------------------------------------------

TEST(FrameworkHeadless, WindowsConvertLogicalSizesAndRefuseATakenLabel)
{
    Builder builder;
    // At a scale of 1.5 the logical 700 by 68 below becomes 1050 by 102 physical pixels.
    auto h = make(builder, test_context(), 1.5);
    h.backend->launch();
    auto app = h.handle();
    WindowOptions panel;
    panel.label = "painel";
    panel.url = "index.html#/painel";
    panel.size = { 700, 68, true };
    // The false marks the position as physical already, so 435 and 36 come back without scaling.
    panel.position = Position { 435, 36, false };
    panel.visible = false;
    panel.decorations = false;
    panel.transparent = true;
    auto window = app.create_window(panel);
    ASSERT_TRUE(window);
    auto state = h.backend->window_state("painel");
    EXPECT_EQ(state->width, 1050);
    EXPECT_EQ(state->height, 102);
    EXPECT_EQ(state->position, (std::pair { 435, 36 }));
    EXPECT_FALSE(state->visible);
    EXPECT_EQ(state->options.url, "index.html#/painel");

    ASSERT_TRUE(window->set_size({ 700, 300.5, true }));
    EXPECT_EQ(h.backend->window_state("painel")->height, 451); // 450.75 rounds up.
    // A physical size is rounded but not scaled: 10.5 becomes 11, whereas scaling first would give
    // 15.75 and then 16.
    ASSERT_TRUE(window->set_size({ 10.5, 20, false }));
    EXPECT_EQ(h.backend->window_state("painel")->width, 11); // Halves round away from zero.

    auto again = app.create_window(panel);
    ASSERT_FALSE(again);
    EXPECT_EQ(app_error_text(again.error()), "já existe uma janela painel");

    std::optional<Result<Window>> off_main;
    // The label is still taken here, yet the error names the thread, so the thread is checked
    // before the label.
    std::thread([&] { off_main = app.create_window(panel); }).join();
    ASSERT_FALSE(*off_main);
    EXPECT_EQ(app_error_text(off_main->error()), "janelas só podem ser criadas na thread principal");
}

TEST(FrameworkHeadless, WindowOperationsFromAWorkerArePostedAndFromTheMainThreadApplyAtOnce)
{
    Builder builder;
    auto h = make(builder);
    h.backend->launch();
    auto app = h.handle();

    // Applied before the call returns, so the state can be read without a pump.
    ASSERT_TRUE(app.window("main")->hide());
    EXPECT_FALSE(h.backend->window_state("main")->visible);
    EXPECT_FALSE(app.window("main")->is_visible());

    // Success from these calls means only that the operation was posted. The worker is joined
    // first, so all four are in the queue before the test looks.
    std::thread([&] {
        auto main = app.window("main"); // Lookup from any thread.
        ASSERT_TRUE(main);
        ASSERT_TRUE(main->unminimize());
        ASSERT_TRUE(main->show());
        ASSERT_TRUE(main->set_focus());
        ASSERT_TRUE(main->eval("window.location.hash = '#/ajuda'"));
    }).join();
    EXPECT_FALSE(h.backend->window_state("main")->visible); // Nothing yet: posted, not awaited.
    h.backend->pump();
    auto state = h.backend->window_state("main");
    EXPECT_TRUE(state->visible);
    EXPECT_TRUE(app.window("main")->is_visible());
    // Posted operations are applied in the order the worker issued them, after the earlier direct
    // hide.
    EXPECT_THAT(state->operations, ElementsAre("hide", "unminimize", "show", "focus", "eval"));
    EXPECT_THAT(state->scripts, ElementsAre("window.location.hash = '#/ajuda'"));
}

TEST(FrameworkHeadless, CloseRequestsGoThroughTheHandlerAndADestroyedLabelIsFree)
{
    std::vector<std::string> events;
    // Captured by reference, so the test can change the handler's answer between the two closes.
    bool keep_open = true;
    Builder builder;
    builder.on_window_event([&](Window const& window, WindowEvent& event) {
        if (event.kind() == WindowEventKind::CloseRequested) {
            events.push_back("close requested " + window.label());
            if (keep_open) {
                // Without this the window would be destroyed after the handler returns; hiding
                // alone does not keep it.
                event.prevent_close();
                (void)window.hide();
            }
        } else if (event.kind() == WindowEventKind::Destroyed) {
            events.push_back("destroyed " + window.label());
        }
    });
    auto h = make(builder);
    h.backend->launch();
    auto app = h.handle();
    WindowOptions camera;
    camera.label = "camera";
    ASSERT_TRUE(app.create_window(camera));

    h.backend->user_close("main");
    EXPECT_TRUE(app.window("main"));
    EXPECT_FALSE(h.backend->window_state("main")->visible);

    keep_open = false;
    // A Window is a handle that may outlive its window. After the close it reports that the window
    // is gone and its operations return an error.
    auto old = *app.window("camera");
    ASSERT_TRUE(old.close());
    EXPECT_FALSE(app.window("camera"));
    EXPECT_FALSE(old.exists());
    auto gone = old.show();
    ASSERT_FALSE(gone);
    EXPECT_EQ(app_error_text(gone.error()), "a janela camera não existe mais");
    ASSERT_TRUE(app.create_window(camera));
    // This is a history of creations and not the list of open windows, so the reused label appears
    // twice.
    EXPECT_THAT(h.backend->created_windows(), ElementsAre("main", "camera", "camera"));
    EXPECT_THAT(events, ElementsAre("close requested main", "close requested camera", "destroyed camera"));
}

// ---- IPC ---------------------------------------------------------------------------------------------------------

struct IpcFixture : testing::Test {
    void SetUp() override
    {
        // True means the handler has taken the command, even if the answer comes later or not at
        // all. False makes the framework answer that the command was not found.
        builder.invoke_handler([this](InvokeRequest const& request) {
            // Recorded before the command is examined, so an empty list proves that a call was
            // stopped before it got here.
            calls.push_back(request.command + " " + request.args_json + " from " + request.window_label);
            if (request.command == "app_info") {
                request.responder.resolve({ { "name", "Velkar" }, { "version", "0.1.0" } });
                return true;
            }
            if (request.command == "fails") {
                request.responder.reject("Pasta desconhecida.");
                return true;
            }
            if (request.command == "later") {
                // Answered from a worker, as an asynchronous command does.
                std::thread([request] { request.responder.resolve("done"); }).detach();
                return true;
            }
            if (request.command == "forgotten")
                return true; // The request copy goes away unanswered.
            if (request.command == "raw") {
                request.responder.resolve(request.bytes ? nlohmann::ordered_json(request.bytes->size()) : nullptr);
                return true;
            }
            // The first answer counts and the later rejection is ignored, so the caller sees 1.
            if (request.command == "twice") {
                request.responder.resolve(1);
                request.responder.reject("no");
                return true;
            }
            return false;
        });
        h = make(builder);
        h.backend->launch();
        WindowOptions other;
        // This label is missing from the granted windows. Program commands still work from it, but
        // built-in ones are refused.
        other.label = "other";
        ASSERT_TRUE(h.handle().create_window(other));
    }

    std::string error_of(std::shared_ptr<headless::PendingReply> const& pending)
    {
        auto reply = pending->wait();
        EXPECT_TRUE(reply);
        EXPECT_FALSE(reply->ok);
        return reply ? reply->error : "";
    }
    // Returns the reply as JSON text, so a string keeps its quotes: the answer done reads as
    // "done" with them. On failure the message shows the error that came instead.
    std::string value_of(std::shared_ptr<headless::PendingReply> const& pending)
    {
        auto reply = pending->wait();
        EXPECT_TRUE(reply);
        EXPECT_TRUE(reply && reply->ok) << (reply ? reply->error : "");
        return reply ? reply->value_json : "";
    }

    Builder builder;
    Harness h;
    std::vector<std::string> calls;
};

TEST_F(IpcFixture, CommandsGetTheirArgumentsAndWindowAndAnswerNowOrLater)
{
    EXPECT_EQ(value_of(h.backend->invoke("main", "app_info")), R"({"name":"Velkar","version":"0.1.0"})");
    EXPECT_EQ(error_of(h.backend->invoke("main", "fails", R"({"which":"LOGS"})")), "Pasta desconhecida.");
    EXPECT_EQ(value_of(h.backend->invoke("other", "later", R"({"height":80.5})")), R"("done")");
    EXPECT_EQ(value_of(h.backend->invoke("main", "twice")), "1");
    EXPECT_THAT(calls,
        ElementsAre(R"(app_info {} from main)", R"(fails {"which":"LOGS"} from main)",
            R"(later {"height":80.5} from other)", R"(twice {} from main)"));
}

TEST_F(IpcFixture, UnknownAndUnansweredCallsStillGetAReply)
{
    // Command names are compared with their case, so this does not reach the "app_info" branch and
    // the handler returns false.
    EXPECT_EQ(error_of(h.backend->invoke("main", "App_info")), "Command App_info not found");
    // The handler took this call and dropped it. When the last copy of the request goes away, the
    // caller gets this error instead of waiting forever.
    EXPECT_EQ(error_of(h.backend->invoke("main", "forgotten")), "a chamada forgotten terminou sem resposta");
}

TEST_F(IpcFixture, CallsWithoutTheRunKeyNeverReachTheProgram)
{
    auto key = h.backend->ipc_key();
    EXPECT_EQ(key.size(), 32u); // 16 random bytes.
    std::string wrong = key;
    // Changes one character and keeps the length, and the choice between the two letters
    // guarantees a real difference.
    wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
    // In order: no key, a key that differs in one character, a number as key, text that is not
    // JSON, and the right key without a command. All get the same refusal, which doesn't tell the
    // cases apart.
    for (auto const& message : { std::string(R"({"cmd":"app_info","args":"{}"})"),
             R"({"key":")" + wrong + R"(","cmd":"app_info","args":"{}"})",
             R"({"key":)" + std::string("1") + R"(,"cmd":"app_info"})", std::string("app_info"),
             R"({"key":")" + key + R"("})" }) {
        EXPECT_EQ(error_of(h.backend->post_message("main", message)), "chamada recusada") << message;
    }
    EXPECT_TRUE(calls.empty());
    Builder another;
    // Each Builder gets its own key, so a key from one run is of no use in another.
    EXPECT_NE(another.ipc_key(), key);
}

TEST_F(IpcFixture, ABytesPayloadReachesTheHandlerAsBytes)
{
    // A message carries its payload either as JSON arguments or as bytes. Here the three values
    // arrive as bytes, and the handler answers with their count.
    nlohmann::ordered_json message { { "key", h.backend->ipc_key() }, { "cmd", "raw" }, { "bytes", { 1, 2, 255 } } };
    EXPECT_EQ(value_of(h.backend->post_message("main", message.dump())), "3");
    // The two spaces are correct: a bytes call has empty argument text between them.
    EXPECT_THAT(calls, ElementsAre("raw  from main"));
}

TEST_F(IpcFixture, BuiltInCommandsNeedTheGrantOfTheWindow)
{
    EXPECT_TRUE(h.backend->listen("main", "recording://state"));
    auto refused = h.backend->listen("other", "recording://state");
    ASSERT_FALSE(refused);
    EXPECT_EQ(app_error_text(refused.error()), "plugin:event|listen not allowed on window \"other\"");
    // A granted window is not enough, the command must be listed too. Both refusals use the same
    // wording.
    EXPECT_EQ(error_of(h.backend->invoke("main", "plugin:menu|new")), "plugin:menu|new not allowed on window \"main\"");

    EXPECT_EQ(value_of(h.backend->invoke("main", "plugin:window|start_dragging")), "null");
    EXPECT_EQ(h.backend->window_state("main")->drag_count, 1);
    EXPECT_EQ(error_of(h.backend->invoke("other", "plugin:window|start_dragging")),
        "plugin:window|start_dragging not allowed on window \"other\"");
    EXPECT_TRUE(calls.empty()); // Built-in commands never reach the program.
}

TEST_F(IpcFixture, EventsReachOnlyTheirListenersFromAnyThread)
{
    auto app = h.handle();
    WindowOptions panel;
    panel.label = "painel";
    ASSERT_TRUE(app.create_window(panel));
    EXPECT_FALSE(app.is_listened("camera://config"));
    auto main_id = h.backend->listen("main", "camera://config");
    ASSERT_TRUE(h.backend->listen("painel", "camera://config"));
    ASSERT_TRUE(h.backend->listen("painel", "audio://levels"));
    EXPECT_TRUE(app.is_listened("camera://config"));
    EXPECT_TRUE(app.is_listened("audio://levels"));
    // Event names must match in full; the start of a listened name does not count.
    EXPECT_FALSE(app.is_listened("audio://level"));

    nlohmann::ordered_json config { { "deviceId", "x" }, { "mirror", true }, { "width", 320 } };
    ASSERT_TRUE(app.emit("camera://config", config));
    std::thread([&] {
        ASSERT_TRUE(app.emit("audio://levels", { { "system", 0.5 } }));
        // The panel listens to this event as well, but a targeted emit reaches only the named
        // window. That leaves two deliveries for each window below.
        ASSERT_TRUE(app.emit_to("main", "camera://config", "only main"));
    }).join();
    h.backend->pump();

    auto main = h.backend->window_state("main")->received;
    auto painel = h.backend->window_state("painel")->received;
    ASSERT_EQ(main.size(), 2u);
    EXPECT_EQ(main[0].payload_json, R"({"deviceId":"x","mirror":true,"width":320})");
    EXPECT_EQ(main[1].payload_json, R"("only main")");
    ASSERT_EQ(painel.size(), 2u);
    EXPECT_EQ(painel[0].event, "camera://config");
    EXPECT_EQ(painel[1].event, "audio://levels");

    // Unlisten, and a new document, end the subscriptions.
    nlohmann::ordered_json unlisten { { "event", "camera://config" }, { "eventId", *main_id } };
    EXPECT_EQ(value_of(h.backend->invoke("main", "plugin:event|unlisten", unlisten.dump())), "null");
    EXPECT_TRUE(app.is_listened("camera://config")); // The panel still listens.
    // A new document loses both subscriptions of the panel at once, which ends the last listener
    // of either event.
    h.backend->reload("painel");
    EXPECT_FALSE(app.is_listened("camera://config"));
    EXPECT_FALSE(app.is_listened("audio://levels"));
    // Emitting without listeners still succeeds. It adds nothing to the received lists but counts
    // as emitted, the fourth after the two broadcasts and the targeted one.
    ASSERT_TRUE(app.emit("camera://config", config));
    h.backend->pump();
    EXPECT_EQ(h.backend->window_state("main")->received.size(), 2u);
    EXPECT_EQ(h.backend->window_state("painel")->received.size(), 2u);
    EXPECT_EQ(h.backend->emitted().size(), 4u);
}

TEST_F(IpcFixture, EveryListenerOfAPageGetsItsOwnDeliveryOfOneEvent)
{
    // Listening twice from the same page makes two subscriptions, so one emit gives two deliveries
    // with equal payloads.
    ASSERT_TRUE(h.backend->listen("main", "x"));
    ASSERT_TRUE(h.backend->listen("main", "x"));
    ASSERT_TRUE(h.handle().emit("x", "linha 1\nlinha 2"));
    h.backend->pump();
    auto received = h.backend->window_state("main")->received;
    ASSERT_EQ(received.size(), 2u);
    for (auto const& event : received) {
        EXPECT_EQ(event.event, "x");
        // In this raw string the \n is a backslash and a letter: the line break travels as a JSON
        // escape.
        EXPECT_EQ(event.payload_json, R"("linha 1\nlinha 2")");
    }
    EXPECT_TRUE(h.backend->window_state("main")->scripts.empty());
}

TEST_F(IpcFixture, AnEventPayloadCannotBreakOutOfTheDeliveryScript)
{
    ASSERT_TRUE(h.backend->listen("main", "x"));
    // The text holds quotes and brackets that would end a script string if inserted as they are,
    // and closes with a byte that is not valid UTF-8.
    std::string hostile = "\"});alert(1);({\"a\":\"\xff";
    ASSERT_TRUE(h.handle().emit("x", hostile));
    h.backend->pump();
    auto received = h.backend->window_state("main")->received;
    ASSERT_EQ(received.size(), 1u);
    // Parsing gives the same text back except for the last byte, which became the three-byte
    // replacement character. The invalid input changes the payload but does not make the emit
    // fail.
    EXPECT_EQ(nlohmann::ordered_json::parse(received[0].payload_json).get<std::string>(),
        "\"});alert(1);({\"a\":\"\xEF\xBF\xBD");
}

// ---- Schemes -----------------------------------------------------------------------------------------------------

TEST(FrameworkHeadless, SchemesAnswerSynchronouslyOrLaterFromAnyThread)
{
    Builder builder;
    std::vector<std::string> seen;
    builder
        .register_uri_scheme("vlk-preview",
            [&](AppHandle const&, SchemeRequest const& request) {
                // The handler sees the path without its query, and finds the header "Range" under
                // a lower-case name.
                seen.push_back(request.method + " " + request.path + " " + request.window_label + " "
                    + std::string(request.header("range").value_or("-")));
                return SchemeResponse { 204, { { "Cache-Control", "no-store" } }, {} };
            })
        .register_async_uri_scheme("vlk-media", [&](AppHandle const&, SchemeRequest const& request, SchemeResponder r) {
            // The path arrives still percent-encoded, so an encoded slash can be told from a real
            // one and the handler has to decode it itself.
            seen.push_back(request.path);
            if (request.path == "/lost")
                return; // The responder goes away unanswered.
            // The responder is copied into the thread because the handler returns before the
            // answer is given.
            std::thread([r] { r.respond({ 206, { { "Content-Type", "video/mp4" } }, "abc" }); }).detach();
        });
    auto h = make(builder);
    h.backend->launch();

    auto preview = h.backend->request("vlk-preview", "/frame.jpg?t=1", "main", { { "Range", "bytes=0-1" } });
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->status, 204);
    auto media = h.backend->request("vlk-media", "/v%2FAula%201.mp4");
    ASSERT_TRUE(media);
    EXPECT_EQ(media->status, 206);
    EXPECT_EQ(media->body, "abc");
    auto lost = h.backend->request("vlk-media", "/lost");
    ASSERT_TRUE(lost);
    // A responder dropped without an answer turns into status 500, so the request ends anyway. A
    // scheme nobody registered gives 404.
    EXPECT_EQ(lost->status, 500);
    EXPECT_EQ(h.backend->request("vlk-other", "/x")->status, 404);
    EXPECT_THAT(seen, ElementsAre("GET /frame.jpg main bytes=0-1", "/v%2FAula%201.mp4", "/lost"));
}

TEST(FrameworkHeadless, PackagedPagesFollowTheLookupRuleAndOnlyTheDocumentCarriesThePolicy)
{
    // Declared first so that it is destroyed last: the table built from it looks pages up in this
    // object while the App runs.
    test::TestPages pages;
    pages.add("/index.html", "<!doctype html><title>Velkar</title>", "text/html")
        .add("/assets/index-AbCd1234.js", "console.log(1)", "text/javascript")
        .add("/docs/index.html", "docs", "text/html")
        .add("/about.html", "about", "text/html")
        .hash("'sha256-abc='");
    Context context = test_context();
    // Taken once all pages and hashes are in. The lookup goes through one static pointer, so the
    // table made last decides which pages are found.
    context.assets = pages.table();
    Builder builder;
    builder.media_base("http://127.0.0.1:4567", "http://127.0.0.1:4567/token/");
    auto h = make(builder, context);
    h.backend->launch();

    struct Case {
        std::string path;
        std::string body;
    };
    // An exact path wins, with any query dropped; "/about" finds about.html and "/docs" finds
    // docs/index.html. Anything else falls back to the index page with status 200, even a script
    // path that differs only in case.
    for (auto const& c : std::vector<Case> { { "/", "<!doctype html><title>Velkar</title>" },
             { "/index.html", "<!doctype html><title>Velkar</title>" },
             { "/gravar", "<!doctype html><title>Velkar</title>" },
             { "/assets/index-abcd1234.js", "<!doctype html><title>Velkar</title>" },
             { "/assets/index-AbCd1234.js?v=2", "console.log(1)" }, { "/about", "about" }, { "/docs", "docs" } }) {
        auto response = h.backend->request("vlk-app", c.path);
        ASSERT_TRUE(response) << c.path;
        EXPECT_EQ(response->status, 200) << c.path;
        EXPECT_EQ(response->body, c.body) << c.path;
    }
    auto document = *h.backend->request("vlk-app", "/");
    EXPECT_EQ(find_header(document.headers, "content-type"), "text/html");
    // The media origin is appended to the existing media-src, without the token path. As the
    // configured policy has no script-src, one is added from 'self' and the page hash.
    EXPECT_EQ(find_header(document.headers, "Content-Security-Policy"),
        "default-src 'self'; media-src 'self' vlk-media: http://127.0.0.1:4567; style-src 'self'; "
        "script-src 'self' 'sha256-abc='");
    auto script = *h.backend->request("vlk-app", "/assets/index-AbCd1234.js");
    EXPECT_EQ(find_header(script.headers, "Content-Type"), "text/javascript");
    EXPECT_FALSE(find_header(script.headers, "Content-Security-Policy"));
}

}
}
