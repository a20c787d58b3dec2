// The recorder's threads with scripted devices and a hand-moved clock.

#include "audio/capture.h"
#include "audio/recorder.h"
#include "audio/wav_writer.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sys/resource.h>
#include <thread>

namespace velkar::audio {
namespace {

using namespace std::chrono_literals;

// Runs the recorder over fake devices and a clock that moves only when a test advances it, so
// track lengths are exact while real sleeps merely give the threads time to work. ScriptedOpener
// turns a DeviceScript into a ScriptedStream, and RecorderFixture wires the opener, the clock and
// the shared levels into a DeviceAudioRecorder. A test fills the scripts before starting a
// session, since the recorder reads them from then on, then advances the clock, finishes the
// session and checks warnings and file bytes. Later tests drive run_track_capture and BufferQueue
// directly. FAST shortens the pause between opening attempts to 20 ms so that retries fit in a
// short sleep.
constexpr AudioTimings FAST { 20ms, 5ms, 5ms };

/// Delivers its buffers one per read, then nothing (waiting like a quiet device), then optionally fails.
class ScriptedStream final : public platform::AudioInputStream {
public:
    ScriptedStream(std::vector<std::vector<std::uint8_t>> buffers, std::optional<std::string> failure)
        : m_buffers(std::move(buffers))
        , m_failure(std::move(failure))
    {
    }
    std::expected<void, std::string> read_available(std::vector<std::uint8_t>& out, std::chrono::milliseconds wait) override
    {
        if (m_next < m_buffers.size()) {
            auto const& buffer = m_buffers[m_next++];
            out.insert(out.end(), buffer.begin(), buffer.end());
            return {};
        }
        // Reached on the read right after the last buffer, and on later reads too, without
        // waiting. With two buffers, reads 1 and 2 succeed and read 3 fails.
        if (m_failure)
            return std::unexpected(*m_failure);
        // Without this sleep, a loop polling an exhausted script would spin.
        std::this_thread::sleep_for(wait);
        return {};
    }

private:
    std::vector<std::vector<std::uint8_t>> m_buffers;
    // Index of the next buffer to hand out; it grows up to m_buffers.size() and is not reset, so a
    // stream plays its script once.
    std::size_t m_next { 0 };
    std::optional<std::string> m_failure;
};

// How one device behaves. open_error takes precedence: when it is set no stream is made and the
// other fields go unused. A default-made script opens normally and delivers nothing.
struct DeviceScript {
    std::optional<platform::AudioOpenError> open_error;
    std::vector<std::vector<std::uint8_t>> buffers;
    std::optional<std::string> failure;
};

// Serves both tracks from one object, picking the script by track kind, and keeps a log of the
// calls it received.
class ScriptedOpener final : public AudioStreamOpener {
public:
    DeviceScript system;
    DeviceScript mic;

    // The attempt is logged before the script is consulted, so failed attempts count too, which
    // the retry tests rely on. A successful open copies the buffers into a new stream, so opening
    // again would play the script from its start.
    std::expected<std::unique_ptr<platform::AudioInputStream>, platform::AudioOpenError> open(TrackKind kind,
        std::string_view device_id) override
    {
        std::scoped_lock lock(m_mutex);
        m_opened.push_back({ kind, std::string(device_id) });
        auto const& script = kind == TrackKind::System ? system : mic;
        if (script.open_error)
            return std::unexpected(*script.open_error);
        return std::make_unique<ScriptedStream>(script.buffers, script.failure);
    }

