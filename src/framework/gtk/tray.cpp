// The tray icon as a StatusNotifierItem on the session bus, with its menu over com.canonical.dbusmenu
// (libdbusmenu-glib). Our own item rather than libayatana-appindicator: Debian's appindicator has neither a
// tooltip nor a left-click action, and both are part of what the icon does. The icon exists only when a tray
// host is there to show it (the watcher says a host is registered); otherwise creating it fails, so nothing
// hides a window into a tray nobody can see.

#include "framework/detail.h"
#include "framework/gtk/desktop_plugins.h"

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <map>
#include <mutex>
#include <unistd.h>

namespace velkar::framework::gtk {

namespace {

constexpr char const* WATCHER_NAME = "org.kde.StatusNotifierWatcher";
constexpr char const* WATCHER_PATH = "/StatusNotifierWatcher";
constexpr char const* ITEM_PATH = "/StatusNotifierItem";
constexpr char const* MENU_PATH = "/MenuBar";
constexpr int CALL_TIMEOUT_MS = 3000;

constexpr char const* ITEM_XML = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

std::string take_error(GError* error, std::string_view fallback)
{
    std::string text = error ? error->message : std::string(fallback);
    if (error)
        g_error_free(error);
    return text;
}

/// One image of the icon: width, height and ARGB32 pixels in network byte order.
struct Pixmap {
    int width { 0 };
    int height { 0 };
    std::vector<std::uint8_t> argb;
};

std::vector<Pixmap> pixmaps_from_png(std::vector<std::uint8_t> const& png)
{
    std::vector<Pixmap> out;
    if (png.empty())
        return out;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    bool ok = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr);
    ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
    GdkPixbuf* source = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (source) {
        GdkPixbuf* rgba = gdk_pixbuf_add_alpha(source, FALSE, 0, 0, 0);
        for (int size : { 22, 32, 64 }) {
            GdkPixbuf* scaled = gdk_pixbuf_scale_simple(rgba, size, size, GDK_INTERP_BILINEAR);
            if (!scaled)
                continue;
            Pixmap pixmap { size, size, {} };
            int stride = gdk_pixbuf_get_rowstride(scaled);
            guchar const* pixels = gdk_pixbuf_read_pixels(scaled);
            for (int y = 0; y < size; ++y) {
                for (int x = 0; x < size; ++x) {
                    guchar const* p = pixels + y * stride + x * 4;
                    pixmap.argb.insert(pixmap.argb.end(), { p[3], p[0], p[1], p[2] });
                }
            }
            out.push_back(std::move(pixmap));
            g_object_unref(scaled);
        }
        g_object_unref(rgba);
    }
    g_object_unref(loader);
    return out;
}

GVariant* pixmap_variant(std::vector<Pixmap> const& pixmaps)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    for (auto const& p : pixmaps) {
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, p.argb.data(), p.argb.size(), 1);
        g_variant_builder_add(&builder, "(ii@ay)", p.width, p.height, bytes);
    }
    return g_variant_builder_end(&builder);
}

class SniTray;

class SniIcon final : public TrayIcon, public std::enable_shared_from_this<SniIcon> {
public:
    SniIcon(std::weak_ptr<detail::AppCore> app, TrayOptions options, std::string title)
        : m_app(std::move(app))
        , m_options(std::move(options))
        , m_title(std::move(title))
        , m_tooltip(m_options.tooltip)
        , m_pixmaps(pixmaps_from_png(m_options.icon_png))
    {
    }
    ~SniIcon() override { teardown(); }

    std::string const& id() const override { return m_options.id; }

    Result<void> set_tooltip(std::string const& tooltip) override
    {
        main("set_tooltip");
        m_tooltip = tooltip;
        emit_signal("NewToolTip");
        return {};
    }

    Result<void> set_visible(bool visible) override
    {
        main("set_visible");
        m_visible = visible;
        emit_signal("NewStatus", g_variant_new("(s)", visible ? "Active" : "Passive"));
        return {};
    }

    /// Exports the item and its menu, then has the watcher take it. Main thread.
    Result<void> publish()
    {
        GError* error = nullptr;
        m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!m_bus)
            return fail(AppError::invalid("sem barramento de sessão: " + take_error(error, "?")));

        // A tray needs a host that shows it; the watcher knows whether one is registered.
        GVariant* answer = g_dbus_connection_call_sync(m_bus, WATCHER_NAME, WATCHER_PATH,
            "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", WATCHER_NAME, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NO_AUTO_START, CALL_TIMEOUT_MS, nullptr, &error);
        if (!answer)
            return fail(AppError::invalid("nenhuma área de notificação nesta sessão: " + take_error(error, "?")));
        GVariant* value = nullptr;
        g_variant_get(answer, "(v)", &value);
        bool host = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
        if (value)
            g_variant_unref(value);
        g_variant_unref(answer);
        if (!host)
            return fail(AppError::invalid("a área de notificação desta sessão não tem quem a mostre"));

        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(ITEM_XML, &error);
        if (!node)
            return fail(AppError::invalid(take_error(error, "interface inválida")));
        static GDBusInterfaceVTable const VTABLE { on_method, on_property, nullptr, {} };
        m_registration = g_dbus_connection_register_object(
            m_bus, ITEM_PATH, node->interfaces[0], &VTABLE, this, nullptr, &error);
        g_dbus_node_info_unref(node);
        if (!m_registration)
            return fail(AppError::invalid(take_error(error, "não foi possível publicar o ícone")));

