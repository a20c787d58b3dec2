/*
 * Carries out the recording commands and reports their failures. run_recording_action() takes the
 * press, lets a Start pass claim_start() and posts the work to the engine's queue;
 * perform_recording_action() then runs there and calls the matching helper. The helpers return a
 * Result, and an error ends in report_failure(), which logs it and emits the same text as an
 * event. start_pending links the two halves: it is set at the press and cleared when the queued
 * start is gone.
 */
#include "desktop/actions.h"

#include "capture/finalize.h"
#include "capture/service.h"
#include "capture/session.h"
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
    // In the remaining states the press counts as a success, so nothing changes and nothing is
    // reported.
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
    // Reached only by a value outside the four enumerators, such as one cast from another byte.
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
    // The first test is for the lock, the second for a kept request; failing either falls back to
    // the defaults below. The request is copied out while the lock is held.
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

namespace {

void report_failure(framework::AppHandle const& app, RecordingAction action, AppError const& error)
{
    auto text = app_error_text(error);
    log::warn(TARGET, "atalho {} falhou: {}", action_name(action), text);
    (void)app.emit("recording://error", text);
}

// A start is decided by the state at the moment of the press: one pressed while a recording runs, is being
// saved, or while another start is under way is refused at once, rather than queued behind that work and
// recording by surprise once it ends.
Result<void> claim_start(DesktopContext& context)
{
    if (!context.capture)
        return fail(AppError::lock());
    {
        auto session = TRY(context.capture->session.lock());
        if (session->state != capture::RecordingState::Idle || session->transition == capture::Transition::Starting)
            return fail(capture::invalid_error("Já existe uma gravação em andamento."));
    }
    // Covers the gap between queueing a start and the session showing it, when the state still
    // reads Idle. exchange() returns the old value, so of two simultaneous presses just one gets
    // false and goes on. It comes last so that a start refused above leaves the flag alone.
    if (context.start_pending.exchange(true))
        return fail(capture::invalid_error("Já existe uma gravação em andamento."));
    return {};
}

}

void run_recording_action(framework::AppHandle const& app, RecordingAction action)
{
    // Bringing the window back never waits for the engine.
    if (action == RecordingAction::OpenApp) {
        show_main_window(app);
        return;
    }
    auto context = context_of(app);
    if (!context || !context->engine)
        return;
    if (action == RecordingAction::Start) {
        if (auto claimed = claim_start(*context); !claimed) {
            report_failure(app, action, claimed.error());
            return;
        }
        // Released once this start has ended, however it ended.
        auto release = std::shared_ptr<void>(nullptr, [context](void*) { context->start_pending.store(false); });
        // The job owns a copy of release, whose deleter runs even for a null pointer once the last
        // copy is gone. A job destroyed without running therefore clears the flag too.
        context->engine->post(
            [app, context, release] { perform_recording_action(app, *context, RecordingAction::Start); });
        return;
    }
    // The captured shared pointer keeps the context alive until the job is done with it.
    context->engine->post([app, context, action] { perform_recording_action(app, *context, action); });
}

void perform_recording_action(framework::AppHandle const& app, DesktopContext& context, RecordingAction action)
{
    // Starts as success, so OpenApp, which has no result of its own, reports nothing.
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
    if (!done)
        report_failure(app, action, done.error());
}

}
