#pragma once

// Capture side of one audio track: the bounded queue to the track's WAV writer and the capture
// loop that fills it from the sound device.

#include "audio/recorder.h"
#include "platform/audio.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkar::audio {

/// "System" / "Mic", as log lines write the kind.
std::string_view track_kind_name(TrackKind kind);

/// Buffers of interleaved stereo float samples from one capture thread to one writer thread.
/// Each end closes when its handle goes away: the writer then sees the end of input, or the
/// capture sees that nobody reads any more.
class BufferQueue {
public:
    static constexpr std::size_t CAPACITY = 1024;

    enum class SendResult { Sent, Full, Closed };
    enum class ReceiveResult { Buffer, Timeout, Closed };

    explicit BufferQueue(std::size_t capacity = CAPACITY)
        : m_capacity(capacity)
    {
    }

    /// Never waits: the capture side must not stall behind a slow disk. `read_at` is the monotonic time at
    /// which the buffer's last frame was read from the device (zero: not known). It does not wake a waiting
    /// receiver: the writer takes what has come when its wait ends, so one wake-up of the writer serves every
    /// buffer of that wait instead of one wake-up per buffer.
    SendResult try_send(std::vector<std::uint8_t>&& buffer, std::chrono::nanoseconds read_at = {});
    /// Hands over the oldest buffer at once if one is queued; otherwise waits until `deadline` or until the
    /// sender closes, and then hands over a buffer if one has come. `read_at`, when given, receives the
    /// buffer's read time.
    ReceiveResult receive_until(std::chrono::steady_clock::time_point deadline, std::vector<std::uint8_t>& out,
        std::chrono::nanoseconds* read_at = nullptr);
    void close_sender();
    void close_receiver();

private:
    std::size_t m_capacity;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    struct Queued {
        std::vector<std::uint8_t> bytes;
        std::chrono::nanoseconds read_at;
    };
    std::deque<Queued> m_buffers;                    // Guarded by m_mutex.
    bool m_sender_closed { false };                  // Guarded by m_mutex.
    bool m_receiver_closed { false };                // Guarded by m_mutex.
};

/// Closes its end of the queue when destroyed.
class QueueSender {
public:
    explicit QueueSender(std::shared_ptr<BufferQueue> queue)
        : m_queue(std::move(queue))
    {
    }
    ~QueueSender()
    {
        if (m_queue)
            m_queue->close_sender();
    }
    QueueSender(QueueSender&&) = default;
    QueueSender(QueueSender const&) = delete;
    QueueSender& operator=(QueueSender const&) = delete;
    BufferQueue::SendResult try_send(std::vector<std::uint8_t>&& buffer, std::chrono::nanoseconds read_at = {})
    {
        return m_queue->try_send(std::move(buffer), read_at);
    }

private:
    std::shared_ptr<BufferQueue> m_queue;
};

class QueueReceiver {
public:
    explicit QueueReceiver(std::shared_ptr<BufferQueue> queue)
        : m_queue(std::move(queue))
    {
    }
    ~QueueReceiver()
    {
        if (m_queue)
            m_queue->close_receiver();
    }
    QueueReceiver(QueueReceiver&&) = default;
    QueueReceiver(QueueReceiver const&) = delete;
    QueueReceiver& operator=(QueueReceiver const&) = delete;
    BufferQueue::ReceiveResult receive_until(std::chrono::steady_clock::time_point deadline, std::vector<std::uint8_t>& out,
        std::chrono::nanoseconds* read_at = nullptr)
    {
        return m_queue->receive_until(deadline, out, read_at);
    }

private:
    std::shared_ptr<BufferQueue> m_queue;
};

/// Opens capture streams; the production one goes to the sound server, tests give their own.
class AudioStreamOpener {
public:
    virtual ~AudioStreamOpener() = default;
    /// `device_id` empty means the default device of the kind's flow.
    virtual std::expected<std::unique_ptr<platform::AudioInputStream>, platform::AudioOpenError> open(TrackKind kind,
        std::string_view device_id)
        = 0;
};

/// The sound server's devices (system sound: render devices; microphone: capture devices).
std::shared_ptr<AudioStreamOpener> device_stream_opener();

/// What a capture thread shares with the rest of its track.
struct TrackControl {
    std::atomic<bool> stop { false };
    /// Buffers dropped because the writer's queue was full.
    std::atomic<std::uint64_t> dropped_buffers { 0 };
    std::mutex error_mutex;
    std::optional<std::string> error; // Guarded by error_mutex; written once, at the capture's error end.
};

/// The body of a track's capture thread: opens the device (3 attempts, `timings.open_retry_pause`
/// apart, the device looked up afresh each time), then sends one buffer per wake until stopped or
/// until the writer has gone, each stamped with `now` when it was read (unstamped without `now`). A
/// failure ends it with the text in `control.error` and a warning in the log; the queue is closed
/// either way.
void run_track_capture(QueueSender sender, std::string device_id, std::shared_ptr<TrackControl> control, TrackKind kind,
    std::shared_ptr<AudioStreamOpener> opener, AudioTimings timings, MonotonicNow now = {});

}
