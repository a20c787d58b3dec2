// Plugins that keep their state in memory. They stand in until the desktop ones exist, and they are what the
// headless tests use.

#include "framework/plugins.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

namespace velkar::framework {

namespace {

class MemorySingleInstance final : public SingleInstance {
public:
    explicit MemorySingleInstance(SecondInstanceCallback callback)
        : m_callback(std::move(callback))
    {
    }

private:
    SecondInstanceCallback m_callback;
};

class MemoryAutostart final : public Autostart {
public:
    explicit MemoryAutostart(std::vector<std::string> args)
        : m_args(std::move(args))
    {
    }
    Result<bool> is_enabled() override { return m_enabled.load(); }
    Result<void> enable() override
    {
        m_enabled = true;
        return {};
    }
    Result<void> disable() override
    {
        m_enabled = false;
        return {};
    }

private:
    std::vector<std::string> m_args;
    std::atomic<bool> m_enabled { false };
};

class MemoryNotifications final : public Notifications {
public:
    Result<void> show(Notification const&) override { return {}; }
};

class MemoryGlobalShortcuts final : public GlobalShortcuts {
public:
    explicit MemoryGlobalShortcuts(ShortcutHandler handler)
        : m_handler(std::move(handler))
    {
    }
    Result<void> register_shortcut(Shortcut const& shortcut) override
    {
        std::scoped_lock lock(m_mutex);
        if (std::ranges::find(m_registered, shortcut) == m_registered.end())
            m_registered.push_back(shortcut);
        return {};
    }
    Result<void> unregister_shortcut(Shortcut const& shortcut) override
    {
        std::scoped_lock lock(m_mutex);
        std::erase(m_registered, shortcut);
        return {};
    }
    Result<void> unregister_all() override
    {
        std::scoped_lock lock(m_mutex);
        m_registered.clear();
        return {};
    }
    bool is_registered(Shortcut const& shortcut) override
    {
        std::scoped_lock lock(m_mutex);
        return std::ranges::find(m_registered, shortcut) != m_registered.end();
    }

private:
    ShortcutHandler m_handler;
    std::mutex m_mutex;
    std::vector<Shortcut> m_registered; // Guarded by m_mutex.
};

class MemoryTrayIcon final : public TrayIcon {
public:
    explicit MemoryTrayIcon(TrayOptions options)
        : m_options(std::move(options))
    {
    }
    std::string const& id() const override { return m_options.id; }
    Result<void> set_tooltip(std::string const& tooltip) override
    {
        m_options.tooltip = tooltip;
        return {};
    }
    Result<void> set_visible(bool) override { return {}; }

private:
    TrayOptions m_options;
};

class MemoryTray final : public Tray {
public:
    Result<std::shared_ptr<TrayIcon>> create(TrayOptions options) override
    {
        auto icon = std::make_shared<MemoryTrayIcon>(std::move(options));
        std::scoped_lock lock(m_mutex);
        m_icons[icon->id()] = icon;
        return icon;
    }
    std::shared_ptr<TrayIcon> find(std::string_view id) override
    {
        std::scoped_lock lock(m_mutex);
        auto it = m_icons.find(id);
        return it == m_icons.end() ? nullptr : it->second;
    }
    void remove(std::string_view id) override
    {
        std::scoped_lock lock(m_mutex);
        if (auto it = m_icons.find(id); it != m_icons.end())
            m_icons.erase(it);
    }

private:
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<TrayIcon>, std::less<>> m_icons; // Guarded by m_mutex.
};

}

std::shared_ptr<SingleInstance> single_instance_plugin(SecondInstanceCallback callback)
{
    return std::make_shared<MemorySingleInstance>(std::move(callback));
}

std::shared_ptr<Autostart> autostart_plugin(std::vector<std::string> launch_args)
{
    return std::make_shared<MemoryAutostart>(std::move(launch_args));
}

std::shared_ptr<Notifications> notification_plugin() { return std::make_shared<MemoryNotifications>(); }

std::shared_ptr<GlobalShortcuts> global_shortcut_plugin(ShortcutHandler handler)
{
    return std::make_shared<MemoryGlobalShortcuts>(std::move(handler));
}

std::shared_ptr<Tray> tray_plugin() { return std::make_shared<MemoryTray>(); }

}
