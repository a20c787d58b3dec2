#include "settings/hotkey.h"

#include "core/utf8.h"
#include "settings/record.h"

#include <array>
#include <utility>
#include <vector>

namespace velkar::settings {

namespace {

    struct Name {
        std::string_view text;
        Key key;
    };

    // Every key name other than the letter, digit, function-key and keypad-digit families.
    constexpr Name NAMED_KEYS[] = {
        { "`", Key::Backquote },
        { "BACKQUOTE", Key::Backquote },
        { "\\", Key::Backslash },
        { "BACKSLASH", Key::Backslash },
        { "[", Key::BracketLeft },
        { "BRACKETLEFT", Key::BracketLeft },
        { "]", Key::BracketRight },
        { "BRACKETRIGHT", Key::BracketRight },
        { ",", Key::Comma },
        { "COMMA", Key::Comma },
        { "=", Key::Equal },
        { "EQUAL", Key::Equal },
        { "-", Key::Minus },
        { "MINUS", Key::Minus },
        { ".", Key::Period },
        { "PERIOD", Key::Period },
        { "'", Key::Quote },
        { "QUOTE", Key::Quote },
        { ";", Key::Semicolon },
        { "SEMICOLON", Key::Semicolon },
        { "/", Key::Slash },
        { "SLASH", Key::Slash },
        { "BACKSPACE", Key::Backspace },
        { "CAPSLOCK", Key::CapsLock },
        { "ENTER", Key::Enter },
        { "SPACE", Key::Space },
        { "TAB", Key::Tab },
        { "DELETE", Key::Delete },
        { "END", Key::End },
        { "HOME", Key::Home },
        { "INSERT", Key::Insert },
        { "PAGEDOWN", Key::PageDown },
        { "PAGEUP", Key::PageUp },
        { "ESC", Key::Escape },
        { "ESCAPE", Key::Escape },
        { "PRINTSCREEN", Key::PrintScreen },
        { "SCROLLLOCK", Key::ScrollLock },
        { "PAUSE", Key::Pause },
        { "PAUSEBREAK", Key::Pause },
        { "UP", Key::Up },
        { "ARROWUP", Key::Up },
        { "DOWN", Key::Down },
        { "ARROWDOWN", Key::Down },
        { "LEFT", Key::Left },
        { "ARROWLEFT", Key::Left },
        { "RIGHT", Key::Right },
        { "ARROWRIGHT", Key::Right },
        { "NUMLOCK", Key::NumLock },
        { "NUMADD", Key::NumAdd },
        { "NUMPLUS", Key::NumAdd },
        { "NUMPADADD", Key::NumAdd },
        { "NUMPADPLUS", Key::NumAdd },
        { "NUMDECIMAL", Key::NumDecimal },
        { "NUMPADDECIMAL", Key::NumDecimal },
        { "NUMDIVIDE", Key::NumDivide },
        { "NUMPADDIVIDE", Key::NumDivide },
        { "NUMENTER", Key::NumEnter },
        { "NUMPADENTER", Key::NumEnter },
        { "NUMEQUAL", Key::NumEqual },
        { "NUMPADEQUAL", Key::NumEqual },
        { "NUMMULTIPLY", Key::NumMultiply },
        { "NUMPADMULTIPLY", Key::NumMultiply },
        { "NUMSUBTRACT", Key::NumSubtract },
        { "NUMPADSUBTRACT", Key::NumSubtract },
        { "MEDIAPLAY", Key::MediaPlay },
        { "MEDIAPAUSE", Key::MediaPause },
        { "MEDIAPLAYPAUSE", Key::MediaPlayPause },
        { "MEDIASTOP", Key::MediaStop },
        { "MEDIATRACKNEXT", Key::MediaTrackNext },
        { "MEDIATRACKPREV", Key::MediaTrackPrevious },
        { "MEDIATRACKPREVIOUS", Key::MediaTrackPrevious },
        { "VOLUMEUP", Key::VolumeUp },
        { "AUDIOVOLUMEUP", Key::VolumeUp },
        { "VOLUMEDOWN", Key::VolumeDown },
        { "AUDIOVOLUMEDOWN", Key::VolumeDown },
        { "VOLUMEMUTE", Key::VolumeMute },
        { "AUDIOVOLUMEMUTE", Key::VolumeMute },
    };

