#pragma once

// An in-memory desktop for tests: windows are records, events are captured, pages are played by the test
// (IPC calls, scheme requests, closing a window). The loop runs on the thread that built the application.
//
//     auto backend = std::make_shared<headless::HeadlessBackend>();
//     auto app = MUST(builder.build(context, backend));
//     backend->launch();                       // configured windows + setup, as App::run does, without a loop
//     auto reply = backend->invoke("main", "app_info");
//     backend->pump();                         // runs what was posted to the main thread
//     EXPECT_EQ(reply->wait()->value_json, R"({"name":"Velkar","version":"0.1.0"})");

#include "framework/app.h"
#include "framework/detail.h"
#include "framework/memory_plugins.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velkar::framework::headless {

struct ReceivedEvent {
    std::string event;
    std::string payload_json;
};

/// Everything a window has been asked to be, in physical pixels.
struct WindowState {
    WindowOptions options;
    bool visible { false };
    bool minimized { false };
    bool maximized { false };
    bool focused { false };
    int width { 0 };
    int height { 0 };
    std::optional<std::pair<int, int>> min_size;
    std::optional<std::pair<int, int>> position;
    std::string title;
    bool always_on_top { false };
    bool decorations { true };
    bool skip_taskbar { false };
    bool resizable { true };
    bool ignore_cursor_events { false };
    /// The cut of set_shape (physical rectangles); nullopt: the whole window shows.
    std::optional<std::vector<Rect>> shape;
    int drag_count { 0 };
    /// Scripts evaluated in the page (event deliveries excluded).
    std::vector<std::string> scripts;
    /// Events delivered to the page's listeners, in order.
    std::vector<ReceivedEvent> received;
    /// Operations in the order they were asked for: "show", "hide", "minimize", "set_size 700x68", …
    std::vector<std::string> operations;
};

struct EmittedEvent {
    std::optional<std::string> target;
    std::string event;
    std::string payload_json;
};

/// The reply a page would get.
struct Reply {
    bool ok { false };
    std::string value_json; ///< When ok.
    std::string error;      ///< When not ok.
};

class PendingReply {
public:
    void set(Reply reply);
    /// The reply, once there. On the main thread it runs posted jobs while it waits.
    std::optional<Reply> wait(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
    std::optional<Reply> peek();

private:
    friend class HeadlessBackend;
    std::function<void()> m_pump;
    std::function<bool()> m_on_main;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<Reply> m_reply; // Guarded by m_mutex.
};

class HeadlessBackend final : public detail::Backend, public std::enable_shared_from_this<HeadlessBackend> {
public:
    /// scale: the physical pixels per logical pixel every window gets.
    explicit HeadlessBackend(double scale = 1.0);
    ~HeadlessBackend() override;

    // The test's side. All of these except the waits run on the main thread.
    AppHandle app() const;
    /// What App::run does before its loop: the configured windows, then the setup step (run by this call).
    void launch(RunEventHandler handler = {});
    /// Runs the jobs posted to the main thread until none is left.
    void pump();
    /// True once an exit went through (the loop would have ended).
    bool exit_done() const;

    /// A page in window `label` calls invoke(command, args).
    std::shared_ptr<PendingReply> invoke(std::string const& label, std::string const& command,
        std::string const& args_json = "{}");
    /// A page posts a raw bridge message (to test refusals).
    std::shared_ptr<PendingReply> post_message(std::string const& label, std::string const& message);
    /// A page subscribes to an event as the bridge does; its deliveries land in WindowState::received.
    Result<std::uint64_t> listen(std::string const& label, std::string const& event);
    /// A page requests `{scheme}://localhost{path}`; the answer, waiting (and pumping) for async handlers.
    std::optional<SchemeResponse> request(std::string const& scheme, std::string const& path,
        std::string const& label = "main", Headers headers = {}, std::string method = "GET");
    /// The user presses the window's close button.
    void user_close(std::string const& label);
    /// A new document was loaded in the window (its listeners are gone).
    void reload(std::string const& label);
    /// The window's page has finished loading.
    void page_loaded(std::string const& label);

    /// The state of a window, also of a destroyed one (the latest of that label).
    std::optional<WindowState> window_state(std::string const& label) const;
    /// Every window ever created, in creation order, by label.
    std::vector<std::string> created_windows() const;
    std::vector<EmittedEvent> emitted() const;
    std::string const& ipc_key() const;

    // Backend.
    Result<void> initialize(detail::AppCore& core) override;
    void run_loop() override;
    void quit_loop() override;
    void wake() override;
    Result<std::unique_ptr<detail::NativeWindow>> create_window(
        detail::WindowCore& window, WindowOptions const& options) override;
    void on_emit(std::optional<std::string_view> label, std::string_view event, std::string const& payload_json) override;

    /// Whether a compositing manager runs (AppHandle::is_composited); true unless a test says otherwise.
    void set_composited(bool composited);

    /// Makes the next create_window fail with this text (once).
    void fail_next_window(std::string text);

    /// The in-memory desktop facilities the plugins got (each set once its plugin initialised).
    memory::MemoryDesktop const& desktop() const { return m_desktop; }
    std::shared_ptr<SingleInstance> make_single_instance(SecondInstanceCallback callback) override;
    std::shared_ptr<Autostart> make_autostart(std::vector<std::string> launch_args) override;
    std::shared_ptr<Notifications> make_notifications() override;
    std::shared_ptr<GlobalShortcuts> make_global_shortcuts(ShortcutHandler handler) override;
    std::shared_ptr<Tray> make_tray() override;

private:
    friend class HeadlessWindow;
    WindowState& state_of(std::string const& label);

    double m_scale;
    std::weak_ptr<detail::AppCore> m_core;
    std::atomic<bool> m_composited { true };

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_woken { false };                              // Guarded by m_mutex.
    bool m_quit { false };                               // Guarded by m_mutex.
    std::vector<std::pair<std::string, WindowState>> m_windows; // Guarded by m_mutex.
    std::vector<EmittedEvent> m_emitted;                 // Guarded by m_mutex.
    std::optional<std::string> m_fail_next_window;       // Guarded by m_mutex.
    memory::MemoryDesktop m_desktop;                     // Written while the application is built.
};

}
