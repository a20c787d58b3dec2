/*
 * Registers the shortcut set with the desktop and maps a press back to its action. Both directions
 * rely on the order of HotkeySet::all(): an entry's position picks its name in an error message
 * and its action on a press. Registration runs on the main thread, while a press reads the shared
 * set under its lock and hands the action to run_recording_action().
 */
#include "desktop/hotkeys.h"

#include "desktop/actions.h"
#include "desktop/context.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <string>
#include <vector>

namespace velkar::desktop {

namespace {

// Must stay in step with ACTIONS below: index 2 is "finalizar" here and Stop there.
constexpr std::array<char const*, 4> REGISTRATION_NAMES { "iniciar", "pausar", "finalizar", "abrir" };
constexpr std::array<RecordingAction, 4> ACTIONS { RecordingAction::Start, RecordingAction::TogglePause,
    RecordingAction::Stop, RecordingAction::OpenApp };

Result<void> register_on_main(framework::GlobalShortcuts& facility, settings::HotkeySet const& hotkeys)
{
    // The old shortcuts go first; if clearing them fails, no new one is registered.
    if (auto cleared = facility.unregister_all(); !cleared)
        return fail(AppError::invalid(fmt::format("Falha ao limpar atalhos: {}", app_error_text(cleared.error()))));
    std::vector<std::string> failures;
    auto all = hotkeys.all();
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (auto registered = facility.register_shortcut(to_shortcut(all[i])); !registered)
            failures.push_back(fmt::format("{} ({})", REGISTRATION_NAMES[i], app_error_text(registered.error())));
    }
    if (failures.empty())
        return {};
    return fail(AppError::invalid(fmt::format(
        "Não foi possível registrar o atalho de {}. Escolha outra combinação em Configurações.", fmt::join(failures, "; "))));
}

}

framework::Shortcut to_shortcut(settings::Hotkey const& hotkey)
{
    return framework::Shortcut { hotkey.modifiers, static_cast<std::uint8_t>(hotkey.key) };
}

Result<void> register_hotkeys(framework::AppHandle const& app, settings::HotkeySet const& hotkeys)
{
    auto facility = app.plugin<framework::GlobalShortcuts>();
    if (!facility)
        return fail(AppError::invalid("Falha ao limpar atalhos: o recurso de atalhos globais não existe"));
    // X grabs belong to the main thread; from elsewhere the whole replacement runs there and is awaited.
    auto outcome = app.invoke_on_main([facility, hotkeys] { return register_on_main(*facility, hotkeys); });
    // Two results are nested: the outer one tells whether the call on the main thread could be
    // made, the inner one how the registration went.
    if (!outcome)
        return fail(AppError::invalid(fmt::format("Falha ao limpar atalhos: {}", app_error_text(outcome.error()))));
    return std::move(*outcome);
}

void on_global_shortcut(framework::AppHandle const& app, framework::Shortcut const& shortcut, framework::ShortcutState state)
{
    if (state != framework::ShortcutState::Pressed)
        return;
    auto context = context_of(app);
    if (!context || !context->hotkeys)
        return;
    std::optional<RecordingAction> action;
    {
        auto held = context->hotkeys->lock();
        if (!held)
            return;
        auto all = (*held)->all();
        for (std::size_t i = 0; i < all.size(); ++i) {
            auto entry = to_shortcut(all[i]);
            if (entry.modifiers == shortcut.modifiers && entry.key == shortcut.key && entry.id() == shortcut.id()) {
                // If Start and Stop share a combination, index 0 matches first and Start wins.
                action = ACTIONS[i];
                break;
            }
        }
    }
    // Runs after the block above has released the lock on the set, so the action is not started
    // while holding it.
    if (action)
        run_recording_action(app, *action);
}

}
