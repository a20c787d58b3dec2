/*
 * Turns window calls into changes of in-memory records, and page actions into calls on the
 * application core. Window objects write to the records the backend holds, under the backend's
 * mutex, and several of them then refresh the core's snapshot. In the other direction, a page
 * message or scheme request goes to the core with a callback that stores the answer where the
 * waiting caller finds it. Posted jobs run through drain_jobs(), called by the loop, by pump() or
 * during a wait. initialize() has to come first, because it stores the weak pointer through which
 * the core is reached.
 */
#include "framework/headless/headless_backend.h"

#include "core/json_read.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velkar::framework::headless {

using detail::AppCore;
using detail::WindowCore;

// ---- PendingReply --------------------------------------------------------------------------------------------

void PendingReply::set(Reply reply)
{
    {
        std::scoped_lock lock(m_mutex);
        // The first reply wins: a later one is dropped without waking anybody.
        if (m_reply)
            return;
        m_reply = std::move(reply);
    }
    // Notified after the lock is released, so a woken waiter can take the mutex at once.
    m_changed.notify_all();
}

// Neither waits nor runs jobs, so on the main thread a reply that depends on a posted job stays
// absent until something pumps.
std::optional<Reply> PendingReply::peek()
{
    std::scoped_lock lock(m_mutex);
    return m_reply;
}

// Returns a copy and leaves the reply in place, so it can be waited for again. With a timeout of
// zero there is still one pump (on the main thread) and one look at the reply, because the
// deadline is checked last.
std::optional<Reply> PendingReply::wait(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    bool on_main = m_on_main && m_on_main();
    for (;;) {
        // Pumped before the mutex is taken: a job may answer this very call, and set() locks the
        // same mutex.
        if (on_main && m_pump)
            m_pump();
        std::unique_lock lock(m_mutex);
        if (m_reply)
            return m_reply;
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        // On the main thread, jobs may be posted meanwhile: look again soon.
        m_changed.wait_for(lock, on_main ? std::chrono::milliseconds(2) : deadline - std::chrono::steady_clock::now());
    }
}

// ---- Windows -------------------------------------------------------------------------------------------------

class HeadlessWindow final : public detail::NativeWindow {
public:
    HeadlessWindow(std::shared_ptr<HeadlessBackend> backend, std::weak_ptr<WindowCore> core, std::size_t index)
        : m_backend(std::move(backend))
        , m_core(std::move(core))
        , m_index(index)
    {
    }

