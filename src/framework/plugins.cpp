// The plugins the builder gets are thin fronts: when the application is built, each asks the backend for the
// facility behind it (the real desktop one on GTK, an in-memory one on the headless backend).

#include "framework/plugins.h"

#include "framework/detail.h"
#include "framework/memory_plugins.h"

#include <fmt/format.h>

namespace velkar::framework {

namespace detail {

std::shared_ptr<SingleInstance> Backend::make_single_instance(SecondInstanceCallback callback)
{
    return std::make_shared<memory::MemorySingleInstance>(std::move(callback));
}
std::shared_ptr<Autostart> Backend::make_autostart(std::vector<std::string> launch_args)
{
    return std::make_shared<memory::MemoryAutostart>(std::move(launch_args));
}
std::shared_ptr<Notifications> Backend::make_notifications() { return std::make_shared<memory::MemoryNotifications>(); }
std::shared_ptr<GlobalShortcuts> Backend::make_global_shortcuts(ShortcutHandler handler)
{
    return std::make_shared<memory::MemoryGlobalShortcuts>(std::move(handler));
}
std::shared_ptr<Tray> Backend::make_tray() { return std::make_shared<memory::MemoryTray>(); }

}

namespace {

detail::Backend& backend_of(AppHandle const& app) { return *app.core()->backend; }

AppError not_ready(std::string_view name)
{
    return AppError::invalid(fmt::format("o plugin {} ainda não foi iniciado", name));
}

class FrontSingleInstance final : public SingleInstance {
public:
    explicit FrontSingleInstance(SecondInstanceCallback callback)
        : m_callback(std::move(callback))
    {
    }
    Result<void> initialize(AppHandle const& app) override
    {
        m_impl = backend_of(app).make_single_instance(std::move(m_callback));
        return m_impl->initialize(app);
    }
    void shutdown() override
    {
        if (m_impl)
            m_impl->shutdown();
    }

private:
    SecondInstanceCallback m_callback;
    std::shared_ptr<SingleInstance> m_impl;
};

class FrontAutostart final : public Autostart {
public:
    explicit FrontAutostart(std::vector<std::string> args)
        : m_args(std::move(args))
    {
    }
    Result<void> initialize(AppHandle const& app) override
    {
        m_impl = backend_of(app).make_autostart(m_args);
        return m_impl->initialize(app);
    }
    void shutdown() override
    {
        if (m_impl)
            m_impl->shutdown();
    }
    Result<bool> is_enabled() override
    {
        if (!m_impl)
            return fail(not_ready(name()));
        return m_impl->is_enabled();
    }
    Result<void> enable() override
    {
        if (!m_impl)
            return fail(not_ready(name()));
        return m_impl->enable();
    }
    Result<void> disable() override
    {
        if (!m_impl)
            return fail(not_ready(name()));
        return m_impl->disable();
    }

private:
    std::vector<std::string> m_args;
    std::shared_ptr<Autostart> m_impl;
};

class FrontNotifications final : public Notifications {
public:
    Result<void> initialize(AppHandle const& app) override
    {
        m_impl = backend_of(app).make_notifications();
        return m_impl->initialize(app);
    }
    void shutdown() override
    {
        if (m_impl)
            m_impl->shutdown();
    }
    Result<void> show(Notification const& notification) override
    {
        if (!m_impl)
            return fail(not_ready(name()));
        return m_impl->show(notification);
    }

private:
    std::shared_ptr<Notifications> m_impl;
};

class FrontGlobalShortcuts final : public GlobalShortcuts {
public:
    explicit FrontGlobalShortcuts(ShortcutHandler handler)
        : m_handler(std::move(handler))
    {
    }
    Result<void> initialize(AppHandle const& app) override
    {
        m_impl = backend_of(app).make_global_shortcuts(std::move(m_handler));
        return m_impl->initialize(app);
    }
    void shutdown() override
    {
        if (m_impl)
            m_impl->shutdown();
    }
    Result<void> register_shortcut(Shortcut const& shortcut) override
    {
        if (!m_impl)
            return fail(not_ready(name()));
        return m_impl->register_shortcut(shortcut);
    }
    Result<void> unregister_shortcut(Shortcut const& shortcut) override
    {
        if (!m_impl)
            return fail(not_ready(name()));
        return m_impl->unregister_shortcut(shortcut);
    }
    Result<void> unregister_all() override
    {
        if (!m_impl)
            return fail(not_ready(name()));
        return m_impl->unregister_all();
    }
    bool is_registered(Shortcut const& shortcut) override { return m_impl && m_impl->is_registered(shortcut); }

private:
    ShortcutHandler m_handler;
    std::shared_ptr<GlobalShortcuts> m_impl;
};

class FrontTray final : public Tray {
public:
    Result<void> initialize(AppHandle const& app) override
    {
        m_impl = backend_of(app).make_tray();
        return m_impl->initialize(app);
    }
    void shutdown() override
    {
        if (m_impl)
            m_impl->shutdown();
    }
    Result<std::shared_ptr<TrayIcon>> create(TrayOptions options) override
    {
        if (!m_impl)
            return fail(not_ready(name()));
        return m_impl->create(std::move(options));
    }
    std::shared_ptr<TrayIcon> find(std::string_view id) override { return m_impl ? m_impl->find(id) : nullptr; }
    void remove(std::string_view id) override
    {
        if (m_impl)
            m_impl->remove(id);
    }

private:
    std::shared_ptr<Tray> m_impl;
};

}

std::shared_ptr<SingleInstance> single_instance_plugin(SecondInstanceCallback callback)
{
    return std::make_shared<FrontSingleInstance>(std::move(callback));
}

std::shared_ptr<Autostart> autostart_plugin(std::vector<std::string> launch_args)
{
    return std::make_shared<FrontAutostart>(std::move(launch_args));
}

std::shared_ptr<Notifications> notification_plugin() { return std::make_shared<FrontNotifications>(); }

std::shared_ptr<GlobalShortcuts> global_shortcut_plugin(ShortcutHandler handler)
{
    return std::make_shared<FrontGlobalShortcuts>(std::move(handler));
}

std::shared_ptr<Tray> tray_plugin() { return std::make_shared<FrontTray>(); }

}
