#include "desktop/lifecycle.h"

#include "capture/finalize.h"
#include "desktop/actions.h"
#include "desktop/context.h"
#include "desktop/notify.h"
#include "desktop/tray_menu.h"
#include "logging.h"

#include <algorithm>
#include <future>
#include <optional>
#include <system_error>
#include <thread>

namespace velkar::desktop {

namespace {

constexpr std::string_view TARGET = "velkar_lib";

bool has(std::vector<std::string> const& args, std::string_view flag)
{
    return std::any_of(args.begin(), args.end(), [&](std::string const& arg) { return arg == flag; });
}

// Runs on the engine's worker behind whatever is queued (a Start still under way finishes first), and waits.
Result<void> stop_on_engine(DesktopContext& context)
{
    auto stop = [&context]() -> Result<void> {
        TRY(capture::stop_and_finalize(*context.capture));
        return {};
    };
    if (!context.engine || context.engine->on_queue_thread())
        return stop();
    auto done = std::make_shared<std::promise<Result<void>>>();
    auto answer = done->get_future();
    bool posted = context.engine->post([done, stop] { done->set_value(stop()); });
    if (!posted)
        return stop();
    return answer.get();
}

}

void on_second_instance(framework::AppHandle const& app, std::vector<std::string> const& args, std::string const&)
{
    if (has(args, "--sair")) {
        app.exit(0);
        return;
    }
    if (has(args, "--painel")) {
        if (auto context = context_of(app); context && context->open_panel)
            context->open_panel(app);
        return;
    }
    show_main_window(app);
}

void on_main_close_requested(framework::Window const& window, framework::WindowEvent& event)
{
    if (event.kind() != framework::WindowEventKind::CloseRequested || window.label() != "main")
        return;
    auto app = window.app();
    auto context = context_of(app);
    if (!context || context->quitting.load())
        return;
    std::optional<settings::Settings> loaded;
    if (context->store)
        if (auto read = settings::load_settings(*context->store))
            loaded = std::move(*read);
    // Hidden with no icon to bring it back, the program could only be found again by starting it once more.
    if (loaded && loaded->minimize_to_tray && tray_exists(app)) {
        (void)window.hide();
        event.prevent_close();
        if (loaded->notifications && !context->close_notice_shown.exchange(true))
            show_notification(app, "O Velkar continua aberto",
                "Ele ficou na bandeja do sistema. Clique com o botão direito no ícone para sair.");
        return;
    }
    // Any other close ends the program, even while the panel, the control bar or the camera are open: the exit
    // finalizes a recording first. The window only hides until then, so it can still be brought back, and the
    // last floating window going away cannot end the program before the recording is saved.
    (void)window.hide();
    event.prevent_close();
    app.exit(0);
}

void on_exit_requested(framework::AppHandle const& app, framework::RunEvent& event)
{
    if (event.kind() != framework::RunEventKind::ExitRequested)
        return;
    auto context = context_of(app);
    if (!context || !context->capture || context->quitting.load())
        return;
    auto state = capture::status_snapshot(*context->capture).state;
    if (state == capture::RecordingState::Idle)
        return;
    auto kind = state == capture::RecordingState::Finalizing ? ExitKind::Wait : ExitKind::Finalize;
    if (event.code() != framework::RESTART_EXIT_CODE)
        event.prevent_exit();
    context->quitting.store(true);
    try {
        std::thread([app, kind] { finalize_on_exit(app, kind); }).detach();
    } catch (std::system_error const& error) {
        // Without the thread nothing would ever end the program: let this exit go through instead.
        log::error(TARGET, "finalização na saída não iniciou: {}", error.what());
        context->quitting.store(true);
        app.exit(0);
    }
}

void finalize_on_exit(framework::AppHandle const& app, ExitKind kind)
{
    auto context = context_of(app);
    if (context && context->capture) {
        if (kind == ExitKind::Finalize) {
            // The session folder stays where it is after a failure, for recovery at the next start.
            if (auto done = stop_on_engine(*context); !done)
                log::warn(TARGET, "finalização na saída falhou: {}", app_error_text(done.error()));
        }
        // A finalization that outlasts the polls no longer holds the exit back.
        for (int polls = 0; polls < context->exit_polls
             && capture::status_snapshot(*context->capture).state == capture::RecordingState::Finalizing;
             ++polls)
            std::this_thread::sleep_for(context->exit_poll);
    }
    app.exit(0);
}

Result<void> apply_autostart(framework::AppHandle const& app, bool enabled)
{
    auto autostart = app.plugin<framework::Autostart>();
    if (!autostart)
        return fail(AppError::invalid("o recurso de início automático não existe"));
    bool registered = TRY(autostart->is_enabled());
    if (enabled == registered)
        return {};
    return enabled ? autostart->enable() : autostart->disable();
}

}
