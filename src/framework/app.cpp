/*
 * Runs the application's lifetime: Builder collects handlers, build creates the shared AppCore,
 * and App::run opens the windows, runs the backend loop and tears everything down. Window and
 * AppHandle are thin handles over shared cores. Work from other threads reaches native windows
 * through one job queue, filled by AppCore::post and emptied on the main thread by drain_jobs.
 * Once end_jobs has run, that queue refuses work and drops what it held, which also releases
 * threads waiting in run_on_main. Replies to page calls and scheme requests are sent at most once,
 * guarded by an atomic flag.
 */
#include "framework/app.h"

#include "core/fatal.h"
#include "framework/detail.h"
#include "framework/gtk/gtk_backend.h"

#include <fmt/format.h>

#include <cmath>
#include <future>
#include <limits>
#include <sys/random.h>

namespace velkar::framework {

namespace detail {

namespace {

std::string const LOOP_ENDED = "o programa está encerrando";
std::string const MAIN_TIMEOUT = "a thread principal não respondeu a tempo";

// Draws 16 random bytes and writes each as two lowercase hex digits, high half first, so the key
// has 32 characters; the byte 0x3f becomes "3f".
std::string random_key()
{
    unsigned char bytes[16];
    std::size_t got = 0;
    // getrandom may return fewer bytes than asked for, so the loop continues from what it already
    // has.
    while (got < sizeof bytes) {
        auto n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            // A signal interrupted the call before any bytes arrived; trying again is enough.
            if (errno == EINTR)
                continue;
            fatal("getrandom failed while drawing the IPC key");
        }
        got += static_cast<std::size_t>(n);
    }
    static char const* const HEX = "0123456789abcdef";
    std::string key;
    for (auto b : bytes) {
        key += HEX[b >> 4];
        key += HEX[b & 15];
    }
    return key;
}

}

std::string window_gone(std::string_view label) { return fmt::format("a janela {} não existe mais", label); }

// Rounds to whole pixels and clamps to the int range, because casting a NaN or an out-of-range
// double to int is undefined. 2.5 gives 3, -2.5 gives -3, and infinity gives the largest int.
int round_pixels(double value)
{
    if (std::isnan(value))
        return 0;
    double rounded = std::round(value); // Half away from zero.
    if (rounded >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (rounded <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(rounded);
}

// Runs when the last Responder sharing this state is gone. If nobody answered, the caller gets an
// error envelope instead of waiting forever; the exchange keeps this from following a real answer.
ReplyState::~ReplyState()
{
    if (!answered.exchange(true) && send) {
        nlohmann::ordered_json envelope { { "ok", false },
            { "error", fmt::format("a chamada {} terminou sem resposta", command) } };
        // Replacing invalid UTF-8 matters here: the default handler would throw, and an exception
        // leaving a destructor ends the process.
        send(envelope.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    }
}

// The same last resort for a scheme request: dropped without an answer, it becomes a 500 response.
SchemeReplyState::~SchemeReplyState()
{
    if (!answered.exchange(true) && send)
        send(SchemeResponse { 500, { { "Content-Type", "text/plain" } }, "sem resposta" });
}

void AppCore::assert_main_thread(char const* what) const
{
    if (!on_main_thread())
        fatal(fmt::format("{} called off the main thread", what));
}

// Callable from any thread. False means the loop has ended and the job will not run; it is
// destroyed instead.
bool AppCore::post(std::function<void()> job)
{
    {
        // The flag is tested under the lock that guards the push, so no job can slip in after
        // end_jobs has emptied the queue.
        std::scoped_lock lock(jobs_mutex);
        if (loop_ended)
            return false;
        jobs.push_back(std::move(job));
    }
    backend->wake();
    return true;
}

// Runs jobs in posting order until the queue is empty, including jobs posted by the ones it runs.
void AppCore::drain_jobs()
{
    assert_main_thread("drain_jobs");
    for (;;) {
        std::function<void()> job;
        {
            // The lock covers just the removal. Holding it while the job runs would block a job
            // that posts another.
            std::scoped_lock lock(jobs_mutex);
            if (jobs.empty())
                return;
            job = std::move(jobs.front());
            jobs.pop_front();
        }
        job();
    }
}

// Closes the queue for good. Setting the flag and taking the jobs happen under one lock, so each
// job is either taken here or refused by post.
void AppCore::end_jobs()
{
    std::deque<std::function<void()>> dropped;
    {
        std::scoped_lock lock(jobs_mutex);
        loop_ended = true;
        dropped.swap(jobs);
    }
    // Destroying the jobs outside the lock wakes whoever waits on them with "loop ended".
    dropped.clear();
}

// The returned pointer keeps the core alive after the lock is released, even if the window is
// removed meanwhile.
std::shared_ptr<WindowCore> AppCore::find_window(std::string_view label)
{
    std::scoped_lock lock(windows_mutex);
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second;
}

// Returns a copy so callers can loop without the lock while windows are added or erased.
std::vector<std::shared_ptr<WindowCore>> AppCore::all_windows()
{
    std::scoped_lock lock(windows_mutex);
    std::vector<std::shared_ptr<WindowCore>> all;
    for (auto const& [label, window] : windows)
        all.push_back(window);
    return all;
}

// Registers the core under its label first, then asks the backend for the native part. The label
// is thus reserved, and the core can be found, while the backend works; a failure takes the entry
// out again.
Result<Window> AppCore::create_window(WindowOptions options)
{
    assert_main_thread("create_window");
    if (options.label.empty())
        return fail(AppError::invalid("uma janela precisa de um rótulo"));
    auto window = std::make_shared<WindowCore>();
    window->label = options.label;
    window->app = weak_from_this();
    window->scale = scale;
    {
        // Scoped so the lock is released before the backend call, which may lead back into code
        // that looks up windows.
        std::scoped_lock lock(windows_mutex);
        if (windows.contains(options.label))
            return fail(AppError::invalid(fmt::format("já existe uma janela {}", options.label)));
        windows.emplace(options.label, window);
    }
    // Converts to physical pixels and marks the result as such: a logical 800x600 at scale 1.5
    // becomes 1200x900. Sizes that are already physical are just rounded.
    auto to_physical = [&](Size s) {
        double f = s.logical ? scale : 1.0;
        return Size { static_cast<double>(round_pixels(s.width * f)), static_cast<double>(round_pixels(s.height * f)),
            false };
    };
    WindowOptions physical = options;
    physical.size = to_physical(options.size);
    if (options.min_size)
        physical.min_size = to_physical(*options.min_size);
    if (options.max_size)
        physical.max_size = to_physical(*options.max_size);
    if (options.position) {
        double f = options.position->logical ? scale : 1.0;
        physical.position = Position { static_cast<double>(round_pixels(options.position->x * f)),
            static_cast<double>(round_pixels(options.position->y * f)), false };
    }
    // Seeds the snapshot so getters have the requested geometry before the backend reports
    // anything.
    window->update_snapshot([&](WindowSnapshot& s) {
        s.resizable = options.resizable;
        s.inner_size = physical.size;
        if (physical.position)
            s.outer_position = *physical.position;
    });
    auto native = backend->create_window(*window, physical);
    if (!native) {
        std::scoped_lock lock(windows_mutex);
        windows.erase(options.label);
        // Marks the core as gone for anyone who looked it up while creation was under way.
        window->destroyed = true;
        return fail(native.error());
    }
    window->native = std::move(native).value();
    return Window(window);
}

// Lets the window handler veto the close. Without a handler, or without a veto, the native window
// is destroyed.
void AppCore::window_close_requested(WindowCore& window)
{
    assert_main_thread("window_close_requested");
    if (window.destroyed)
        return;
    WindowEvent event(WindowEventKind::CloseRequested);
    if (handlers.window_event)
        handlers.window_event(Window(window.shared_from_this()), event);
    // The handler may itself have destroyed the window, so its state is tested again.
    if (!event.close_prevented() && window.native && !window.destroyed)
        window.native->destroy();
}

// Handles the backend's report that a window is gone. The exchange makes a repeated report
// harmless; the order then is registry, listeners, handler, native part, exit.
void AppCore::window_destroyed(WindowCore& window)
{
    assert_main_thread("window_destroyed");
    if (window.destroyed.exchange(true))
        return;
    // Holds the core alive once the registry entry is erased, since the caller passes just a
    // reference.
    std::shared_ptr<WindowCore> self;
    bool none_left = false;
    {
        std::scoped_lock lock(windows_mutex);
        auto it = windows.find(window.label);
        // Comparing pointers as well as labels avoids erasing a different window registered under
        // the same label.
        if (it != windows.end() && it->second.get() == &window) {
            self = it->second;
            windows.erase(it);
        }
        none_left = windows.empty();
    }
    window.listeners.clear();
    listeners_changed();
    if (self && handlers.window_event) {
        WindowEvent event(WindowEventKind::Destroyed);
        handlers.window_event(Window(self), event);
    }
    // The native part goes later: this report may come from inside its own teardown.
    if (self && self->native) {
        // The job is empty on purpose: its capture owns the native window, which is released when
        // the queue discards the job. If the loop has ended, the graveyard keeps it until App is
        // destroyed.
        auto native = std::shared_ptr<NativeWindow>(std::move(self->native));
        if (!post([native] { }))
            graveyard.push_back(std::move(native));
    }
    // Losing the last window asks for an exit without a code. During teardown running is already
    // false, so closing the remaining windows does not ask again.
    if (none_left && running)
        request_exit(std::nullopt);
}

void AppCore::window_event(WindowCore& window, WindowEventKind kind)
{
    assert_main_thread("window_event");
    if (window.destroyed || !handlers.window_event)
        return;
    // Takes shared ownership for the handler call; a window no longer registered gets no event.
    auto self = find_window(window.label);
    if (!self)
        return;
    WindowEvent event(kind);
    handlers.window_event(Window(self), event);
}

// A newly committed page has none of the previous page's listeners, so they are dropped and the
// shared set is rebuilt.
void AppCore::page_committed(WindowCore& window)
{
    window.listeners.clear();
    listeners_changed();
}

// Rebuilds the set of listened event names from the live windows. It is assembled in a local
// first, so is_listened waits on the lock just for the final move.
void AppCore::listeners_changed()
{
    std::set<std::string, std::less<>> now;
    for (auto const& window : all_windows()) {
        if (window->destroyed)
            continue;
        // The event name is the part of an entry before the first newline: "saved\n7" counts as
        // "saved". Without a newline the whole entry is the name.
        for (auto const& [id, entry] : window->listeners)
            now.insert(entry.substr(0, entry.find('\n')));
    }
    std::scoped_lock lock(listened_mutex);
    listened = std::move(now);
}

// Asks the run handler first, then announces Exit and stops the loop. A veto leaves exiting false,
// so a later request asks again; once accepted, further requests are ignored and the first code
// stands.
void AppCore::request_exit(std::optional<int> code)
{
    assert_main_thread("request_exit");
    if (exiting)
        return;
    RunEvent event(RunEventKind::ExitRequested, code);
    if (run_handler)
        run_handler(handle(), event);
    if (event.exit_prevented())
        return;
    exiting = true;
    // An exit without a code, as when the last window closes, ends with 0.
    exit_code = code.value_or(0);
    RunEvent exit_event(RunEventKind::Exit, code);
    if (run_handler)
        run_handler(handle(), exit_event);
    backend->quit_loop();
}

}

using detail::AppCore;
using detail::WindowCore;

// ---- Window --------------------------------------------------------------------------------------------------

Window::Window(std::shared_ptr<WindowCore> core)
    : m_core(std::move(core))
{
}

std::string const& Window::label() const { return m_core->label; }

AppHandle Window::app() const { return AppHandle(m_core->app.lock()); }

bool Window::exists() const { return !m_core->destroyed; }

namespace {

/// Runs an operation on the native window: now on the main thread, else posted.
Result<void> on_native(std::shared_ptr<WindowCore> const& window,
    std::function<Result<void>(WindowCore&, detail::NativeWindow&)> op)
{
    // On the main thread the caller gets the operation's own result. From other threads success
    // means just that the job was queued; what the operation returns later is discarded.
    if (window->destroyed)
        return fail(AppError::invalid(detail::window_gone(window->label)));
    auto app = window->app.lock();
    if (!app)
        return fail(AppError::invalid(detail::LOOP_ENDED));
    if (app->on_main_thread()) {
        if (!window->native)
            return fail(AppError::invalid(detail::window_gone(window->label)));
        return op(*window, *window->native);
    }
    // The window can disappear between posting and running, so both conditions are tested again.
    // The captured pointer keeps the core valid until then.
    bool posted = app->post([window, op = std::move(op)] {
        if (!window->destroyed && window->native)
            (void)op(*window, *window->native);
    });
    if (!posted)
        return fail(AppError::invalid(detail::LOOP_ENDED));
    return {};
}

// At scale 1.25 a logical 120 becomes 150, while a physical 120 stays 120.
int to_physical(double value, bool logical, double scale) { return detail::round_pixels(logical ? value * scale : value); }

}

Result<void> Window::show() const
{
    return on_native(m_core, [](WindowCore&, detail::NativeWindow& n) { return n.show(); });
}
Result<void> Window::hide() const
{
    return on_native(m_core, [](WindowCore&, detail::NativeWindow& n) { return n.hide(); });
}
Result<void> Window::minimize() const
{
    return on_native(m_core, [](WindowCore&, detail::NativeWindow& n) { return n.minimize(); });
}
Result<void> Window::unminimize() const
{
    return on_native(m_core, [](WindowCore&, detail::NativeWindow& n) { return n.unminimize(); });
}
Result<void> Window::maximize() const
{
    return on_native(m_core, [](WindowCore&, detail::NativeWindow& n) { return n.maximize(); });
}
Result<void> Window::unmaximize() const
{
    return on_native(m_core, [](WindowCore&, detail::NativeWindow& n) { return n.unmaximize(); });
}
Result<void> Window::set_focus() const
{
    return on_native(m_core, [](WindowCore&, detail::NativeWindow& n) { return n.focus(); });
}
Result<void> Window::close() const
{
    // Takes the same path as a close request from the backend, so the window handler can veto it;
    // destroy below skips that question.
    return on_native(m_core, [](WindowCore& w, detail::NativeWindow&) -> Result<void> {
        if (auto app = w.app.lock())
            app->window_close_requested(w);
        return {};
    });
}
Result<void> Window::destroy() const
{
    return on_native(m_core, [](WindowCore&, detail::NativeWindow& n) -> Result<void> {
        n.destroy();
        return {};
    });
}
Result<void> Window::set_size(Size size) const
{
    return on_native(m_core, [size](WindowCore& w, detail::NativeWindow& n) {
        // The scale is read when the operation runs, not when the caller asked, so a queued resize
        // uses the value current at that moment.
        return n.set_size(to_physical(size.width, size.logical, w.scale), to_physical(size.height, size.logical, w.scale));
    });
}
Result<void> Window::set_min_size(std::optional<Size> size) const
{
    return on_native(m_core, [size](WindowCore& w, detail::NativeWindow& n) {
        if (!size)
            return n.set_min_size(std::nullopt);
        return n.set_min_size(std::pair { to_physical(size->width, size->logical, w.scale),
            to_physical(size->height, size->logical, w.scale) });
    });
}
Result<void> Window::set_position(Position position) const
{
    return on_native(m_core, [position](WindowCore& w, detail::NativeWindow& n) {
        return n.set_position(
            to_physical(position.x, position.logical, w.scale), to_physical(position.y, position.logical, w.scale));
    });
}
Result<void> Window::set_title(std::string title) const
{
    return on_native(m_core, [title = std::move(title)](WindowCore&, detail::NativeWindow& n) { return n.set_title(title); });
}
Result<void> Window::set_always_on_top(bool on_top) const
{
    return on_native(m_core, [on_top](WindowCore&, detail::NativeWindow& n) { return n.set_always_on_top(on_top); });
}
Result<void> Window::set_decorations(bool decorations) const
{
    return on_native(
        m_core, [decorations](WindowCore&, detail::NativeWindow& n) { return n.set_decorations(decorations); });
}
Result<void> Window::set_skip_taskbar(bool skip) const
{
    return on_native(m_core, [skip](WindowCore&, detail::NativeWindow& n) { return n.set_skip_taskbar(skip); });
}
Result<void> Window::set_resizable(bool resizable) const
{
    return on_native(m_core, [resizable](WindowCore& w, detail::NativeWindow& n) {
        w.update_snapshot([&](detail::WindowSnapshot& s) { s.resizable = resizable; });
        return n.set_resizable(resizable);
    });
}
Result<void> Window::set_ignore_cursor_events(bool ignore) const
{
    return on_native(
        m_core, [ignore](WindowCore&, detail::NativeWindow& n) { return n.set_ignore_cursor_events(ignore); });
}
Result<void> Window::set_shape(std::optional<std::vector<Rect>> rectangles) const
{
    return on_native(m_core, [rectangles = std::move(rectangles)](WindowCore&, detail::NativeWindow& n) {
        return n.set_shape(rectangles);
    });
}
Result<void> Window::start_dragging() const
{
    return on_native(m_core, [](WindowCore&, detail::NativeWindow& n) { return n.start_dragging(); });
}
Result<void> Window::eval(std::string script) const
{
    return on_native(m_core, [script = std::move(script)](WindowCore&, detail::NativeWindow& n) { return n.eval(script); });
}

// The getters from here to native_handle read recorded state instead of the native window, so they
// need no trip to the main thread and still answer after the window is destroyed.
bool Window::is_visible() const { return m_core->read_snapshot().visible; }
bool Window::is_minimized() const { return m_core->read_snapshot().minimized; }
bool Window::is_focused() const { return m_core->read_snapshot().focused; }
Size Window::inner_size() const { return m_core->read_snapshot().inner_size; }
Position Window::outer_position() const { return m_core->read_snapshot().outer_position; }
double Window::scale_factor() const { return m_core->scale; }
std::uint64_t Window::native_handle() const { return m_core->read_snapshot().native_handle; }

// ---- AppHandle -----------------------------------------------------------------------------------------------

AppHandle::AppHandle(std::shared_ptr<AppCore> core)
    : m_core(std::move(core))
{
}

Context const& AppHandle::context() const { return m_core->context; }

// Turns the payload into text on the calling thread, so the caller may change or free it at once.
// Delivery is queued even on the main thread, and success means queued, not received.
Result<void> AppHandle::emit(std::string_view event, nlohmann::ordered_json const& payload) const
{
    auto text = payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    auto core = m_core;
    bool posted = core->post(
        [core, event = std::string(event), text = std::move(text)] { core->deliver_event(std::nullopt, event, text); });
    if (!posted)
        return fail(AppError::invalid(detail::LOOP_ENDED));
    return {};
}

// Answers from the set that listeners_changed last built, without visiting windows.
bool AppHandle::is_listened(std::string_view event) const
{
    std::scoped_lock lock(m_core->listened_mutex);
    return m_core->listened.contains(event);
}

// The label is not looked up here: a name without a window still returns success as long as the
// queue accepts the job.
Result<void> AppHandle::emit_to(
    std::string_view label, std::string_view event, nlohmann::ordered_json const& payload) const
{
    auto text = payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    auto core = m_core;
    bool posted = core->post([core, label = std::string(label), event = std::string(event), text = std::move(text)] {
        core->deliver_event(label, event, text);
    });
    if (!posted)
        return fail(AppError::invalid(detail::LOOP_ENDED));
    return {};
}

Result<void> AppHandle::post(std::function<void()> fn) const
{
    if (!m_core->post(std::move(fn)))
        return fail(AppError::invalid(detail::LOOP_ENDED));
    return {};
}

namespace {

/// Completes a waiter exactly once: with success when the job ran, with "loop ended" when it was dropped.
struct MainWaiter {
    // Setting a promise twice throws, so finish lets just the first caller through.
    std::promise<bool> promise;
    std::atomic<bool> done { false };
    void finish(bool ran)
    {
        if (!done.exchange(true))
            promise.set_value(ran);
    }
};

// Lives inside the posted job and reports "not run" when destroyed. After a normal run the waiter
// is already finished and this does nothing.
struct DropGuard {
    std::shared_ptr<MainWaiter> waiter;
    ~DropGuard()
    {
        if (waiter)
            waiter->finish(false);
    }
};

}

// Runs fn on the main thread and waits for it. On a timeout the job stays queued and may still run
// later, so fn must not refer to locals of the caller that could be gone by then.
Result<void> AppHandle::run_on_main(std::function<void()> fn, std::chrono::milliseconds timeout) const
{
    // Queuing from the main thread would make it wait for a job that it alone can run.
    if (m_core->on_main_thread()) {
        fn();
        return {};
    }
    auto waiter = std::make_shared<MainWaiter>();
    auto future = waiter->promise.get_future();
    // Shared because std::function requires a copyable callable; copies of the job then hold one
    // guard between them.
    auto guard = std::make_shared<DropGuard>();
    guard->waiter = waiter;
    bool posted = m_core->post([guard, fn = std::move(fn)] {
        fn();
        guard->waiter->finish(true);
    });
    // Gives up this function's own reference. Otherwise a dropped job would not destroy the guard,
    // and the wait would end in a timeout instead of "loop ended".
    guard.reset();
    if (!posted)
        return fail(AppError::invalid(detail::LOOP_ENDED));
    if (future.wait_for(timeout) != std::future_status::ready)
        return fail(AppError::invalid(detail::MAIN_TIMEOUT));
    // False comes from the guard: the job was discarded without running.
    if (!future.get())
        return fail(AppError::invalid(detail::LOOP_ENDED));
    return {};
}

bool AppHandle::is_main_thread() const { return m_core->on_main_thread(); }
bool AppHandle::is_composited() const { return m_core->composited.load(); }

// Posted even on the main thread, so this returns before the exit handlers run, and they may still
// veto it.
void AppHandle::exit(int code) const
{
    auto core = m_core;
    (void)core->post([core, code] { core->request_exit(code); });
}

// The first value of a type stays: a second one is not stored and the result is false.
bool AppHandle::manage_erased(std::type_index type, std::shared_ptr<void> value) const
{
    std::scoped_lock lock(m_core->state_mutex);
    return m_core->state.emplace(type, std::move(value)).second;
}

std::shared_ptr<void> AppHandle::state_erased(std::type_index type) const
{
    std::scoped_lock lock(m_core->state_mutex);
    auto it = m_core->state.find(type);
    return it == m_core->state.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Plugin>> const& AppHandle::plugins() const { return m_core->handlers.plugins; }

std::optional<Window> AppHandle::window(std::string_view label) const
{
    if (auto w = m_core->find_window(label))
        return Window(w);
    return std::nullopt;
}

std::vector<Window> AppHandle::windows() const
{
    std::vector<Window> all;
    for (auto const& w : m_core->all_windows())
        all.emplace_back(w);
    return all;
}

// Refuses other threads instead of forwarding the work, since the new window has to be returned
// directly.
Result<Window> AppHandle::create_window(WindowOptions options) const
{
    if (!m_core->on_main_thread())
        return fail(AppError::invalid("janelas só podem ser criadas na thread principal"));
    return m_core->create_window(std::move(options));
}

void AppHandle::set_media_base(std::string origin, std::string base_url) const
{
    {
        // Both values change under one lock, so a reader holding it cannot pair the new origin
        // with the old base.
        std::scoped_lock lock(m_core->media_mutex);
        m_core->media_origin = std::move(origin);
        m_core->media_base = std::move(base_url);
    }
    auto core = m_core;
    (void)core->post([core] {
        // Scripts are rebuilt on the main thread, where the native pointers are also created and
        // released.
        for (auto const& window : core->all_windows())
            if (window->native)
                window->native->replace_bridge_script(core->bridge_script(*window));
    });
}

// ---- Requests ------------------------------------------------------------------------------------------------

Responder::Responder(std::shared_ptr<detail::ReplyState> state)
    : m_state(std::move(state))
{
}

void Responder::resolve(nlohmann::ordered_json const& value) const
{
    resolve_json(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

// Places the text in the envelope as it is, so it must already be valid JSON: [1,2] is sent as
// {"ok":true,"value":[1,2]}.
void Responder::resolve_json(std::string json_text) const
{
    // The first answer wins; later ones are ignored without an error.
    if (m_state->answered.exchange(true))
        return;
    if (m_state->send)
        m_state->send("{\"ok\":true,\"value\":" + json_text + "}");
}

void Responder::reject(std::string error_text) const
{
    if (m_state->answered.exchange(true))
        return;
    // Built as JSON rather than joined text, so quotes and line breaks in the error are escaped.
    nlohmann::ordered_json envelope { { "ok", false }, { "error", std::move(error_text) } };
    if (m_state->send)
        m_state->send(envelope.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

bool Responder::answered() const { return m_state->answered; }

AppHandle InvokeRequest::app() const { return AppHandle(core); }

std::optional<Window> InvokeRequest::window() const { return app().window(window_label); }

SchemeResponder::SchemeResponder(std::shared_ptr<detail::SchemeReplyState> state)
    : m_state(std::move(state))
{
}

void SchemeResponder::respond(SchemeResponse response) const
{
    if (m_state->answered.exchange(true))
        return;
    if (m_state->send)
        m_state->send(std::move(response));
}

bool SchemeResponder::answered() const { return m_state->answered; }

// Compares names without regard to ASCII case, independent of locale, and returns the first match.
// The view points into headers and is valid just as long as that entry is.
std::optional<std::string_view> find_header(Headers const& headers, std::string_view name)
{
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    for (auto const& [key, value] : headers) {
        if (key.size() != name.size())
            continue;
        bool same = true;
        for (std::size_t i = 0; i < key.size() && same; ++i)
            same = lower(key[i]) == lower(name[i]);
        if (same)
            return std::string_view(value);
    }
    return std::nullopt;
}

// ---- Builder and App -----------------------------------------------------------------------------------------

struct Builder::Parts {
    detail::Handlers handlers;
    std::string ipc_key;
    std::string media_origin;
    std::string media_base;
};

Builder::Builder()
    : m_parts(std::make_unique<Parts>())
{
    // Drawn at construction, so handlers set up before build can already read the key through
    // ipc_key.
    m_parts->ipc_key = detail::random_key();
}

// Defaulted here because unique_ptr needs the complete Parts type to destroy it.
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::plugin(std::shared_ptr<Plugin> plugin)
{
    m_parts->handlers.plugins.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler)
{
    m_parts->handlers.window_event = std::move(handler);
    return *this;
}

// A scheme has one handler: registering it here removes an asynchronous one of the same name, and
// the other function does the reverse. The erase comes first because the name is moved away
// afterwards.
Builder& Builder::register_uri_scheme(std::string scheme, SyncSchemeHandler handler)
{
    m_parts->handlers.async_schemes.erase(scheme);
    m_parts->handlers.sync_schemes[std::move(scheme)] = std::move(handler);
    return *this;
}

Builder& Builder::register_async_uri_scheme(std::string scheme, AsyncSchemeHandler handler)
{
    m_parts->handlers.sync_schemes.erase(scheme);
    m_parts->handlers.async_schemes[std::move(scheme)] = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupFn setup)
{
    m_parts->handlers.setup = std::move(setup);
    return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler)
{
    m_parts->handlers.invoke = std::move(handler);
    return *this;
}

Builder& Builder::media_base(std::string origin, std::string base_url)
{
    m_parts->media_origin = std::move(origin);
    m_parts->media_base = std::move(base_url);
    return *this;
}

std::string const& Builder::ipc_key() const { return m_parts->ipc_key; }

Result<App> Builder::build(Context context) { return build(std::move(context), gtk::make_gtk_backend()); }

// Fills the core before the backend and the plugins see it, then initializes plugins in
// registration order and stops at the first failure.
Result<App> Builder::build(Context context, std::shared_ptr<detail::Backend> backend)
{
    auto core = std::make_shared<AppCore>();
    core->context = std::move(context);
    core->handlers = m_parts->handlers;
    core->backend = std::move(backend);
    core->ipc_key = m_parts->ipc_key;
    // The thread that calls build becomes the main thread, so App::run has to be called on it too.
    core->main_thread = std::this_thread::get_id();
    core->media_origin = m_parts->media_origin;
    core->media_base = m_parts->media_base;
    TRY(core->backend->initialize(*core));
    auto handle = core->handle();
    for (auto const& plugin : core->handlers.plugins) {
        auto initialized = plugin->initialize(handle);
        if (!initialized)
            return fail(AppError::invalid(
                fmt::format("o plugin {} não iniciou: {}", plugin->name(), app_error_text(initialized.error()))));
    }
    return App(std::move(core));
}

App::App(std::shared_ptr<AppCore> core)
    : m_core(std::move(core))
{
}

// After a completed run the windows are already gone and this mainly empties the graveyard. A
// moved-from App has no core and is skipped.
App::~App()
{
    if (!m_core)
        return;
    // An application that never ran (or ended) still refuses late work and releases its windows.
    m_core->end_jobs();
    for (auto const& window : m_core->all_windows()) {
        // Moving the native part out first means a destroy report arriving during this call finds
        // none to hand to the queue.
        if (auto native = std::move(window->native))
            native->destroy();
    }
    {
        std::scoped_lock lock(m_core->windows_mutex);
        m_core->windows.clear();
    }
    m_core->graveyard.clear();
}

namespace detail {

// Creates the configured windows before the loop starts; a failure there ends the process. The
// queued job holds a plain reference, so the core must outlive the loop, which App ensures by
// owning it.
void start_app(AppCore& core, RunEventHandler handler)
{
    core.assert_main_thread("App::run");
    core.run_handler = std::move(handler);
    core.running = true;
    for (auto const& options : core.context.config.windows) {
        auto created = core.create_window(options);
        if (!created)
            fatal(fmt::format("erro ao criar a janela {}: {}", options.label, app_error_text(created.error())));
    }
    // The setup step runs once the loop is up, before anything else queued.
    core.post([&core] {
        // Setup already finds the configured windows, and Ready is sent after it succeeds, so a
        // Ready handler can rely on what setup stored.
        if (core.handlers.setup) {
            auto setup = core.handlers.setup(core.handle());
            if (!setup)
                fatal(fmt::format("erro na preparação do Velkar: {}", app_error_text(setup.error())));
        }
        RunEvent ready(RunEventKind::Ready, std::nullopt);
        if (core.run_handler)
            core.run_handler(core.handle(), ready);
    });
}

// Order matters: clearing running stops the last window from asking for an exit, ending the jobs
// frees waiting threads, and plugins and backend shut down after the windows are gone.
int finish_app(AppCore& core)
{
    core.running = false;
    core.end_jobs();
    for (auto const& window : core.all_windows()) {
        if (auto native = std::move(window->native))
            native->destroy();
    }
    {
        std::scoped_lock lock(core.windows_mutex);
        core.windows.clear();
    }
    // Reverse order of initialization, so a plugin can still use those registered before it.
    for (auto it = core.handlers.plugins.rbegin(); it != core.handlers.plugins.rend(); ++it)
        (*it)->shutdown();
    core.backend->shutdown();
    return core.exit_code;
}

}

// Blocks until the loop quits and returns the exit code once teardown is complete.
int App::run(RunEventHandler handler)
{
    detail::start_app(*m_core, std::move(handler));
    m_core->backend->run_loop();
    return detail::finish_app(*m_core);
}

}
