#include "lib.h"

#include "app_config.h"
#include "core/serial_queue.h"
#include "audio/recorder.h"
#include "capture/clock.h"
#include "capture/encoders.h"
#include "capture/finalize_files.h"
#include "capture/locate_ffmpeg.h"
#include "capture/muxer.h"
#include "capture/preview.h"
#include "capture/process.h"
#include "capture/recovery.h"
#include "capture/service.h"
#include "commands/app_state.h"
#include "commands/library_commands.h"
#include "commands/shell_commands.h"
#include "core/child_process.h"
#include "core/fatal.h"
#include "core/json_read.h"
#include "core/tasks.h"
#include "library/media.h"
#include "library/media_cache.h"
#include "library/media_server.h"
#include "library/paths.h"
#include "desktop/context.h"
#include "desktop/hotkeys.h"
#include "desktop/lifecycle.h"
#include "desktop/tray_menu.h"
#include "panel/panel.h"
#include "supervisor/supervisor.h"

#include "platform/folders.h"
#include "settings/store.h"
#include "core/system_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace velkar {

namespace {

constexpr std::string_view TARGET = "velkar_lib";
constexpr std::size_t CONTEXT_STACK_BYTES = 8388608;
// How long the exit gives a finished session's folder to be removed (a recording's segments take well under this).
constexpr std::chrono::seconds SESSION_REMOVAL_EXIT_WAIT { 15 };
// How long the encoder probe waits for the main window's page before it starts anyway (a page that never loads).
constexpr std::chrono::seconds PROBE_PAGE_WAIT { 2 };

/// Opened once, by the main window's first finished load; waited on by the encoder probe.
class PageLoaded {
public:
    void open()
    {
        {
            std::scoped_lock lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }
    void wait(std::chrono::milliseconds at_most)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, at_most, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open { false };
};

// The context is built on a thread with a large stack of its own, as the generated tables may be deep.
std::optional<framework::Context> build_context_on_large_stack()
{
    struct Job {
        std::optional<framework::Context> context;
    } job;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0 || pthread_attr_setstacksize(&attributes, CONTEXT_STACK_BYTES) != 0)
        fatal("unable to create thread with 8MiB stack");
    pthread_t thread;
    auto body = [](void* argument) -> void* {
        auto* job = static_cast<Job*>(argument);
        try {
            job->context = build_app_context();
        } catch (...) {
            job->context.reset();
        }
        return nullptr;
    };
    int created = pthread_create(&thread, &attributes, body, &job);
    pthread_attr_destroy(&attributes);
    if (created != 0)
        fatal("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    return std::move(job.context);
}

// Our pages (origin vlk-app://localhost) read these images across schemes: WebKit wants the CORS header for that.
framework::SchemeResponse serve_preview_scheme(framework::AppHandle const& app, framework::SchemeRequest const&)
{
    framework::SchemeResponse response { 204, { { "Cache-Control", "no-store" } }, {} };
    if (auto slot = app.state<capture::PreviewSlot>())
        response = capture::serve_preview(*slot);
    if (!framework::find_header(response.headers, "Access-Control-Allow-Origin"))
        response.headers.emplace_back("Access-Control-Allow-Origin", "*");
    return response;
}

// Where recordings and thumbnails are, asked anew per request. The listener starts before the application
// (its address must be in the first page), so the settings store is handed over once setup has made it.
struct MediaStoreSlot {
    std::mutex mutex;
    std::shared_ptr<settings::SettingsStore> store; // Guarded by mutex.
};

library::MediaFolders media_folders(std::shared_ptr<MediaStoreSlot> slot)
{
    library::MediaFolders folders;
    folders.recordings = [slot]() -> Result<std::filesystem::path> {
        std::shared_ptr<settings::SettingsStore> store;
        {
            std::scoped_lock lock(slot->mutex);
            store = slot->store;
        }
        if (!store)
            return fail(AppError::lock());
        return library::recordings_dir(*store);
    };
    folders.thumbnails = [] { return library::thumbnails_dir(platform::app_data_dir()); };
    return folders;
}

// Our pages (origin vlk-app://localhost) read these across schemes, as for vlk-preview.
void serve_media_scheme(std::shared_ptr<MediaStoreSlot> slot, framework::SchemeRequest const& request,
    framework::SchemeResponder responder)
{
    library::handle_media_request(request, media_folders(std::move(slot)), std::move(responder),
        { { "Access-Control-Allow-Origin", "*" } });
}

Result<void> start_detached_thread(std::string_view, std::function<void()> body)
{
    try {
        std::thread(std::move(body)).detach();
    } catch (std::system_error const& error) {
        return fail(AppError::io(error_cause(error.code())));
    }
    return {};
}

// A thread setup needs and cannot start is a fatal error.
void must_start_thread(SetupSteps const& steps, std::string_view name, std::function<void()> body)
{
    auto started = steps.start_thread(name, std::move(body));
    if (!started)
        fatal(fmt::format("não foi possível iniciar a thread {}: {}", name, app_error_text(started.error())));
}

ServiceObjects create_service_objects(std::filesystem::path const& ffmpeg)
{
    ServiceObjects services;
    services.preview = std::make_shared<capture::PreviewSlot>();
    services.levels = std::make_shared<audio::AudioLevels>();
    services.commands = std::make_shared<capture::ChildCommandRunner>();
    services.ffmpeg = std::make_shared<capture::ChildFfmpegRunner>(ffmpeg, services.preview);
    services.recorder = std::make_shared<audio::DeviceAudioRecorder>(services.levels);
    services.ffprobe = capture::ffprobe_path_for(ffmpeg);
    services.muxer = std::make_shared<capture::FfmpegMuxer>(ffmpeg, services.ffprobe, services.commands);
    services.clock = std::make_shared<capture::SystemClock>();
    services.capture = std::make_shared<capture::CaptureService>(ffmpeg, services.preview,
        capture::CaptureParts { services.ffmpeg, services.recorder, services.muxer, services.clock, services.commands });
    return services;
}

std::shared_ptr<commands::ShellServices const> make_shell_services(SetupSteps const& steps)
{
    auto shell = std::make_shared<commands::ShellServices>(*commands::platform_shell_services());
    shell->log_folder = [] { return platform::app_log_dir(); };
    shell->apply_autostart = [apply = steps.apply_autostart](framework::AppHandle const* app, bool enabled) {
        return app ? apply(*app, enabled) : Result<void> {};
    };
    shell->register_hotkeys = [reg = steps.register_hotkeys](
                                  framework::AppHandle const* app, settings::HotkeySet const& hotkeys) {
        return app ? reg(*app, hotkeys) : Result<void> {};
    };
    shell->active_session_dir = [](commands::AppState& state) -> std::optional<std::filesystem::path> {
        return state.capture ? capture::active_session_dir(*state.capture) : std::nullopt;
    };
    return shell;
}

}

bool has_flag(std::vector<std::string> const& args, std::string_view flag)
{
    return std::any_of(args.begin(), args.end(), [&](std::string const& arg) { return arg == flag; });
}

SetupSteps default_setup_steps()
{
    SetupSteps steps;
    steps.log_dir = [] { return platform::app_log_dir(); };
    steps.init_logging = [](std::filesystem::path const& folder) { return log::init_logging(folder); };
    steps.data_dir = [] { return platform::app_data_dir(); };
    steps.open_database = [](std::filesystem::path const& file) { return settings::open_shared_database(file); };
    steps.default_recordings_dir = [] { return platform::default_recordings_dir(); };
    steps.locate_ffmpeg = [] { return capture::locate_ffmpeg(); };
    steps.create_services = create_service_objects;
    steps.start_thread = start_detached_thread;
    steps.run_encoder_probe = [](std::filesystem::path const& ffmpeg, ServiceObjects const& services) {
        if (services.capture && services.commands)
            capture::probe_encoders(ffmpeg, *services.capture, *services.commands);
    };
    steps.load_settings = [](settings::SettingsStore const& store) { return settings::load_settings(store); };
    steps.validate_hotkeys = [](settings::Settings const& s) { return settings::validate_hotkeys(s); };
    steps.register_hotkeys = desktop::register_hotkeys;
    steps.run_levels_emitter = [](framework::AppHandle const& app, ServiceObjects const& services) {
        if (services.levels)
            supervisor::run_levels_emitter(app, services.levels);
    };
    steps.run_recording_supervisor = [](framework::AppHandle const& app, ServiceObjects const& services) {
        auto context = desktop::context_of(app);
        if (services.capture && context)
            supervisor::run_recording_supervisor(app, context);
    };
    steps.open_panel = [](framework::AppHandle const& app) { panel::open_panel(app); };
    steps.build_tray = desktop::build_tray;
    steps.apply_autostart = desktop::apply_autostart;
    return steps;
}

Result<void> setup_app(framework::AppHandle const& app, std::vector<std::string> const& args, SetupSteps const& steps)
{
    // 1-3: the log first, so that every later failure leaves its line (init_logging routes fatal() into it).
    auto log_dir = TRY(steps.log_dir());
    auto log_guard = TRY(steps.init_logging(log_dir));
    // The application keeps the writer from here on: a later setup error ends the program through fatal(),
    // whose line must still reach the file.
    app.manage(log_guard);

    // 4-9: the settings database.
    auto data_dir = TRY(steps.data_dir());
    auto db = TRY(steps.open_database(data_dir / settings::DATABASE_FILE_NAME));

    // 10-11.
    auto default_recordings = TRY(steps.default_recordings_dir());
    auto store = std::make_shared<settings::SettingsStore>(settings::SettingsStore { default_recordings, db });

    // 12-14: FFmpeg and the service objects; the encoder probe starts before anything else needs it.
    auto ffmpeg = TRY(steps.locate_ffmpeg());
    auto services = steps.create_services(ffmpeg);
    must_start_thread(steps, "encoder-probe", [probe = steps.run_encoder_probe, ffmpeg, services] {
        probe(ffmpeg, services);
    });

    // 15-17.
    auto loaded = TRY(steps.load_settings(*store));
    // Sessions whose removal an earlier run had no time to finish are removed now, away from the start.
    if (!loaded.output_dir.empty())
        capture::remove_abandoned_session_dirs(loaded.output_dir);
    // A stored shortcut that no longer parses (written by another version, or edited by hand) would stop every
    // start, with Settings out of reach to mend it: start with the default shortcuts and say why.
    settings::HotkeySet hotkeys;
    if (auto parsed = steps.validate_hotkeys(loaded))
        hotkeys = *parsed;
    else
        log::warn(TARGET, "atalhos salvos inválidos, usando os padrões: {}", app_error_text(parsed.error()));
    auto state = std::make_shared<commands::AppState>();
    state->log_guard = std::move(log_guard);
    state->store = store;
    state->db = db;
    state->capture = services.capture;
    state->levels = services.levels;
    state->engine = std::make_shared<tasks::SerialQueue>(
        [](std::string const& what) { log::error(TARGET, "falha interna no trabalho do gravador: {}", what); });
    if (auto handle = state->hotkeys.lock())
        **handle = hotkeys;
    app.manage(state);
    // The tray, the shortcuts and the exit handling reach the same services through their own context.
    auto desktop_context = std::make_shared<desktop::DesktopContext>();
    desktop_context->store = store;
    desktop_context->capture = services.capture;
    desktop_context->engine = state->engine;
    desktop_context->hotkeys = std::shared_ptr<Guarded<settings::HotkeySet>>(state, &state->hotkeys);
    desktop_context->monitors = [shell = commands::platform_shell_services()] { return commands::list_monitors(*shell); };
    desktop_context->open_panel = steps.open_panel;
    desktop_context->notifier = std::make_shared<tasks::SerialQueue>(
        [](std::string const& what) { log::error(TARGET, "falha interna ao notificar: {}", what); });
    app.manage(desktop_context);
    if (services.preview)
        app.manage(services.preview);

    // From here on a failure is a warning: the program runs with what it has.
    if (auto registered = steps.register_hotkeys(app, hotkeys); !registered) {
        auto text = app_error_text(registered.error());
        log::warn(TARGET, text);
        (void)app.emit("recording://error", text);
    }
    must_start_thread(steps, "audio-levels", [run = steps.run_levels_emitter, app, services] { run(app, services); });
    must_start_thread(
        steps, "recording-supervisor", [run = steps.run_recording_supervisor, app, services] { run(app, services); });

    if (has_flag(args, "--painel"))
        steps.open_panel(app);

    auto tray = steps.build_tray(app);
    if (!tray)
        log::warn(TARGET, "ícone da bandeja indisponível: {}", app_error_text(tray.error()));

    if (auto again = steps.load_settings(*store)) {
        if (auto autostart = steps.apply_autostart(app, again->start_with_windows); !autostart)
            log::warn(TARGET, "iniciar com o Windows: {}", app_error_text(autostart.error()));
        // Decided only now that the tray's outcome is known. Without an icon that a tray host shows, a hidden or
        // minimised window (on a desktop that may have no task bar) would leave the program running out of reach:
        // the window stays shown.
        if (has_flag(args, "--minimizado") && tray) {
            if (auto main = app.window("main")) {
                if (again->minimize_to_tray)
                    (void)main->hide();
                else
                    (void)main->minimize();
            }
        }
    }

    log::info(TARGET, "Velkar 0.1.0 iniciado");
    return {};
}

std::shared_ptr<commands::CommandEnv const> make_command_env(std::shared_ptr<commands::ShellServices const> shell)
{
    auto env = std::make_shared<commands::CommandEnv>();
    env->shell = std::move(shell);
    env->library = library_commands::platform_library_services();
    return env;
}

framework::InvokeHandler make_invoke_handler(std::shared_ptr<commands::Dispatcher const> dispatcher)
{
    return [dispatcher](framework::InvokeRequest const& request) {
        commands::Request call;
        call.command = request.command;
        if (!request.bytes) {
            if (request.args_json.empty()) {
                call.payload = commands::ordered_json::object();
            } else if (auto parsed = json::parse_text(request.args_json)) {
                call.payload = std::move(*parsed);
            } else {
                call.payload_error = std::move(parsed).error();
            }
        }
        call.app = std::make_shared<framework::AppHandle const>(request.app());
        call.reply = [responder = request.responder](Result<commands::ordered_json> result) {
            if (result)
                responder.resolve(*result);
            else
                responder.reject(app_error_text(result.error()));
        };
        return dispatcher->dispatch(std::move(call));
    };
}

void spawn_command_job(std::function<void()> job)
{
    tasks::runtime().spawn(std::move(job)).on_ready([](tasks::Joined<void> const& ended) {
        if (!ended)
            log::error(TARGET, "trabalho de comando perdido: {}", ended.error().description);
    });
}

std::shared_ptr<commands::Dispatcher const> make_dispatcher(SetupSteps const& steps)
{
    return std::make_shared<commands::Dispatcher const>(
        commands::command_table(), make_command_env(make_shell_services(steps)), spawn_command_job);
}

framework::Builder make_builder(std::vector<std::string> args, SetupSteps steps)
{
    auto dispatcher = make_dispatcher(steps);

    // The probe's test encodes take every core for a moment: started beside the main window's page, they held
    // its first paint back by tens of milliseconds. They start once that page has loaded.
    auto page_loaded = std::make_shared<PageLoaded>();
    steps.run_encoder_probe = [probe = std::move(steps.run_encoder_probe), page_loaded](
                                  std::filesystem::path const& ffmpeg, ServiceObjects const& services) {
        page_loaded->wait(PROBE_PAGE_WAIT);
        probe(ffmpeg, services);
    };

    auto media_slot = std::make_shared<MediaStoreSlot>();
    std::shared_ptr<library::MediaServer> media_server;
    if (auto started = library::MediaServer::start(media_folders(media_slot)))
        media_server = std::move(*started);
    else
        log::warn(TARGET, "servidor local de vídeo indisponível: {}", app_error_text(started.error()));

    framework::Builder builder;
    if (media_server)
        builder.media_base(media_server->origin(), media_server->base_url());
    builder.plugin(framework::single_instance_plugin(desktop::on_second_instance))
        .plugin(framework::autostart_plugin({ "--minimizado" }))
        .plugin(framework::notification_plugin())
        .on_window_event([page_loaded](framework::Window const& window, framework::WindowEvent& event) {
            if (event.kind() == framework::WindowEventKind::Loaded && window.label() == "main")
                page_loaded->open();
            desktop::on_main_close_requested(window, event);
        })
        .plugin(framework::global_shortcut_plugin(desktop::on_global_shortcut))
        .plugin(framework::tray_plugin())
        .register_uri_scheme("vlk-preview", serve_preview_scheme)
        .register_async_uri_scheme("vlk-media",
            [media_slot](framework::AppHandle const&, framework::SchemeRequest const& request,
                framework::SchemeResponder responder) { serve_media_scheme(media_slot, request, std::move(responder)); })
        .setup([args = std::move(args), steps = std::move(steps), media_slot, media_server](
                   framework::AppHandle const& app) {
            auto done = setup_app(app, args, steps);
            if (auto state = app.state<commands::AppState>()) {
                std::scoped_lock lock(media_slot->mutex);
                media_slot->store = state->store;
            }
            return done;
        })
        .invoke_handler(make_invoke_handler(dispatcher));
    return builder;
}

int run(int argc, char** argv)
{
    install_terminate_handler();
    framework::prepare_web_engine_environment();
    // Children are forked by one thread that lives as long as the program (see core/child_process.h).
    start_child_spawner();
    std::vector<std::string> args(argv, argv + argc);
    return run_builder(make_builder(args, default_setup_steps()));
}

int run_builder(framework::Builder builder, std::function<void(framework::AppHandle const&)> const& started)
{
    auto context = build_context_on_large_stack();
    if (!context) {
        std::fputs("o contexto gerado do Velkar falhou durante a criação\n", stderr);
        std::exit(101);
    }

    auto app = builder.build(std::move(*context));
    if (!app)
        fatal("erro ao construir o Velkar: " + app_error_text(app.error()));
    if (started)
        started(app->handle());
    int code = app->run(desktop::on_exit_requested);
    // The windows are gone; a session folder whose removal is under way (a stop just before the exit) is given
    // the time to go, rather than staying hidden beside its recording until some later run.
    if (!capture::wait_for_session_removals(SESSION_REMOVAL_EXIT_WAIT))
        log::warn(TARGET, "pasta de sessão ainda sendo apagada ao sair; o que restar será apagado na próxima abertura");
    log::flush_and_stop();
    return code;
}

}
