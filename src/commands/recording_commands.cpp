/*
 * Drives the capture engine for the page: starting, pausing, stopping and recovering recordings,
 * and setting the sound levels. Commands that need the engine borrow it from AppState and fail if
 * it is not there, while the sound controls act on the separate AudioLevels of the state. Stopping
 * and recovering run on the blocking pool; the command waits, then tells a broken job from an
 * error of the work itself.
 */
#include "commands/recording_commands.h"

#include "audio/devices.h"
#include "capture/finalize.h"
#include "capture/recovery.h"
#include "capture/service.h"
#include "core/tasks.h"
#include "core/utf8.h"

#include <fmt/format.h>
#include "capture/sources.h"
#include "commands/app_state.h"
#include "commands/shell_commands.h"
#include "settings/store.h"

namespace velkar::recording_commands {

namespace {

// The state keeps ownership and the pointer is only borrowed. A missing capture service becomes a
// lock error here, so callers need no null test.
Result<capture::CaptureService*> service_of(Invocation& call)
{
    auto* state = TRY(call.state());
    if (!state->capture)
        return fail(AppError::lock());
    return state->capture.get();
}

}

// The percentage goes to set_gain as given, so limiting it is left to set_gain. An unknown track
// returns before a level is changed.
Result<void> apply_audio_gain(audio::AudioLevels& levels, std::string_view track, std::uint32_t percent)
{
    if (track == "mic")
        levels.set_gain(audio::TrackKind::Mic, percent);
    else if (track == "system")
        levels.set_gain(audio::TrackKind::System, percent);
    else
        return fail(capture::invalid_error("Faixa de áudio inválida."));
    return {};
}

Result<ordered_json> get_encoders(Invocation& call)
{
    auto* service = TRY(service_of(call));
    return capture::encoders_json(capture::snapshot_encoders(*service));
}

// The request is read first, so malformed input is refused before settings or monitors are looked
// up. The monitors come from the same list_monitors that serves list_sources, so both number them
// by position: the first is 0, the second 1.
Result<ordered_json> start_recording(Invocation& call)
{
    auto request = TRY(call.arg("request", capture::read_recording_request));
    auto* state = TRY(call.state());
    auto* service = TRY(service_of(call));
    auto settings = TRY(settings::load_settings(*state->store));
    auto monitors = TRY(commands::list_monitors(call.shell()));
    TRY(capture::start_capture(*service, settings, request, monitors));
    return ordered_json(nullptr);
}

Result<ordered_json> recording_state(Invocation& call)
{
    auto* service = TRY(service_of(call));
    return capture::status_json(capture::status_snapshot(*service));
}

Result<ordered_json> pause_recording(Invocation& call)
{
    auto* service = TRY(service_of(call));
    TRY(capture::pause_capture(*service));
    return ordered_json(nullptr);
}

Result<ordered_json> resume_recording(Invocation& call)
{
    auto* service = TRY(service_of(call));
    TRY(capture::resume_capture(*service));
    return ordered_json(nullptr);
}

Result<ordered_json> set_audio_gain(Invocation& call)
{
    auto track = TRY(call.text("track"));
    auto percent = TRY(call.u32("percent"));
    auto* state = TRY(call.state());
    if (!state->levels)
        return fail(AppError::lock());
    TRY(apply_audio_gain(*state->levels, track, percent));
    return ordered_json(nullptr);
}

Result<ordered_json> set_mic_muted(Invocation& call)
{
    auto muted = TRY(call.boolean("muted"));
    auto* state = TRY(call.state());
    // Unlike in set_audio_gain, missing levels are no error: nothing is stored and the answer is
    // still null.
    if (state->levels)
        state->levels->mic_muted.store(muted);
    return ordered_json(nullptr);
}

Result<ordered_json> list_audio_devices(Invocation&)
{
    auto list = TRY(audio::enumerate_audio_devices());
    return audio::to_json(list);
}

Result<ordered_json> stop_recording(Invocation& call)
{
    auto* service = TRY(service_of(call));
    auto job = tasks::runtime().spawn_blocking([service] { return capture::stop_and_finalize(*service); });
    auto joined = job.wait();
    if (!joined)
        return fail(AppError::invalid(fmt::format("Falha interna ao finalizar: {}", joined.error().description)));
    // Passes on an error of the finalizing itself; on success its value is not sent to the page.
    TRY(std::move(*joined));
    return ordered_json(nullptr);
}

Result<ordered_json> list_orphan_sessions(Invocation& call)
{
    auto* state = TRY(call.state());
    auto* service = TRY(service_of(call));
    auto settings = TRY(settings::load_settings(*state->store));
    ordered_json list = ordered_json::array();
    // The scan is given the output folder of the current settings, and no folder used before a
    // change of settings.
    for (auto const& session : capture::scan_orphan_sessions(*service, settings.output_dir))
        list.push_back(capture::orphan_session_json(session));
    return list;
}

Result<ordered_json> recover_session(Invocation& call)
{
    auto id = TRY(call.text("id"));
    auto* state = TRY(call.state());
    // The settings are loaded before the capture service is checked, so a settings error is the
    // one reported when both fail.
    auto job = tasks::runtime().spawn_blocking([state, id]() -> Result<std::filesystem::path> {
        auto settings = TRY(settings::load_settings(*state->store));
        if (!state->capture)
            return fail(AppError::lock());
        return capture::recover_session(*state->capture, settings.output_dir, id);
    });
    auto joined = job.wait();
    if (!joined)
        return fail(AppError::invalid(fmt::format("Falha interna ao recuperar: {}", joined.error().description)));
    auto output = TRY(std::move(*joined));
    // A path is raw bytes on Linux, but JSON text has to be UTF-8. The sanitized text can
    // therefore differ from the name on disk.
    return ordered_json(utf8::sanitize(output.native()));
}

}
