#pragma once

// Desktop facilities that start-up adds to the builder as plugins: single instance, start at login,
// notifications, global shortcuts and the tray. The factories below give fronts that take the facility from the
// backend when the application is built: the real desktop ones on GTK (a Unix socket, an XDG autostart entry,
// libnotify, XGrabKey, a StatusNotifierItem), in-memory ones on the headless backend (framework/memory_plugins.h).
// Tests may register fakes of their own (any subclass): `app.plugin<Autostart>()` finds it.

#include "core/error.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkar::framework {

class AppHandle;

class Plugin {
public:
    virtual ~Plugin() = default;
    virtual std::string_view name() const = 0;
    /// Called on the main thread while the application is built, in the order the plugins were added. An error
    /// fails the build.
    virtual Result<void> initialize(AppHandle const&) { return {}; }
    /// Called on the main thread when the event loop has ended, in reverse order.
    virtual void shutdown() { }
};

// ---- Single instance -----------------------------------------------------------------------------------------

/// Runs in the first instance, on the main thread, when another instance starts: its argument list (program
/// path first) and its working directory. The second instance then ends by itself with status 0.
using SecondInstanceCallback
    = std::function<void(AppHandle const& app, std::vector<std::string> const& args, std::string const& cwd)>;

/// Initialising it in a second start hands the command line to the first instance and ends the process with
/// status 0 before any window exists.
class SingleInstance : public Plugin {
public:
    std::string_view name() const override { return "single-instance"; }
};

std::shared_ptr<SingleInstance> single_instance_plugin(SecondInstanceCallback callback);

// ---- Start at login ------------------------------------------------------------------------------------------

class Autostart : public Plugin {
public:
    std::string_view name() const override { return "autostart"; }
    /// Whether the program is registered to start at login. Errors are complete texts.
    virtual Result<bool> is_enabled() = 0;
    /// Registers the executable with the launch arguments given at start-up.
    virtual Result<void> enable() = 0;
    virtual Result<void> disable() = 0;
};

std::shared_ptr<Autostart> autostart_plugin(std::vector<std::string> launch_args);

// ---- Notifications -------------------------------------------------------------------------------------------

struct Notification {
    std::string title;
    std::string body;
};

class Notifications : public Plugin {
public:
    std::string_view name() const override { return "notification"; }
    /// Shows a desktop notification and waits for the notification server's answer (a D-Bus call, so never on
    /// the main thread). Any other thread. The body is plain text (markup is escaped where the server reads it).
    virtual Result<void> show(Notification const& notification) = 0;
};

std::shared_ptr<Notifications> notification_plugin();

// ---- Global shortcuts ----------------------------------------------------------------------------------------

/// Modifier flags of a shortcut.
enum ShortcutModifier : std::uint32_t {
    MODIFIER_ALT = 1u << 0,
    MODIFIER_CONTROL = 1u << 1,
    MODIFIER_SHIFT = 1u << 2,
    MODIFIER_SUPER = 1u << 3,
};

/// A parsed shortcut: a modifier set and a key code (Windows virtual-key codes, as the program's key list uses).
struct Shortcut {
    std::uint32_t modifiers { 0 };
    std::uint8_t key { 0 };

    /// The modifiers shifted left by 16 bits, or-ed with the key code.
    std::uint32_t id() const { return (modifiers << 16) | key; }
    bool operator==(Shortcut const&) const = default;
};

enum class ShortcutState { Pressed, Released };

/// Runs on the main thread for every press and release of a registered shortcut.
using ShortcutHandler = std::function<void(AppHandle const& app, Shortcut const& shortcut, ShortcutState state)>;

class GlobalShortcuts : public Plugin {
public:
    std::string_view name() const override { return "global-shortcut"; }
    /// Main thread only (callers elsewhere go through AppHandle::invoke_on_main). Errors are complete texts,
    /// for instance when another program already holds the combination.
    virtual Result<void> register_shortcut(Shortcut const& shortcut) = 0;
    virtual Result<void> unregister_shortcut(Shortcut const& shortcut) = 0;
    virtual Result<void> unregister_all() = 0;
    virtual bool is_registered(Shortcut const& shortcut) = 0;
};

std::shared_ptr<GlobalShortcuts> global_shortcut_plugin(ShortcutHandler handler);

// ---- Tray ----------------------------------------------------------------------------------------------------

struct TrayMenuItem {
    /// Empty for a separator.
    std::string id;
    std::string text;
    bool enabled { true };
};

enum class TrayIconEventKind { Click, DoubleClick, Enter, Move, Leave };
enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Up, Down };

struct TrayIconEvent {
    TrayIconEventKind kind { TrayIconEventKind::Click };
    MouseButton button { MouseButton::Left };
    MouseButtonState button_state { MouseButtonState::Up };
};

struct TrayOptions {
    std::string id;
    std::string tooltip;
    /// PNG bytes; empty for no icon.
    std::vector<std::uint8_t> icon_png;
    std::vector<TrayMenuItem> menu;
    bool menu_on_left_click { false };
    /// Main thread, with the item's id.
    std::function<void(AppHandle const& app, std::string const& item_id)> on_menu;
    /// Main thread.
    std::function<void(AppHandle const& app, TrayIconEvent const& event)> on_icon;
};

class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    virtual std::string const& id() const = 0;
    /// Main thread only.
    virtual Result<void> set_tooltip(std::string const& tooltip) = 0;
    virtual Result<void> set_visible(bool visible) = 0;
};

class Tray : public Plugin {
public:
    std::string_view name() const override { return "tray"; }
    /// Main thread only. Fails with a complete text when the desktop has no tray host that took the icon.
    virtual Result<std::shared_ptr<TrayIcon>> create(TrayOptions options) = 0;
    /// Any thread.
    virtual std::shared_ptr<TrayIcon> find(std::string_view id) = 0;
    virtual void remove(std::string_view id) = 0;
};

std::shared_ptr<Tray> tray_plugin();

}