    // Returns a copy made under the lock, so the caller can sort or index it while the recorder
    // may still be opening devices.
    std::vector<std::pair<TrackKind, std::string>> opened()
    {
        std::scoped_lock lock(m_mutex);
        return m_opened;
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<TrackKind, std::string>> m_opened;
};

// Builds interleaved stereo floats of one constant value, 8 bytes a frame: 480 frames give 3840
// bytes, which is 10 ms at 48 kHz.
std::vector<std::uint8_t> frames_of(std::size_t frames, float value)
{
    std::vector<float> samples(frames * 2, value);
    std::vector<std::uint8_t> bytes(samples.size() * 4);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

// A file that cannot be opened yields an empty vector, so the tests assert the size before reading
// at fixed offsets.
std::vector<std::uint8_t> read_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), {} };
}

struct RecorderFixture {
    test::TempDir dir;
    // The clock's reading in nanoseconds, starting at one second. It is atomic because recorder
    // threads read it while the test advances it, and shared so that the clock lambda holds its
    // own reference.
    std::shared_ptr<std::atomic<std::int64_t>> now_ns = std::make_shared<std::atomic<std::int64_t>>(1'000'000'000);
    std::shared_ptr<AudioLevels> levels = std::make_shared<AudioLevels>();
    std::shared_ptr<ScriptedOpener> opener = std::make_shared<ScriptedOpener>();
    // Has to stay below levels, now_ns and opener: members are initialised in declaration order
    // and this one takes all three.
    DeviceAudioRecorder recorder { levels, FAST, [now = now_ns] { return std::chrono::nanoseconds(now->load()); }, opener };

    void advance(std::chrono::nanoseconds by) { now_ns->fetch_add(by.count()); }
    TrackPaths both() const { return { dir / "seg_0001.sys.wav", dir / "seg_0001.mic.wav" }; }
};

TEST(AudioRecorder, ASessionWithoutTracksRunsNothingAndIsActiveUntilFinished)
{
    RecorderFixture f;
    AudioOptions options;
    // 500 is over the ceiling and is expected back as a gain of 200, while 150 passes through
    // unchanged.
    options.system_volume = 500;
    options.mic_volume = 150;
    f.levels->mic_muted = true;
    // A stale peak and a set mute are planted before the start, to show that starting clears the
    // first and leaves the second alone.
    AudioLevels::store(f.levels->system_peak, 0.5f);
    auto session = f.recorder.start_audio_recorder(options, {});
    ASSERT_TRUE(session);
    EXPECT_TRUE(f.levels->active);
    EXPECT_EQ(f.levels->system_gain, 200u);
    EXPECT_EQ(f.levels->mic_gain, 150u);
    EXPECT_EQ(f.levels->system_peak, 0u);
    EXPECT_TRUE((*session)->finish_audio_session().empty());
    EXPECT_FALSE(f.levels->active);
    EXPECT_TRUE(f.levels->mic_muted) << "mute survives segment starts and finishes";
    EXPECT_TRUE(f.opener->opened().empty());
}

TEST(AudioRecorder, TracksCoverTheWholeSegmentAtTheClock)
{
    RecorderFixture f;
    // 4800 frames are 100 ms, so the other 1.9 s of the 2 s segment have to be filled in by the
    // writer.
    f.opener->system.buffers = { frames_of(4800, 0.5f) };
    f.opener->mic.buffers = { frames_of(4800, 0.25f) };
    AudioOptions options;
    options.system_device_id = "  ";
    options.mic_device_id = "mic-1";
    auto session = f.recorder.start_audio_recorder(options, f.both());
    ASSERT_TRUE(session) << app_error_text(session.error());
    // Real time for the threads to pass their buffers on while the fake clock stands still; the 2
    // s step afterwards alone decides the length.
    std::this_thread::sleep_for(50ms);
    f.advance(2s);
    auto warnings = (*session)->finish_audio_session();
    // The streamed text is evaluated only if the expectation fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(warnings.empty()) << warnings.front();

    for (auto const& [path, value] : { std::pair { *f.both().system, 0.5f }, std::pair { *f.both().mic, 0.25f } }) {
        auto bytes = read_file(path);
        // A 44-byte header, then 2 s × 48000 frames × 8 bytes = 768000 bytes of sound.
        ASSERT_EQ(bytes.size(), 44u + 96000u * 8) << path;
        std::uint32_t data_size;
        // The header's data size sits at offset 40, just before the first sample at 44.
        std::memcpy(&data_size, bytes.data() + 40, 4);
        EXPECT_EQ(data_size, 96000u * 8);
        float first;
        std::memcpy(&first, bytes.data() + 44, 4);
        EXPECT_EQ(first, value);
    }
    // A blank id asks for the default device; others go as stored.
    auto opened = f.opener->opened();
    // The two tracks may open their devices in either order, so the log is sorted by track kind
    // before it is compared.
    std::sort(opened.begin(), opened.end());
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], (std::pair<TrackKind, std::string> { TrackKind::System, "" }));
    EXPECT_EQ(opened[1], (std::pair<TrackKind, std::string> { TrackKind::Mic, "mic-1" }));
}

