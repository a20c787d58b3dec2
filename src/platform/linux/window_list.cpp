/*
 * Lists the top-level windows of an X11 display and looks up the on-screen rectangle of a single
 * window. Each of the two entry points opens its own connection and drops it on return, so no
 * state is carried between calls. A listing interns its atoms first, reads the current desktop and
 * the candidate ids from the root window, then describes the candidates one by one. Failed
 * requests come back as null replies or empty properties, so a window that vanishes midway still
 * gets an entry holding whatever could be read.
 */
#include "platform/window_list.h"

#include "core/utf8.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include <xcb/xcb.h>

// XCB rather than Xlib: a window may vanish while we look at it, and Xlib's default error handler
// would end the process; XCB hands each request's error back to us.
namespace velkar::platform {

namespace {

struct Atoms {
    xcb_atom_t client_list { XCB_ATOM_NONE };
    xcb_atom_t wm_name { XCB_ATOM_NONE };
    xcb_atom_t utf8_string { XCB_ATOM_NONE };
    xcb_atom_t wm_pid { XCB_ATOM_NONE };
    xcb_atom_t wm_state { XCB_ATOM_NONE };
    xcb_atom_t state_hidden { XCB_ATOM_NONE };
    xcb_atom_t wm_desktop { XCB_ATOM_NONE };
    xcb_atom_t current_desktop { XCB_ATOM_NONE };
    xcb_atom_t window_type { XCB_ATOM_NONE };
    xcb_atom_t type_normal { XCB_ATOM_NONE };
    xcb_atom_t type_dialog { XCB_ATOM_NONE };
};

// XCB allocates replies with malloc and leaves them to the caller, hence std::free. A null reply
// is fine: unique_ptr doesn't call its deleter on null.
template<typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template<typename T>
Reply<T> owned(T* reply)
{
    return Reply<T>(reply, &std::free);
}

xcb_atom_t intern(xcb_connection_t* c, char const* name)
{
    // The 0 is only_if_exists: the server creates an unknown name, so XCB_ATOM_NONE comes back
    // only when the request fails. The final nullptr discards the error and leaves just a null
    // reply.
    auto reply = owned(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

Atoms intern_atoms(xcb_connection_t* c)
{
    Atoms atoms;
    atoms.client_list = intern(c, "_NET_CLIENT_LIST");
    atoms.wm_name = intern(c, "_NET_WM_NAME");
    atoms.utf8_string = intern(c, "UTF8_STRING");
    atoms.wm_pid = intern(c, "_NET_WM_PID");
    atoms.wm_state = intern(c, "_NET_WM_STATE");
    atoms.state_hidden = intern(c, "_NET_WM_STATE_HIDDEN");
    atoms.wm_desktop = intern(c, "_NET_WM_DESKTOP");
    atoms.current_desktop = intern(c, "_NET_CURRENT_DESKTOP");
    atoms.window_type = intern(c, "_NET_WM_WINDOW_TYPE");
    atoms.type_normal = intern(c, "_NET_WM_WINDOW_TYPE_NORMAL");
    atoms.type_dialog = intern(c, "_NET_WM_WINDOW_TYPE_DIALOG");
    return atoms;
}

// A property as the server returned it: `format` is the item width in bits, `bytes` the raw items.
// The server reports type None for a property the window doesn't have, which is what present()
// tests.
struct Property {
    xcb_atom_t type { XCB_ATOM_NONE };
    std::uint8_t format { 0 };
    std::string bytes;
    bool present() const { return type != XCB_ATOM_NONE; }
    // Any other width counts as zero items, so the callers' count checks also reject malformed
    // properties. Twelve bytes at format 32 make 3 items.
    std::size_t count32() const { return format == 32 ? bytes.size() / 4 : 0; }
    // Needs i < count32(); nothing is checked here. memcpy avoids reading the character buffer
    // through a uint32 pointer.
    std::uint32_t at32(std::size_t i) const
    {
        std::uint32_t value;
        std::memcpy(&value, bytes.data() + i * 4, 4);
        return value;
    }
};

Property get_property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name, xcb_atom_t type)
{
    Property property;
    if (name == XCB_ATOM_NONE)
        return property;
    // The length is in 32-bit units: 65536 units, so at most 262144 bytes are read and a longer
    // value is cut. If the stored type differs from the one asked for, the server reports the real
    // type with no data, so present() can be true while `bytes` is empty.
    auto reply = owned(xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, type, 0, 1u << 16), nullptr));
    if (!reply)
        return property;
    property.type = reply->type;
    property.format = reply->format;
    auto const* data = static_cast<char const*>(xcb_get_property_value(reply.get()));
    property.bytes.assign(data, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
    return property;
}


// Latin-1 bytes equal their code points, so two UTF-8 bytes are enough: 0xE9 becomes 0xC3 0xA9.
std::string latin1_to_utf8(std::string_view bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::string window_title(xcb_connection_t* c, Atoms const& atoms, xcb_window_t window)
{
    Property net_name = get_property(c, window, atoms.wm_name, atoms.utf8_string);
    if (net_name.present() && net_name.type == atoms.utf8_string && !net_name.bytes.empty())
        return utf8::sanitize(net_name.bytes);
    // Older property, used when the UTF-8 name is missing, empty or of another type. Its encoding
    // depends on its type, so any type is accepted and then told apart.
    Property name = get_property(c, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY);
    if (!name.present())
        return {};
    if (name.type == atoms.utf8_string)
        return utf8::sanitize(name.bytes);
    if (name.type == XCB_ATOM_STRING)
        return latin1_to_utf8(name.bytes);
    return utf8::sanitize(name.bytes);
}

// Each query stands alone: one that fails leaves its fields at the WindowEntry defaults.
WindowEntry describe(xcb_connection_t* c, Atoms const& atoms, xcb_window_t window, std::optional<std::uint32_t> current_desktop)
{
    WindowEntry entry;
    entry.hwnd = window;
    auto attributes = owned(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    if (attributes) {
        // Viewable requires every ancestor to be mapped too, so a mapped window inside an unmapped
        // frame is not visible.
        entry.visible = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        entry.tool_window = attributes->override_redirect != 0;
    }
    auto geometry = owned(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
    if (geometry) {
        entry.width = geometry->width;
        entry.height = geometry->height;
    }
    entry.title = window_title(c, atoms, window);

    Property pid = get_property(c, window, atoms.wm_pid, XCB_ATOM_CARDINAL);
    if (pid.count32() >= 1)
        entry.pid = pid.at32(0);

    Property state = get_property(c, window, atoms.wm_state, XCB_ATOM_ATOM);
    for (std::size_t i = 0; i < state.count32(); ++i) {
        if (state.at32(i) == atoms.state_hidden)
            entry.cloaked = true;
    }
    if (current_desktop) {
        Property desktop = get_property(c, window, atoms.wm_desktop, XCB_ATOM_CARDINAL);
        // 0xFFFFFFFF marks a window shown on all desktops. With desktop 1 current, a window on 2
        // is cloaked, while one on 1 or 0xFFFFFFFF is not.
        if (desktop.count32() >= 1 && desktop.at32(0) != 0xFFFFFFFFu && desktop.at32(0) != *current_desktop)
            entry.cloaked = true;
    }

    // A window may list several types; one normal or dialog entry is enough. Without the property,
    // the flag set from override_redirect stands, and a normal type doesn't clear it either.
    Property type = get_property(c, window, atoms.window_type, XCB_ATOM_ATOM);
    if (type.count32() >= 1) {
        bool normal = false;
        for (std::size_t i = 0; i < type.count32(); ++i) {
            if (type.at32(i) == atoms.type_normal || type.at32(i) == atoms.type_dialog)
                normal = true;
        }
        if (!normal)
            entry.tool_window = true;
    }
    return entry;
}

}

std::vector<WindowEntry> list_windows()
{
    std::vector<WindowEntry> windows;
    int screen_number = 0;
    // xcb_connect returns an object even on failure, and that must be disconnected as well, so it
    // is owned before the error check.
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(xcb_connect(nullptr, &screen_number), &xcb_disconnect);
    xcb_connection_t* c = connection.get();
    if (!c || xcb_connection_has_error(c))
        return windows;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_number && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem)
        return windows;
    xcb_window_t const root = screens.data->root;
    Atoms const atoms = intern_atoms(c);

    // Stays empty when the root has no such property; describe then skips the desktop comparison.
    std::optional<std::uint32_t> current_desktop;
    Property desktop = get_property(c, root, atoms.current_desktop, XCB_ATOM_CARDINAL);
    if (desktop.count32() >= 1)
        current_desktop = desktop.at32(0);

    std::vector<xcb_window_t> candidates;
    Property clients = get_property(c, root, atoms.client_list, XCB_ATOM_WINDOW);
    for (std::size_t i = 0; i < clients.count32(); ++i)
        candidates.push_back(clients.at32(i));
    if (candidates.empty()) {
        // No window manager: the top-level windows are the root's children.
        auto tree = owned(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
        if (tree) {
            xcb_window_t const* children = xcb_query_tree_children(tree.get());
            int const count = xcb_query_tree_children_length(tree.get());
            // The ids lie inside the reply, so they are copied before `tree` frees it.
            candidates.assign(children, children + count);
        }
    }
    for (xcb_window_t window : candidates)
        windows.push_back(describe(c, atoms, window, current_desktop));
    return windows;
}

std::optional<WindowRect> window_rect(std::uint64_t hwnd)
{
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(xcb_connect(nullptr, nullptr), &xcb_disconnect);
    xcb_connection_t* c = connection.get();
    // X ids are 32 bits wide. Checking before the cast keeps 0x100000001 from being truncated to
    // window 1.
    if (!c || xcb_connection_has_error(c) || hwnd == 0 || hwnd > UINT32_MAX)
        return std::nullopt;
    auto const window = static_cast<xcb_window_t>(hwnd);
    auto geometry = owned(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
    if (!geometry)
        return std::nullopt;
    // The geometry is relative to the parent (a window manager's frame): the root's view of the corner counts.
    auto at = owned(xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, geometry->root, 0, 0), nullptr));
    if (!at)
        return std::nullopt;
    return WindowRect { at->dst_x, at->dst_y, geometry->width, geometry->height };
}

}
