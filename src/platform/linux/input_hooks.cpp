#include "platform/input_hooks.h"
#include "core/system_text.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

namespace velkar::platform {

namespace {

enum class Modifier : std::uint8_t { Other, Ctrl, Alt, Shift, Win };

Modifier modifier_of(KeySym keysym)
{
    switch (keysym) {
    case XK_Control_L:
    case XK_Control_R:
        return Modifier::Ctrl;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
        return Modifier::Alt;
    case XK_Shift_L:
    case XK_Shift_R:
        return Modifier::Shift;
    case XK_Super_L:
    case XK_Super_R:
        return Modifier::Win;
    default:
        return Modifier::Other;
    }
}

class XInputHooks final : public InputHooks {
public:
    XInputHooks(InputSinks sinks, int wake_fd)
        : m_sinks(std::move(sinks))
        , m_wake(wake_fd)
    {
    }

    ~XInputHooks() override
    {
        // The wake descriptor exists before the thread does, so this reaches it wherever it is in its loop.
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(m_wake, &one, sizeof one);
        if (m_thread.joinable())
            m_thread.join();
        if (m_display)
            XCloseDisplay(m_display);
        ::close(m_wake);
    }

    bool mouse_installed() const override { return m_mouse; }
    bool keyboard_installed() const override { return m_keyboard; }

    void install()
    {
        m_display = XOpenDisplay(nullptr);
        if (!m_display)
            return;
        int event = 0;
        int error = 0;
        if (!XQueryExtension(m_display, "XInputExtension", &m_opcode, &event, &error))
            return;
        // Raw events reach every client even while another one holds a grab from version 2.1 on.
        int major = 2;
        int minor = 1;
        if (XIQueryVersion(m_display, &major, &minor) != Success || (major == 2 && minor < 1))
            return;
        std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits {};
        XISetMask(bits.data(), XI_RawButtonPress);
        XISetMask(bits.data(), XI_RawKeyPress);
        XISetMask(bits.data(), XI_RawKeyRelease);
        XIEventMask mask { XIAllMasterDevices, static_cast<int>(bits.size()), bits.data() };
        if (XISelectEvents(m_display, DefaultRootWindow(m_display), &mask, 1) != Success)
            return;
        XSync(m_display, False);
        m_mouse = true;
        m_keyboard = true;

        // Modifiers already held when listening starts (Ctrl pressed before the recording began).
        char keys[32] {};
        XQueryKeymap(m_display, keys);
        for (int code = 8; code < 256; ++code) {
            auto at = static_cast<std::size_t>(code);
            m_held[at] = (keys[code / 8] >> (code % 8)) & 1;
            m_modifier[at] = modifier_of(XkbKeycodeToKeysym(m_display, static_cast<KeyCode>(code), 0, 0));
        }
    }

    void start_thread()
    {
        if (m_mouse || m_keyboard)
            m_thread = std::thread([this] { loop(); });
    }

private:
    void loop()
    {
        pollfd fds[2] = { { ConnectionNumber(m_display), POLLIN, 0 }, { m_wake, POLLIN, 0 } };
        for (;;) {
            while (XPending(m_display) > 0) {
                XEvent event;
                XNextEvent(m_display, &event);
                XGenericEventCookie* cookie = &event.xcookie;
                if (cookie->type != GenericEvent || cookie->extension != m_opcode)
                    continue;
                if (!XGetEventData(m_display, cookie))
                    continue;
                handle(cookie->evtype, static_cast<XIRawEvent const*>(cookie->data));
                XFreeEventData(m_display, cookie);
            }
            int ready = ::poll(fds, 2, -1);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0 || (fds[1].revents & POLLIN) || (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)))
                return;
        }
    }

    bool held(Modifier which) const
    {
        for (std::size_t code = 8; code < 256; ++code)
            if (m_held[code] && m_modifier[code] == which)
                return true;
        return false;
    }