TEST(AudioRecorder, ADeviceThatCannotBeOpenedGivesAWarningAndAFullLengthSilentTrack)
{
    struct Case {
        TrackKind kind;
        platform::AudioOpenError error;
        std::string warning;
    };
    for (auto const& c : {
             Case { TrackKind::System, { platform::AudioOpenError::Kind::NotFound, {} },
                 "O áudio do sistema não pôde ser capturado (o dispositivo escolhido não foi encontrado (desconectado?)). Esse trecho "
                 "ficou em silêncio." },
             Case { TrackKind::Mic, { platform::AudioOpenError::Kind::NoDefault, "No such entity (5)" },
                 "O áudio do microfone não pôde ser capturado (sem dispositivo padrão: No such entity (5)). Esse trecho ficou em "
                 "silêncio." },
         }) {
        RecorderFixture f;
        (c.kind == TrackKind::System ? f.opener->system : f.opener->mic).open_error = c.error;
        // One track is requested and the other path stays empty, so the opener's log counts the
        // attempts of this track alone.
        TrackPaths paths;
        (c.kind == TrackKind::System ? paths.system : paths.mic) = f.dir / "track.wav";
        auto session = f.recorder.start_audio_recorder({}, paths);
        ASSERT_TRUE(session);
        // Three attempts 20 ms apart, then the writer keeps padding until the track is finished.
        std::this_thread::sleep_for(150ms);
        // No frame was ever delivered, yet one second on the clock must still produce 48000
        // frames, zeros throughout.
        f.advance(1s);
        auto warnings = (*session)->finish_audio_session();
        // The three failed attempts are reported as one warning. Its reason comes from the error's
        // kind, with the error's own text added after a colon when there is one, as in the
        // NoDefault case.
        EXPECT_EQ(warnings, std::vector<std::string> { c.warning });
        EXPECT_EQ(f.opener->opened().size(), 3u);
        auto bytes = read_file(f.dir / "track.wav");
        ASSERT_EQ(bytes.size(), 44u + 48000u * 8);
        EXPECT_TRUE(std::all_of(bytes.begin() + 44, bytes.end(), [](std::uint8_t b) { return b == 0; }));
    }
}

TEST(AudioRecorder, ACaptureThatFailsMidwayKeepsWhatCameBeforeAndWarns)
{
    RecorderFixture f;
    // One buffer of 10 ms arrives and the next read fails. The track must still reach the full
    // second, with the delivered sound at its start.
    f.opener->system.buffers = { frames_of(480, 0.5f) };
    f.opener->system.failure = "Entity killed (12)";
    auto session = f.recorder.start_audio_recorder({}, { f.dir / "sys.wav", std::nullopt });
    ASSERT_TRUE(session);
    std::this_thread::sleep_for(50ms);
    f.advance(1s);
    EXPECT_EQ((*session)->finish_audio_session(),
        std::vector<std::string> { "O áudio do sistema não pôde ser capturado (Entity killed (12)). Esse trecho ficou em silêncio." });
    auto bytes = read_file(f.dir / "sys.wav");
    ASSERT_EQ(bytes.size(), 44u + 48000u * 8);
    float first;
    std::memcpy(&first, bytes.data() + 44, 4);
    EXPECT_EQ(first, 0.5f);
}

