/*
 * Polls the capture service on a fixed period and turns its state into effects on the desktop,
 * while a second loop publishes the sound levels. Each tick first lets a dead FFmpeg move the
 * session to error, then takes one status snapshot that drives the limits, windows, highlight,
 * tooltip, notification and state event. Changes are found by comparing that snapshot with the one
 * kept in SupervisorState from the tick before, so the steps of a tick must run in order and the
 * snapshot is stored last. Effects go through SupervisorHooks, where an unset hook turns its step
 * off. The session lock is held for short copies and edits; disk, window and settings work happens
 * between locks, so the code looks again whether it still faces the same recording before it
 * writes.
 */
#include "supervisor/supervisor.h"

#include "capture/finalize.h"
#include "core/utf8.h"
#include "desktop/notify.h"
#include "desktop/tray_menu.h"
#include "highlight/highlight.h"
#include "overlay/control_bar.h"
#include "panel/floating.h"
#include "logging.h"
#include "platform/capture_exclusion.h"
#include "platform/disk.h"
#include "platform/window_list.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <thread>

namespace velkar::supervisor {

namespace {

// Log target passed with the message when a limit ends a recording.
constexpr std::string_view TARGET = "velkar_lib";

using capture::RecordingState;

// A paused recording still counts as under way: the control bar stays and the highlight keeps
// running. Finalizing does not count.
bool active(RecordingState state) { return state == RecordingState::Recording || state == RecordingState::Paused; }

// 1. An FFmpeg that ended by itself while recording: the recording goes to error. Skipped when the state lock
// is busy; the segment's sound is finished afterwards, away from this thread.
void watch_ffmpeg(capture::CaptureService& service, SupervisorHooks const& hooks)
{
    // Carries the result out of the locked block, so the hook below runs without the lock.
    bool crashed = false;
    if (auto session = service.session.try_lock()) {
        auto& s = **session;
        // Only Recording is examined, so an exit while paused or finalizing is not treated as a
        // crash here.
        if (s.state == RecordingState::Recording && s.ffmpeg) {
            if (auto code = s.ffmpeg->ffmpeg_exit_code()) {
                auto tail = s.ffmpeg->ffmpeg_stderr_tail();
                // The open segment's time is added to the total before its start is cleared;
                // otherwise the part recorded since the last start or resume would drop out of the
                // elapsed time.
                if (s.segment_started) {
                    // Without a clock the segment's own start stands in for now, which adds
                    // nothing.
                    auto now = s.clock ? s.clock->clock_elapsed() : *s.segment_started;
                    // A clock reading at or before the start adds nothing, so the total can't
                    // shrink.
                    if (now > *s.segment_started)
                        s.recorded += now - *s.segment_started;
                    s.segment_started.reset();
                }
                // Released only after the exit code and the error output have been read from it.
                // The empty pointer also keeps the next tick from reporting the same exit again.
                s.ffmpeg.reset();
                s.state = RecordingState::Error;
                s.last_error = std::string(
                    utf8::trim(fmt::format("O FFmpeg terminou inesperadamente (código {}). {}", *code, tail)));
                crashed = true;
            }
        }
    }
    // The hook may do its job on this very thread when the engine's worker does not take it, hence
    // the call after the lock's scope has closed.
    if (crashed && hooks.finish_crashed_segment)
        hooks.finish_crashed_segment();
}

// 3. The limits, every 20th tick while recording. The folder is measured without the state lock.
void check_limits(capture::CaptureService& service, SupervisorHooks const& hooks)
{
    // Only the parent folder is copied under the lock; it is enough to ask the disk for its free
    // space.
    std::filesystem::path recordings;
    {
        auto session = service.session.lock();
        if (!session || !(*session)->plan)
            return;
        recordings = (*session)->plan->session_dir.parent_path();
    }
    // Stays empty without a hook or when the measurement fails. Both disk checks are then skipped
    // and the published free space is cleared.
    std::optional<std::uint64_t> free_bytes;
    if (hooks.disk_free)
        free_bytes = hooks.disk_free(recordings);
    // A copy, so one check works with a single set of limits even if they are replaced meanwhile.
    // With no limits set the check ends here, before the free space is published.
    std::optional<capture::RecordingLimits> limits;
    {
        auto held = service.limits.lock();
        if (!held || !**held)
            return;
        limits = **held;
    }
    std::uint64_t elapsed_secs = 0;
    std::filesystem::path session_dir;
    {
        // The state is read again because the recording may have been paused or stopped while the
        // disk was measured. Elapsed time and folder are taken under one lock, so they belong to
        // the same recording.
        auto session = service.session.lock();
        if (!session || (*session)->state != RecordingState::Recording || !(*session)->plan)
            return;
        auto& s = **session;
        elapsed_secs = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(capture::session_elapsed(s)).count());
        session_dir = s.plan->session_dir;
    }
    // Walks the folder on disk, so it runs after the lock is released.
    auto size = session_video_bytes(session_dir);