    Result<void> show() override
    {
        // Showing does not give focus; only the visible flag changes. hide(), by contrast, clears
        // both.
        change("show", [](WindowState& s) { s.visible = true; });
        snapshot();
        return {};
    }
    Result<void> hide() override
    {
        change("hide", [](WindowState& s) {
            s.visible = false;
            s.focused = false;
        });
        snapshot();
        return {};
    }
    Result<void> minimize() override
    {
        change("minimize", [](WindowState& s) { s.minimized = true; });
        snapshot();
        return {};
    }
    Result<void> unminimize() override
    {
        change("unminimize", [](WindowState& s) { s.minimized = false; });
        snapshot();
        return {};
    }
    Result<void> maximize() override
    {
        // The maximized flag is not among the fields snapshot() copies, so there is nothing to
        // refresh here.
        change("maximize", [](WindowState& s) { s.maximized = true; });
        return {};
    }
    Result<void> unmaximize() override
    {
        change("unmaximize", [](WindowState& s) { s.maximized = false; });
        return {};
    }
    Result<void> focus() override
    {
        change("focus", [](WindowState& s) { s.focused = true; });
        snapshot();
        return {};
    }
    void destroy() override
    {
        // The flag is set before the core is told, so a nested or repeated destroy() returns here
        // and window_destroyed() runs at most once per window object.
        if (m_destroyed)
            return;
        m_destroyed = true;
        // The record is only marked hidden and unfocused, not erased; window_state() can still
        // read it, and the indexes of other windows stay valid.
        change("destroy", [](WindowState& s) {
            s.visible = false;
            s.focused = false;
        });
        auto core = m_core.lock();
        if (!core)
            return;
        if (auto app = core->app.lock())
            app->window_destroyed(*core);
    }
    Result<void> set_size(int width, int height) override
    {
        change(fmt::format("set_size {}x{}", width, height), [&](WindowState& s) {
            s.width = width;
            s.height = height;
        });
        snapshot();
        return {};
    }
    Result<void> set_min_size(std::optional<std::pair<int, int>> size) override
    {
        // Only the limit is recorded. The current width and height are not raised to meet it, and
        // nullopt removes the limit.
        change(size ? fmt::format("set_min_size {}x{}", size->first, size->second) : "set_min_size none",
            [&](WindowState& s) { s.min_size = size; });
        return {};
    }
    Result<void> set_position(int x, int y) override
    {
        change(fmt::format("set_position {},{}", x, y), [&](WindowState& s) { s.position = std::pair { x, y }; });
        snapshot();
        return {};
    }
    Result<void> set_title(std::string const& title) override
    {
        change("set_title " + title, [&](WindowState& s) { s.title = title; });
        return {};
    }
    Result<void> set_always_on_top(bool on_top) override
    {
        change(fmt::format("set_always_on_top {}", on_top), [&](WindowState& s) { s.always_on_top = on_top; });
        return {};
    }
    Result<void> set_decorations(bool decorations) override
    {
        change(fmt::format("set_decorations {}", decorations), [&](WindowState& s) { s.decorations = decorations; });
        return {};
    }
    Result<void> set_skip_taskbar(bool skip) override
    {
        change(fmt::format("set_skip_taskbar {}", skip), [&](WindowState& s) { s.skip_taskbar = skip; });
        return {};
    }
    Result<void> set_resizable(bool resizable) override
    {
        change(fmt::format("set_resizable {}", resizable), [&](WindowState& s) { s.resizable = resizable; });
        return {};
    }
    Result<void> set_ignore_cursor_events(bool ignore) override
    {
        change(fmt::format("set_ignore_cursor_events {}", ignore),
            [&](WindowState& s) { s.ignore_cursor_events = ignore; });
        return {};
    }
    Result<void> set_shape(std::optional<std::vector<Rect>> const& rectangles) override
    {
        // The operation text carries just the number of rectangles, for example "set_shape 2"; the
        // rectangles themselves go to the shape field.
        change(rectangles ? fmt::format("set_shape {}", rectangles->size()) : std::string("set_shape none"),
            [&](WindowState& s) { s.shape = rectangles; });
        return {};
    }
    Result<void> start_dragging() override
    {
        change("start_dragging", [](WindowState& s) { ++s.drag_count; });
        return {};
    }
    Result<void> toggle_maximize() override
    {
        change("toggle_maximize", [](WindowState& s) { s.maximized = !s.maximized; });
        return {};
    }
    Result<void> eval(std::string const& script) override
    {
        // Event deliveries (a line per listener) are recorded as events; anything else as the script itself.
        static constexpr std::string_view DISPATCH = "window.__velkar&&window.__velkar.__dispatch(";
        // Only a script that begins with the dispatch call is tried as event deliveries. A line
        // ending in __dispatch(1,{"event":"tick","payload":5}) gives the event "tick" with
        // payload_json "5".
        if (script.starts_with(DISPATCH)) {
            std::vector<ReceivedEvent> events;
            for (std::size_t at = 0; at < script.size();) {
                // The last line may lack a newline: find() then gives npos, which min() cuts to
                // the script's size, and the step to end + 1 finishes the loop.
                auto end = std::min(script.find('\n', at), script.size());
                auto line = std::string_view(script).substr(at, end - at);
                at = end + 1;
                // The first comma after the opening bracket ends the first argument; everything
                // behind it, less the closing bracket, is the JSON message.
                auto comma = line.starts_with(DISPATCH) ? line.find(',', DISPATCH.size()) : std::string_view::npos;
                // A line of another form stops the reading. Events read before it are still
                // recorded; if there are none, the whole text is kept as a script.
                if (comma == std::string_view::npos || !line.ends_with(')'))
                    break;
                auto body = line.substr(comma + 1);
                body.remove_suffix(1);
                // Parsed with exceptions off, so malformed JSON comes back as a discarded value
                // instead of throwing.
                auto message = nlohmann::ordered_json::parse(body, nullptr, false);
                if (message.is_discarded())
                    break;
                events.push_back({ message["event"].get<std::string>(),
                    message["payload"].dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) });
            }
            if (!events.empty()) {
                // All events of one script are appended under a single lock, so a reader of the
                // state sees the whole batch or none of it. No entry is added to operations for
                // them.
                std::scoped_lock lock(m_backend->m_mutex);
                auto& received = m_backend->m_windows[m_index].second.received;
                received.insert(received.end(), std::make_move_iterator(events.begin()), std::make_move_iterator(events.end()));
                return {};
            }
        }
        change("eval", [&](WindowState& s) { s.scripts.push_back(script); });
        return {};
    }

