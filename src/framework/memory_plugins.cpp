/*
 * Implements the desktop facilities in memory, with extra methods through which a test plays the
 * user or the system. initialize() stores a weak pointer to the application, and the simulated
 * events do nothing without it. Calls from the program change plain fields under a mutex, while
 * simulated events run the program's callbacks directly on the caller's thread. Where a facility
 * has a failure text, the operations that check it return that text as an error until it is
 * emptied.
 */
#include "framework/memory_plugins.h"

#include "framework/detail.h"

#include <algorithm>

namespace velkar::framework::memory {

Result<void> MemorySingleInstance::initialize(AppHandle const& app)
{
    m_app = app.core();
    return {};
}

void MemorySingleInstance::second_start(std::vector<std::string> const& args, std::string const& cwd)
{
    // Before initialize(), or once the application is gone, the weak pointer gives nothing and the
    // start is dropped silently.
    if (auto core = m_app.lock(); core && m_callback)
        m_callback(AppHandle(core), args, cwd);
}

Result<bool> MemoryAutostart::is_enabled()
{
    std::scoped_lock lock(m_mutex);
    if (!m_failure.empty())
        return fail(AppError::invalid(m_failure));
    return m_enabled;
}

Result<void> MemoryAutostart::enable()
{
    std::scoped_lock lock(m_mutex);
    // Checked before the change, so a failed call leaves the enabled flag as it was.
    if (!m_failure.empty())
        return fail(AppError::invalid(m_failure));
    m_enabled = true;
    return {};
}

Result<void> MemoryAutostart::disable()
{
    std::scoped_lock lock(m_mutex);
    if (!m_failure.empty())
        return fail(AppError::invalid(m_failure));
    m_enabled = false;
    return {};
}

void MemoryAutostart::fail_with(std::string text)
{
    std::scoped_lock lock(m_mutex);
    // Stays in force for every later call, reading included, until an empty text is set.
    m_failure = std::move(text);
}

Result<void> MemoryNotifications::show(Notification const& notification)
{
    std::scoped_lock lock(m_mutex);
    // A notification that fails is not added to the shown list.
    if (!m_failure.empty())
        return fail(AppError::invalid(m_failure));
    m_shown.push_back(notification);
    return {};
}

std::vector<Notification> MemoryNotifications::shown() const
{
    std::scoped_lock lock(m_mutex);
    return m_shown;
}

void MemoryNotifications::fail_with(std::string text)
{
    std::scoped_lock lock(m_mutex);
    m_failure = std::move(text);
}

Result<void> MemoryGlobalShortcuts::initialize(AppHandle const& app)
{
    m_app = app.core();
    return {};
}

Result<void> MemoryGlobalShortcuts::register_shortcut(Shortcut const& shortcut)
{
    std::scoped_lock lock(m_mutex);
    // Held shortcuts are checked first and refused with the text given to hold_elsewhere(), even
    // if the shortcut is already registered here.
    for (auto const& [held, text] : m_held)
        if (held == shortcut)
            return fail(AppError::invalid(text));
    // Registering twice succeeds but stores one entry, so a single unregister removes it.
    if (std::ranges::find(m_registered, shortcut) == m_registered.end())
        m_registered.push_back(shortcut);
    return {};
}

Result<void> MemoryGlobalShortcuts::unregister_shortcut(Shortcut const& shortcut)
{
    std::scoped_lock lock(m_mutex);
    // Removing a shortcut that is not registered also counts as success.
    std::erase(m_registered, shortcut);
    return {};
}

Result<void> MemoryGlobalShortcuts::unregister_all()
{
    std::scoped_lock lock(m_mutex);
    // Clears only the program's own registrations; shortcuts held elsewhere stay held.
    m_registered.clear();
    return {};
}

bool MemoryGlobalShortcuts::is_registered(Shortcut const& shortcut)
{
    std::scoped_lock lock(m_mutex);
    return std::ranges::find(m_registered, shortcut) != m_registered.end();
}

std::vector<Shortcut> MemoryGlobalShortcuts::registered() const
{
    std::scoped_lock lock(m_mutex);
    return m_registered;
}

void MemoryGlobalShortcuts::hold_elsewhere(Shortcut const& shortcut, std::string text)
{
    std::scoped_lock lock(m_mutex);
    // Affects later registrations only: a shortcut registered before this stays registered and
    // press() still fires it.
    m_held.emplace_back(shortcut, std::move(text));
}

void MemoryGlobalShortcuts::press(Shortcut const& shortcut, ShortcutState state)
{
    // is_registered() takes and releases the lock itself, so the handler below runs unlocked and
    // may register or unregister shortcuts.
    if (!is_registered(shortcut))
        return;
    if (auto core = m_app.lock(); core && m_handler)
        m_handler(AppHandle(core), shortcut, state);
}

Result<void> MemoryTrayIcon::set_tooltip(std::string const& tooltip)
{
    std::scoped_lock lock(m_mutex);
    m_tooltip = tooltip;
    return {};
}

std::string MemoryTrayIcon::tooltip() const
{
    std::scoped_lock lock(m_mutex);
    return m_tooltip;
}

Result<void> MemoryTray::initialize(AppHandle const& app)
{
    m_app = app.core();
    return {};
}

Result<std::shared_ptr<TrayIcon>> MemoryTray::create(TrayOptions options)
{
    std::scoped_lock lock(m_mutex);
    if (!m_failure.empty())
        return fail(AppError::invalid(m_failure));
    auto icon = std::make_shared<MemoryTrayIcon>(std::move(options));
    (void)icon->set_tooltip(icon->options().tooltip);
    // An icon with the same id takes the place of the earlier one, which find() then no longer
    // returns.
    m_icons[icon->id()] = icon;
    return std::static_pointer_cast<TrayIcon>(icon);
}

std::shared_ptr<TrayIcon> MemoryTray::find(std::string_view id)
{
    std::scoped_lock lock(m_mutex);
    auto it = m_icons.find(id);
    return it == m_icons.end() ? nullptr : it->second;
}

void MemoryTray::remove(std::string_view id)
{
    std::scoped_lock lock(m_mutex);
    if (auto it = m_icons.find(id); it != m_icons.end())
        m_icons.erase(it);
}

void MemoryTray::fail_with(std::string text)
{
    std::scoped_lock lock(m_mutex);
    m_failure = std::move(text);
}

void MemoryTray::click_menu(std::string_view icon_id, std::string const& item_id)
{
    // The downcast holds because create() is the only place that fills the map, and it stores
    // MemoryTrayIcon objects. The local pointer keeps the icon alive if its callback removes it,
    // and find() has released the lock by then.
    auto icon = std::static_pointer_cast<MemoryTrayIcon>(find(icon_id));
    auto core = m_app.lock();
    // The item id is passed on without looking for it in the menu.
    if (icon && core && icon->options().on_menu)
        icon->options().on_menu(AppHandle(core), item_id);
}

void MemoryTray::icon_event(std::string_view icon_id, TrayIconEvent const& event)
{
    auto icon = std::static_pointer_cast<MemoryTrayIcon>(find(icon_id));
    auto core = m_app.lock();
    if (icon && core && icon->options().on_icon)
        icon->options().on_icon(AppHandle(core), event);
}

}
