#pragma once

// The program's desktop application framework: a builder that collects plugins, handlers and URI schemes in
// order, an application that runs the event loop on the main thread, and the handle through which every part of
// the program reaches windows, events, managed state and the main thread.
//
//     framework::Builder builder;
//     builder.plugin(framework::single_instance_plugin(on_second_instance))
//            .on_window_event(on_main_close_requested)
//            .register_uri_scheme("vlk-preview", serve_preview)
//            .register_async_uri_scheme("vlk-media", serve_media)
//            .setup(setup_app)
//            .invoke_handler(invoke_handler);
//     auto app = builder.build(build_app_context());       // Result<App>
//     return app->run(on_run_event);                       // the exit code
//
// Threads: App::run, the setup step, the handlers and every window operation run on the main thread (the one that
// called build). AppHandle and Window may be used from any thread: off the main thread, window operations are
// posted to the loop and not awaited; emit never blocks; invoke_on_main waits for an answer.

#include "core/error.h"
#include "framework/context.h"
#include "framework/ipc.h"
#include "framework/plugins.h"
#include "framework/scheme.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

namespace velkar::framework {

namespace detail {
struct AppCore;
struct WindowCore;
class Backend;
}

class AppHandle;

/// The exit code with which an exit request asks for a restart; such a request is never held back by the program.
inline constexpr int RESTART_EXIT_CODE = 2147483647;

/// How long invoke_on_main waits by default before giving up.
inline constexpr std::chrono::milliseconds MAIN_THREAD_TIMEOUT { 10000 };

// ---- Windows -------------------------------------------------------------------------------------------------

/// A window by label. A cheap handle: copies refer to the same window; any thread. Operations on a window that
/// has been destroyed fail with "a janela {label} não existe mais". Off the main thread an operation is posted
/// and answers success once posted (its own failure is then dropped).
class Window {
public:
    explicit Window(std::shared_ptr<detail::WindowCore> core);

    std::string const& label() const;
    AppHandle app() const;
    /// False once the window has been destroyed.
    bool exists() const;

    Result<void> show() const;
    Result<void> hide() const;
    Result<void> minimize() const;
    Result<void> unminimize() const;
    Result<void> maximize() const;
    Result<void> unmaximize() const;
    Result<void> set_focus() const;
    /// Asks the window to close, as its close button does: the window-event handler sees CloseRequested and may
    /// prevent it; otherwise the window is destroyed.
    Result<void> close() const;
    /// Destroys the window and its page at once (no CloseRequested); the label becomes free.
    Result<void> destroy() const;

    /// Inner size; logical sizes are multiplied by scale_factor() and rounded half away from zero.
    Result<void> set_size(Size size) const;
    Result<void> set_min_size(std::optional<Size> size) const;
    Result<void> set_position(Position position) const;
    Result<void> set_title(std::string title) const;
    Result<void> set_always_on_top(bool on_top) const;
    Result<void> set_decorations(bool decorations) const;
    Result<void> set_skip_taskbar(bool skip) const;
    Result<void> set_resizable(bool resizable) const;
    /// Pointer input passes through the window (an empty input shape).
    Result<void> set_ignore_cursor_events(bool ignore) const;
    /// Cuts what the window shows to these rectangles (physical pixels, relative to the window); outside them
    /// the screen below shows through even without a compositing manager. An empty list shows nothing;
    /// nullopt shows the whole window again.
    Result<void> set_shape(std::optional<std::vector<Rect>> rectangles) const;
    /// Starts moving the window with the pointer, from the last primary-button press on its page.
    Result<void> start_dragging() const;
    /// Runs a script in the window's page (result ignored).
    Result<void> eval(std::string script) const;

    // Snapshots kept by the main thread; readable from any thread.
    bool is_visible() const;
    bool is_minimized() const;
    bool is_focused() const;
    /// Inner size in physical pixels.
    Size inner_size() const;
    /// Top-left corner of the frame in physical pixels.
    Position outer_position() const;
    /// Physical pixels per logical pixel (Xft.dpi / 96; 1.0 when unset).
    double scale_factor() const;
    /// The X window id once the window has been realised; 0 otherwise.
    std::uint64_t native_handle() const;