private:
    // Logs the operation and applies the change under one lock, so the log and the fields agree
    // for any reader. The function passed in runs with the backend's mutex held and must not call
    // backend methods that lock it again, as the mutex is not recursive.
    template<typename Fn>
    void change(std::string operation, Fn&& fn)
    {
        std::scoped_lock lock(m_backend->m_mutex);
        auto& state = m_backend->m_windows[m_index].second;
        state.operations.push_back(std::move(operation));
        fn(state);
    }

    // Carries visibility, minimized and focus flags, size and position from the record to the
    // core. A method that changes one of these through change() has to call this afterwards,
    // outside the lock, for the core to see it.
    void snapshot()
    {
        WindowState state;
        {
            // Copied out first, so the backend's mutex is free again while update_snapshot() runs.
            std::scoped_lock lock(m_backend->m_mutex);
            state = m_backend->m_windows[m_index].second;
        }
        auto core = m_core.lock();
        if (!core)
            return;
        core->update_snapshot([&](detail::WindowSnapshot& s) {
            s.visible = state.visible;
            s.minimized = state.minimized;
            s.focused = state.focused;
            s.inner_size = Size { static_cast<double>(state.width), static_cast<double>(state.height), false };
            // Without a recorded position, the snapshot's outer_position keeps what it had.
            if (state.position)
                s.outer_position = Position { static_cast<double>(state.position->first),
                    static_cast<double>(state.position->second), false };
        });
    }

    // Shared ownership keeps the records alive for as long as this window object exists.
    std::shared_ptr<HeadlessBackend> m_backend;
    // Weak, so this object does not extend the life of its core; destroy() and snapshot() do
    // nothing more once it is gone.
    std::weak_ptr<WindowCore> m_core;
    // Place of this window's record in m_windows. An index survives the vector's growth where a
    // reference would not, and it stays right because records are only appended.
    std::size_t m_index;
    bool m_destroyed { false };
};

// ---- Backend -------------------------------------------------------------------------------------------------

HeadlessBackend::HeadlessBackend(double scale)
    : m_scale(scale)
{
}

HeadlessBackend::~HeadlessBackend() = default;

Result<void> HeadlessBackend::initialize(AppCore& core)
{
    // Held weakly, so the backend does not keep the application alive. Methods that dereference
    // the locked pointer need the application to exist still.
    m_core = core.weak_from_this();
    core.scale = m_scale;
    core.composited = m_composited.load();
    return {};
}

void HeadlessBackend::set_composited(bool composited)
{
    // Stored even when there is no core yet: initialize() hands the value on later. With a live
    // core the change is written through at once.
    m_composited = composited;
    if (auto core = m_core.lock())
        core->composited = composited;
}

