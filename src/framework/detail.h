#pragma once

// The framework's inner parts, shared by the common code and the backends. Not for the program's own code.

#include "framework/app.h"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <typeindex>
#include <unordered_map>

namespace velkar::framework::detail {

struct AppCore;
struct WindowCore;

/// A window as a backend builds it. Every method runs on the main thread; geometry is in physical pixels.
class NativeWindow {
public:
    virtual ~NativeWindow() = default;
    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    virtual Result<void> minimize() = 0;
    virtual Result<void> unminimize() = 0;
    virtual Result<void> maximize() = 0;
    virtual Result<void> unmaximize() = 0;
    virtual Result<void> focus() = 0;
    /// Tears the window down; the backend reports Destroyed through AppCore::window_destroyed.
    virtual void destroy() = 0;
    virtual Result<void> set_size(int width, int height) = 0;
    virtual Result<void> set_min_size(std::optional<std::pair<int, int>> size) = 0;
    virtual Result<void> set_position(int x, int y) = 0;
    virtual Result<void> set_title(std::string const& title) = 0;
    virtual Result<void> set_always_on_top(bool on_top) = 0;
    virtual Result<void> set_decorations(bool decorations) = 0;
    virtual Result<void> set_skip_taskbar(bool skip) = 0;
    virtual Result<void> set_resizable(bool resizable) = 0;
    virtual Result<void> set_ignore_cursor_events(bool ignore) = 0;
    virtual Result<void> set_shape(std::optional<std::vector<Rect>> const& rectangles) = 0;
    virtual Result<void> start_dragging() = 0;
    virtual Result<void> toggle_maximize() = 0;
    virtual Result<void> eval(std::string const& script) = 0;
    /// The bridge script changed (the media base became known): documents loaded from now on get this one.
    virtual void replace_bridge_script(std::string const& script) { (void)script; }
};

/// A desktop backend: the loop, the windows and the web engine.
class Backend {
public:
    virtual ~Backend() = default;
    /// Main thread, once, while the application is built (after the core is complete).
    virtual Result<void> initialize(AppCore& core) = 0;
    /// Main thread; returns after quit_loop.
    virtual void run_loop() = 0;
    /// Main thread.
    virtual void quit_loop() = 0;
    /// Any thread: jobs are waiting; the backend calls AppCore::drain_jobs on the main thread soon.
    virtual void wake() = 0;
    /// Main thread. The options' sizes are already physical.
    virtual Result<std::unique_ptr<NativeWindow>> create_window(WindowCore& window, WindowOptions const& options) = 0;
    /// Main thread: the backend's own event-loop work is over (the loop ended, nothing more will run).
    virtual void shutdown() { }
    // The desktop facilities behind the plugins, made when each plugin initialises (main thread). The
    // defaults keep their state in memory; the GTK backend gives the real ones.
    virtual std::shared_ptr<SingleInstance> make_single_instance(SecondInstanceCallback callback);
    virtual std::shared_ptr<Autostart> make_autostart(std::vector<std::string> launch_args);
    virtual std::shared_ptr<Notifications> make_notifications();
    virtual std::shared_ptr<GlobalShortcuts> make_global_shortcuts(ShortcutHandler handler);
    virtual std::shared_ptr<Tray> make_tray();
    /// Main thread: an event is being delivered (tests record it).
    virtual void on_emit(std::optional<std::string_view> label, std::string_view event, std::string const& payload_json)
    {
        (void)label;
        (void)event;
        (void)payload_json;
    }
};

/// What a window shows of itself to other threads.
struct WindowSnapshot {
    bool visible { false };
    bool minimized { false };
    bool focused { false };
    bool resizable { true };
    Size inner_size { 0, 0, false };
    Position outer_position { 0, 0, false };
    std::uint64_t native_handle { 0 };
};

struct WindowCore : std::enable_shared_from_this<WindowCore> {
    std::string label;
    std::weak_ptr<AppCore> app;
    double scale { 1.0 };
    std::atomic<bool> destroyed { false };

    std::unique_ptr<NativeWindow> native; // Main thread only.
    /// Event listeners registered by the page: listener id -> event name. Main thread only.
    std::map<std::uint64_t, std::string> listeners;

    mutable std::mutex snapshot_mutex;
    WindowSnapshot snapshot; // Guarded by snapshot_mutex.