    // At most one reason ends the recording: duration goes before size, and size before disk
    // space.
    std::optional<std::string> reason;
    // Zero means no limit, and reaching the limit exactly is enough. With 5400 seconds set, a
    // recording at 5400 stops and the text says 90 min.
    if (limits->max_duration_secs != 0 && elapsed_secs >= limits->max_duration_secs)
        reason = fmt::format("Gravação encerrada: limite de duração de {} min atingido.", limits->max_duration_secs / 60);
    else if (limits->max_size_bytes != 0 && size >= limits->max_size_bytes)
        reason = fmt::format("Gravação encerrada: limite de tamanho de {} MB atingido.", limits->max_size_bytes >> 20);
    std::vector<std::string> warnings;
    if (free_bytes) {
        // The stop threshold is tested before the warning one. With a stop at 500 MB and a warning
        // at 2000 MB, 1500 MB free only warns, while 400 MB either stops the recording or gives
        // the critical warning, as the setting says. Shifting by 20 turns bytes into units of
        // 1048576.
        if (*free_bytes < limits->disk_stop_bytes) {
            if (limits->stop_when_disk_low) {
                if (!reason)
                    reason = fmt::format(
                        "Gravação encerrada: espaço em disco abaixo de {} MB.", limits->disk_stop_bytes >> 20);
            } else {
                warnings.push_back(fmt::format("Espaço em disco crítico: só restam {} MB.", *free_bytes >> 20));
            }
        } else if (*free_bytes < limits->disk_warn_bytes) {
            warnings.push_back(fmt::format("Há pouco espaço em disco: restam {} MB.", *free_bytes >> 20));
        }
    }
    // The reason is also kept as a warning, so the status shows why the recording ended.
    if (reason)
        warnings.push_back(*reason);
    // Written before finalizing is asked for, while the session still holds this recording's plan.
    if (!warnings.empty()) {
        auto session = service.session.lock();
        // The same recording still: a stop meanwhile keeps its own warnings.
        if (session && (*session)->plan && (*session)->plan->session_dir == session_dir)
            for (auto& warning : warnings)
                capture::push_warning_once((*session)->warnings, warning);
    }
    // An unknown amount is stored as empty, which replaces the last figure instead of leaving a
    // stale one.
    if (auto disk = service.disk_free_mb.lock())
        **disk = free_bytes.transform([](std::uint64_t bytes) { return bytes >> 20; });
    if (reason) {
        log::warn(TARGET, *reason);
        if (hooks.finalize_in_background)
            hooks.finalize_in_background();
    }
}

// 7. Our floating windows over the recorded area, once per recording: on X11 nothing keeps them out of the
// picture, so the user is told while it can still be helped.
void check_floating_windows(capture::CaptureService& service, SupervisorHooks const& hooks)
{
    // Both areas are needed for a comparison, so either hook being unset turns the check off.
    if (!hooks.capture_area || !hooks.floating_area)
        return;
    // Source and folder are copied out so that the window queries below run without the session
    // lock. The folder later identifies the recording.
    std::optional<capture::CaptureSource> source;
    std::filesystem::path session_dir;
    {
        auto session = service.session.lock();
        if (!session || !(*session)->plan)
            return;
        source = (*session)->plan->source;
        session_dir = (*session)->plan->session_dir;
    }
    auto recorded = hooks.capture_area(*source);
    // A source whose place on the screen is unknown can't be compared, and the recording gets no
    // second look.
    if (!recorded)
        return;
    auto bar = hooks.floating_area("controle");
    auto panel = hooks.floating_area("painel");
    auto warnings = floating_window_warnings(*recorded, bar, panel);
    if (warnings.empty())
        return;
    auto session = service.session.lock();
    // If another recording has taken over since the copy, its folder differs and the warnings are
    // dropped instead of landing on the wrong one.
    if (session && (*session)->plan && (*session)->plan->session_dir == session_dir)
        for (auto& warning : warnings)
            capture::push_warning_once((*session)->warnings, warning);
}

// Index of the monitor that the highlight should cover. A monitor or region request names its own;
// any other kind of source, or none kept, gives 0, the first in the list.
std::uint32_t recording_monitor(capture::CaptureService& service)
{
    auto kept = service.current_source.lock();
    if (!kept || !**kept)
        return 0;
    auto const& source = (**kept)->source;
    if (auto const* monitor = std::get_if<capture::MonitorSourceRequest>(&source))
        return monitor->index;
    if (auto const* region = std::get_if<capture::RegionSourceRequest>(&source))
        return region->monitor;
    return 0;
}

// 6. The highlight starts when a recording begins (not when it resumes) and stops once it is over.
void follow_highlight(capture::CaptureService& service, SupervisorHooks const& hooks,
    std::optional<RecordingState> before, RecordingState now)
{
    // Neither starts nor stops anything, so the highlight survives a pause and the resume finds it
    // running.
    if (now == RecordingState::Paused)
        return;
    if (now == RecordingState::Recording) {
        // Only the step from an inactive or unknown state starts it. The attempt is made once: if
        // the settings or monitors can't be had on that tick, this recording goes without a
        // highlight.
        if (before && active(*before))
            return;
        if (!hooks.start_highlight || !hooks.load_settings || !hooks.monitors)
            return;
        auto loaded = hooks.load_settings();
        // With clicks and keystrokes both off there is nothing to draw, so nothing is started.
        if (!loaded || !(loaded->highlight_clicks || loaded->show_keystrokes))
            return;
        auto monitors = hooks.monitors();
        if (!monitors || monitors->empty())
            return;
        auto index = recording_monitor(service);
        // The list may be shorter than when the source was chosen. Index 2 with two monitors left
        // becomes 0, which exists because an empty list has already returned.
        if (index >= monitors->size())
            index = 0;
        HighlightStart start;
        start.clicks = loaded->highlight_clicks;
        start.keys = loaded->show_keystrokes;
        // The order start, pause, stop, open is what HighlightStart promises its reader.
        for (auto const* text : { &loaded->hotkey_start, &loaded->hotkey_pause, &loaded->hotkey_stop, &loaded->hotkey_open })
            start.hotkeys.push_back(utf8::to_lower(utf8::trim(*text)));
        start.monitor = (*monitors)[index];
        hooks.start_highlight(start);
        return;
    }
    // Reached on every tick that is neither recording nor paused, not just on the first one after
    // a recording, so the hook must bear repeated calls.
    if (hooks.stop_highlight)
        hooks.stop_highlight();
}

nlohmann::ordered_json meter(float value)
{
    // JSON has no way to write NaN or infinity.
    if (!std::isfinite(value))
        return nullptr;
    // The meter's own shortest digits, not those of the float widened to a double.
    char text[32];
    // The shortest text that reads back as the same float is parsed as a double: 0.1f becomes 0.1,
    // where plain widening would send 0.10000000149011612. The buffer is ample for any finite
    // float.
    auto written = std::to_chars(text, text + sizeof text, value);
    // Starts as the widened value, which from_chars leaves untouched if it fails.
    double shortest = value;
    std::from_chars(text, written.ptr, shortest);
    return shortest;
}

}