    void handle(int type, XIRawEvent const* raw)
    {
        if (type == XI_RawButtonPress) {
            MouseButton button;
            switch (raw->detail) {
            case 1: button = MouseButton::Left; break;
            case 2: button = MouseButton::Middle; break;
            case 3: button = MouseButton::Right; break;
            default: return; // The wheel and extra buttons.
            }
            // Raw events carry no position: read where the pointer is now.
            Window root = 0;
            Window child = 0;
            int root_x = 0;
            int root_y = 0;
            int window_x = 0;
            int window_y = 0;
            unsigned int mask = 0;
            if (!XQueryPointer(m_display, DefaultRootWindow(m_display), &root, &child, &root_x, &root_y, &window_x,
                    &window_y, &mask))
                return;
            if (m_sinks.click)
                m_sinks.click(ClickInput { button, root_x, root_y });
            return;
        }
        int code = raw->detail;
        if (code < 8 || code > 255)
            return;
        bool down = type == XI_RawKeyPress;
        // Modifiers are followed from the event stream itself: asking the server for the key map afterwards
        // would miss a Ctrl already released by the time the event is read.
        m_held[static_cast<std::size_t>(code)] = down;
        if (!down || !m_sinks.key)
            return;
        auto vk = virtual_key_of_keysym(XkbKeycodeToKeysym(m_display, static_cast<KeyCode>(code), 0, 0));
        if (!vk)
            return;
        m_sinks.key(KeyInput { *vk, held(Modifier::Ctrl), held(Modifier::Alt), held(Modifier::Shift),
            held(Modifier::Win) });
    }

    InputSinks m_sinks;
    int m_wake;
    Display* m_display { nullptr };
    int m_opcode { 0 };
    bool m_mouse { false };
    bool m_keyboard { false };
    std::array<bool, 256> m_held {}; // Listener thread only, once started.
    std::array<Modifier, 256> m_modifier {};
    std::thread m_thread;
};

}

std::optional<std::uint32_t> virtual_key_of_keysym(std::uint64_t keysym)
{
    if (keysym >= XK_a && keysym <= XK_z)
        return static_cast<std::uint32_t>('A' + (keysym - XK_a));
    if (keysym >= XK_A && keysym <= XK_Z)
        return static_cast<std::uint32_t>(keysym);
    if (keysym >= XK_0 && keysym <= XK_9)
        return static_cast<std::uint32_t>(keysym);
    if (keysym >= XK_F1 && keysym <= XK_F24)
        return static_cast<std::uint32_t>(0x70 + (keysym - XK_F1));
    if (keysym >= XK_KP_0 && keysym <= XK_KP_9)
        return static_cast<std::uint32_t>(0x60 + (keysym - XK_KP_0));
    switch (keysym) {
    case XK_BackSpace: return 8;
    case XK_Tab:
    case XK_ISO_Left_Tab: return 9;
    case XK_Return:
    case XK_KP_Enter: return 13;
    case XK_Pause: return 19;
    case XK_Caps_Lock: return 20;
    case XK_Escape: return 27;
    case XK_space: return 32;
    case XK_Prior: return 33;
    case XK_Next: return 34;
    case XK_End: return 35;
    case XK_Home: return 36;
    case XK_Left: return 37;
    case XK_Up: return 38;
    case XK_Right: return 39;
    case XK_Down: return 40;
    case XK_Print: return 44;
    case XK_Insert: return 45;
    case XK_Delete: return 46;
    case XK_KP_Multiply: return 106;
    case XK_KP_Add: return 107;
    case XK_KP_Separator: return 108;
    case XK_KP_Subtract: return 109;
    case XK_KP_Decimal: return 110;
    case XK_KP_Divide: return 111;
    case XK_Num_Lock: return 144;
    case XK_Scroll_Lock: return 145;
    case XK_Shift_L: return 160;
    case XK_Shift_R: return 161;
    case XK_Control_L: return 162;
    case XK_Control_R: return 163;
    case XK_Alt_L:
    case XK_Meta_L: return 164;
    case XK_Alt_R:
    case XK_Meta_R:
    case XK_ISO_Level3_Shift: return 165;
    case XK_Super_L: return 91;
    case XK_Super_R: return 92;
    case XK_semicolon: return 186;
    case XK_equal: return 187;
    case XK_comma: return 188;
    case XK_minus: return 189;
    case XK_period: return 190;
    case XK_slash: return 191;
    case XK_grave: return 192;
    case XK_bracketleft: return 219;
    case XK_backslash: return 220;
    case XK_bracketright: return 221;
    case XK_apostrophe: return 222;
    default: return std::nullopt;
    }
}

Result<std::unique_ptr<InputHooks>> start_input_hooks(InputSinks sinks)
{
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0)
        return fail(AppError::io("não foi possível criar o aviso de parada dos ganchos"));
    auto hooks = std::make_unique<XInputHooks>(std::move(sinks), wake);
    hooks->install();
    try {
        hooks->start_thread();
    } catch (std::system_error const& error) {
        return fail(AppError::io(error_cause(error.code())));
    }
    return std::unique_ptr<InputHooks>(std::move(hooks));
}

}
