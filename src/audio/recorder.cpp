/*
 * Runs up to two audio tracks per segment, each with a capture thread that feeds a queue and a
 * writer thread that empties it into a WAV file. `start_audio_recorder` builds the tracks from one
 * start instant and wraps them in a session; finishing the session stops and joins the threads,
 * then turns their errors and counters into warnings. The two threads of a track share a
 * TrackControl, while gains, meters and the active flag live in the AudioLevels shared by the
 * whole recorder. A track must be finished before it is destroyed, because destroying a joinable
 * std::thread ends the process.
 */
#include "audio/recorder.h"

#include "audio/capture.h"
#include "audio/wav_writer.h"
#include "core/system_text.h"

#include <fmt/format.h>

#include <exception>
#include <thread>

namespace velkar::audio {

namespace {

/// 3 s of frames: shorter microphone tracks are too short to judge.
constexpr std::uint64_t MIC_CHECK_MIN_FRAMES = 144000;

/// One running track: its capture and writer threads and what they share.
class AudioTrack {
public:
    AudioTrack(std::shared_ptr<TrackControl> control, std::thread capture, std::thread writer,
        std::shared_ptr<std::optional<std::expected<TrackStats, std::string>>> result)
        : m_control(std::move(control))
        , m_capture(std::move(capture))
        , m_writer(std::move(writer))
        , m_result(std::move(result))
    {
    }

    /// Stops both threads and gives the track's error text, if any, and its counters.
    std::pair<std::optional<std::string>, TrackStats> finish()
    {
        // Must come before the joins: once its input has ended, the writer keeps padding with
        // silence until it sees this flag, so joining it first would never return.
        m_control->stop.store(true);
        if (m_capture.joinable())
            m_capture.join();
        if (m_writer.joinable())
            m_writer.join();
        // Readable without a lock because the writer thread, the only one that stores it, has been
        // joined. From here the gravest problem wins: no result, then a write error, then a
        // capture error, then dropped buffers.
        if (!m_result->has_value())
            return { "a gravação da faixa falhou", {} };
        if (!m_result->value())
            return { fmt::format("erro ao gravar o WAV: {}", m_result->value().error()), {} };
        TrackStats stats = *m_result->value();
        {
            std::scoped_lock lock(m_control->error_mutex);
            if (m_control->error)
                return { *m_control->error, stats };
        }
        if (auto dropped = m_control->dropped_buffers.load(); dropped > 0)
            return { fmt::format("{} blocos de som foram descartados porque a gravação no disco atrasou", dropped), stats };
        return { std::nullopt, stats };
    }

private:
    std::shared_ptr<TrackControl> m_control;
    std::thread m_capture;
    std::thread m_writer;
    // Empty until the writer ends; then either its error text or the track's counters.
    std::shared_ptr<std::optional<std::expected<TrackStats, std::string>>> m_result;
};

struct TrackSetup {
    TrackKind kind;
    std::filesystem::path path;
    std::string device_id;
    bool noise_reduction;
    std::chrono::nanoseconds start;
};

// Creates the file before any thread, so a bad path fails with nothing to undo. The threads get
// copies of what they need from `setup`, which the caller may pass as a temporary.
Result<std::unique_ptr<AudioTrack>> start_audio_track(TrackSetup const& setup, std::shared_ptr<AudioLevels> const& levels,
    AudioTimings timings, MonotonicNow const& now, std::shared_ptr<AudioStreamOpener> const& opener)
{
    auto file = create_wav_file(setup.path);
    if (!file)
        return fail(AppError::invalid(fmt::format("Não foi possível criar o arquivo de áudio: {}", file.error())));

    auto queue = std::make_shared<BufferQueue>();
    auto control = std::make_shared<TrackControl>();
    auto result = std::make_shared<std::optional<std::expected<TrackStats, std::string>>>();
    auto writer = std::make_shared<WavWriter>(std::move(*file), setup.start, now, levels, setup.kind, setup.noise_reduction);
    try {
        std::thread capture(
            [sender = QueueSender(queue), id = setup.device_id, control, kind = setup.kind, opener, timings, now]() mutable {
                run_track_capture(std::move(sender), std::move(id), std::move(control), kind, std::move(opener), timings, now);
            });
        std::thread writer_thread;
        try {
            writer_thread = std::thread([receiver = QueueReceiver(queue), writer, control, result, timings]() mutable {
                // An unexpected failure (out of memory) leaves no result: finish reports the track as failed.
                try {
                    *result = run_wav_writer(std::move(receiver), *writer, *control, timings);
                } catch (std::exception const&) {
                }
            });
        } catch (...) {
            // The capture thread is already running and has to be stopped and joined before the
            // exception leaves this scope. Rethrowing lets the outer handler turn a
            // std::system_error into the error result.
            control->stop.store(true);
            capture.join();
            throw;
        }
        return std::make_unique<AudioTrack>(control, std::move(capture), std::move(writer_thread), result);
    } catch (std::system_error const& error) {
        return fail(AppError::invalid(fmt::format("Não foi possível criar o arquivo de áudio: {}", error_cause(error.code()))));
    }
}

class DeviceAudioSession final : public AudioSession {
public:
    DeviceAudioSession(std::shared_ptr<AudioLevels> levels, std::unique_ptr<AudioTrack> system, std::unique_ptr<AudioTrack> mic)
        : m_levels(std::move(levels))
        , m_system(std::move(system))
        , m_mic(std::move(mic))
    {
    }