std::string tooltip_for(RecordingState state)
{
    switch (state) {
    case RecordingState::Recording:
        return "Velkar — gravando";
    case RecordingState::Paused:
        return "Velkar — gravação pausada";
    case RecordingState::Finalizing:
        return "Velkar — salvando o vídeo";
    // Idle and Error share the plain name; an error is announced by a notification instead.
    default:
        return "Velkar";
    }
}

// Looks at two states one tick apart, so a change undone between ticks goes unannounced. The cases
// are told apart by the state left as well as the one entered: Recording after Idle is a start,
// after Paused a resume.
std::optional<std::pair<std::string, std::string>> notification_for(
    RecordingState before, RecordingState after, std::optional<std::string> const& last_output)
{
    if (after == RecordingState::Recording && (before == RecordingState::Idle || before == RecordingState::Error))
        return std::pair<std::string, std::string> { "Gravação iniciada", "O Velkar está gravando a tela." };
    if (before == RecordingState::Recording && after == RecordingState::Paused)
        return std::pair<std::string, std::string> { "Gravação pausada", "Use o atalho ou o ícone da bandeja para continuar." };
    if (before == RecordingState::Paused && after == RecordingState::Recording)
        return std::pair<std::string, std::string> { "Gravação retomada", "A gravação continua." };
    // Only a return to Idle with an output counts as saved. Finalizing that ends in Error falls
    // through to the error text below.
    if (before == RecordingState::Finalizing && after == RecordingState::Idle && last_output) {
        // Only the file name is shown; a path that ends in a separator has none, and then no
        // notification is sent.
        auto name = std::filesystem::path(*last_output).filename().string();
        if (!name.empty())
            return std::pair<std::string, std::string> { "Gravação salva", name };
        return std::nullopt;
    }
    if (after == RecordingState::Error && before != RecordingState::Error)
        return std::pair<std::string, std::string> { "Erro na gravação", "Abra o Velkar para ver o que aconteceu." };
    return std::nullopt;
}

