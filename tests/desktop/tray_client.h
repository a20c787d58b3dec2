/*
 * Lets a test play the tray host: registered_item() waits until the program's icon has reached the
 * fake watcher, and the bus name it yields is what a TrayClient is built with. From then on each
 * query is a fresh bus call, with nothing cached between calls. click() therefore reads the menu
 * path and rows again to turn a label into the id that the menu's Event call needs. Failed calls
 * are recorded as test failures here, so callers mostly look at the returned values.
 */
#pragma once

// The program's tray icon as a tray host reaches it over the test's session bus: the StatusNotifierItem's
// properties, its dbusmenu layout, and the clicks a host sends.

#include "support/session_bus.h"

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velkar::test {

inline constexpr char const* SNI_ITEM = "org.kde.StatusNotifierItem";
inline constexpr char const* SNI_PATH = "/StatusNotifierItem";
inline constexpr char const* DBUSMENU = "com.canonical.dbusmenu";

struct Row {
    int id { 0 };
    std::string type;
    std::string label;
    bool enabled { true };
    bool has_shortcut { false };
};

/// The program's icon as a host reaches it: its bus name (the one it registered with the watcher).
class TrayClient {
public:
    TrayClient(SessionBus& bus, std::string name)
        : m_bus(bus)
        , m_name(std::move(name))
    {
    }

    // The caller owns the returned value and must unref it; null means the call failed and the
    // failure is already recorded.
    GVariant* property(char const* name)
    {
        std::string error;
        GVariant* answer = m_bus.call(
            m_name, SNI_PATH, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", SNI_ITEM, name), &error);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and so compiles only
        // in void functions.
        EXPECT_NE(answer, nullptr) << name << ": " << error;
        if (!answer)
            return nullptr;
        GVariant* value = nullptr;
        g_variant_get(answer, "(v)", &value);
        g_variant_unref(answer);
        return value;
    }

    /// The tooltip's title (the third member of (sa(iiay)ss)).
    std::string tooltip_title()
    {
        GVariant* tip = property("ToolTip");
        if (!tip)
            return {};
        std::string title;
        // A tooltip of another shape gives an empty title instead of a GLib error from reading a
        // missing member.
        if (g_variant_is_of_type(tip, G_VARIANT_TYPE("(sa(iiay)ss)"))) {
            GVariant* member = g_variant_get_child_value(tip, 2);
            title = g_variant_get_string(member, nullptr);
            g_variant_unref(member);
        }
        g_variant_unref(tip);
        return title;
    }

    std::string menu_path()
    {
        GVariant* path = property("Menu");
        if (!path)
            return {};
        std::string text = g_variant_get_string(path, nullptr);
        g_variant_unref(path);
        return text;
    }

    /// The root's children, top to bottom.
    std::vector<Row> rows()
    {
        std::vector<Row> out;
        std::string error;
        // Parent 0 is the root, depth -1 asks for the whole tree, and the empty name list asks for
        // all properties.
        GVariant* answer = m_bus.call(m_name, menu_path(), DBUSMENU, "GetLayout",
            g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), &error);
        EXPECT_NE(answer, nullptr) << error;
        if (!answer)
            return out;
        guint32 revision = 0;
        GVariant* root = nullptr;
        g_variant_get(answer, "(u@(ia{sv}av))", &revision, &root);
        GVariant* children = g_variant_get_child_value(root, 2);
        for (gsize i = 0; i < g_variant_n_children(children); ++i) {
            GVariant* boxed = g_variant_get_child_value(children, i);
            // Children travel as an array of variants, so each has to be unboxed before its
            // (ia{sv}av) can be read.
            GVariant* child = g_variant_get_variant(boxed);
            Row row;
            GVariant* props = nullptr;
            g_variant_get(child, "(i@a{sv}av)", &row.id, &props, nullptr);
            char const* text = nullptr;
            // "&s" borrows the text from props, so it must be copied into the row before props is
            // released below.
            if (g_variant_lookup(props, "label", "&s", &text))
                row.label = text;
            if (g_variant_lookup(props, "type", "&s", &text))
                row.type = text;
            // GLib writes a gboolean, which is wider than bool, so row.enabled can't be passed
            // directly. An absent property leaves the row enabled.
            gboolean enabled = TRUE;
            if (g_variant_lookup(props, "enabled", "b", &enabled))
                row.enabled = enabled;
            if (GVariant* shortcut = g_variant_lookup_value(props, "shortcut", nullptr)) {
                row.has_shortcut = true;
                g_variant_unref(shortcut);
            }
            out.push_back(row);
            g_variant_unref(props);
            g_variant_unref(child);
            g_variant_unref(boxed);
        }
        g_variant_unref(children);
        g_variant_unref(root);
        g_variant_unref(answer);
        return out;
    }

    /// A click on the row with this label, as a host sends it.
    void click(std::string const& label)
    {
        // The first row with the label wins.
        for (auto const& row : rows()) {
            if (row.label != label)
                continue;
            std::string error;
            GVariant* answer = m_bus.call(m_name, menu_path(), DBUSMENU, "Event",
                g_variant_new("(isvu)", row.id, "clicked", g_variant_new_int32(0), 0u), &error);
            // ASSERT and FAIL leave only this function; the calling test records the failure and
            // carries on.
            ASSERT_NE(answer, nullptr) << label << ": " << error;
            g_variant_unref(answer);
            return;
        }
        FAIL() << "no row " << label;
    }

    /// A left click on the icon.
    void activate()
    {
        std::string error;
        GVariant* answer = m_bus.call(m_name, SNI_PATH, SNI_ITEM, "Activate", g_variant_new("(ii)", 10, 10), &error);
        ASSERT_NE(answer, nullptr) << error;
        g_variant_unref(answer);
    }

private:
    // Held by reference, so the bus must outlive the client.
    SessionBus& m_bus;
    std::string m_name;
};

/// The bus name of the first item the watcher was given, once one registers.
inline std::optional<std::string> registered_item(FakeWatcher const& watcher, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (watcher.items().empty()) {
        // Checked between sleeps, so the wait can overrun the timeout by about one 100 ms step.
        if (std::chrono::steady_clock::now() > deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return watcher.items().front();
}

}
