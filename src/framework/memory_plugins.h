#pragma once

// Desktop facilities that keep their state in memory: what the headless backend gives the plugins, so tests
// can look at them (`headless::HeadlessBackend::desktop()`) and play the user (a pressed shortcut, a clicked
// tray item).

#include "framework/plugins.h"

#include <atomic>
#include <map>
#include <mutex>

namespace velkar::framework::detail {
struct AppCore;
}

namespace velkar::framework::memory {

class MemorySingleInstance final : public SingleInstance {
public:
    explicit MemorySingleInstance(SecondInstanceCallback callback)
        : m_callback(std::move(callback))
    {
    }
    Result<void> initialize(AppHandle const& app) override;
    /// Another start with these arguments (main thread).
    void second_start(std::vector<std::string> const& args, std::string const& cwd);

private:
    SecondInstanceCallback m_callback;
    std::weak_ptr<detail::AppCore> m_app;
};

class MemoryAutostart final : public Autostart {
public:
    explicit MemoryAutostart(std::vector<std::string> args)
        : m_args(std::move(args))
    {
    }
    Result<bool> is_enabled() override;
    Result<void> enable() override;
    Result<void> disable() override;
    std::vector<std::string> const& launch_args() const { return m_args; }
    /// Makes every later call fail with this text (empty: succeed again).
    void fail_with(std::string text);

private:
    std::vector<std::string> m_args;
    std::mutex m_mutex;
    bool m_enabled { false }; // Guarded by m_mutex.
    std::string m_failure;    // Guarded by m_mutex.
};

class MemoryNotifications final : public Notifications {
public:
    Result<void> show(Notification const& notification) override;
    std::vector<Notification> shown() const;
    void fail_with(std::string text);

private:
    mutable std::mutex m_mutex;
    std::vector<Notification> m_shown; // Guarded by m_mutex.
    std::string m_failure;             // Guarded by m_mutex.
};

class MemoryGlobalShortcuts final : public GlobalShortcuts {
public:
    explicit MemoryGlobalShortcuts(ShortcutHandler handler)
        : m_handler(std::move(handler))
    {
    }
    Result<void> initialize(AppHandle const& app) override;
    Result<void> register_shortcut(Shortcut const& shortcut) override;
    Result<void> unregister_shortcut(Shortcut const& shortcut) override;
    Result<void> unregister_all() override;
    bool is_registered(Shortcut const& shortcut) override;

    std::vector<Shortcut> registered() const;
    /// Another program holds this combination: registering it fails with the text.
    void hold_elsewhere(Shortcut const& shortcut, std::string text);
    /// The user presses (and releases) a combination; only registered ones reach the handler. Main thread.
    void press(Shortcut const& shortcut, ShortcutState state = ShortcutState::Pressed);

private:
    ShortcutHandler m_handler;
    std::weak_ptr<detail::AppCore> m_app;
    mutable std::mutex m_mutex;
    std::vector<Shortcut> m_registered;                 // Guarded by m_mutex.
    std::vector<std::pair<Shortcut, std::string>> m_held; // Guarded by m_mutex.
};

class MemoryTrayIcon final : public TrayIcon {
public:
    explicit MemoryTrayIcon(TrayOptions options)
        : m_options(std::move(options))
    {
    }
    std::string const& id() const override { return m_options.id; }
    Result<void> set_tooltip(std::string const& tooltip) override;
    Result<void> set_visible(bool) override { return {}; }
    std::string tooltip() const;
    TrayOptions const& options() const { return m_options; }

private:
    TrayOptions m_options;
    mutable std::mutex m_mutex;
    std::string m_tooltip; // Guarded by m_mutex.
};

class MemoryTray final : public Tray {
public:
    Result<void> initialize(AppHandle const& app) override;
    Result<std::shared_ptr<TrayIcon>> create(TrayOptions options) override;
    std::shared_ptr<TrayIcon> find(std::string_view id) override;
    void remove(std::string_view id) override;

    /// No tray host in this session: create fails with the text.
    void fail_with(std::string text);
    /// A click on a menu item / an icon event, as the user would (main thread).
    void click_menu(std::string_view icon_id, std::string const& item_id);
    void icon_event(std::string_view icon_id, TrayIconEvent const& event);

private:
    std::weak_ptr<detail::AppCore> m_app;
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<MemoryTrayIcon>, std::less<>> m_icons; // Guarded by m_mutex.
    std::string m_failure;                                                      // Guarded by m_mutex.
};

/// The set a headless backend hands out (each made when its plugin initialises).
struct MemoryDesktop {
    std::shared_ptr<MemorySingleInstance> single_instance;
    std::shared_ptr<MemoryAutostart> autostart;
    std::shared_ptr<MemoryNotifications> notifications;
    std::shared_ptr<MemoryGlobalShortcuts> shortcuts;
    std::shared_ptr<MemoryTray> tray;
};

}
