#pragma once

// The click and keystroke highlight: while a recording runs, presses anywhere on the desktop become
// "highlight://click" and "highlight://key" events for the transparent, click-through overlay ("destaque")
// that covers the recorded monitor.
//
// Threads: the supervisor calls start and stop; the main thread builds and removes the overlay; the
// highlight thread turns raw presses into events; the listener thread of platform::InputHooks feeds it.
// Presses are read only between start and stop, and no key press is ever logged.

#include "framework/app.h"
#include "platform/input_hooks.h"
#include "platform/monitors.h"
#include "settings/hotkey.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

namespace velkar::highlight {

inline constexpr std::string_view CLICK_EVENT = "highlight://click";
inline constexpr std::string_view KEY_EVENT = "highlight://key";

/// What the highlight thread knows of the recorded monitor and of the shortcuts it never shows.
struct HighlightTarget {
    std::int32_t x { 0 };
    std::int32_t y { 0 };
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    double scale { 1.0 };
    settings::HotkeySet hotkeys;
};

/// The "highlight://click" payload of a press at screen point (x, y), or nullopt when it fell outside the
/// monitor: {"x","y"} in the overlay's logical pixels (not rounded), then "button".
std::optional<nlohmann::ordered_json> click_payload(
    HighlightTarget const& target, platform::MouseButton button, std::int32_t x, std::int32_t y);

framework::WindowOptions highlight_window_options();

/// Main thread: builds the overlay (unless it exists) over the given physical rectangle, click-through, and
/// shows it ("janela de destaque: {}" on failure). Without a compositing manager it starts cut to nothing.
void create_highlight_window(
    framework::AppHandle const& app, std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height);

using HooksFactory = std::function<Result<std::unique_ptr<platform::InputHooks>>(platform::InputSinks)>;

class HighlightControls {
public:
    explicit HighlightControls(HooksFactory hooks = platform::start_input_hooks);
    /// Ends a highlight still running (its overlay is left to the application's end).
    ~HighlightControls();
    HighlightControls(HighlightControls const&) = delete;
    HighlightControls& operator=(HighlightControls const&) = delete;

    /// Starts the overlay and the highlight thread for a recording of `monitor`; does nothing while one runs.
    void start(framework::AppHandle const& app, bool clicks, bool keys, settings::HotkeySet const& hotkeys,
        platform::MonitorInfo const& monitor);
    /// Stops forwarding at once, lets the thread deliver what is queued, waits for it and removes the
    /// overlay. Does nothing when no highlight runs. Never waits on anything but the highlight's own threads.
    void stop(framework::AppHandle const& app);
    bool running() const;

private:
    class Channel;
    void run(framework::AppHandle app, std::shared_ptr<Channel> channel, HighlightTarget target);
    using Input = std::variant<platform::ClickInput, platform::KeyInput>;
    void send(Input input);

    HooksFactory m_hooks;
    std::atomic<bool> m_clicks { false };
    std::atomic<bool> m_keys { false };
    mutable std::mutex m_thread_mutex; // Taken before m_sender_mutex.
    std::optional<std::thread> m_thread; // Guarded by m_thread_mutex.
    std::mutex m_sender_mutex;
    std::shared_ptr<Channel> m_sender; // Guarded by m_sender_mutex.
};

/// The process's highlight, as the supervisor drives it.
HighlightControls& highlight_controls();
void start_highlight(framework::AppHandle const& app, bool clicks, bool keys, settings::HotkeySet const& hotkeys,
    platform::MonitorInfo const& monitor);
void stop_highlight(framework::AppHandle const& app);

}
