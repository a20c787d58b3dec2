#pragma once

// The four global shortcuts: registering them with the desktop and turning a press into a recording action.

#include "framework/app.h"
#include "settings/hotkey.h"

namespace velkar::desktop {

/// The facility's form of a parsed shortcut (the modifier flags and key codes are the same numbers).
framework::Shortcut to_shortcut(settings::Hotkey const& hotkey);

/// Replaces every shortcut of the program by the four of the set, each registered on the main thread (the
/// caller waits). After a failure the others stay registered; the answer names each failed one:
/// "Não foi possível registrar o atalho de {}. Escolha outra combinação em Configurações.".
Result<void> register_hotkeys(framework::AppHandle const& app, settings::HotkeySet const& hotkeys);

/// The facility's handler: a press of one of the set's shortcuts (start, pause, stop, open, first match)
/// queues its action; releases and other combinations do nothing.
void on_global_shortcut(
    framework::AppHandle const& app, framework::Shortcut const& shortcut, framework::ShortcutState state);

}
