/*
 * Carries sound from a device stream to a track's writer. run_track_capture opens the stream
 * through an AudioStreamOpener, then reads in a loop and pushes each buffer into the BufferQueue,
 * which the writer drains at its own pace. The two threads meet only in the queue, under its
 * mutex, and in TrackControl, which holds the stop flag, the drop count and the error text.
 */
#include "audio/capture.h"

#include "core/utf8.h"
#include "logging.h"

#include <thread>

namespace velkar::audio {

namespace {

constexpr std::string_view CAPTURE_TARGET = "velkar_lib::audio::capture";
constexpr std::string_view RECORDER_TARGET = "velkar_lib::audio::recorder";
constexpr int OPEN_ATTEMPTS = 3;

// NotFound replaces the platform's text with a fixed message; the other kinds keep it.
std::string open_error_text(platform::AudioOpenError const& error)
{
    switch (error.kind) {
    case platform::AudioOpenError::Kind::NoDefault:
        return "sem dispositivo padrão: " + error.text;
    case platform::AudioOpenError::Kind::NotFound:
        return "o dispositivo escolhido não foi encontrado (desconectado?)";
    case platform::AudioOpenError::Kind::System:
        break;
    }
    return error.text;
}

// Holds no state, so each call looks the device up again.
class DeviceStreamOpener final : public AudioStreamOpener {
public:
    std::expected<std::unique_ptr<platform::AudioInputStream>, platform::AudioOpenError> open(TrackKind kind,
        std::string_view device_id) override
    {
        return platform::open_audio_stream(kind == TrackKind::System ? platform::AudioFlow::Render : platform::AudioFlow::Capture,
            device_id);
    }
};

void end_with_error(TrackControl& control, TrackKind kind, std::string text)
{
    // Logged before the lock is taken, so the mutex is held only for the move.
    log::warn(RECORDER_TARGET, "captura de áudio {}: {}", track_kind_name(kind), text);
    std::scoped_lock lock(control.error_mutex);
    control.error = std::move(text);
}

}

std::string_view track_kind_name(TrackKind kind) { return kind == TrackKind::System ? "System" : "Mic"; }

BufferQueue::SendResult BufferQueue::try_send(std::vector<std::uint8_t>&& buffer, std::chrono::nanoseconds read_at)
{
    {
        std::scoped_lock lock(m_mutex);
        // close_receiver empties the queue, so without this test a closed queue would look free
        // and go on taking buffers.
        if (m_receiver_closed)
            return SendResult::Closed;
        if (m_buffers.size() >= m_capacity)
            return SendResult::Full;
        m_buffers.push_back({ std::move(buffer), read_at });
    }
    return SendResult::Sent;
}

BufferQueue::ReceiveResult BufferQueue::receive_until(std::chrono::steady_clock::time_point deadline,
    std::vector<std::uint8_t>& out, std::chrono::nanoseconds* read_at)
{
    std::unique_lock lock(m_mutex);
    // The condition is tested before waiting and again at the deadline, so buffers queued without
    // a wake-up come back as Buffer, even when the deadline has passed. Timeout means empty and
    // still open.
    if (!m_ready.wait_until(lock, deadline, [&] { return !m_buffers.empty() || m_sender_closed; }))
        return ReceiveResult::Timeout;
    // Closed is reported only once the queue is drained, so buffers sent before the close still
    // reach the writer. `out` is left untouched.
    if (m_buffers.empty())
        return ReceiveResult::Closed;
    out = std::move(m_buffers.front().bytes);
    if (read_at)
        *read_at = m_buffers.front().read_at;
    m_buffers.pop_front();
    return ReceiveResult::Buffer;
}

void BufferQueue::close_sender()
{
    {
        std::scoped_lock lock(m_mutex);
        m_sender_closed = true;
    }
    // Wakes a waiting receiver at once, so the end of the track is not held back until its
    // deadline.
    m_ready.notify_all();
}

void BufferQueue::close_receiver()
{
    std::scoped_lock lock(m_mutex);
    m_receiver_closed = true;
    // Frees what nobody will read. No notify is needed, as the sender never waits.
    m_buffers.clear();
}

std::shared_ptr<AudioStreamOpener> device_stream_opener() { return std::make_shared<DeviceStreamOpener>(); }

// `sender` is owned here, so every return closes the queue. Errors are stored before that, so a
// writer that sees Closed can already read them.
void run_track_capture(QueueSender sender, std::string device_id, std::shared_ptr<TrackControl> control, TrackKind kind,
    std::shared_ptr<AudioStreamOpener> opener, AudioTimings timings, MonotonicNow now)
{
    // A blank id means the default device; any other id is matched exactly as stored, spaces included.
    std::string_view wanted = utf8::trim(device_id).empty() ? std::string_view {} : std::string_view(device_id);

    std::unique_ptr<platform::AudioInputStream> stream;
    for (int attempt = 1; !stream; ++attempt) {
        auto opened = opener->open(kind, wanted);
        if (opened) {
            stream = std::move(*opened);
            break;
        }
        std::string text = open_error_text(opened.error());
        log::warn(CAPTURE_TARGET, "abrir áudio {} (tentativa {}): {}", track_kind_name(kind), attempt, text);
        // A stop request ends the retries without another pause, but the failed open is still
        // recorded as the track's error.
        if (control->stop.load()) {
            end_with_error(*control, kind, std::move(text));
            return;
        }
        std::this_thread::sleep_for(timings.open_retry_pause);
        if (attempt == OPEN_ATTEMPTS) {
            end_with_error(*control, kind, std::move(text));
            return;
        }
    }

    // Stopped while the device was opening: ends without an error, and the stream is released on
    // return.
    if (control->stop.load())
        return;
    // std::exchange below hands the filled vector to the queue and leaves an empty one for the
    // next read.
    std::vector<std::uint8_t> pending;
    for (;;) {
        auto read = stream->read_available(pending, timings.capture_wait);
        if (!pending.empty()) {
            // Stamped here, not when the writer gets to it: a writer that wakes late must not take the
            // buffer for late sound.
            auto sent = sender.try_send(std::exchange(pending, {}), now ? now() : std::chrono::nanoseconds {});
            // The writer has gone, which ends the capture without an error.
            if (sent == BufferQueue::SendResult::Closed)
                break;
            // The writer fell behind: this buffer is lost, its time becomes silence in the file.
            if (sent == BufferQueue::SendResult::Full)
                control->dropped_buffers.fetch_add(1);
        }
        // Checked after sending, because a failing read may still have left bytes in `pending`.
        if (!read) {
            // What was captured before stays queued for the writer.
            stream.reset();
            end_with_error(*control, kind, read.error());
            return;
        }
        // Tested after the send, so the buffer read while stop was being set is still queued.
        if (control->stop.load())
            break;
    }
}

}