void HeadlessBackend::run_loop()
{
    // The strong reference is kept for the whole loop, so the core cannot be destroyed between two
    // rounds of jobs.
    auto core = m_core.lock();
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_woken || m_quit; });
            // Quitting goes before pending work: if both flags are set, the loop ends without
            // another drain. m_quit is never cleared, so running the loop again returns
            // immediately.
            if (m_quit)
                return;
            // Cleared before the drain, not after it. A wake() that arrives while jobs run sets
            // the flag again and causes another round; clearing it afterwards would lose that
            // wake.
            m_woken = false;
        }
        // Runs with the mutex released, so a job can itself call wake(), quit_loop() or create a
        // window.
        core->drain_jobs();
    }
}

void HeadlessBackend::quit_loop()
{
    {
        std::scoped_lock lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_all();
}

void HeadlessBackend::wake()
{
    {
        std::scoped_lock lock(m_mutex);
        // The flag remembers a wake that comes before the loop waits, and several wakes before a
        // round merge into one.
        m_woken = true;
    }
    m_wake.notify_all();
}

bool HeadlessBackend::exit_done() const
{
    std::scoped_lock lock(m_mutex);
    return m_quit;
}

Result<std::unique_ptr<detail::NativeWindow>> HeadlessBackend::create_window(
    WindowCore& window, WindowOptions const& options)
{
    std::size_t index = 0;
    {
        std::scoped_lock lock(m_mutex);
        // Tested before anything is recorded, so a failed creation leaves no entry in
        // created_windows(). The text is cleared here, and the next attempt goes through.
        if (m_fail_next_window) {
            auto text = std::move(*m_fail_next_window);
            m_fail_next_window.reset();
            return fail(AppError::invalid(text));
        }
        WindowState state;
        state.options = options;
        state.visible = options.visible;
        // A window created hidden is never focused, whatever the options ask.
        state.focused = options.visible && options.focus;
        // The conversion drops fractions: a width of 700.9 is recorded as 700.
        state.width = static_cast<int>(options.size.width);
        state.height = static_cast<int>(options.size.height);
        if (options.min_size)
            state.min_size
                = std::pair { static_cast<int>(options.min_size->width), static_cast<int>(options.min_size->height) };
        if (options.position)
            state.position = std::pair { static_cast<int>(options.position->x), static_cast<int>(options.position->y) };
        state.title = options.title;
        state.always_on_top = options.always_on_top;
        state.decorations = options.decorations;
        state.skip_taskbar = options.skip_taskbar;
        state.resizable = options.resizable;
        state.ignore_cursor_events = options.ignore_cursor_events;
        // Taken before the append, so it is the position the new record gets. A label used before
        // gets a new record instead of overwriting the old one.
        index = m_windows.size();
        m_windows.emplace_back(options.label, std::move(state));
        auto const& s = m_windows.back().second;
        window.update_snapshot([&](detail::WindowSnapshot& snap) {
            snap.visible = s.visible;
            snap.focused = s.focused;
            // One more than the index, so the first window has handle 1 and no window has handle
            // 0.
            snap.native_handle = index + 1;
        });
    }
    // shared_from_this() requires the backend to be owned by a shared_ptr; a backend on the stack
    // would throw std::bad_weak_ptr here.
    return std::unique_ptr<detail::NativeWindow>(
        std::make_unique<HeadlessWindow>(shared_from_this(), window.shared_from_this(), index));
}

void HeadlessBackend::on_emit(std::optional<std::string_view> label, std::string_view event, std::string const& payload)
{
    std::scoped_lock lock(m_mutex);
    // The views are copied into strings because the entry outlives the call. A missing label stays
    // nullopt, which keeps it apart from an empty one.
    m_emitted.push_back({ label ? std::optional<std::string>(std::string(*label)) : std::nullopt, std::string(event),
        payload });
}

void HeadlessBackend::fail_next_window(std::string text)
{
    std::scoped_lock lock(m_mutex);
    // A second call before the next window replaces the text; failures do not queue up.
    m_fail_next_window = std::move(text);
}

AppHandle HeadlessBackend::app() const { return AppHandle(m_core.lock()); }

void HeadlessBackend::launch(RunEventHandler handler)
{
    auto core = m_core.lock();
    detail::start_app(*core, std::move(handler));
    // Runs the jobs posted during the start, so they are done by the time launch() returns.
    pump();
}

void HeadlessBackend::pump()
{
    if (auto core = m_core.lock())
        core->drain_jobs();
}

std::shared_ptr<PendingReply> HeadlessBackend::post_message(std::string const& label, std::string const& message)
{
    auto core = m_core.lock();
    auto pending = std::make_shared<PendingReply>();
    // The two callbacks hold the core weakly: a reply the test keeps does not keep the application
    // alive, and waiting on it afterwards simply pumps nothing.
    std::weak_ptr<AppCore> weak = core;
    pending->m_pump = [weak] {
        if (auto c = weak.lock())
            c->drain_jobs();
    };
    pending->m_on_main = [weak] {
        auto c = weak.lock();
        return c && c->on_main_thread();
    };
    auto window = core->find_window(label);
    if (!window) {
        // An unknown window is answered before the return, so the caller's wait() finishes without
        // a delay.
        pending->set({ false, {}, detail::window_gone(label) });
        return pending;
    }
    auto state = std::make_shared<detail::ReplyState>();
    // Read with the program's own reader: a test's message may be as hostile as a page's.
    if (auto command = json::parse_text(message);
        command && command->is_object() && command->contains("cmd") && (*command)["cmd"].is_string())
        state->command = (*command)["cmd"].get<std::string>();
    // Captures the pending reply by shared pointer, so a late answer has a place to go even if the
    // caller dropped its copy. An envelope {"ok":true,"value":[1]} becomes an ok reply with
    // value_json "[1]"; with "ok" false the error text is taken instead.
    state->send = [pending](std::string envelope) {
        auto parsed = nlohmann::ordered_json::parse(envelope);
        if (parsed["ok"].get<bool>())
            pending->set({ true, parsed["value"].dump(), {} });
        else
            pending->set({ false, {}, parsed["error"].get<std::string>() });
    };
    core->handle_ipc_message(*window, message, std::move(state));
    return pending;
}

std::shared_ptr<PendingReply> HeadlessBackend::invoke(
    std::string const& label, std::string const& command, std::string const& args_json)
{
    // The arguments travel as a JSON string inside the message, not as a nested object: {"a":1} is
    // sent as "args":"{\"a\":1}".
    nlohmann::ordered_json message { { "key", ipc_key() }, { "cmd", command }, { "args", args_json } };
    return post_message(label, message.dump());
}

Result<std::uint64_t> HeadlessBackend::listen(std::string const& label, std::string const& event)
{
    nlohmann::ordered_json args { { "event", event }, { "target", { { "kind", "Any" } } }, { "handler", 1 } };
    // Waits with the default timeout. On the main thread this also runs posted jobs, so unrelated
    // jobs may run inside listen().
    auto reply = invoke(label, "plugin:event|listen", args.dump())->wait();
    if (!reply)
        return fail(AppError::invalid("sem resposta"));
    if (!reply->ok)
        return fail(AppError::invalid(reply->error));
    // The reply's value is the number the subscription was given, parsed back from its JSON text.
    return nlohmann::ordered_json::parse(reply->value_json).get<std::uint64_t>();
}

std::optional<SchemeResponse> HeadlessBackend::request(
    std::string const& scheme, std::string const& path, std::string const& label, Headers headers, std::string method)
{
    auto core = m_core.lock();
    struct Slot {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<SchemeResponse> response;
    };
    // Shared with the callback, so an answer that comes after the deadline is written to live
    // memory although request() has returned.
    auto slot = std::make_shared<Slot>();
    auto state = std::make_shared<detail::SchemeReplyState>();
    state->send = [slot](SchemeResponse response) {
        {
            std::scoped_lock lock(slot->mutex);
            slot->response = std::move(response);
        }
        slot->changed.notify_all();
    };
    SchemeRequest request;
    request.method = std::move(method);
    request.uri = scheme + "://localhost" + path;
    // The path loses its query and fragment while the URI keeps them: "/a.js?v=1" gives the path
    // "/a.js". With neither mark, find_first_of() returns npos and substr() keeps the whole text.
    request.path = path.substr(0, path.find_first_of("?#"));
    request.headers = std::move(headers);
    request.window_label = label;
    core->handle_scheme_request(scheme, std::move(request), SchemeResponder(std::move(state)));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        // Jobs run on the calling thread before the slot is locked, since a job may send the
        // response and that locks the slot too. The short wait below lets newly posted jobs run
        // soon.
        core->drain_jobs();
        std::unique_lock lock(slot->mutex);
        // Returns nullopt if nothing came within five seconds; a response that is already there
        // wins over an expired deadline.
        if (slot->response || std::chrono::steady_clock::now() >= deadline)
            return slot->response;
        slot->changed.wait_for(lock, std::chrono::milliseconds(2));
    }
}

