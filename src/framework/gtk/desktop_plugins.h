#pragma once

// The real desktop facilities of the GTK backend.

#include "framework/plugins.h"

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace velkar::framework::gtk {

std::shared_ptr<SingleInstance> make_single_instance(SecondInstanceCallback callback);
std::shared_ptr<Autostart> make_autostart(std::vector<std::string> launch_args);
std::shared_ptr<Notifications> make_notifications();
std::shared_ptr<GlobalShortcuts> make_global_shortcuts(ShortcutHandler handler);
std::shared_ptr<Tray> make_tray();

/// The US-layout keysym of a shortcut key code; empty for a code that names no key.
std::optional<KeySym> keysym_for_key(std::uint8_t key);
/// The X modifier mask of a shortcut's modifier set.
unsigned int x_modifier_mask(std::uint32_t modifiers);

/// Every combination of the lock modifiers (Caps Lock, Num Lock, Scroll Lock as mapped on the server), the
/// empty one first: a shortcut is grabbed once with each so the locks never break it.
std::vector<unsigned int> lock_combinations(unsigned int num_lock_mask, unsigned int scroll_lock_mask);

}
