#include "desktop/actions.h"

#include "capture/finalize.h"
#include "logging.h"

namespace velkar::desktop {

namespace {

constexpr std::string_view TARGET = "velkar_lib";

Result<void> start(DesktopContext& context)
{
    if (!context.store || !context.capture || !context.monitors)
        return fail(AppError::lock());
    auto loaded = TRY(settings::load_settings(*context.store));
    auto request = start_request(*context.capture, loaded);
    auto monitors = TRY(context.monitors());
    return capture::start_capture(*context.capture, loaded, request, monitors);
}

Result<void> toggle_pause(DesktopContext& context)
{
    if (!context.capture)
        return fail(AppError::lock());
    // Checked and acted on in one go on the engine's worker, so two quick presses cannot both see "recording".
    switch (capture::status_snapshot(*context.capture).state) {
    case capture::RecordingState::Recording:
        return capture::pause_capture(*context.capture);
    case capture::RecordingState::Paused:
        return capture::resume_capture(*context.capture);
    default:
        return {};
    }
}

Result<void> stop(DesktopContext& context)
{
    if (!context.capture)
        return fail(AppError::lock());
    TRY(capture::stop_and_finalize(*context.capture));
    return {};
}

}

std::string_view action_name(RecordingAction action)
{
    switch (action) {
    case RecordingAction::Start:
        return "Start";
    case RecordingAction::TogglePause:
        return "TogglePause";
    case RecordingAction::Stop:
        return "Stop";
    case RecordingAction::OpenApp:
        return "OpenApp";
    }
    return "?";
}

void show_main_window(framework::AppHandle const& app)
{
    auto main = app.window("main");
    if (!main)
        return;
    (void)main->unminimize();
    (void)main->show();
    (void)main->set_focus();
}

capture::RecordingRequest start_request(capture::CaptureService& service, settings::Settings const& settings)
{
    if (auto kept = service.current_source.lock(); kept && **kept)
        return ***kept;
    capture::RecordingRequest request;
    request.source = capture::MonitorSourceRequest { 0 };
    request.fps = settings.default_fps;
    request.codec = settings.default_codec;
    request.quality = settings.default_quality;
    request.cursor = settings.capture_cursor;
    return request;
}

void run_recording_action(framework::AppHandle const& app, RecordingAction action)
{
    auto context = context_of(app);
    if (!context || !context->engine)
        return;
    context->engine->post([app, context, action] { perform_recording_action(app, *context, action); });
}

void perform_recording_action(framework::AppHandle const& app, DesktopContext& context, RecordingAction action)
{
    Result<void> done {};
    switch (action) {
    case RecordingAction::Start:
        done = start(context);
        break;
    case RecordingAction::TogglePause:
        done = toggle_pause(context);
        break;
    case RecordingAction::Stop:
        done = stop(context);
        break;
    case RecordingAction::OpenApp:
        show_main_window(app);
        break;
    }
    if (!done) {
        auto text = app_error_text(done.error());
        log::warn(TARGET, "atalho {} falhou: {}", action_name(action), text);
        (void)app.emit("recording://error", text);
    }
}

}