TEST(AudioRecorder, AMicrophoneThatDeliversAlmostNothingIsReported)
{
    struct Case {
        std::chrono::seconds length;
        std::size_t delivered_frames;
        bool warns;
    };
    // The warning depends on the segment's length and on the share delivered. In 4 s, 192000
    // frames are due: 1920 is exactly 1 % and passes, 1900 is just under and warns. The 2 s
    // segment draws no warning even with nothing delivered.
    for (auto const& c : { Case { 4s, 0, true }, Case { 2s, 0, false }, Case { 4s, 1920, false }, Case { 4s, 1900, true } }) {
        SCOPED_TRACE(testing::Message() << c.length.count() << " s, " << c.delivered_frames << " frames");
        RecorderFixture f;
        if (c.delivered_frames > 0)
            f.opener->mic.buffers = { frames_of(c.delivered_frames, 0.1f) };
        auto session = f.recorder.start_audio_recorder({}, { std::nullopt, f.dir / "mic.wav" });
        ASSERT_TRUE(session);
        std::this_thread::sleep_for(30ms);
        f.advance(c.length);
        auto warnings = (*session)->finish_audio_session();
        if (c.warns)
            EXPECT_EQ(warnings,
                std::vector<std::string> { "O microfone quase não entregou áudio neste trecho. Confira o dispositivo escolhido." });
        else
            EXPECT_TRUE(warnings.empty());
    }
}

TEST(AudioRecorder, AFileThatCannotBeCreatedFailsTheStartAndStopsTheOtherTrack)
{
    RecorderFixture f;
    // The microphone's folder does not exist, so creating its file fails. The caller gets no
    // session to finish, which leaves the recorder itself to end the system track.
    auto session = f.recorder.start_audio_recorder({}, { f.dir / "sys.wav", f.dir / "missing" / "mic.wav" });
    ASSERT_FALSE(session);
    EXPECT_EQ(app_error_text(session.error()), "Não foi possível criar o arquivo de áudio: arquivo ou pasta não encontrado");
    EXPECT_FALSE(f.levels->active);
    // The system track had started and was finished: its file carries a final header.
    auto bytes = read_file(f.dir / "sys.wav");
    ASSERT_GE(bytes.size(), 44u);
    std::uint32_t data_size;
    std::memcpy(&data_size, bytes.data() + 40, 4);
    // How much silence was written before the stop is left open; what counts is that the header
    // agrees with the file's real size.
    EXPECT_EQ(data_size, bytes.size() - 44);
}

TEST(AudioRecorder, AWriteErrorEndsTheTrackWithAWarning)
{
    RecorderFixture f;
    auto session = f.recorder.start_audio_recorder({}, { f.dir / "sys.wav", std::nullopt });
    ASSERT_TRUE(session);
    // A file size limit makes write() fail with EFBIG; running as root rules out permission tricks.
    rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // Writing past the limit raises SIGXFSZ, which ends the process by default; once it is
    // ignored, write() returns the error instead. Handler and limit are process-wide, so both are
    // restored before the result is checked.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // 64 KiB is far less than the 768000 bytes that 2 s need, so the padding runs into the limit.
    // Lowering just the soft limit allows it to be raised again without privileges.
    small.rlim_cur = 65536;
    ::setrlimit(RLIMIT_FSIZE, &small);
    f.advance(2s);
    std::this_thread::sleep_for(50ms);
    auto warnings = (*session)->finish_audio_session();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(warnings, std::vector<std::string> {
        "O áudio do sistema não pôde ser capturado (erro ao gravar o WAV: o arquivo ficou grande demais para o disco). Esse trecho ficou em silêncio." });
}