        build_menu();

        m_name = fmt::format("org.kde.StatusNotifierItem-{}-{}", ::getpid(), next_number());
        GVariant* owned = g_dbus_connection_call_sync(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", m_name.c_str(), 4u), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, &error);
        if (!owned)
            return fail(AppError::invalid(take_error(error, "não foi possível obter o nome do ícone")));
        guint32 reply = 0;
        g_variant_get(owned, "(u)", &reply);
        g_variant_unref(owned);
        if (reply != 1)
            return fail(AppError::invalid(fmt::format("o nome {} já está em uso", m_name)));
        m_owns_name = true;

        TRY(register_with_watcher());
        // A tray host that restarts brings a new watcher: tell it about us again.
        m_watch = g_bus_watch_name_on_connection(m_bus, WATCHER_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
            nullptr, this, nullptr);
        return {};
    }

    void teardown()
    {
        if (m_watch)
            g_bus_unwatch_name(m_watch);
        m_watch = 0;
        if (m_menu) {
            g_object_unref(m_menu);
            m_menu = nullptr;
        }
        if (m_bus && m_registration)
            g_dbus_connection_unregister_object(m_bus, m_registration);
        m_registration = 0;
        if (m_bus && m_owns_name) {
            g_dbus_connection_call(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "ReleaseName", g_variant_new("(s)", m_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                nullptr, nullptr);
            g_dbus_connection_flush_sync(m_bus, nullptr, nullptr);
        }
        m_owns_name = false;
        if (m_bus)
            g_object_unref(m_bus);
        m_bus = nullptr;
    }

private:
    static int next_number()
    {
        static int number = 0;
        return ++number;
    }

    void main(char const* what) const
    {
        if (auto core = m_app.lock())
            core->assert_main_thread(what);
    }

    Result<void> register_with_watcher()
    {
        GError* error = nullptr;
        GVariant* done = g_dbus_connection_call_sync(m_bus, WATCHER_NAME, WATCHER_PATH, WATCHER_NAME,
            "RegisterStatusNotifierItem", g_variant_new("(s)", m_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
            CALL_TIMEOUT_MS, nullptr, &error);
        if (!done)
            return fail(AppError::invalid("a área de notificação recusou o ícone: " + take_error(error, "?")));
        g_variant_unref(done);
        GVariant* owner = g_dbus_connection_call_sync(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", WATCHER_NAME), G_VARIANT_TYPE("(s)"),
            G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, nullptr);
        if (owner) {
            char const* unique = nullptr;
            g_variant_get(owner, "(&s)", &unique);
            m_watcher_owner = unique ? unique : "";
            g_variant_unref(owner);
        }
        return {};
    }

    static void on_watcher_appeared(GDBusConnection*, gchar const*, gchar const* owner, gpointer data)
    {
        auto* self = static_cast<SniIcon*>(data);
        if (owner && self->m_watcher_owner == owner)
            return;
        (void)self->register_with_watcher();
    }

    void build_menu()
    {
        m_menu = dbusmenu_server_new(MENU_PATH);
        DbusmenuMenuitem* root = dbusmenu_menuitem_new();
        for (auto const& item : m_options.menu) {
            DbusmenuMenuitem* entry = dbusmenu_menuitem_new();
            if (item.id.empty()) {
                dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
            } else {
                dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_LABEL, item.text.c_str());
                dbusmenu_menuitem_property_set_bool(entry, DBUSMENU_MENUITEM_PROP_ENABLED, item.enabled);
                g_object_set_data_full(G_OBJECT(entry), "velkar-id", g_strdup(item.id.c_str()), g_free);
                g_signal_connect(entry, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_item_activated), this);
            }
            dbusmenu_menuitem_child_append(root, entry);
            g_object_unref(entry);
        }
        dbusmenu_server_set_root(m_menu, root);
        g_object_unref(root);
    }

    static void on_item_activated(DbusmenuMenuitem* entry, guint, gpointer data)
    {
        auto* self = static_cast<SniIcon*>(data);
        auto* id = static_cast<char const*>(g_object_get_data(G_OBJECT(entry), "velkar-id"));
        auto core = self->m_app.lock();
        if (id && core && self->m_options.on_menu)
            self->m_options.on_menu(AppHandle(core), id);
    }

