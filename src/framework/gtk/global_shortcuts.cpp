// Global shortcuts as passive key grabs on the root window. Each shortcut is grabbed with every combination of
// the lock modifiers, so Caps Lock or Num Lock being on does not lose it; a grab that another client already
// holds fails with BadAccess, which is the registration failure. Presses arrive through a GDK filter on the root
// window, on the main thread. A held key gives one press: the server reports real releases only
// (detectable auto-repeat), and a shortcut already down ignores further presses until it is released.

#include "framework/detail.h"
#include "framework/gtk/desktop_plugins.h"

#include "core/fatal.h"
#include "core/system_text.h"

#include <fmt/format.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <mutex>

namespace velkar::framework::gtk {

namespace {

constexpr unsigned int SHORTCUT_MODIFIERS = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

struct Grab {
    Shortcut shortcut;
    KeyCode keycode { 0 };
    unsigned int mask { 0 };
    bool down { false };
};

unsigned int modifier_of_keysym(Display* display, KeySym keysym)
{
    KeyCode code = XKeysymToKeycode(display, keysym);
    if (code == 0)
        return 0;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map)
        return 0;
    unsigned int mask = 0;
    for (int mod = 0; mod < 8 && !mask; ++mod)
        for (int k = 0; k < map->max_keypermod; ++k)
            if (map->modifiermap[mod * map->max_keypermod + k] == code) {
                mask = 1u << mod;
                break;
            }
    XFreeModifiermap(map);
    return mask;
}

KeyCode keycode_for(Display* display, std::uint8_t key)
{
    auto keysym = keysym_for_key(key);
    if (!keysym)
        return 0;
    if (key != 0xB4)
        return XKeysymToKeycode(display, *keysym);
    // Play and Play/Pause share a keysym; the separate Play key is the later key code that carries it.
    int min = 0;
    int max = 0;
    XDisplayKeycodes(display, &min, &max);
    KeyCode last = 0;
    for (int code = min; code <= max; ++code)
        if (XkbKeycodeToKeysym(display, static_cast<KeyCode>(code), 0, 0) == *keysym)
            last = static_cast<KeyCode>(code);
    return last;
}

// XGetErrorText speaks English ("BadAccess (attempt to access private resource denied)").
std::string x_error_text(int code)
{
    switch (code) {
    case BadAccess:
        return std::string(desktop_cause(DesktopFailure::KeyTaken));
    case BadValue:
        return "o servidor gráfico não aceita essa tecla";
    default:
        return fmt::format("o servidor gráfico recusou a combinação (erro X {})", code);
    }
}

class X11GlobalShortcuts final : public GlobalShortcuts {
public:
    explicit X11GlobalShortcuts(ShortcutHandler handler)
        : m_handler(std::move(handler))
    {
    }
    ~X11GlobalShortcuts() override { shutdown(); }

    Result<void> initialize(AppHandle const& app) override
    {
        m_app = app.core();
        GdkDisplay* display = gdk_display_get_default();
        if (!display || !GDK_IS_X11_DISPLAY(display))
            return fail(AppError::invalid("atalhos globais precisam de uma tela X11"));
        m_display = display;
        Display* x = GDK_DISPLAY_XDISPLAY(display);
        m_root = gdk_get_default_root_window();
        m_root_xid = GDK_WINDOW_XID(m_root);
        Bool supported = False;
        XkbSetDetectableAutoRepeat(x, True, &supported);
        m_locks = lock_combinations(modifier_of_keysym(x, XK_Num_Lock), modifier_of_keysym(x, XK_Scroll_Lock));
        m_ignored = 0;
        for (auto mask : m_locks)
            m_ignored |= mask;
        // Key events reach a window only with the key mask selected; the root's other events stay as GDK set them.
        gdk_window_set_events(m_root, GdkEventMask(gdk_window_get_events(m_root) | GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK));
        gdk_window_add_filter(m_root, on_filter, this);
        m_filtering = true;
        return {};
    }

    void shutdown() override
    {
        if (!m_display)
            return;
        (void)unregister_all();
        if (m_filtering)
            gdk_window_remove_filter(m_root, on_filter, this);
        m_filtering = false;
        m_display = nullptr;
    }