    bool operator==(Window const& other) const { return m_core == other.m_core; }

private:
    std::shared_ptr<detail::WindowCore> m_core;
};

/// Loaded: the window's page and what it links have finished loading (after each navigation, also a failed one).
enum class WindowEventKind { CloseRequested, Destroyed, Focused, Unfocused, Moved, Resized, Loaded };

class WindowEvent {
public:
    explicit WindowEvent(WindowEventKind kind)
        : m_kind(kind)
    {
    }
    WindowEventKind kind() const { return m_kind; }
    /// For CloseRequested: keeps the window open.
    void prevent_close() { m_prevented = true; }
    bool close_prevented() const { return m_prevented; }

private:
    WindowEventKind m_kind;
    bool m_prevented { false };
};

/// Main thread, for every event of every window.
using WindowEventHandler = std::function<void(Window const& window, WindowEvent& event)>;

// ---- Run events ----------------------------------------------------------------------------------------------

enum class RunEventKind {
    /// The loop is running and the setup step has succeeded.
    Ready,
    /// An exit was asked for: by AppHandle::exit (with its code) or because the last window was destroyed (no
    /// code). Unless prevented, the loop ends and run() answers the code (0 without one).
    ExitRequested,
    /// The loop is about to end; nothing can be prevented any more.
    Exit,
};

class RunEvent {
public:
    RunEvent(RunEventKind kind, std::optional<int> code)
        : m_kind(kind)
        , m_code(code)
    {
    }
    RunEventKind kind() const { return m_kind; }
    std::optional<int> code() const { return m_code; }
    /// For ExitRequested: the application keeps running.
    void prevent_exit() { m_prevented = true; }
    bool exit_prevented() const { return m_prevented; }

private:
    RunEventKind m_kind;
    std::optional<int> m_code;
    bool m_prevented { false };
};

/// Main thread.
using RunEventHandler = std::function<void(AppHandle const& app, RunEvent& event)>;

// ---- The application handle ----------------------------------------------------------------------------------

/// Everything the program does with the running application. Cheap to copy; any thread unless a method says
/// otherwise.
class AppHandle {
public:
    explicit AppHandle(std::shared_ptr<detail::AppCore> core);

    Context const& context() const;
    AppConfig const& config() const { return context().config; }

    /// Sends an event with a JSON payload to the listeners of that name in every window. Never blocks: delivery
    /// happens on the main thread. Fails only when the application has ended.
    Result<void> emit(std::string_view event, nlohmann::ordered_json const& payload) const;
    /// Whether some window's page listens to `event` now. An emitter whose events nobody would receive can leave
    /// the main thread alone.
    bool is_listened(std::string_view event) const;
    /// The same to the listeners of one window only.
    Result<void> emit_to(std::string_view label, std::string_view event, nlohmann::ordered_json const& payload) const;

    /// Runs fn on the main thread later (fire-and-forget). Fails when the loop has ended.
    Result<void> post(std::function<void()> fn) const;
    /// Runs fn on the main thread and waits for it: inline when already there, else posted. Fails with
    /// "o programa está encerrando" when the loop has ended (or ends before fn ran), and with "a thread principal
    /// não respondeu a tempo" after the timeout (fn may then still run later). Never call it while holding a
    /// lock that the main thread may take.
    Result<void> run_on_main(std::function<void()> fn, std::chrono::milliseconds timeout = MAIN_THREAD_TIMEOUT) const;
    /// run_on_main for a function with a result.
    template<typename F>
    auto invoke_on_main(F&& fn, std::chrono::milliseconds timeout = MAIN_THREAD_TIMEOUT) const
        -> Result<std::invoke_result_t<F>>;
    bool is_main_thread() const;
    /// Whether a compositing manager runs, so that a transparent window really shows what lies below it
    /// (without one its transparent parts are drawn black). Any thread; follows the manager starting and stopping.
    bool is_composited() const;

    /// Asks the application to exit with a code: the run-event handler sees ExitRequested and may prevent it.
    void exit(int code) const;

    // Managed state: one value per type, registered once (a second registration of a type is ignored).
    template<typename T>
    bool manage(std::shared_ptr<T> value) const
    {
        return manage_erased(typeid(T), std::static_pointer_cast<void>(std::move(value)));
    }
    /// The managed value of a type, or null when none is registered.
    template<typename T>
    std::shared_ptr<T> state() const
    {
        return std::static_pointer_cast<T>(state_erased(typeid(T)));
    }

    /// The first plugin of that type, or null.
    template<typename T>
    std::shared_ptr<T> plugin() const
    {
        for (auto const& p : plugins())
            if (auto typed = std::dynamic_pointer_cast<T>(p))
                return typed;
        return nullptr;
    }
    std::vector<std::shared_ptr<Plugin>> const& plugins() const;