    WindowSnapshot read_snapshot() const
    {
        std::scoped_lock lock(snapshot_mutex);
        return snapshot;
    }
    template<typename Fn>
    void update_snapshot(Fn&& fn)
    {
        std::scoped_lock lock(snapshot_mutex);
        fn(snapshot);
    }
};

struct ReplyState {
    std::string command;
    std::atomic<bool> answered { false };
    /// Sends the envelope text to the page (the backend posts to the main thread as needed).
    std::function<void(std::string envelope)> send;
    ~ReplyState();
};

struct SchemeReplyState {
    std::atomic<bool> answered { false };
    std::function<void(SchemeResponse response)> send;
    ~SchemeReplyState();
};

struct Handlers {
    std::vector<std::shared_ptr<Plugin>> plugins;
    WindowEventHandler window_event;
    std::map<std::string, SyncSchemeHandler> sync_schemes;
    std::map<std::string, AsyncSchemeHandler> async_schemes;
    SetupFn setup;
    InvokeHandler invoke;
};

/// The name of the packaged-page scheme and the origin of our pages.
inline constexpr std::string_view APP_SCHEME = "vlk-app";
inline constexpr std::string_view APP_ORIGIN = "vlk-app://localhost";

struct AppCore : std::enable_shared_from_this<AppCore> {
    Context context;
    Handlers handlers;
    std::shared_ptr<Backend> backend;
    std::string ipc_key; // 32 lower-case hex digits.
    std::thread::id main_thread;
    double scale { 1.0 };
    /// Kept by the backend: whether a compositing manager runs.
    std::atomic<bool> composited { false };

    // Main-thread jobs.
    std::mutex jobs_mutex;
    std::deque<std::function<void()>> jobs; // Guarded by jobs_mutex.
    bool loop_ended { false };              // Guarded by jobs_mutex.

    std::mutex windows_mutex;
    std::map<std::string, std::shared_ptr<WindowCore>, std::less<>> windows; // Guarded by windows_mutex.

    std::mutex state_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> state; // Guarded by state_mutex.

    /// Native windows whose deletion had to wait (main thread only).
    std::vector<std::shared_ptr<NativeWindow>> graveyard;

    std::mutex media_mutex;
    std::string media_origin; // Guarded by media_mutex.
    std::string media_base;   // Guarded by media_mutex.

    std::atomic<std::uint64_t> next_listener_id { 1 };
    std::mutex listened_mutex;
    std::set<std::string, std::less<>> listened; // Events some window listens to now. Guarded by listened_mutex.
    RunEventHandler run_handler; // Main thread only.
    bool running { false };      // Main thread only.
    bool exiting { false };      // Main thread only.
    int exit_code { 0 };         // Main thread only.

    AppHandle handle() { return AppHandle(shared_from_this()); }
    bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }
    void assert_main_thread(char const* what) const;

    /// Queues a job for the main thread; false once the loop has ended.
    bool post(std::function<void()> job);
    /// Main thread: runs the queued jobs.
    void drain_jobs();
    /// Main thread, at the end: refuses further jobs and drops those still queued.
    void end_jobs();

    std::shared_ptr<WindowCore> find_window(std::string_view label);
    std::vector<std::shared_ptr<WindowCore>> all_windows();
    Result<Window> create_window(WindowOptions options);

    // Reports from the backends (main thread).
    void window_close_requested(WindowCore& window);
    void window_destroyed(WindowCore& window);
    void window_event(WindowCore& window, WindowEventKind kind);
    /// A new document was committed in the window: its page listeners are gone.
    void page_committed(WindowCore& window);
    /// Main thread, after any change to a window's listeners: brings `listened` up to date.
    void listeners_changed();

    /// One message from a page's bridge, already known to come from our own origin. Main thread.
    void handle_ipc_message(WindowCore& window, std::string_view message, std::shared_ptr<ReplyState> reply);
    /// One request for a custom scheme. Main thread.
    void handle_scheme_request(std::string const& scheme, SchemeRequest request, SchemeResponder responder);

    /// The release policy with the runtime media origin and the script hashes added (for the document).
    std::string document_policy();
    /// The script injected before any page script of a window.
    std::string bridge_script(WindowCore const& window);

    /// Main thread: asks for an exit (run events), as AppHandle::exit does once the job runs.
    void request_exit(std::optional<int> code);
    void deliver_event(std::optional<std::string_view> label, std::string_view event, std::string const& payload_json);
};

/// The start of App::run: the configured windows, then the setup step queued as the first job.
void start_app(AppCore& core, RunEventHandler handler);
/// The end of App::run: windows and plugins torn down; answers the exit code.
int finish_app(AppCore& core);

/// "a janela {label} não existe mais".
std::string window_gone(std::string_view label);

/// Rounds half away from zero, saturating to int.
int round_pixels(double value);

}
