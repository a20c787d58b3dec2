#pragma once

// System-wide mouse-button and key presses, for drawing them over the screen. Everything runs on one listener
// thread of its own; the sinks are called there and must return quickly.

#include "core/error.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace velkar::platform {

enum class MouseButton { Left, Right, Middle };

/// A button went down; the pointer position in physical pixels of the virtual screen.
struct ClickInput {
    MouseButton button { MouseButton::Left };
    std::int32_t x { 0 };
    std::int32_t y { 0 };
};

/// A key went down: its virtual-key code (the codes of settings::Key; letters and digits as ASCII) and the
/// modifiers held at that moment.
struct KeyInput {
    std::uint32_t vk { 0 };
    bool ctrl { false };
    bool alt { false };
    bool shift { false };
    bool win { false };

    bool operator==(KeyInput const&) const = default;
};

struct InputSinks {
    std::function<void(ClickInput const&)> click;
    std::function<void(KeyInput const&)> key;
};

/// A running listener. Destroying it stops the thread and waits for it, whatever it is doing.
class InputHooks {
public:
    virtual ~InputHooks() = default;
    /// Whether presses of that kind are being listened to.
    virtual bool mouse_installed() const = 0;
    virtual bool keyboard_installed() const = 0;
};

/// Starts listening on a display connection of its own (XInput2 raw events, which arrive whatever window has
/// the focus or a grab). A part that cannot be set up reports false in *_installed(); only when the thread
/// itself cannot start is the result an error.
Result<std::unique_ptr<InputHooks>> start_input_hooks(InputSinks sinks);

/// The virtual-key code of an X keysym (group 0, level 0), or nullopt for a key without one.
std::optional<std::uint32_t> virtual_key_of_keysym(std::uint64_t keysym);

}
