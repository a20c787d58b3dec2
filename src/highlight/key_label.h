#pragma once

// Which key presses the highlight shows, and how they read: "Ctrl+Shift+S", "Alt+Tab", "F5".

#include "platform/input_hooks.h"
#include "settings/hotkey.h"

#include <optional>
#include <string>

namespace velkar::highlight {

/// The label of a key press, or nullopt when it is not shown: modifier keys alone, ordinary typing (a
/// character key without Ctrl, Alt or Win; Shift alone does not count), Ctrl+Alt with a character key (AltGr
/// on many layouts) unless Win is held too, and keys without a name.
std::optional<std::string> key_label(platform::KeyInput const& key);

/// Whether the press is one of the program's own shortcuts, compared as parsed modifiers and key, so every
/// spelling of a shortcut ("Control+F12", "ctrl + f12") matches the press.
bool is_own_hotkey(platform::KeyInput const& key, settings::HotkeySet const& hotkeys);

}
