/*
 * Starts, pauses and resumes a recording made of numbered segments, and turns the session into the
 * status the pages read. An operation claims the session under the state lock by marking a
 * transition, lets go of the lock while folders are made or FFmpeg starts or stops, then takes it
 * again to store the outcome. Operations that change the state enter through lock_steady, which
 * waits for another one's transition to end. The status snapshot takes the plain lock instead, so
 * it can answer in the middle of a transition.
 */
#include "capture/service.h"

#include "logging.h"
#include "core/fatal.h"
#include "core/utf8.h"
#include "editor/quality.h"
#include "library/paths.h"
#include "core/system_text.h"

#include <fmt/format.h>

#include <cstdlib>
#include <system_error>

namespace velkar::capture {

namespace {

constexpr std::string_view LOG_TARGET = "velkar_lib::capture::service";
constexpr std::uint64_t MIB = 1048576;
constexpr std::size_t MAX_STEM_BYTES = 200;

std::string format_time(std::tm const& local, char const* format)
{
    char buffer[64];
    std::size_t const size = std::strftime(buffer, sizeof buffer, format, &local);
    // strftime returns 0 when the text does not fit, which gives an empty string here. The longest
    // format used below makes 19 characters for a four-digit year.
    return std::string(buffer, size);
}

std::string replace_all(std::string text, std::string_view from, std::string_view to)
{
    // The search goes on after the inserted text, so a replacement that contains `from` is not
    // replaced again. `from` must not be empty: it would match at every position and the loop
    // would not end.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::optional<audio::AudioOptions> audio_options(settings::Settings const& settings)
{
    // No audio options at all, rather than options with both sources off: launch_segment then
    // starts no recorder and sets no time base, and end_segment skips the mux.
    if (!settings.record_system_audio && !settings.record_mic)
        return std::nullopt;
    audio::AudioOptions options;
    options.system_device_id = settings.system_device_id;
    options.mic_device_id = settings.mic_device_id;
    options.system_volume = settings.system_volume;
    options.mic_volume = settings.mic_volume;
    options.audio_offset_ms = settings.audio_offset_ms;
    options.record_system = settings.record_system_audio;
    options.record_mic = settings.record_mic;
    options.separate_tracks = settings.separate_audio_tracks;
    options.noise_reduction = settings.noise_reduction;
    return options;
}

bool is_valid_fps(std::uint32_t fps) { return fps == 24 || fps == 30 || fps == 60 || fps == 120; }

// Ends the session's transition when the operation leaves by any path (an exception included), so no writer
// waits for ever behind it.
class TransitionScope {
public:
    // Create the scope before any handle of the state lock in the same function. Locals are
    // destroyed in reverse order, so the handle is released before the destructor below takes the
    // lock; the other way round the thread would block on itself.
    explicit TransitionScope(CaptureService& service)
        : m_service(service)
    {
    }
    TransitionScope(TransitionScope const&) = delete;
    TransitionScope& operator=(TransitionScope const&) = delete;
    ~TransitionScope()
    {
        // Inactive when begin was not reached or end has already run. An operation refused at its
        // state check therefore leaves the session's transition alone.
        if (!m_active)
            return;
        if (auto session = m_service.session.lock())
            (*session)->transition = Transition::None;
        m_service.transition_done.notify_all();
    }

    /// Under the state lock: marks the transition as under way.
    void begin(CaptureSession& session, Transition transition)
    {
        session.transition = transition;
        m_active = true;
    }
    /// Under the state lock: the transition is over.
    void end(CaptureSession& session)
    {
        session.transition = Transition::None;
        // Without this the destructor would clear the transition a second time, after the lock was
        // released, and could wipe out one that another operation had begun in between.
        m_active = false;
        m_service.transition_done.notify_all();
    }

private:
    CaptureService& m_service;
    bool m_active { false };
};

}

RecordingLimits limits_from_settings(settings::Settings const& settings)
{
    // Each value is widened before it is multiplied, so the product is computed in 64 bits: 4096
    // MB gives 4294967296 bytes, one more than 32 bits can hold. A 0 stays 0, which keeps its
    // meaning of no limit.
    return {
        std::uint64_t(settings.max_duration_minutes) * 60,
        std::uint64_t(settings.max_size_mb) * MIB,
        std::uint64_t(settings.disk_warn_mb) * MIB,
        std::uint64_t(settings.disk_stop_mb) * MIB,
        settings.disk_low_action == settings::DiskLowAction::Stop,
    };
}

CaptureService::CaptureService(std::filesystem::path ffmpeg, std::shared_ptr<PreviewSlot> preview_slot, CaptureParts parts)
    : ffmpeg_path(std::move(ffmpeg))
    , preview(std::move(preview_slot))
    , commands(std::move(parts.commands))
{
    auto handle = MUST(session.lock());
    handle->runner = std::move(parts.runner);
    handle->recorder = std::move(parts.recorder);
    handle->muxer = std::move(parts.muxer);
    handle->clock = std::move(parts.clock);
    handle->timeouts = parts.timeouts;
    // Copied from the member, because parts.commands was moved from in the initializer list and is
    // null by now.
    handle->commands = commands;
    handle->ffmpeg_path = ffmpeg_path;
}

nlohmann::ordered_json status_json(RecordingStatus const& status)
{
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["state"] = state_text(status.state);
    out["elapsedMs"] = status.elapsed_ms;
    out["segmentCount"] = status.segment_count;
    // An absent value is written as an explicit null, so the key is there in every status.
    out["lastOutput"] = status.last_output ? nlohmann::ordered_json(*status.last_output) : nullptr;
    out["error"] = status.error ? nlohmann::ordered_json(*status.error) : nullptr;
    out["warnings"] = status.warnings;
    out["diskFreeMb"] = status.disk_free_mb ? nlohmann::ordered_json(*status.disk_free_mb) : nullptr;
    return out;
}

std::optional<std::string> last_output_path(CaptureService& service)
{
    auto handle = service.last_output.lock();
    if (!handle)
        return std::nullopt;
    return **handle;
}

RecordingStatus status_snapshot(CaptureService& service)
{
    RecordingStatus status;
    // Read before the state lock is taken, since last_output is not among the locks that may be
    // taken under it.
    status.last_output = last_output_path(service);
    auto session = service.session.lock();
    // A failed lock is reported as an error state instead of being passed on; the elapsed time and
    // segment count stay 0.
    if (!session) {
        status.state = RecordingState::Error;
        status.error = app_error_text(AppError::lock());
        return status;
    }
    status.state = (*session)->state;
    // The closed segments' time plus that of the running one: 12 s recorded and 3 s since the
    // current segment's start give 15 s. While paused no start is set, so the sum stands still.
    status.elapsed_ms = whole_millis(session_elapsed(**session));
    status.segment_count = (*session)->segments.size();
    status.error = (*session)->last_error;
    status.warnings = (*session)->warnings;
    // Still under the state lock, so the pair is consistent (state → disk_free_mb order).
    if (auto disk = service.disk_free_mb.lock())
        status.disk_free_mb = **disk;
    return status;
}

std::vector<EncoderInfo> snapshot_encoders(CaptureService& service)
{
    auto handle = service.encoders.lock();
    if (!handle)
        return {};
    // Copied while the lock is held, so the caller can choose an encoder without keeping it.
    return **handle;
}

Result<Guarded<CaptureSession>::Handle> lock_steady(CaptureService& service)
{
    auto session = TRY(service.session.lock());
    // The wait gives up the lock, which lets the operation under way come back and finish. A
    // thread whose own transition is active must not call this, as it would wait for itself; the
    // second half of each operation takes the plain lock for that reason.
    session.wait(service.transition_done, [](CaptureSession const& s) { return s.transition == Transition::None; });
    // The lock can become poisoned while this thread waits, so it is checked again after waking.
    if (service.session.is_poisoned())
        return fail(AppError::lock());
    // The handle goes out still locked, so a caller's state check and its begin form one step that
    // no other writer can split.
    return session;
}

Result<void> pause_capture(CaptureService& service)
{
    TransitionScope scope(service);
    std::optional<SegmentRun> running;
    SegmentTools tools;
    CapturePlan plan;
    {
        auto session = TRY(lock_steady(service));
        if (session->state != RecordingState::Recording)
            return fail(invalid_error("Só é possível pausar durante a gravação."));
        // Paused from the press on: the time stops counting and the status says so while FFmpeg stops.
        running = detach_segment(*session);
        session->state = RecordingState::Paused;
        // With nothing running, the change of state is the whole pause and no transition is
        // needed.
        if (!running)
            return {};
        // Marked under the same lock that detached the segment. A resume arriving now waits, and
        // does not start a new segment while this one is still being stopped and muxed.
        scope.begin(*session, Transition::Pausing);
        tools = segment_tools(*session);
        plan = session->plan.value_or(CapturePlan {});
    }
    // Works on copies of the tools and plan and on the detached segment, because stopping FFmpeg
    // and muxing can take long and the lock is not held.
    auto ended = end_segment(tools, plan, std::move(*running));
    auto session = TRY(service.session.lock());
    // Adds the warnings and puts the muxed file in the raw video's place in the segment list, so
    // the order of segments is kept.
    record_ended_segment(*session, std::move(ended));
    scope.end(*session);
    return {};
}

void finish_crashed_segment(CaptureService& service)
{
    std::optional<SegmentRun> crashed;
    SegmentTools tools;
    CapturePlan plan;
    {
        auto session = lock_steady(service);
        if (!session || (*session)->state != RecordingState::Error)
            return;
        // Detaching empties the session's segment slots, so a second call finds nothing and
        // returns just below.
        crashed = detach_segment(**session);
        if (!crashed)
            return;
        tools = segment_tools(**session);
        plan = (*session)->plan.value_or(CapturePlan {});
    }
    auto ended = end_segment(tools, plan, std::move(*crashed));
    if (auto session = service.session.lock())
        record_ended_segment(**session, std::move(ended));
}

Result<void> resume_capture(CaptureService& service)
{
    TransitionScope scope(service);
    SegmentTools tools;
    std::optional<CapturePlan> plan;
    std::size_t number = 0;
    {
        auto session = TRY(lock_steady(service));
        if (session->state != RecordingState::Paused)
            return fail(invalid_error("Só é possível continuar uma gravação pausada."));
        scope.begin(*session, Transition::Resuming);
        tools = segment_tools(*session);
        plan = session->plan;
        // One more than the segments on record: after two of them the next is number 3, with files
        // beginning "seg_0003".
        number = session->segments.size() + 1;
    }
    // Still paused meanwhile: the time counts again only from the new segment's first image.
    Result<SegmentRun> launched = plan ? launch_segment(tools, *plan, number)
                                       : Result<SegmentRun>(fail(AppError::invalid("Sessão sem plano.")));
    auto session = TRY(service.session.lock());
    // Waiters are notified here but cannot go on until this handle is released, so they see the
    // new state set below and not the paused one.
    scope.end(*session);
    if (!launched) {
        // The earlier segments and the plan stay in the session; only the state and the error text
        // change.
        session->state = RecordingState::Error;
        session->last_error = app_error_text(launched.error());
        return fail(launched.error());
    }
    // The time counts from the segment's first frame, which can be slightly earlier than this
    // moment.
    adopt_segment(*session, std::move(*launched));
    session->state = RecordingState::Recording;
    return {};
}

void push_warning_once(std::vector<std::string>& warnings, std::string text)
{
    if (std::find(warnings.begin(), warnings.end(), text) == warnings.end())
        warnings.push_back(std::move(text));
}

AppError invalid_error(std::string text) { return AppError::invalid(std::move(text)); }

std::string session_manifest_text(SessionMeta const& meta)
{
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["version"] = meta.version;
    out["output_path"] = meta.output_path;
    out["container"] = meta.container;
    out["codec"] = meta.codec;
    out["separate_tracks"] = meta.separate_tracks;
    out["audio_offset_ms"] = meta.audio_offset_ms;
    out["created"] = meta.created;
    // The replace handler turns bytes that are not valid UTF-8 into a replacement character; the
    // default handler would throw.
    return out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<void> write_session_manifest(std::filesystem::path const& session_dir, SessionMeta const& meta)
{
    return write_new_session_file(session_dir, "sessao.json", session_manifest_text(meta));
}

std::string output_file_name(std::string_view pattern, std::tm const& local)
{
    // Both placeholders are filled from the same `local`, so they cannot disagree around midnight.
    // A pattern "aula_{time}" at 14:07:09 gives "aula_14-07-09".
    std::string name = replace_all(std::string(pattern), "{date}", format_time(local, "%Y-%m-%d"));
    return replace_all(std::move(name), "{time}", format_time(local, "%H-%M-%S"));
}

std::string safe_output_stem(std::string_view name)
{
    // The pattern is checked when the settings are saved, but a row edited by hand must not
    // take the recording out of its folder.
    std::string stem(name);
    // With no slash left the name is a single path component: "../x" becomes ".._x".
    for (char& c : stem) {
        if (c == '/' || c == '\0')
            c = '_';
    }
    if (stem.empty())
        stem = "Gravacao";
    // Only a name that is nothing but these dots is special to the file system: ".." becomes "__",
    // while "a..b" stays as it is.
    if (stem == "." || stem == "..")
        stem = replace_all(stem, ".", "_");
    // The settings count characters, the disk counts bytes (255 for a name): keep room for
    // "_recuperada", a "_{n}" for a taken name, the extension and ".part". Cut between characters.
    if (stem.size() > MAX_STEM_BYTES) {
        std::size_t cut = MAX_STEM_BYTES;
        // stem[cut] is the first byte to be dropped. If it continues a UTF-8 character, the cut
        // moves back to that character's first byte and drops it whole: a two-byte "ã" at bytes
        // 199 and 200 leaves 199 bytes.
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80)
            --cut;
        stem.resize(cut);
    }
    return stem;
}

void clear_preview(PreviewSlot& slot) { slot.clear(); }

Result<void> start_capture(CaptureService& service, settings::Settings const& settings, RecordingRequest const& request,
    std::span<MonitorInfo const> monitors)
{
    if (!is_valid_fps(request.fps))
        return fail(invalid_error(fmt::format("FPS inválido ({}).", request.fps)));
    if (settings.container == settings::Container::Avi && request.codec == settings::Codec::H265)
        return fail(invalid_error("O formato AVI só aceita o codec H.264."));
    // Both ends are allowed, and the bitrate is checked only when it will be used, so a bad stored
    // value does not block the other qualities.
    if (request.quality == settings::Quality::Custom
        && (settings.custom_bitrate_kbps < 500 || settings.custom_bitrate_kbps > 100000))
        return fail(invalid_error("O bitrate personalizado deve ficar entre 500 e 100000 kbps."));
    CaptureSource source = TRY(resolve_source(request.source, monitors));

    auto const encoders = snapshot_encoders(service);
    auto const encoder = editor::pick_encoder(encoders, request.codec, settings.preferred_encoder);
    if (!encoder) {
        // The flag tells an unfinished detection apart from a computer that has no suitable
        // encoder, since both end with nothing chosen.
        if (!service.encoders_ready.load())
            return fail(invalid_error("Ainda estou detectando os encoders de vídeo (leva alguns segundos depois "
                                      "de abrir o app). Tente de novo em instantes."));
        if (request.codec == settings::Codec::H264)
            return fail(invalid_error(
                "Nenhum encoder de vídeo disponível neste computador. Atualize o driver da placa de vídeo."));
        return fail(invalid_error("Este computador não tem placa de vídeo compatível com H.265. Escolha o codec H.264 "
                                  "(grava usando o processador) ou atualize o driver da placa de vídeo."));
    }
    // Judged by the setting and not by the source's size: a 1080p monitor is refused too, although
    // the filter graph would not enlarge its picture.
    if (settings.resolution == settings::Resolution::P2160 && !encoder->supports4k)
        return fail(invalid_error(fmt::format(
            "O encoder {} não consegue gravar em 4K neste computador. Escolha 1440p ou menos.", encoder->name)));

    // A start refused because a recording runs (or another start is under way) must leave that recording
    // alone: no folder, no manifest, no limits, no preview change. From the claim on, this start is the only
    // writer; the lock itself is held only for the short changes below.
    TransitionScope scope(service);
    std::tm local {};
    SegmentTools tools;
    {
        auto session = TRY(lock_steady(service));
        if (session->state != RecordingState::Idle)
            return fail(invalid_error("Já existe uma gravação em andamento."));
        scope.begin(*session, Transition::Starting);
        // Read once, so the session folder, the output name and the manifest carry the same time.
        local = session->clock->local_now();
        tools = segment_tools(*session);
    }

    std::error_code error;
    // A relative folder would depend on the working directory, and one beginning with "-" would
    // reach FFmpeg as an option.
    std::filesystem::path const output_dir = std::filesystem::absolute(settings.output_dir, error);
    // From the claim on, an early return like this one relies on the scope's destructor to end the
    // transition. The state was left at idle, so a new start can follow.
    if (error)
        return fail(AppError::io(error_cause(error)));
    // Trimmed before the stem is made, so a name with nothing left after trimming gets the
    // fallback name.
    std::string const stem = safe_output_stem(utf8::trim(output_file_name(settings.file_name_pattern, local)));
    std::string_view const extension = settings.container == settings::Container::Avi ? "avi" : "mp4";
    auto const output_path = TRY(library::unique_output_path(output_dir, stem, extension, library::path_exists));
    // Always a new folder of this session's own, never one found under the predictable name.
    std::filesystem::path const session_dir = TRY(create_session_dir(output_dir, local));

    // Stays false when the lock fails, and the plan then asks for PCM sound in an AVI.
    bool mp3 = false;
    if (auto handle = service.mp3_available.lock())
        mp3 = **handle;

    char const* display = std::getenv("DISPLAY");
    // Fixed for the whole recording: a resume reuses the stored plan, so settings changed during a
    // pause do not reach the later segments.
    CapturePlan plan {
        .encoder = encoder->name,
        .fps = request.fps,
        .custom_bitrate_kbps = settings.custom_bitrate_kbps,
        .cursor = request.cursor,
        .quality = request.quality,
        .resolution = settings.resolution,
        .session_dir = session_dir,
        .output_path = output_path,
        .audio = audio_options(settings),
        .source = std::move(source),
        .container = settings.container,
        .codec = request.codec,
        .avi_audio_pcm = !mp3,
        .display = display && *display ? display : ":0",
    };

    SessionMeta meta;
    // A Linux path is plain bytes and need not be valid UTF-8, which JSON text requires.
    meta.output_path = utf8::sanitize(output_path.native());
    meta.container = std::string(settings::enum_text(settings.container));
    meta.codec = std::string(settings::enum_text(request.codec));
    meta.separate_tracks = settings.separate_audio_tracks;
    meta.audio_offset_ms = settings.audio_offset_ms;
    meta.created = format_time(local, "%Y-%m-%d %H:%M:%S");
    // A missing manifest is logged and the recording goes on without it.
    if (auto written = write_session_manifest(session_dir, meta); !written)
        log::warn(LOG_TARGET,
            fmt::format("não foi possível gravar sessao.json: {}", app_error_text(written.error())));

    clear_preview(*service.preview);
    if (auto handle = service.limits.lock())
        **handle = limits_from_settings(settings);
    // The figure from an earlier recording is dropped, so the status shows null until a new one is
    // stored.
    if (auto handle = service.disk_free_mb.lock())
        (*handle)->reset();

    {
        // The folder is the active session's from here: recovery and discarding leave it alone.
        auto session = TRY(service.session.lock());
        session->plan = plan;
        // Cleared here because reset_session leaves the warnings in place; those of the previous
        // recording can be read until this point.
        session->warnings.clear();
    }
    auto launched = launch_segment(tools, plan, 1);
    if (!launched) {
        // The folder is ours (created just now, no recording running, and no other start can begin
        // before this one ends): nothing in it is usable.
        std::filesystem::remove_all(session_dir, error);
        auto session = TRY(service.session.lock());
        // Drops the plan stored before the launch, so the session no longer points at the removed
        // folder. The transition ends only after that, under the same lock.
        reset_session(*session);
        scope.end(*session);
        return fail(launched.error());
    }

    auto session = TRY(service.session.lock());
    adopt_segment(*session, std::move(*launched));
    session->state = RecordingState::Recording;
    // Taken while the state lock is held, which the lock order allows, so the source changes
    // together with the state.
    if (auto handle = service.current_source.lock())
        **handle = request;
    scope.end(*session);
    return {};
}

}
