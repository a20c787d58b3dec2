#include "framework/gtk/desktop_plugins.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

namespace velkar::framework::gtk {

std::optional<KeySym> keysym_for_key(std::uint8_t key)
{
    if (key >= 'A' && key <= 'Z')
        return XK_a + (key - 'A');
    if (key >= '0' && key <= '9')
        return XK_0 + (key - '0');
    if (key >= 0x70 && key <= 0x87)
        return XK_F1 + (key - 0x70);
    if (key >= 0x60 && key <= 0x69)
        return XK_KP_0 + (key - 0x60);
    switch (key) {
    case 0x08: return XK_BackSpace;
    case 0x09: return XK_Tab;
    case 0x0D: return XK_Return;
    case 0x13: return XK_Pause;
    case 0x14: return XK_Caps_Lock;
    case 0x1B: return XK_Escape;
    case 0x20: return XK_space;
    case 0x21: return XK_Prior;
    case 0x22: return XK_Next;
    case 0x23: return XK_End;
    case 0x24: return XK_Home;
    case 0x25: return XK_Left;
    case 0x26: return XK_Up;
    case 0x27: return XK_Right;
    case 0x28: return XK_Down;
    case 0x2C: return XK_Print;
    case 0x2D: return XK_Insert;
    case 0x2E: return XK_Delete;
    case 0x6A: return XK_KP_Multiply;
    case 0x6B: return XK_KP_Add;
    case 0x6C: return XK_KP_Enter;
    case 0x6D: return XK_KP_Subtract;
    case 0x6E: return XK_KP_Decimal;
    case 0x6F: return XK_KP_Divide;
    case 0x90: return XK_Num_Lock;
    case 0x91: return XK_Scroll_Lock;
    case 0x92: return XK_KP_Equal;
    case 0xAD: return XF86XK_AudioMute;
    case 0xAE: return XF86XK_AudioLowerVolume;
    case 0xAF: return XF86XK_AudioRaiseVolume;
    case 0xB0: return XF86XK_AudioNext;
    case 0xB1: return XF86XK_AudioPrev;
    case 0xB2: return XF86XK_AudioStop;
    case 0xB3: return XF86XK_AudioPlay;
    case 0xB4: return XF86XK_AudioPlay; // The separate Play key; told apart by its key code (see below).
    case 0xB5: return XF86XK_AudioPause;
    case 0xBA: return XK_semicolon;
    case 0xBB: return XK_equal;
    case 0xBC: return XK_comma;
    case 0xBD: return XK_minus;
    case 0xBE: return XK_period;
    case 0xBF: return XK_slash;
    case 0xC0: return XK_grave;
    case 0xDB: return XK_bracketleft;
    case 0xDC: return XK_backslash;
    case 0xDD: return XK_bracketright;
    case 0xDE: return XK_apostrophe;
    default: return std::nullopt;
    }
}

unsigned int x_modifier_mask(std::uint32_t modifiers)
{
    unsigned int mask = 0;
    if (modifiers & MODIFIER_ALT)
        mask |= Mod1Mask;
    if (modifiers & MODIFIER_CONTROL)
        mask |= ControlMask;
    if (modifiers & MODIFIER_SHIFT)
        mask |= ShiftMask;
    if (modifiers & MODIFIER_SUPER)
        mask |= Mod4Mask;
    return mask;
}

std::vector<unsigned int> lock_combinations(unsigned int num_lock_mask, unsigned int scroll_lock_mask)
{
    std::vector<unsigned int> locks { LockMask };
    if (num_lock_mask && num_lock_mask != LockMask)
        locks.push_back(num_lock_mask);
    if (scroll_lock_mask && scroll_lock_mask != LockMask && scroll_lock_mask != num_lock_mask)
        locks.push_back(scroll_lock_mask);
    std::vector<unsigned int> combinations;
    for (unsigned int bits = 0; bits < (1u << locks.size()); ++bits) {
        unsigned int mask = 0;
        for (std::size_t i = 0; i < locks.size(); ++i)
            if (bits & (1u << i))
                mask |= locks[i];
        combinations.push_back(mask);
    }
    return combinations;
}

}