void HeadlessBackend::user_close(std::string const& label)
{
    auto core = m_core.lock();
    // Goes through the core's close request instead of destroying the window here, so the core
    // decides what follows. An unknown label is ignored.
    if (auto window = core->find_window(label))
        core->window_close_requested(*window);
}

void HeadlessBackend::reload(std::string const& label)
{
    auto core = m_core.lock();
    if (auto window = core->find_window(label))
        core->page_committed(*window);
}

void HeadlessBackend::page_loaded(std::string const& label)
{
    auto core = m_core.lock();
    // create_window() does not report loading by itself, so a test that needs the Loaded event has
    // to call this.
    if (auto window = core->find_window(label))
        core->window_event(*window, WindowEventKind::Loaded);
}

std::optional<WindowState> HeadlessBackend::window_state(std::string const& label) const
{
    std::scoped_lock lock(m_mutex);
    // Searched from the newest record back: if "main" was destroyed and created again, the second
    // record is returned.
    for (auto it = m_windows.rbegin(); it != m_windows.rend(); ++it)
        if (it->first == label)
            return it->second;
    return std::nullopt;
}

std::vector<std::string> HeadlessBackend::created_windows() const
{
    std::scoped_lock lock(m_mutex);
    std::vector<std::string> labels;
    // Destroyed windows are included, and a label used twice appears twice.
    for (auto const& [label, state] : m_windows)
        labels.push_back(label);
    return labels;
}

