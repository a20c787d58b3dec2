/*
 * Turns a key press into the text the overlay shows, and tells whether a press matches a
 * configured shortcut. Key codes are split into two tables because they follow different rules: a
 * key in the first is shown even when pressed alone, one in the second needs a held modifier. The
 * two public functions are independent and keep no state.
 */
#include "highlight/key_label.h"

#include <fmt/format.h>

namespace velkar::highlight {

namespace {

std::optional<std::string> named_key(std::uint32_t vk)
{
    switch (vk) {
    case 8: return "Backspace";
    case 9: return "Tab";
    case 13: return "Enter";
    case 27: return "Esc";
    case 33: return "PageUp";
    case 34: return "PageDown";
    case 35: return "End";
    case 36: return "Home";
    case 37: return "\u2190";
    case 38: return "\u2191";
    case 39: return "\u2192";
    case 40: return "\u2193";
    case 44: return "PrintScreen";
    case 45: return "Insert";
    case 46: return "Delete";
    default: break;
    }
    // 112 gives "F1" and 135 gives "F24".
    if (vk >= 112 && vk <= 135)
        return fmt::format("F{}", vk - 111);
    return std::nullopt;
}

// Space belongs here, not in named_key, so that plain typing stays hidden.
std::optional<std::string> character_key(std::uint32_t vk)
{
    // These codes equal their ASCII characters, so 65 reads "A" whether or not Shift is held.
    if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z'))
        return std::string(1, static_cast<char>(vk));
    switch (vk) {
    case 32: return "Espaço";
    case 186: return ";";
    case 187: return "=";
    case 188: return ",";
    case 189: return "-";
    case 190: return ".";
    case 191: return "/";
    case 192: return "`";
    case 219: return "[";
    case 220: return "\\";
    case 221: return "]";
    case 222: return "'";
    default: return std::nullopt;
    }
}

bool is_modifier_key(std::uint32_t vk) { return (vk >= 16 && vk <= 18) || vk == 91 || vk == 92 || (vk >= 160 && vk <= 165); }

}

std::optional<std::string> key_label(platform::KeyInput const& key)
{
    if (is_modifier_key(key.vk))
        return std::nullopt;
    auto named = named_key(key.vk);
    // Shift is left out of the test: Shift+A is hidden, Shift+Tab is shown. Ctrl+Alt+Q is hidden,
    // Ctrl+Alt+Delete is shown.
    bool shown = (key.ctrl && key.alt) ? (named || key.win) : (named || key.ctrl || key.alt || key.win);
    if (!shown)
        return std::nullopt;
    auto label = named ? named : character_key(key.vk);
    if (!label)
        return std::nullopt;
    std::string text;
    for (auto [held, name] : { std::pair { key.ctrl, "Ctrl+" }, std::pair { key.alt, "Alt+" },
             std::pair { key.shift, "Shift+" }, std::pair { key.win, "Super+" } })
        if (held)
            text += name;
    return text + *label;
}

bool is_own_hotkey(platform::KeyInput const& key, settings::HotkeySet const& hotkeys)
{
    // The match is exact, so an extra held modifier defeats it: Ctrl+Shift+F12 does not match
    // Ctrl+F12.
    std::uint32_t modifiers = (key.ctrl ? settings::modifier::CONTROL : 0) | (key.alt ? settings::modifier::ALT : 0)
        | (key.shift ? settings::modifier::SHIFT : 0) | (key.win ? settings::modifier::SUPER : 0);
    for (auto const& hotkey : hotkeys.all())
        if (hotkey.modifiers == modifiers && static_cast<std::uint32_t>(hotkey.key) == key.vk)
            return true;
    return false;
}

}
