#include "audio/wav_writer.h"
#include "core/system_text.h"

#include <speex/speex_preprocess.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <thread>
#include <unistd.h>

namespace velkar::audio {

namespace {

constexpr float GAIN_EPSILON = 1.1920929e-7f;
// Buffers arrive up to a fragment early or late without anything being lost: only a larger difference is a
// gap (or an excess) to be filled with silence (or dropped). Moving the sound for less would step it away
// from the picture for the rest of the segment.
constexpr std::uint64_t REALIGN_THRESHOLD = platform::CAPTURE_FRAGMENT_FRAMES;
constexpr std::uint64_t IDLE_LAG = 4800;         // 100 ms
// What the writer gathers before it writes, whatever the buffers of one wake-up add up to.
constexpr std::size_t FLUSH_BYTES = 262144;
constexpr std::uint64_t RF64_EXTRA = 40;

std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

std::string system_text(int error) { return errno_cause(error); }

void put_u16(std::uint8_t* at, std::uint16_t value)
{
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void put_u32(std::uint8_t* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void put_u64(std::uint8_t* at, std::uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

/// The "fmt " chunk with its header: 2 channels, 48000 Hz, IEEE float, 32 bits.
void put_format_chunk(std::uint8_t* at)
{
    std::memcpy(at, "fmt ", 4);
    put_u32(at + 4, 16);
    put_u16(at + 8, 3);
    put_u16(at + 10, 2);
    put_u32(at + 12, 48000);
    put_u32(at + 16, 384000);
    put_u16(at + 20, 8);
    put_u16(at + 22, 32);
}

std::expected<void, std::string> pwrite_all(int fd, std::uint8_t const* data, std::size_t size, off_t offset)
{
    while (size > 0) {
        ssize_t n = ::pwrite(fd, data, size, offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(system_text(errno));
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return {};
}

std::span<float> as_samples(std::vector<std::uint8_t>& buffer)
{
    return { reinterpret_cast<float*>(buffer.data()), buffer.size() / sizeof(float) };
}

/// A sample as the suppressor takes it: scaled to the 16-bit range, NaN as 0, rounded and held to the range.
spx_int16_t suppressor_sample(float scaled)
{
    float value = std::isnan(scaled) ? 0.0f : std::clamp(std::nearbyint(scaled), -32768.0f, 32767.0f);
    return static_cast<spx_int16_t>(value);
}

/// Whether the suppressor would see the two channels differ anywhere.
bool channels_differ(std::span<float const> left, std::span<float const> right)
{
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (std::bit_cast<std::uint32_t>(left[i]) != std::bit_cast<std::uint32_t>(right[i])
            && suppressor_sample(left[i] * 32768.0f) != suppressor_sample(right[i] * 32768.0f))
            return true;
    }
    return false;
}

}

std::array<std::uint8_t, 44> wav_header(std::uint64_t data_bytes)
{
    auto size = static_cast<std::uint32_t>(std::min(data_bytes, WAV_MAX_DATA_BYTES));
    std::array<std::uint8_t, 44> header {};
    std::memcpy(header.data(), "RIFF", 4);
    put_u32(header.data() + 4, size + 36);
    std::memcpy(header.data() + 8, "WAVE", 4);
    put_format_chunk(header.data() + 12);
    std::memcpy(header.data() + 36, "data", 4);
    put_u32(header.data() + 40, size);
    return header;
}

std::vector<std::uint8_t> final_wav_header(std::uint64_t data_bytes)
{
    if (data_bytes <= WAV_MAX_DATA_BYTES) {
        auto header = wav_header(data_bytes);
        return { header.begin(), header.end() };
    }
    // RF64: the 64-bit sizes live in a "ds64" chunk right after "WAVE"; the 32-bit fields say -1.
    std::uint64_t data = data_bytes - RF64_EXTRA;
    std::vector<std::uint8_t> header(44 + RF64_EXTRA);
    std::uint8_t* at = header.data();
    std::memcpy(at, "RF64", 4);
    put_u32(at + 4, 0xFFFFFFFFu);
    std::memcpy(at + 8, "WAVE", 4);
    std::memcpy(at + 12, "ds64", 4);
    put_u32(at + 16, 32);                    // 28 bytes of sizes and table length, padded to keep frames aligned
    put_u64(at + 20, header.size() - 8 + data); // RIFF size
    put_u64(at + 28, data);                  // data size
    put_u64(at + 36, data / BYTES_PER_FRAME); // sample frames
    put_u32(at + 44, 0);                     // no table entries
    put_u32(at + 48, 0);                     // padding
    put_format_chunk(at + 52);
    std::memcpy(at + 76, "data", 4);
    put_u32(at + 80, 0xFFFFFFFFu);
    return header;
}

ChannelDenoiser::ChannelDenoiser()
    : m_state(speex_preprocess_state_init(static_cast<int>(DENOISE_FRAME), static_cast<int>(FRAMES_PER_SECOND)))
{
    m_pending.reserve(2 * DENOISE_FRAME);
    int on = 1;
    int suppress_db = -30;
    speex_preprocess_ctl(m_state, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(m_state, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &suppress_db);
}

ChannelDenoiser::~ChannelDenoiser() { speex_preprocess_state_destroy(m_state); }

std::unique_ptr<ChannelDenoiser> ChannelDenoiser::holding_pending_of(ChannelDenoiser const& other)
{
    auto denoiser = std::make_unique<ChannelDenoiser>();
    denoiser->m_pending = other.m_pending;
    denoiser->m_pending.reserve(2 * DENOISE_FRAME);
    return denoiser;
}

std::vector<float> ChannelDenoiser::denoise_samples(std::span<float const> samples)
{
    for (float sample : samples)
        m_pending.push_back(sample * 32768.0f);
    std::vector<float> result;
    std::size_t whole = m_pending.size() / DENOISE_FRAME * DENOISE_FRAME;
    result.reserve(whole);
    spx_int16_t frame[DENOISE_FRAME];
    for (std::size_t offset = 0; offset < whole; offset += DENOISE_FRAME) {
        for (std::size_t i = 0; i < DENOISE_FRAME; ++i)
            frame[i] = suppressor_sample(m_pending[offset + i]);
        speex_preprocess_run(m_state, frame);
        for (spx_int16_t out : frame)
            result.push_back(std::clamp(static_cast<float>(out) * (1.0f / 32768.0f), -1.0f, 1.0f));
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(whole));
    return result;
}

Levels measure_levels(std::span<float const> samples)
{
    if (samples.empty())
        return {};
    float peak = 0;
    double sum = 0;
    for (float sample : samples) {
        float magnitude = std::fabs(sample);
        if (magnitude > peak)
            peak = magnitude;
        sum += static_cast<double>(sample) * static_cast<double>(sample);
    }
    return { peak, static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size()))) };
}

std::expected<UniqueFd, std::string> create_wav_file(std::filesystem::path const& path)
{
    // Only ever inside the session's own folder; a link under the name is not followed all the same.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd)
        return std::unexpected(system_text(errno));
    auto header = wav_header(0);
    if (auto written = pwrite_all(fd.get(), header.data(), header.size(), 0); !written)
        return std::unexpected(written.error());
    if (::lseek(fd.get(), static_cast<off_t>(header.size()), SEEK_SET) < 0)
        return std::unexpected(system_text(errno));
    return fd;
}

std::uint64_t frames_at(std::chrono::nanoseconds elapsed)
{
    if (elapsed.count() <= 0)
        return 0;
    auto ns = static_cast<std::uint64_t>(elapsed.count());
    // Split so that ns × 48000 cannot overflow.
    return ns / 1'000'000'000u * FRAMES_PER_SECOND + ns % 1'000'000'000u * FRAMES_PER_SECOND / 1'000'000'000u;
}

WavWriter::WavWriter(UniqueFd file, std::chrono::nanoseconds start, MonotonicNow now, std::shared_ptr<AudioLevels> levels,
    TrackKind kind, bool noise_reduction)
    : m_file(std::move(file))
    , m_start(start)
    , m_now(std::move(now))
    , m_levels(std::move(levels))
    , m_kind(kind)
{
    if (noise_reduction && kind == TrackKind::Mic)
        m_left = std::make_unique<ChannelDenoiser>();
}

std::uint64_t WavWriter::frames_due() const { return frames_at(m_now() - m_start); }

std::expected<void, std::string> WavWriter::write_bytes(void const* data, std::size_t size)
{
    auto const* bytes = static_cast<std::uint8_t const*>(data);
    m_unwritten.insert(m_unwritten.end(), bytes, bytes + size);
    if (m_unwritten.size() >= FLUSH_BYTES)
        return flush();
    return {};
}

std::expected<void, std::string> WavWriter::write_silence(std::uint64_t frames)
{
    std::uint64_t bytes = frames * BYTES_PER_FRAME;
    while (bytes > 0) {
        auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, FLUSH_BYTES));
        m_unwritten.resize(m_unwritten.size() + piece);
        bytes -= piece;
        if (m_unwritten.size() >= FLUSH_BYTES) {
            if (auto flushed = flush(); !flushed)
                return flushed;
        }
    }
    return {};
}

std::expected<void, std::string> WavWriter::flush()
{
    std::size_t done = 0;
    while (done < m_unwritten.size()) {
        ssize_t n = ::write(m_file.get(), m_unwritten.data() + done, m_unwritten.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            m_unwritten.erase(m_unwritten.begin(), m_unwritten.begin() + static_cast<std::ptrdiff_t>(done));
            return std::unexpected(system_text(errno));
        }
        done += static_cast<std::size_t>(n);
        m_data_bytes += static_cast<std::uint64_t>(n);
    }
    m_unwritten.clear();
    return {};
}

std::expected<void, std::string> WavWriter::process(std::vector<std::uint8_t> buffer, std::chrono::nanoseconds read_at)
{
    buffer.resize(buffer.size() / BYTES_PER_FRAME * BYTES_PER_FRAME);
    if (m_left) {
        auto samples = as_samples(buffer);
        std::size_t frames = samples.size() / 2;
        std::vector<float> left(frames), right(frames);
        for (std::size_t i = 0; i < frames; ++i) {
            left[i] = samples[2 * i];
            right[i] = samples[2 * i + 1];
        }
        // Equal channels give equal output, so one suppressor serves both until the right channel first differs.
        // Its own then starts with the left one's pending samples: the frames of the two stay in step, and what
        // it gives out lines up with the left channel's.
        if (!m_right && channels_differ(left, right))
            m_right = ChannelDenoiser::holding_pending_of(*m_left);
        auto clean_left = m_left->denoise_samples(left);
        std::vector<float> clean_right;
        if (m_right)
            clean_right = m_right->denoise_samples(right);
        std::vector<float> const& right_out = m_right ? clean_right : clean_left;
        std::size_t out_frames = std::min(clean_left.size(), right_out.size());
        buffer.assign(out_frames * BYTES_PER_FRAME, 0);
        auto out = as_samples(buffer);
        for (std::size_t i = 0; i < out_frames; ++i) {
            out[2 * i] = clean_left[i];
            out[2 * i + 1] = right_out[i];
        }
        if (buffer.empty())
            return {};
    }

    bool system = m_kind == TrackKind::System;
    auto samples = as_samples(buffer);
    float gain = static_cast<float>((system ? m_levels->system_gain : m_levels->mic_gain).load()) / 100.0f;
    // At exactly 100 % the device's samples pass untouched, even beyond full scale.
    if (std::fabs(gain - 1.0f) >= GAIN_EPSILON) {
        for (float& sample : samples)
            sample = std::clamp(sample * gain, -1.0f, 1.0f);
    }
    if (!system && m_levels->mic_muted.load())
        std::fill(buffer.begin(), buffer.end(), std::uint8_t { 0 });

    auto levels = measure_levels(samples);
    AudioLevels::raise_peak(system ? m_levels->system_peak : m_levels->mic_peak, levels.peak);
    AudioLevels::store(system ? m_levels->system_rms : m_levels->mic_rms, levels.rms);

    std::uint64_t count = buffer.size() / BYTES_PER_FRAME;
    // Frames the suppressor still holds arrived before now but come out later: the buffer ends that much earlier.
    std::uint64_t held = m_left ? m_left->pending() : 0;
    std::uint64_t due = read_at.count() > 0 ? frames_at(read_at - m_start) : frames_due();
    std::uint64_t begin_at = saturating_sub(due, count + held);
    std::uint64_t behind = saturating_sub(begin_at, m_written);
    std::uint64_t ahead = saturating_sub(m_written, begin_at);
    // The first buffer is placed where it began, however little after the start: the stream's opening is not
    // jitter, and every later buffer keeps the place the first one took.
    std::uint64_t pad = behind >= REALIGN_THRESHOLD || m_received == 0 ? behind : 0;
    std::uint64_t drop = ahead >= REALIGN_THRESHOLD ? std::min(count, ahead) : 0;

    if (auto padded = write_silence(pad); !padded)
        return padded;
    m_written += pad;
    if (drop < count) {
        if (auto written = write_bytes(buffer.data() + drop * BYTES_PER_FRAME, (count - drop) * BYTES_PER_FRAME); !written)
            return written;
    }
    m_received += count;
    m_written += count - drop;
    return {};
}

std::expected<void, std::string> WavWriter::idle_pad()
{
    std::uint64_t target = saturating_sub(frames_due(), IDLE_LAG);
    std::uint64_t pad = saturating_sub(target, m_written);
    if (auto padded = write_silence(pad); !padded)
        return padded;
    m_written += pad;
    return flush();
}

std::expected<TrackStats, std::string> WavWriter::end_of_input()
{
    std::uint64_t pad = saturating_sub(frames_due(), m_written);
    if (auto padded = write_silence(pad); !padded)
        return std::unexpected(padded.error());
    m_written += pad;
    if (auto flushed = flush(); !flushed)
        return std::unexpected(flushed.error());
    auto header = final_wav_header(m_data_bytes);
    if (auto written = pwrite_all(m_file.get(), header.data(), header.size(), 0); !written)
        return std::unexpected(written.error());
    int fd = m_file.release();
    if (::close(fd) != 0 && errno != EINTR)
        return std::unexpected(system_text(errno));
    return TrackStats { m_received, m_written };
}

std::expected<TrackStats, std::string> run_wav_writer(QueueReceiver receiver, WavWriter& writer, TrackControl const& control,
    AudioTimings timings)
{
    std::vector<std::uint8_t> buffer;
    std::chrono::nanoseconds read_at {};
    // After a wait, every buffer that came meanwhile is taken without waiting again, and what they make
    // is written at once when the queue is empty: one wake-up and one write for all of them.
    bool taking = false;
    for (;;) {
        auto deadline = taking ? std::chrono::steady_clock::time_point {} : std::chrono::steady_clock::now() + timings.writer_wait;
        auto received = receiver.receive_until(deadline, buffer, &read_at);
        if (received == BufferQueue::ReceiveResult::Buffer) {
            if (auto done = writer.process(std::move(buffer), read_at); !done)
                return std::unexpected(done.error());
            buffer = {};
            taking = true;
            continue;
        }
        if (received == BufferQueue::ReceiveResult::Timeout) {
            auto done = taking ? writer.flush() : writer.idle_pad();
            if (!done)
                return std::unexpected(done.error());
            taking = false;
            continue;
        }
        break;
    }
    // The capture has ended. Before the track was stopped that means it failed: the file keeps
    // growing with silence so it still covers the whole segment.
    while (!control.stop.load()) {
        std::this_thread::sleep_for(timings.writer_wait);
        if (auto done = writer.idle_pad(); !done)
            return std::unexpected(done.error());
    }
    return writer.end_of_input();
}

}