    void icon_event(MouseButton button)
    {
        auto core = m_app.lock();
        if (!core || !m_options.on_icon)
            return;
        // A host reports a finished click; the program acts on the release of the button.
        m_options.on_icon(AppHandle(core), TrayIconEvent { TrayIconEventKind::Click, button, MouseButtonState::Down });
        m_options.on_icon(AppHandle(core), TrayIconEvent { TrayIconEventKind::Click, button, MouseButtonState::Up });
    }

    static void on_method(GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const* method, GVariant*,
        GDBusMethodInvocation* invocation, gpointer data)
    {
        auto* self = static_cast<SniIcon*>(data);
        std::string_view name(method);
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (name == "Activate")
            self->icon_event(MouseButton::Left);
        else if (name == "SecondaryActivate")
            self->icon_event(MouseButton::Middle);
        else if (name == "ContextMenu")
            self->icon_event(MouseButton::Right);
    }

    static GVariant* on_property(GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const* property,
        GError**, gpointer data)
    {
        auto* self = static_cast<SniIcon*>(data);
        std::string_view name(property);
        if (name == "Category")
            return g_variant_new_string("ApplicationStatus");
        if (name == "Id")
            return g_variant_new_string(self->m_options.id.c_str());
        if (name == "Title")
            return g_variant_new_string(self->m_title.c_str());
        if (name == "Status")
            return g_variant_new_string(self->m_visible ? "Active" : "Passive");
        if (name == "WindowId")
            return g_variant_new_int32(0);
        if (name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName")
            return g_variant_new_string("");
        if (name == "IconPixmap")
            return pixmap_variant(self->m_pixmaps);
        if (name == "ToolTip")
            return g_variant_new("(s@a(iiay)ss)", "", pixmap_variant({}), self->m_tooltip.c_str(), "");
        if (name == "ItemIsMenu")
            return g_variant_new_boolean(self->m_options.menu_on_left_click);
        if (name == "Menu")
            return g_variant_new_object_path(MENU_PATH);
        return nullptr;
    }

    void emit_signal(char const* name, GVariant* args = nullptr)
    {
        if (m_bus && m_registration)
            g_dbus_connection_emit_signal(m_bus, nullptr, ITEM_PATH, "org.kde.StatusNotifierItem", name, args, nullptr);
        else if (args)
            g_variant_unref(g_variant_ref_sink(args));
    }

    std::weak_ptr<detail::AppCore> m_app;
    TrayOptions m_options;
    std::string m_title;
    std::string m_tooltip; // Main thread only, as every member below.
    std::vector<Pixmap> m_pixmaps;
    bool m_visible { true };
    GDBusConnection* m_bus { nullptr };
    guint m_registration { 0 };
    guint m_watch { 0 };
    DbusmenuServer* m_menu { nullptr };
    std::string m_name;
    bool m_owns_name { false };
    std::string m_watcher_owner;
};

class SniTray final : public Tray {
public:
    Result<void> initialize(AppHandle const& app) override
    {
        m_app = app.core();
        m_title = app.config().product_name;
        return {};
    }

    void shutdown() override
    {
        std::map<std::string, std::shared_ptr<SniIcon>, std::less<>> icons;
        {
            std::scoped_lock lock(m_mutex);
            icons.swap(m_icons);
        }
        for (auto& [id, icon] : icons)
            icon->teardown();
    }

    Result<std::shared_ptr<TrayIcon>> create(TrayOptions options) override
    {
        if (auto core = m_app.lock())
            core->assert_main_thread("Tray::create");
        // One item per program: the menu has one fixed path on the bus.
        {
            std::scoped_lock lock(m_mutex);
            if (!m_icons.empty())
                return fail(AppError::invalid("o programa já tem um ícone na bandeja"));
        }
        auto icon = std::make_shared<SniIcon>(m_app, std::move(options), m_title);
        if (auto published = icon->publish(); !published) {
            icon->teardown();
            return fail(published.error());
        }
        std::scoped_lock lock(m_mutex);
        m_icons[icon->id()] = icon;
        return std::static_pointer_cast<TrayIcon>(icon);
    }

    std::shared_ptr<TrayIcon> find(std::string_view id) override
    {
        std::scoped_lock lock(m_mutex);
        auto it = m_icons.find(id);
        return it == m_icons.end() ? nullptr : it->second;
    }

    void remove(std::string_view id) override
    {
        std::shared_ptr<SniIcon> icon;
        {
            std::scoped_lock lock(m_mutex);
            auto it = m_icons.find(id);
            if (it == m_icons.end())
                return;
            icon = it->second;
            m_icons.erase(it);
        }
        icon->teardown();
    }

private:
    std::weak_ptr<detail::AppCore> m_app;
    std::string m_title;
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<SniIcon>, std::less<>> m_icons; // Guarded by m_mutex.
};

}

std::shared_ptr<Tray> make_tray() { return std::make_shared<SniTray>(); }

}
