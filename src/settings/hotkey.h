#pragma once

// Shortcut texts ("Ctrl+F12", "shift + alt + k") and the parsed set of the four global shortcuts.

#include "core/error.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velkar::settings {

struct Settings;

/// Modifier flags (the values of the Windows hotkey API).
namespace modifier {
    inline constexpr std::uint32_t ALT = 0x1;
    inline constexpr std::uint32_t CONTROL = 0x2;
    inline constexpr std::uint32_t SHIFT = 0x4;
    inline constexpr std::uint32_t SUPER = 0x8;
}

/// Key codes of the shortcut facility. Letters and main-block digits are their ASCII codes; every other key
/// has a code of its own. MediaPlay and MediaPlayPause are distinct keys.
enum class Key : std::uint8_t {
    // 'A'..'Z' = 0x41..0x5A, '0'..'9' = 0x30..0x39 (use key_letter / key_digit).
    Backspace = 0x08,
    Tab = 0x09,
    Enter = 0x0D,
    Pause = 0x13,
    CapsLock = 0x14,
    Escape = 0x1B,
    Space = 0x20,
    PageUp = 0x21,
    PageDown = 0x22,
    End = 0x23,
    Home = 0x24,
    Left = 0x25,
    Up = 0x26,
    Right = 0x27,
    Down = 0x28,
    PrintScreen = 0x2C,
    Insert = 0x2D,
    Delete = 0x2E,
    Num0 = 0x60, // Num0..Num9 = 0x60..0x69
    NumMultiply = 0x6A,
    NumAdd = 0x6B,
    NumEnter = 0x6C,
    NumSubtract = 0x6D,
    NumDecimal = 0x6E,
    NumDivide = 0x6F,
    F1 = 0x70, // F1..F24 = 0x70..0x87
    NumLock = 0x90,
    ScrollLock = 0x91,
    NumEqual = 0x92,
    VolumeMute = 0xAD,
    VolumeDown = 0xAE,
    VolumeUp = 0xAF,
    MediaTrackNext = 0xB0,
    MediaTrackPrevious = 0xB1,
    MediaStop = 0xB2,
    MediaPlayPause = 0xB3,
    MediaPlay = 0xB4,
    MediaPause = 0xB5,
    Semicolon = 0xBA,
    Equal = 0xBB,
    Comma = 0xBC,
    Minus = 0xBD,
    Period = 0xBE,
    Slash = 0xBF,
    Backquote = 0xC0,
    BracketLeft = 0xDB,
    Backslash = 0xDC,
    BracketRight = 0xDD,
    Quote = 0xDE,
};
constexpr Key key_letter(char upper) { return static_cast<Key>(upper); }
constexpr Key key_digit(int digit) { return static_cast<Key>('0' + digit); }
constexpr Key key_function(int n) { return static_cast<Key>(0x70 + n - 1); } // n = 1..24
constexpr Key key_numpad(int digit) { return static_cast<Key>(0x60 + digit); }

struct Hotkey {
    std::uint32_t modifiers { 0 };
    Key key { Key::F1 };

    /// modifiers << 16 | key: equal for two shortcuts with the same modifiers and key.
    std::uint32_t id() const { return modifiers << 16 | static_cast<std::uint32_t>(key); }
    bool operator==(Hotkey const&) const = default;
};

/// The four global shortcuts, in the order start, pause, stop, open.
struct HotkeySet {
    Hotkey start { 0, key_function(9) };
    Hotkey pause { 0, key_function(10) };
    Hotkey stop { 0, key_function(11) };
    Hotkey open { modifier::CONTROL, key_function(12) };

    std::array<Hotkey, 4> all() const { return { start, pause, stop, open }; }
    bool operator==(HotkeySet const&) const = default;
};

/// Parses a shortcut text; a text that does not parse is `Atalho inválido: "{trimmed text}".`
Result<Hotkey> parse_hotkey(std::string_view text);

/// Parses the four shortcut fields in order (the first failure wins), then refuses two with the same
/// modifiers and key: "Há atalhos repetidos."
Result<HotkeySet> validate_hotkeys(Settings const& settings);

}