TEST(TrackCapture, AFullQueueDropsAndCountsBuffersInsteadOfStallingTheDevice)
{
    auto opener = std::make_shared<ScriptedOpener>();
    opener->system.buffers = { frames_of(480, 0.1f), frames_of(480, 0.2f), frames_of(480, 0.3f), frames_of(480, 0.4f) };
    // This failure is what ends the capture, since nothing sets control->stop and the call below
    // runs on the test's own thread.
    opener->system.failure = "stream ended (1)";
    // With room for one buffer and no reader, the first of the four is queued and the other three
    // are dropped, hence the count of 3.
    auto queue = std::make_shared<BufferQueue>(1);
    auto control = std::make_shared<TrackControl>();
    // Nobody reads: with a blocking send this would never return.
    run_track_capture(QueueSender(queue), "", control, TrackKind::System, opener, FAST, [] { return std::chrono::nanoseconds(42'000'000); });
    EXPECT_EQ(control->dropped_buffers, 3u);
    std::vector<std::uint8_t> out;
    std::chrono::nanoseconds read_at {};
    // The deadline has already come, so this must return what is queued without waiting.
    ASSERT_EQ(queue->receive_until(std::chrono::steady_clock::now(), out, &read_at), BufferQueue::ReceiveResult::Buffer);
    EXPECT_EQ(out, frames_of(480, 0.1f));
    // Stamped with the capture's clock when it was read.
    EXPECT_EQ(read_at, std::chrono::nanoseconds(42'000'000));
    // The sender was a temporary that is gone once the capture call has returned, so the emptied
    // queue reports Closed and not Timeout.
    EXPECT_EQ(queue->receive_until(std::chrono::steady_clock::now(), out), BufferQueue::ReceiveResult::Closed);
    EXPECT_EQ(control->error, "stream ended (1)");
}

TEST(TrackCapture, AStopDuringTheOpeningAttemptsGivesUpAtOnce)
{
    auto opener = std::make_shared<ScriptedOpener>();
    opener->mic.open_error = platform::AudioOpenError { platform::AudioOpenError::Kind::NotFound, {} };
    auto queue = std::make_shared<BufferQueue>();
    auto control = std::make_shared<TrackControl>();
    control->stop = true;
    // A pause this long would show: the attempt's failure must end the thread without it.
    AudioTimings slow { 60s, 5ms, 5ms };
    run_track_capture(QueueSender(queue), "gone", control, TrackKind::Mic, opener, slow);
    // One attempt and not zero: although stop was set before the call, the device is still tried
    // once, and that failure supplies the error text below.
    EXPECT_EQ(opener->opened().size(), 1u);
    EXPECT_EQ(control->error, "o dispositivo escolhido não foi encontrado (desconectado?)");
}

TEST(BufferQueue, NeverBlocksTheSenderAndClosesFromEitherEnd)
{
    auto queue = std::make_shared<BufferQueue>(2);
    {
        // Leaving this scope destroys the queue's one sender, which is what closes it.
        QueueSender sender(queue);
        EXPECT_EQ(sender.try_send({ 1 }), BufferQueue::SendResult::Sent);
        EXPECT_EQ(sender.try_send({ 2 }), BufferQueue::SendResult::Sent);
        // The queue holds two, so the third buffer is refused at once and does not come out later.
        EXPECT_EQ(sender.try_send({ 3 }), BufferQueue::SendResult::Full);
    }
    std::vector<std::uint8_t> out;
    // A lambda, so that each receive gets a deadline 10 ms from its own call.
    auto soon = [] { return std::chrono::steady_clock::now() + 10ms; };
    // Buffers sent before the sender went away are still delivered, then the end.
    EXPECT_EQ(queue->receive_until(soon(), out), BufferQueue::ReceiveResult::Buffer);
    EXPECT_EQ(out, std::vector<std::uint8_t> { 1 });
    EXPECT_EQ(queue->receive_until(soon(), out), BufferQueue::ReceiveResult::Buffer);
    EXPECT_EQ(queue->receive_until(soon(), out), BufferQueue::ReceiveResult::Closed);

    auto other = std::make_shared<BufferQueue>();
    QueueSender sender(other);
    // The sender is still alive and has sent nothing, so the wait runs out; Closed would mean that
    // no more can come.
    EXPECT_EQ(other->receive_until(soon(), out), BufferQueue::ReceiveResult::Timeout);
    { QueueReceiver receiver(other); }
    // Destroying the receiver closes the queue from the other end, and the send is refused
    // although there is room.
    EXPECT_EQ(sender.try_send({ 1 }), BufferQueue::SendResult::Closed);
}

}
}