std::vector<EmittedEvent> HeadlessBackend::emitted() const
{
    std::scoped_lock lock(m_mutex);
    return m_emitted;
}

// The reference points into the core, so it must not be used after the application is gone.
std::string const& HeadlessBackend::ipc_key() const { return m_core.lock()->ipc_key; }

}

namespace velkar::framework::headless {

std::shared_ptr<SingleInstance> HeadlessBackend::make_single_instance(SecondInstanceCallback callback)
{
    // The same object is kept for the test, through desktop(), and returned to the caller, so both
    // see one state. A second call replaces the kept pointer; the earlier object lives on only
    // with its other owners. The other make_ methods work the same way.
    m_desktop.single_instance = std::make_shared<memory::MemorySingleInstance>(std::move(callback));
    return m_desktop.single_instance;
}

std::shared_ptr<Autostart> HeadlessBackend::make_autostart(std::vector<std::string> launch_args)
{
    m_desktop.autostart = std::make_shared<memory::MemoryAutostart>(std::move(launch_args));
    return m_desktop.autostart;
}

std::shared_ptr<Notifications> HeadlessBackend::make_notifications()
{
    m_desktop.notifications = std::make_shared<memory::MemoryNotifications>();
    return m_desktop.notifications;
}

std::shared_ptr<GlobalShortcuts> HeadlessBackend::make_global_shortcuts(ShortcutHandler handler)
{
    m_desktop.shortcuts = std::make_shared<memory::MemoryGlobalShortcuts>(std::move(handler));
    return m_desktop.shortcuts;
}

std::shared_ptr<Tray> HeadlessBackend::make_tray()
{
    m_desktop.tray = std::make_shared<memory::MemoryTray>();
    return m_desktop.tray;
}

}