// Right and bottom edges are exclusive: an area at x 0 of width 1920 and one starting at x 1920
// touch but don't overlap, since 1920 < 1920 is false. An area without positive width and height
// overlaps nothing, which also covers a region whose crops use up the whole monitor.
bool areas_overlap(ScreenArea const& a, ScreenArea const& b)
{
    return a.width > 0 && a.height > 0 && b.width > 0 && b.height > 0 && a.x < b.x + b.width && b.x < a.x + a.width
        && a.y < b.y + b.height && b.y < a.y + a.height;
}

std::vector<std::string> floating_window_warnings(
    ScreenArea const& recorded, std::optional<ScreenArea> const& control_bar, std::optional<ScreenArea> const& panel)
{
    std::vector<std::string> warnings;
    if (control_bar && areas_overlap(recorded, *control_bar))
        warnings.emplace_back("A barrinha de controle está sobre a área gravada e aparece no vídeo: neste sistema ela "
                              "não pode ser escondida da captura. Arraste-a para fora da área gravada.");
    if (panel && areas_overlap(recorded, *panel))
        warnings.emplace_back("O painel de gravação está sobre a área gravada e aparece no vídeo: neste sistema ele "
                              "não pode ser escondido da captura. Feche-o ou arraste-o para fora da área gravada.");
    return warnings;
}

std::uint64_t session_video_bytes(std::filesystem::path const& session_dir)
{
    std::uint64_t total = 0;
    // The error_code overloads keep a missing or unreadable folder from throwing inside the
    // supervisor's loop. A failure part way ends the walk and returns the sum so far.
    std::error_code error;
    std::filesystem::directory_iterator it(session_dir, error);
    for (std::filesystem::directory_iterator end; !error && it != end; it.increment(error)) {
        auto const extension = it->path().extension().native();
        if (extension != ".mkv" && extension != ".mp4")
            continue;
        // Kept apart from the loop's error code, so one file that vanishes between listing and
        // measuring is skipped without ending the walk.
        std::error_code unreadable;
        auto const size = it->file_size(unreadable);
        if (!unreadable)
            total += size;
    }
    return total;
}

void supervisor_tick(SupervisorState& state, capture::CaptureService& service, SupervisorHooks const& hooks)
{
    // Runs before the snapshot, so a crash found now is shown as an error in this same tick.
    watch_ffmpeg(service, hooks);

    auto status = capture::status_snapshot(service);
    // Counted before the checks below, so the first limit check falls on tick 20, about five
    // seconds in, and not on the very first tick.
    ++state.ticks;
    auto now = status.state;
    // Empty on the first tick, when there is nothing to compare with. The steps below treat that
    // as a change but not as one worth a notification.
    std::optional<RecordingState> before;
    if (state.previous)
        before = state.previous->state;

    if (state.ticks % LIMIT_CHECK_EVERY == 0 && now == RecordingState::Recording)
        check_limits(service, hooks);

    // The control bar is compared with what exists on each tick, not on changes of state, so a bar
    // that failed to appear or was closed is asked for again a tick later.
    if (hooks.window_exists) {
        bool bar = hooks.window_exists("controle");
        if (active(now) && !bar && hooks.create_control_bar)
            hooks.create_control_bar();
        else if (!active(now) && bar && hooks.destroy_window)
            hooks.destroy_window("controle");
        // The camera window goes only on the tick where a recording ends; one opened while idle is
        // left alone.
        if (!active(now) && before && active(*before) && hooks.window_exists("camera") && hooks.destroy_window)
            hooks.destroy_window("camera");
    }

    follow_highlight(service, hooks, before, now);

    // A recording first seen on tick 100 is checked on tick 104, about a second later. A pause
    // leaves the appointment standing, while an ended recording cancels it.
    if (now == RecordingState::Recording && !(before && active(*before)))
        state.floating_check_at = state.ticks + FLOATING_CHECK_AFTER;
    else if (!active(now))
        state.floating_check_at.reset();
    if (state.floating_check_at && state.ticks >= *state.floating_check_at) {
        // Cleared before the check, which makes it happen once per recording.
        state.floating_check_at.reset();
        check_floating_windows(service, hooks);
        // The warning is in this tick's status.
        status = capture::status_snapshot(service);
    }

    // The first tick counts as a change, so the tooltip is right from the start.
    bool changed = !before || *before != now;
    if (changed && hooks.set_tooltip)
        hooks.set_tooltip(tooltip_for(now));

    // A known earlier state is required, so a program that starts up in some state announces
    // nothing. Settings are read at each change, so switching notifications on or off takes effect
    // at the next one.
    if (before && *before != now && hooks.notify && hooks.load_settings) {
        if (auto loaded = hooks.load_settings(); loaded && loaded->notifications)
            if (auto note = notification_for(*before, now, status.last_output))
                hooks.notify(note->first, note->second);
    }

    // While recording, the state goes out on each tick even if nothing else differs; otherwise
    // only when some part of the status has changed.
    if (!state.previous || now == RecordingState::Recording || *state.previous != status) {
        if (hooks.send_state)
            hooks.send_state(status);
    }
    // Must stay last: the steps above compare against the old snapshot, and the move empties the
    // new one.
    state.previous = std::move(status);
}