    Result<void> register_shortcut(Shortcut const& shortcut) override
    {
        main("register_shortcut");
        if (!m_display)
            return fail(AppError::invalid("atalhos globais indisponíveis"));
        if (find(shortcut))
            return {};
        Display* x = GDK_DISPLAY_XDISPLAY(m_display);
        KeyCode keycode = keycode_for(x, shortcut.key);
        if (keycode == 0)
            return fail(AppError::invalid("a tecla não existe neste teclado"));
        unsigned int mask = x_modifier_mask(shortcut.modifiers);
        gdk_x11_display_error_trap_push(m_display);
        for (auto locks : m_locks)
            XGrabKey(x, keycode, mask | locks, m_root_xid, False, GrabModeAsync, GrabModeAsync);
        int error = gdk_x11_display_error_trap_pop(m_display);
        if (error) {
            // Part of the combinations may have gone through: drop them, so the shortcut is wholly ours or not.
            ungrab(keycode, mask);
            return fail(AppError::invalid(x_error_text(error)));
        }
        std::scoped_lock lock(m_mutex);
        m_grabs.push_back(Grab { shortcut, keycode, mask, false });
        return {};
    }

    Result<void> unregister_shortcut(Shortcut const& shortcut) override
    {
        main("unregister_shortcut");
        std::optional<Grab> grab;
        {
            std::scoped_lock lock(m_mutex);
            auto it = std::ranges::find_if(m_grabs, [&](Grab const& g) { return g.shortcut == shortcut; });
            if (it == m_grabs.end())
                return {};
            grab = *it;
            m_grabs.erase(it);
        }
        ungrab(grab->keycode, grab->mask);
        return {};
    }

    Result<void> unregister_all() override
    {
        main("unregister_all");
        std::vector<Grab> grabs;
        {
            std::scoped_lock lock(m_mutex);
            grabs.swap(m_grabs);
        }
        for (auto const& grab : grabs)
            ungrab(grab.keycode, grab.mask);
        return {};
    }

    bool is_registered(Shortcut const& shortcut) override { return find(shortcut).has_value(); }

private:
    void main(char const* what) const
    {
        if (auto core = m_app.lock())
            core->assert_main_thread(what);
    }

    std::optional<Grab> find(Shortcut const& shortcut) const
    {
        std::scoped_lock lock(m_mutex);
        auto it = std::ranges::find_if(m_grabs, [&](Grab const& g) { return g.shortcut == shortcut; });
        if (it == m_grabs.end())
            return std::nullopt;
        return *it;
    }

    void ungrab(KeyCode keycode, unsigned int mask)
    {
        if (!m_display)
            return;
        Display* x = GDK_DISPLAY_XDISPLAY(m_display);
        gdk_x11_display_error_trap_push(m_display);
        for (auto locks : m_locks)
            XUngrabKey(x, keycode, mask | locks, m_root_xid);
        gdk_x11_display_error_trap_pop_ignored(m_display);
    }

    static GdkFilterReturn on_filter(GdkXEvent* native, GdkEvent*, gpointer data)
    {
        auto* self = static_cast<X11GlobalShortcuts*>(data);
        auto* event = static_cast<XEvent*>(native);
        if (event->type != KeyPress && event->type != KeyRelease)
            return GDK_FILTER_CONTINUE;
        auto const& key = event->xkey;
        unsigned int mask = key.state & ~self->m_ignored & SHORTCUT_MODIFIERS;
        std::optional<Shortcut> hit;
        bool pressed = event->type == KeyPress;
        {
            std::scoped_lock lock(self->m_mutex);
            for (auto& grab : self->m_grabs) {
                if (grab.keycode != key.keycode)
                    continue;
                // A release counts for the shortcut that is down, whatever modifier was let go first.
                if (pressed ? (grab.mask == mask && !grab.down) : grab.down) {
                    grab.down = pressed;
                    hit = grab.shortcut;
                    break;
                }
            }
        }
        if (!hit)
            return GDK_FILTER_CONTINUE;
        auto core = self->m_app.lock();
        if (core && self->m_handler)
            self->m_handler(AppHandle(core), *hit, pressed ? ShortcutState::Pressed : ShortcutState::Released);
        return GDK_FILTER_REMOVE;
    }

    ShortcutHandler m_handler;
    std::weak_ptr<detail::AppCore> m_app;
    GdkDisplay* m_display { nullptr };
    GdkWindow* m_root { nullptr };
    ::Window m_root_xid { 0 };
    std::vector<unsigned int> m_locks;
    unsigned int m_ignored { 0 };
    bool m_filtering { false };
    mutable std::mutex m_mutex;
    std::vector<Grab> m_grabs; // Guarded by m_mutex; changed on the main thread only.
};

}

std::shared_ptr<GlobalShortcuts> make_global_shortcuts(ShortcutHandler handler)
{
    return std::make_shared<X11GlobalShortcuts>(std::move(handler));
}

}