    bool is_digit(char c) { return c >= '0' && c <= '9'; }

    // A decimal number of one or two digits without a leading zero, e.g. "7" or "24".
    std::optional<int> small_number(std::string_view text)
    {
        if (text.empty() || text.size() > 2 || !is_digit(text[0])
            || (text.size() == 2 && (text[0] == '0' || !is_digit(text[1]))))
            return std::nullopt;
        int n = text[0] - '0';
        if (text.size() == 2)
            n = n * 10 + (text[1] - '0');
        return n;
    }

    std::optional<Key> key_from_name(std::string_view name)
    {
        if (name.size() == 1 && name[0] >= 'A' && name[0] <= 'Z')
            return key_letter(name[0]);
        if (name.size() == 4 && name.starts_with("KEY") && name[3] >= 'A' && name[3] <= 'Z')
            return key_letter(name[3]);
        if (name.size() == 1 && is_digit(name[0]))
            return key_digit(name[0] - '0');
        if (name.size() == 6 && name.starts_with("DIGIT") && is_digit(name[5]))
            return key_digit(name[5] - '0');
        if (name.size() >= 2 && name[0] == 'F') {
            if (auto n = small_number(name.substr(1)); n && *n >= 1 && *n <= 24)
                return key_function(*n);
        }
        for (std::string_view prefix : { "NUMPAD", "NUM" }) {
            if (name.size() == prefix.size() + 1 && name.starts_with(prefix) && is_digit(name.back()))
                return key_numpad(name.back() - '0');
        }
        for (auto const& entry : NAMED_KEYS) {
            if (entry.text == name)
                return entry.key;
        }
        return std::nullopt;
    }

    std::optional<std::uint32_t> modifier_from_name(std::string_view name)
    {
        if (name == "ALT" || name == "OPTION")
            return modifier::ALT;
        if (name == "CTRL" || name == "CONTROL" || name == "CMDORCTRL" || name == "CMDORCONTROL"
            || name == "COMMANDORCTRL" || name == "COMMANDORCONTROL")
            return modifier::CONTROL;
        if (name == "SHIFT")
            return modifier::SHIFT;
        if (name == "SUPER" || name == "CMD" || name == "COMMAND")
            return modifier::SUPER;
        return std::nullopt;
    }

    std::optional<Hotkey> parse_trimmed(std::string_view text)
    {
        std::vector<std::string> parts;
        std::size_t start = 0;
        while (true) {
            auto plus = text.find('+', start);
            parts.push_back(utf8::ascii_upper(
                utf8::trim(text.substr(start, plus == std::string_view::npos ? plus : plus - start))));
            if (plus == std::string_view::npos)
                break;
            start = plus + 1;
        }
        Hotkey hotkey;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (parts[i].empty())
                return std::nullopt;
            if (i + 1 < parts.size()) {
                auto flag = modifier_from_name(parts[i]);
                if (!flag)
                    return std::nullopt;
                hotkey.modifiers |= *flag;
            } else {
                auto key = key_from_name(parts[i]);
                if (!key)
                    return std::nullopt;
                hotkey.key = *key;
            }
        }
        return hotkey;
    }

}

Result<Hotkey> parse_hotkey(std::string_view text)
{
    auto trimmed = utf8::trim(text);
    auto hotkey = parse_trimmed(trimmed);
    if (!hotkey)
        return fail(AppError::invalid("Atalho inválido: \"" + utf8::excerpt(trimmed) + "\"."));
    return *hotkey;
}

Result<HotkeySet> validate_hotkeys(Settings const& settings)
{
    HotkeySet set;
    set.start = TRY(parse_hotkey(settings.hotkey_start));
    set.pause = TRY(parse_hotkey(settings.hotkey_pause));
    set.stop = TRY(parse_hotkey(settings.hotkey_stop));
    set.open = TRY(parse_hotkey(settings.hotkey_open));
    auto all = set.all();
    for (std::size_t i = 0; i < all.size(); ++i) {
        for (std::size_t j = i + 1; j < all.size(); ++j) {
            if (all[i].id() == all[j].id())
                return fail(AppError::invalid("Há atalhos repetidos."));
        }
    }
    return set;
}

}