// Peaks are reset as they are read, so each payload carries the loudest moment since the one
// before, and a second reader would take peaks away from the first. The rms values are only read.
nlohmann::ordered_json take_levels_payload(audio::AudioLevels& levels)
{
    float system_peak = audio::AudioLevels::take_peak(levels.system_peak);
    float system_rms = audio::AudioLevels::load(levels.system_rms);
    float mic_peak = audio::AudioLevels::take_peak(levels.mic_peak);
    float mic_rms = audio::AudioLevels::load(levels.mic_rms);
    nlohmann::ordered_json payload;
    payload["mic"] = { { "peak", meter(mic_peak) }, { "rms", meter(mic_rms) } };
    payload["system"] = { { "peak", meter(system_peak) }, { "rms", meter(system_rms) } };
    return payload;
}

// The job holds its own copies of the handle and the shared context, so both outlive this call and
// the caller.
void finalize_in_background(framework::AppHandle const& app, std::shared_ptr<desktop::DesktopContext> const& context)
{
    if (!context || !context->capture)
        return;
    auto job = [app, context] {
        if (auto done = capture::stop_and_finalize(*context->capture); !done)
            (void)app.emit("recording://error", app_error_text(done.error()));
    };
    // Behind the engine's other work, so a stop of the user's and this one never run side by side.
    if (!context->engine || !context->engine->post(job))
        std::thread(job).detach();
}

