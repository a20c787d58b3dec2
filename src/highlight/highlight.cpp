#include "highlight/highlight.h"

#include "highlight/key_label.h"
#include "highlight/overlay_shape.h"
#include "logging.h"
#include "panel/floating.h"

#include <condition_variable>
#include <deque>

namespace velkar::highlight {

namespace {

constexpr std::string_view TARGET = "velkar_lib::highlight";
constexpr std::string_view HOOKS_TARGET = "velkar_lib::highlight::win";
// Also how soon a compositing manager that started or stopped is noticed.
constexpr auto IDLE_WAKE = std::chrono::seconds(1);

std::string_view button_name(platform::MouseButton button)
{
    switch (button) {
    case platform::MouseButton::Left: return "left";
    case platform::MouseButton::Right: return "right";
    case platform::MouseButton::Middle: return "middle";
    }
    return "left";
}

// Keeps the overlay's cut in step with the compositing manager: none while one runs, the drawn shapes
// while none does. Posts only changes.
class ShapeKeeper {
public:
    ShapeKeeper(framework::AppHandle app, HighlightTarget const& target)
        : m_app(std::move(app))
        , m_shape(target.width, target.height, target.scale)
    {
    }

    OverlayShape& shape() { return m_shape; }

    void update()
    {
        std::optional<std::vector<framework::Rect>> wanted;
        if (!m_app.is_composited())
            wanted = m_shape.rectangles();
        if (m_posted && *m_posted == wanted)
            return;
        m_posted = wanted;
        auto app = m_app;
        (void)m_app.post([app, wanted = std::move(wanted)] {
            if (auto window = app.window(panel::HIGHLIGHT_LABEL))
                (void)window->set_shape(wanted);
        });
    }

private:
    framework::AppHandle m_app;
    OverlayShape m_shape;
    // What was last posted; unset before the first post.
    std::optional<std::optional<std::vector<framework::Rect>>> m_posted;
};

}

/// The unbounded queue between the listener and the highlight thread. Closing it is dropping the one sender:
/// what is queued is still received, then receive reports the end.
class HighlightControls::Channel {
public:
    void send(Input input)
    {
        {
            std::scoped_lock lock(m_mutex);
            if (m_closed)
                return;
            m_queue.push_back(std::move(input));
        }
        m_changed.notify_one();
    }
    void close()
    {
        {
            std::scoped_lock lock(m_mutex);
            m_closed = true;
        }
        m_changed.notify_one();
    }
    /// An input; nullopt on the deadline (closed = false) or at the end (closed = true).
    std::optional<Input> receive(std::chrono::steady_clock::time_point deadline, bool& closed)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_until(lock, deadline, [&] { return m_closed || !m_queue.empty(); });
        closed = false;
        if (!m_queue.empty()) {
            auto input = std::move(m_queue.front());
            m_queue.pop_front();
            return input;
        }
        closed = m_closed;
        return std::nullopt;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Input> m_queue; // Guarded by m_mutex.
    bool m_closed { false };   // Guarded by m_mutex.
};

std::optional<nlohmann::ordered_json> click_payload(
    HighlightTarget const& target, platform::MouseButton button, std::int32_t x, std::int32_t y)
{
    auto dx = static_cast<std::int64_t>(x) - target.x;
    auto dy = static_cast<std::int64_t>(y) - target.y;
    if (dx < 0 || dy < 0 || dx >= target.width || dy >= target.height)
        return std::nullopt;
    double scale = target.scale > 0 ? target.scale : 1.0;
    return nlohmann::ordered_json { { "x", static_cast<double>(dx) / scale }, { "y", static_cast<double>(dy) / scale },
        { "button", button_name(button) } };
}

framework::WindowOptions highlight_window_options()
{
    auto options = panel::floating_window_options(panel::HIGHLIGHT_LABEL, "destaque", "Destaque de cliques e teclas");
    options.focus = false;
    // No window manager may move, frame or maximise a monitor-sized window, and it never takes the focus.
    options.popup = true;
    options.ignore_cursor_events = true;
    return options;
}

void create_highlight_window(
    framework::AppHandle const& app, std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height)
{
    if (app.window(panel::HIGHLIGHT_LABEL))
        return;
    auto options = highlight_window_options();
    options.size = { static_cast<double>(width), static_cast<double>(height), false };
    auto built = app.create_window(options);
    if (!built) {
        log::warn(TARGET, "janela de destaque: {}", app_error_text(built.error()));
        return;
    }
    auto window = *built;
    (void)window.set_position({ static_cast<double>(x), static_cast<double>(y), false });
    (void)window.set_size({ static_cast<double>(width), static_cast<double>(height), false });
    (void)window.set_ignore_cursor_events(true);
    // Never shown whole without a compositing manager: that would be a black monitor.
    if (!app.is_composited())
        (void)window.set_shape(std::vector<framework::Rect> {});
    if (auto shown = window.show(); !shown)
        log::warn(TARGET, "janela de destaque: {}", app_error_text(shown.error()));
}

HighlightControls::HighlightControls(HooksFactory hooks)
    : m_hooks(std::move(hooks))
{
}

HighlightControls::~HighlightControls()
{
    std::optional<std::thread> thread;
    {
        std::scoped_lock lock(m_thread_mutex, m_sender_mutex);
        thread = std::move(m_thread);
        m_thread.reset();
        if (m_sender)
            m_sender->close();
        m_sender.reset();
    }
    if (thread && thread->joinable())
        thread->join();
}

bool HighlightControls::running() const
{
    std::scoped_lock lock(m_thread_mutex);
    return m_thread.has_value();
}

void HighlightControls::send(Input input)
{
    std::scoped_lock lock(m_sender_mutex);
    if (m_sender)
        m_sender->send(std::move(input));
}

void HighlightControls::start(framework::AppHandle const& app, bool clicks, bool keys,
    settings::HotkeySet const& hotkeys, platform::MonitorInfo const& monitor)
{
    std::scoped_lock thread_lock(m_thread_mutex);
    if (m_thread)
        return;
    m_clicks = clicks;
    m_keys = keys;
    (void)app.post([app, monitor] { create_highlight_window(app, monitor.x, monitor.y, monitor.width, monitor.height); });
    auto channel = std::make_shared<Channel>();
    {
        std::scoped_lock sender_lock(m_sender_mutex);
        if (m_sender)
            m_sender->close();
        m_sender = channel;
    }
    HighlightTarget target { monitor.x, monitor.y, monitor.width, monitor.height, monitor.scale, hotkeys };
    try {
        m_thread.emplace([this, app, channel, target] { run(app, channel, target); });
    } catch (std::system_error const& error) {
        log::warn(TARGET, "janela de destaque: {}", error.what());
        std::scoped_lock sender_lock(m_sender_mutex);
        m_sender.reset();
        m_clicks = false;
        m_keys = false;
    }
}

void HighlightControls::stop(framework::AppHandle const& app)
{
    std::optional<std::thread> thread;
    {
        std::scoped_lock thread_lock(m_thread_mutex);
        if (!m_thread)
            return;
        thread = std::move(m_thread);
        m_thread.reset();
        m_clicks = false;
        m_keys = false;
        std::scoped_lock sender_lock(m_sender_mutex);
        if (m_sender)
            m_sender->close();
        m_sender.reset();
    }
    if (thread->joinable())
        thread->join();
    // Looked up on the main thread: the overlay's creation, posted at start, may not have run yet, and this
    // comes after it in the queue.
    (void)app.post([app] {
        if (auto window = app.window(panel::HIGHLIGHT_LABEL))
            panel::destroy_window(*window);
    });
}

void HighlightControls::run(framework::AppHandle app, std::shared_ptr<Channel> channel, HighlightTarget target)
{
    platform::InputSinks sinks;
    sinks.click = [this](platform::ClickInput const& click) {
        if (m_clicks)
            send(click);
    };
    sinks.key = [this](platform::KeyInput const& key) {
        if (m_keys)
            send(key);
    };
    std::unique_ptr<platform::InputHooks> hooks;
    if (auto started = m_hooks(std::move(sinks)))
        hooks = std::move(*started);
    bool mouse = hooks && hooks->mouse_installed();
    bool keyboard = hooks && hooks->keyboard_installed();
    if (!mouse || !keyboard)
        log::warn(HOOKS_TARGET, "ganchos de mouse/teclado: mouse={} teclado={}", mouse, keyboard);

    ShapeKeeper keeper(app, target);
    keeper.update();
    for (;;) {
        auto now = std::chrono::steady_clock::now();
        auto deadline = now + IDLE_WAKE;
        if (auto next = keeper.shape().next_expiry(); next && *next < deadline)
            deadline = *next;
        bool closed = false;
        auto input = channel->receive(deadline, closed);
        now = std::chrono::steady_clock::now();
        keeper.shape().expire(now);
        if (input) {
            if (auto const* click = std::get_if<platform::ClickInput>(&*input)) {
                if (auto payload = click_payload(target, click->button, click->x, click->y)) {
                    (void)app.emit(CLICK_EVENT, *payload);
                    keeper.shape().add_ring(click->x - target.x, click->y - target.y, now);
                }
            } else if (auto const* key = std::get_if<platform::KeyInput>(&*input)) {
                auto label = key_label(*key);
                if (label && !is_own_hotkey(*key, target.hotkeys)) {
                    (void)app.emit(KEY_EVENT, *label);
                    keeper.shape().show_badge(*label, now);
                }
            }
        }
        if (closed)
            break;
        keeper.update();
    }
    // Stops the listener thread and waits for it.
    hooks.reset();
}

HighlightControls& highlight_controls()
{
    static auto* controls = new HighlightControls; // Never destroyed: a thread may outlive static destruction.
    return *controls;
}

void start_highlight(framework::AppHandle const& app, bool clicks, bool keys, settings::HotkeySet const& hotkeys,
    platform::MonitorInfo const& monitor)
{
    highlight_controls().start(app, clicks, keys, hotkeys, monitor);
}

void stop_highlight(framework::AppHandle const& app) { highlight_controls().stop(app); }

}
