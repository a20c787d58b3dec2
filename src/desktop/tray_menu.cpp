/*
 * Builds the tray icon with its menu and turns clicks into program actions. build_tray hands the
 * rows and both handlers to the tray plugin; from then on a chosen row comes back as its id, which
 * on_tray_menu_event compares with fixed strings. A row's id and its branch there must therefore
 * change together.
 */
#include "desktop/tray_menu.h"

#include "desktop/actions.h"
#include "desktop/context.h"

namespace velkar::desktop {

std::vector<framework::TrayMenuItem> tray_menu()
{
    return {
        { "abrir", "Abrir o Velkar", true },
        { "painel", "Painel de gravação (câmera e microfone)", true },
        { "", "", true },
        { "iniciar", "Iniciar gravação", true },
        { "pausar", "Pausar / continuar", true },
        { "parar", "Finalizar gravação", true },
        { "", "", true },
        { "ajuda", "Ajuda e diagnóstico", true },
        { "sair", "Sair", true },
    };
}

// A program without the tray plugin gets an error here, before any option is built.
Result<void> build_tray(framework::AppHandle const& app)
{
    auto tray = app.plugin<framework::Tray>();
    if (!tray)
        return fail(AppError::invalid("o programa não tem o recurso de bandeja"));
    framework::TrayOptions options;
    options.id = TRAY_ID;
    options.tooltip = "Velkar";
    options.icon_png = app.context().default_icon_png;
    options.menu = tray_menu();
    options.menu_on_left_click = false;
    options.on_menu = on_tray_menu_event;
    options.on_icon = on_tray_icon_event;
    TRY(tray->create(std::move(options)));
    return {};
}

// An id that matches no branch, such as a separator's, does nothing.
void on_tray_menu_event(framework::AppHandle const& app, std::string const& id)
{
    if (id == "sair") {
        app.exit(0);
    } else if (id == "abrir") {
        show_main_window(app);
    } else if (id == "ajuda") {
        // The window is brought up first; the page change is best effort and its result is
        // dropped.
        show_main_window(app);
        if (auto main = app.window("main"))
            (void)main->eval("window.location.hash = '#/ajuda'");
    } else if (id == "painel") {
        if (auto context = context_of(app); context && context->open_panel)
            context->open_panel(app);
    } else if (id == "iniciar") {
        run_recording_action(app, RecordingAction::Start);
    } else if (id == "pausar") {
        run_recording_action(app, RecordingAction::TogglePause);
    } else if (id == "parar") {
        run_recording_action(app, RecordingAction::Stop);
    }
}

// A click reports press and release separately, so reacting to the release alone shows the window
// once.
void on_tray_icon_event(framework::AppHandle const& app, framework::TrayIconEvent const& event)
{
    if (event.kind == framework::TrayIconEventKind::Click && event.button == framework::MouseButton::Left
        && event.button_state == framework::MouseButtonState::Up)
        show_main_window(app);
}

bool tray_exists(framework::AppHandle const& app)
{
    auto tray = app.plugin<framework::Tray>();
    return tray && tray->find(TRAY_ID) != nullptr;
}

}