    /// A window by label, from any thread.
    std::optional<Window> window(std::string_view label) const;
    std::vector<Window> windows() const;
    /// Builds a window. Main thread only (elsewhere: post or invoke_on_main). Fails when the label is taken
    /// ("já existe uma janela {label}") or the window cannot be built.
    Result<Window> create_window(WindowOptions options) const;

    /// The loopback origin that serves recorded video ("http://127.0.0.1:PORT") and its base address with the
    /// per-run token; documents loaded from then on see them in their policy's media-src and in
    /// `window.__velkar.mediaBase` (a page already open keeps what it had until it loads again; set it on the
    /// builder when the listener can start before the application is built).
    void set_media_base(std::string origin, std::string base_url) const;

    std::shared_ptr<detail::AppCore> const& core() const { return m_core; }

private:
    bool manage_erased(std::type_index type, std::shared_ptr<void> value) const;
    std::shared_ptr<void> state_erased(std::type_index type) const;

    std::shared_ptr<detail::AppCore> m_core;
};

template<typename F>
auto AppHandle::invoke_on_main(F&& fn, std::chrono::milliseconds timeout) const -> Result<std::invoke_result_t<F>>
{
    using R = std::invoke_result_t<F>;
    if constexpr (std::is_void_v<R>) {
        return run_on_main(std::function<void()>(std::forward<F>(fn)), timeout);
    } else {
        // Shared so that a late run after a timeout still writes into live memory.
        auto slot = std::make_shared<std::optional<R>>();
        auto call = std::make_shared<std::decay_t<F>>(std::forward<F>(fn));
        auto ran = run_on_main([slot, call] { slot->emplace((*call)()); }, timeout);
        if (!ran)
            return std::unexpected(std::move(ran).error());
        return std::move(**slot);
    }
}

/// The web engine the pages run in, for reports: "WebKitGTK 2.50.6".
std::string web_engine_version();

/// Puts in the environment what the web engine reads when it starts its processes, for them alone (children of
/// ours do not get it). Called first in main, before other threads exist: the environment cannot change safely
/// once they do.
void prepare_web_engine_environment();

// ---- Builder and application ---------------------------------------------------------------------------------

/// The setup step: runs once on the main thread when the loop is first ready, after the configured windows
/// exist. An error is fatal: the process ends through fatal() with "erro na preparação do Velkar: {text}".
using SetupFn = std::function<Result<void>(AppHandle const& app)>;

class App;

class Builder {
public:
    /// Draws the per-run IPC key (16 bytes from getrandom).
    Builder();
    ~Builder();
    Builder(Builder&&) noexcept;
    Builder& operator=(Builder&&) noexcept;

    /// Plugins are initialised in the order they are added.
    Builder& plugin(std::shared_ptr<Plugin> plugin);
    Builder& on_window_event(WindowEventHandler handler);
    /// Scheme names are lower case; registering a name twice keeps the last handler.
    Builder& register_uri_scheme(std::string scheme, SyncSchemeHandler handler);
    Builder& register_async_uri_scheme(std::string scheme, AsyncSchemeHandler handler);
    Builder& setup(SetupFn setup);
    Builder& invoke_handler(InvokeHandler handler);
    /// See AppHandle::set_media_base; known before any page loads.
    Builder& media_base(std::string origin, std::string base_url);

    /// Builds the application on the real desktop backend (GTK + WebKitGTK). Must run on the thread that will
    /// run the loop. Fails when there is no display ("não foi possível abrir a tela: …").
    Result<App> build(Context context);
    /// Builds on another backend (tests: the headless one).
    Result<App> build(Context context, std::shared_ptr<detail::Backend> backend);

    /// The per-run key the bridge expects with every call (hex), for tests that play the page.
    std::string const& ipc_key() const;

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

/// The built application. Move-only; owned by the main thread.
class App {
public:
    explicit App(std::shared_ptr<detail::AppCore> core);
    App(App&&) noexcept = default;
    App& operator=(App&&) noexcept = default;
    ~App();

    AppHandle handle() const { return AppHandle(m_core); }

    /// Creates the configured windows, runs the setup step once the loop is ready and runs the loop until an exit
    /// goes through. Answers the exit code. Main thread.
    int run(RunEventHandler handler = {});

private:
    std::shared_ptr<detail::AppCore> m_core;
};

}