    ~DeviceAudioSession() override
    {
        // Joins the threads of a session dropped without being finished.
        if (!m_finished)
            finish_audio_session();
    }

    std::vector<std::string> finish_audio_session() override
    {
        std::vector<std::string> warnings;
        if (m_finished)
            return warnings;
        // Set before the work, so a later call, or the destructor, returns without touching the
        // tracks again.
        m_finished = true;
        // The system track ends completely before the microphone is told to stop.
        if (m_system) {
            auto [error, stats] = m_system->finish();
            if (error)
                warnings.push_back(fmt::format("O áudio do sistema não pôde ser capturado ({}). Esse trecho ficou em silêncio.", *error));
            m_system.reset();
        }
        if (m_mic) {
            auto [error, stats] = m_mic->finish();
            // The quiet-microphone check runs only when the track reported no error. Written
            // frames include silence padding, received ones do not: with 480000 written (10 s),
            // fewer than 4800 received (0.1 s) gives the warning.
            if (error)
                warnings.push_back(
                    fmt::format("O áudio do microfone não pôde ser capturado ({}). Esse trecho ficou em silêncio.", *error));
            else if (stats.frames_written > MIC_CHECK_MIN_FRAMES && stats.frames_received * 100 < stats.frames_written)
                warnings.push_back("O microfone quase não entregou áudio neste trecho. Confira o dispositivo escolhido.");
            m_mic.reset();
        }
        // Both writers have ended by now, so nothing can raise a meter again after the zeroing.
        m_levels->set_active(false);
        m_levels->zero_meters();
        return warnings;
    }

private:
    std::shared_ptr<AudioLevels> m_levels;
    std::unique_ptr<AudioTrack> m_system;
    std::unique_ptr<AudioTrack> m_mic;
    bool m_finished { false };
};

std::chrono::nanoseconds steady_now() { return std::chrono::steady_clock::now().time_since_epoch(); }

}

// An empty `now` or a null `opener` selects the steady clock or the real device streams.
DeviceAudioRecorder::DeviceAudioRecorder(std::shared_ptr<AudioLevels> levels, AudioTimings timings, MonotonicNow now,
    std::shared_ptr<AudioStreamOpener> opener)
    : m_levels(std::move(levels))
    , m_timings(timings)
    , m_now(now ? std::move(now) : MonotonicNow(steady_now))
    , m_opener(opener ? std::move(opener) : device_stream_opener())
{
}

DeviceAudioRecorder::~DeviceAudioRecorder() = default;

Result<std::unique_ptr<AudioSession>> DeviceAudioRecorder::start_audio_recorder(AudioOptions const& options, TrackPaths const& paths)
{
    // One start instant for both tracks, so they line up with each other and with the video.
    auto start = m_now();
    // Gains and meters are set before any writer exists, so the first buffer already gets the
    // right volume and no peak of an earlier session shows. A volume of 250 is stored as 200.
    m_levels->set_gain(TrackKind::System, options.system_volume);
    m_levels->set_gain(TrackKind::Mic, options.mic_volume);
    m_levels->zero_meters();

    std::unique_ptr<AudioTrack> system;
    if (paths.system) {
        // On failure TRY returns the error at once; no thread is running yet at this point.
        system = TRY(start_audio_track({ TrackKind::System, *paths.system, options.system_device_id, false, start }, m_levels,
            m_timings, m_now, m_opener));
    }
    std::unique_ptr<AudioTrack> mic;
    if (paths.mic) {
        auto started = start_audio_track({ TrackKind::Mic, *paths.mic, options.mic_device_id, options.noise_reduction, start },
            m_levels, m_timings, m_now, m_opener);
        if (!started) {
            // The system track is already recording and must be joined before its pointer goes
            // away. Its warnings are dropped, as the caller gets the microphone's error instead.
            if (system)
                system->finish();
            return fail(started.error());
        }
        mic = std::move(*started);
    }
    auto session = std::make_unique<DeviceAudioSession>(m_levels, std::move(system), std::move(mic));
    // Last, so a failed start never wakes those blocked in `wait_until_active`. A session with
    // neither path is valid too and also becomes active.
    m_levels->set_active(true);
    return session;
}

}