// The closures keep shared ownership of the context, so it lives at least as long as the hooks do.
SupervisorHooks program_hooks(framework::AppHandle const& app, std::shared_ptr<desktop::DesktopContext> context)
{
    SupervisorHooks hooks;
    hooks.disk_free = [](std::filesystem::path const& path) { return platform::disk_free_bytes(path); };
    hooks.load_settings = [context]() -> Result<settings::Settings> {
        // Without a store the load fails, and the callers then go without highlight and
        // notifications.
        if (!context->store)
            return fail(AppError::lock());
        return settings::load_settings(*context->store);
    };
    hooks.monitors = context->monitors;
    hooks.send_state = [app](capture::RecordingStatus const& status) {
        (void)app.emit("recording://state", capture::status_json(status));
    };
    hooks.set_tooltip = [app](std::string const& text) {
        (void)app.run_on_main([app, text] {
            // With no tray or no icon by that name, nothing happens.
            if (auto tray = app.plugin<framework::Tray>())
                if (auto icon = tray->find(desktop::TRAY_ID))
                    (void)icon->set_tooltip(text);
        });
    };
    hooks.notify = [app](std::string const& title, std::string const& body) { desktop::show_notification(app, title, body); };
    hooks.window_exists = [app](std::string_view label) { return app.window(label).has_value(); };
    hooks.destroy_window = [app](std::string_view label) { panel::post_destroy_window(app, label); };
    hooks.create_control_bar = [app, monitors = context->monitors] {
        if (monitors)
            overlay::post_control_bar(app, monitors);
        else
            overlay::post_control_bar(app);
    };
    // The highlight hides the user's own shortcuts: it compares against the parsed set that presses use.
    hooks.start_highlight = [app, context](HighlightStart const& start) {
        // Stays empty when the parsed set can't be had; the highlight then starts without knowing
        // the user's shortcuts.
        settings::HotkeySet hotkeys;
        if (context->hotkeys)
            if (auto held = context->hotkeys->lock())
                hotkeys = **held;
        highlight::start_highlight(app, start.clicks, start.keys, hotkeys, start.monitor);
    };
    hooks.stop_highlight = [app] { highlight::stop_highlight(app); };
    hooks.finalize_in_background = [app, context] { finalize_in_background(app, context); };
    hooks.capture_area = [](capture::CaptureSource const& source) -> std::optional<ScreenArea> {
        if (auto const* monitor = std::get_if<capture::MonitorSource>(&source)) {
            auto const& g = monitor->geometry;
            return ScreenArea { g.x, g.y, g.width, g.height };
        }
        if (auto const* region = std::get_if<capture::RegionSource>(&source)) {
            auto const& g = region->geometry;
            // The offsets and crops are taken from the monitor's rectangle. On a monitor at 1920,0
            // of 1920x1080, a region at 100,50 with crops 200 and 30 lies at 2020,50 and measures
            // 1620x1000. Widening first lets crops larger than the monitor give a negative size,
            // which areas_overlap rejects.
            return ScreenArea { static_cast<std::int64_t>(g.x) + region->x, static_cast<std::int64_t>(g.y) + region->y,
                static_cast<std::int64_t>(g.width) - region->x - region->crop_right,
                static_cast<std::int64_t>(g.height) - region->y - region->crop_bottom };
        }
        // Whatever is neither monitor nor region must be a window: std::get throws for another
        // alternative, so a new kind of source needs its own branch above.
        auto const& window = std::get<capture::WindowSource>(source);
        auto rect = platform::window_rect(window.hwnd);
        if (!rect)
            return std::nullopt;
        return ScreenArea { rect->x, rect->y, rect->width, rect->height };
    };
    hooks.floating_area = [app](std::string_view label) -> std::optional<ScreenArea> {
        // Where windows can be kept out of captures and are not meant to stay in, they can't spoil
        // the video, so no area is reported and no warning follows.
        if (platform::capture_exclusion_available() && !panel::bars_stay_in_capture())
            return std::nullopt;
        auto window = app.window(label);
        if (!window || !window->is_visible() || window->is_minimized())
            return std::nullopt;
        auto at = window->outer_position();
        auto size = window->inner_size();
        return ScreenArea { static_cast<std::int64_t>(at.x), static_cast<std::int64_t>(at.y),
            static_cast<std::int64_t>(size.width), static_cast<std::int64_t>(size.height) };
    };
    hooks.finish_crashed_segment = [context] {
        auto job = [context] { capture::finish_crashed_segment(*context->capture); };
        // If the worker can't take the job it runs right here, and the tick lasts until it is
        // done.
        if (!context->engine || !context->engine->post(job))
            job();
    };
    return hooks;
}

void run_recording_supervisor(framework::AppHandle const& app, std::shared_ptr<desktop::DesktopContext> context)
{
    auto hooks = program_hooks(app, context);
    SupervisorState state;
    // The pause comes after the work, so ticks lie 250 ms plus their own duration apart, and a
    // slow tick delays the next one instead of overlapping it.
    for (;;) {
        if (context && context->capture)
            supervisor_tick(state, *context->capture, hooks);
        std::this_thread::sleep_for(TICK_PERIOD);
    }
}

void run_levels_emitter(framework::AppHandle const& app, std::shared_ptr<audio::AudioLevels> levels)
{
    for (;;) {
        // Asleep while no sound is recorded, instead of waking twenty times a second for nothing.
        if (levels)
            levels->wait_until_active();
        std::this_thread::sleep_for(LEVEL_PERIOD);
        // Sound may have stopped during the sleep; the loop then goes back to waiting without
        // sending anything.
        if (!levels || !levels->active.load())
            continue;
        // Taken all the same, so a meter that comes into view starts from the sound of now.
        auto payload = take_levels_payload(*levels);
        // No page shows a meter (none in view, or the window hidden): the main thread is not woken for nothing.
        if (app.is_listened("audio://levels"))
            (void)app.emit("audio://levels", payload);
    }
}

}
