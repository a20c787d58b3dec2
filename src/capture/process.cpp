#include "capture/process.h"

#include "logging.h"
#include "core/child_process.h"
#include "core/utf8.h"

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace velkar::capture {

namespace {

constexpr std::size_t READ_CHUNK = 65536;
constexpr std::size_t STDERR_LINE_BUFFER = 8192;
constexpr std::size_t STDERR_RING_LINES = 20;
constexpr auto STOP_POLL = std::chrono::milliseconds(50);
constexpr auto FIRST_IMAGE_ROUND = std::chrono::milliseconds(20);
constexpr auto EXIT_TAIL_GRACE = std::chrono::milliseconds(100);
constexpr std::string_view LOG_TARGET = "velkar_lib::capture::process";


// Debian's FFmpeg repeats this swscaler notice for every preview frame of the yuvj420p branch; it
// says nothing about the capture and would push real errors out of the 20-line tail.
bool is_preview_noise(std::string_view line)
{
    return line.find("deprecated pixel format used") != std::string_view::npos;
}

constexpr std::string_view INFORMATIONAL_LEVELS[] = { "info", "verbose", "debug", "trace" };
constexpr std::string_view OTHER_LEVELS[] = { "warning", "error", "fatal", "panic" };

/// The length of the "[level] " tag at the start of `text`, if it is one; `informational` tells which kind.
std::size_t level_tag(std::string_view text, bool& informational)
{
    auto matches = [&](std::string_view level) {
        return text.size() >= level.size() + 3 && text[0] == '[' && text.substr(1, level.size()) == level
            && text.substr(level.size() + 1, 2) == "] ";
    };
    for (auto level : INFORMATIONAL_LEVELS) {
        if (matches(level)) {
            informational = true;
            return level.size() + 3;
        }
    }
    for (auto level : OTHER_LEVELS) {
        if (matches(level)) {
            informational = false;
            return level.size() + 3;
        }
    }
    return 0;
}

struct SharedOutput {
    std::mutex ring_mutex;
    std::deque<std::string> ring; // Guarded by ring_mutex.
    std::atomic<bool> first_image { false };
    /// Microseconds since 1970 of the first captured frame; 0 until FFmpeg has said it.
    std::atomic<std::uint64_t> first_frame { 0 };
};

void read_preview(UniqueFd fd, std::shared_ptr<PreviewSlot> slot, std::shared_ptr<SharedOutput> shared)
{
    std::vector<std::uint8_t> buffer(READ_CHUNK);
    JpegSplitter splitter;
    for (;;) {
        ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
        if (auto image = splitter.feed(buffer.data(), static_cast<std::size_t>(got))) {
            slot->publish(std::make_shared<std::vector<std::uint8_t> const>(std::move(*image)));
            shared->first_image.store(true);
        }
    }
}

void keep_line(SharedOutput& shared, std::string_view raw)
{
    if (!raw.empty() && raw.back() == '\r')
        raw.remove_suffix(1);
    if (is_preview_noise(raw))
        return;
    auto line = classify_ffmpeg_line(utf8::sanitize(raw));
    log::debug(LOG_TARGET, fmt::format("ffmpeg: {}", line.text));
    if (line.informational) {
        // Only the screen's start is wanted: it is when the capture took its first frame. The input that only
        // gives the grab its reading thread starts at zero, which tells nothing.
        if (auto start = input_start_micros(line.text); start && *start != 0) {
            std::uint64_t unknown = 0;
            shared.first_frame.compare_exchange_strong(unknown, *start);
        }
        // The tail explains failures; FFmpeg's chatter about streams and encoders would push them out.
        return;
    }
    std::scoped_lock lock(shared.ring_mutex);
    if (shared.ring.size() >= STDERR_RING_LINES)
        shared.ring.pop_front();
    shared.ring.push_back(std::move(line.text));
}

void read_stderr(UniqueFd fd, std::shared_ptr<SharedOutput> shared)
{
    std::string pending;
    char buffer[STDERR_LINE_BUFFER];
    for (;;) {
        ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        pending.append(buffer, static_cast<std::size_t>(got));
        std::size_t start = 0;
        for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
            keep_line(*shared, std::string_view(pending).substr(start, nl - start));
        pending.erase(0, start);
        // A line longer than the buffer is kept in pieces rather than growing without bound.
        if (pending.size() > STDERR_LINE_BUFFER) {
            keep_line(*shared, pending);
            pending.clear();
        }
    }
    if (!pending.empty())
        keep_line(*shared, pending);
}

}

FfmpegLogLine classify_ffmpeg_line(std::string_view line)
{
    FfmpegLogLine result;
    // The tag comes first, or after the context prefixes ("[name @ 0x…] ", sometimes two of them).
    std::size_t at = 0;
    std::size_t tag = 0;
    while ((tag = level_tag(line.substr(at), result.informational)) == 0 && line.substr(at).starts_with('[')) {
        auto close = line.find("] ", at);
        if (close == std::string_view::npos)
            break;
        at = close + 2;
    }
    if (tag == 0) {
        result.informational = false;
        result.text = std::string(line);
        return result;
    }
    result.text = std::string(line.substr(0, at));
    result.text += line.substr(at + tag);
    return result;
}

std::optional<std::uint64_t> input_start_micros(std::string_view line)
{
    constexpr std::string_view START = ", start: ";
    auto duration = line.find("Duration: ");
    if (duration == std::string_view::npos)
        return std::nullopt;
    auto start = line.find(START, duration);
    if (start == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = line.substr(start + START.size());
    std::uint64_t seconds = 0;
    std::size_t i = 0;
    for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i) {
        if (seconds > std::numeric_limits<std::uint64_t>::max() / 10 / 1000000)
            return std::nullopt;
        seconds = seconds * 10 + static_cast<std::uint64_t>(rest[i] - '0');
    }
    if (i == 0)
        return std::nullopt;
    std::uint64_t micros = 0;
    int digits = 0;
    if (i < rest.size() && rest[i] == '.') {
        for (++i; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i) {
            if (digits < 6) {
                micros = micros * 10 + static_cast<std::uint64_t>(rest[i] - '0');
                ++digits;
            }
        }
    }
    for (; digits < 6; ++digits)
        micros *= 10;
    // Anything but the end of the number (a comma, the end of the line) means it was not one.
    if (i < rest.size() && rest[i] != ',')
        return std::nullopt;
    return seconds * 1000000 + micros;
}

namespace {

class ChildFfmpegProcess final : public FfmpegProcess {
public:
    ChildFfmpegProcess(ChildProcess child, UniqueFd stdin_fd, std::shared_ptr<SharedOutput> shared)
        : m_child(std::move(child))
        , m_stdin(std::move(stdin_fd))
        , m_shared(std::move(shared))
    {
    }

    bool stop_ffmpeg(std::chrono::milliseconds timeout) override
    {
        // FFmpeg reads its quit key only every 100 ms, and a capture that goes on past the stop makes the file
        // longer than the timer; an interrupt ends it at the next frame, its files finished as for "q". The key
        // still follows, for a child that does not take the interrupt.
        {
            std::scoped_lock lock(m_mutex);
            (void)m_child.interrupt();
        }
        if (m_stdin) {
            char const quit = 'q';
            ssize_t wrote;
            do {
                wrote = ::write(m_stdin.get(), &quit, 1);
            } while (wrote < 0 && errno == EINTR);
            // Any other error (EPIPE from an FFmpeg that has gone) is of no interest: we poll below.
        }
        auto const deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (exit_code_locked())
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                break;
            std::this_thread::sleep_for(STOP_POLL);
        }
        std::scoped_lock lock(m_mutex);
        m_child.kill_and_reap();
        return false;
    }

    std::optional<int> ffmpeg_exit_code() override { return exit_code_locked(); }

    std::string ffmpeg_stderr_tail() override
    {
        std::scoped_lock lock(m_shared->ring_mutex);
        std::string tail;
        for (auto const& line : m_shared->ring) {
            if (!tail.empty())
                tail += " | ";
            tail += line;
        }
        return tail;
    }

    std::expected<void, std::string> wait_first_image(std::chrono::milliseconds timeout) override
    {
        auto const started = std::chrono::steady_clock::now();
        for (;;) {
            if (std::chrono::steady_clock::now() - started >= timeout)
                return std::unexpected(
                    fmt::format("a captura não produziu imagem em {}. {}", seconds_text(timeout), ffmpeg_stderr_tail()));
            if (auto code = exit_code_locked()) {
                // Let the stderr reader take FFmpeg's last words first.
                std::this_thread::sleep_for(EXIT_TAIL_GRACE);
                return std::unexpected(fmt::format("o FFmpeg saiu com código {}. {}", *code, ffmpeg_stderr_tail()));
            }
            if (m_shared->first_image.load())
                return {};
            std::this_thread::sleep_for(FIRST_IMAGE_ROUND);
        }
    }

    std::optional<std::uint64_t> first_frame_wall_micros() override
    {
        auto first = m_shared->first_frame.load();
        return first ? std::optional(first) : std::nullopt;
    }

private:
    std::optional<int> exit_code_locked()
    {
        std::scoped_lock lock(m_mutex);
        return m_child.try_wait();
    }

    std::mutex m_mutex;
    ChildProcess m_child; // Guarded by m_mutex.
    UniqueFd m_stdin;
    std::shared_ptr<SharedOutput> m_shared;
};

}

ChildFfmpegRunner::ChildFfmpegRunner(std::filesystem::path ffmpeg, std::shared_ptr<PreviewSlot> slot)
    : m_ffmpeg(std::move(ffmpeg))
    , m_slot(std::move(slot))
{
}

Result<std::unique_ptr<FfmpegProcess>> ChildFfmpegRunner::spawn_ffmpeg(std::vector<std::string> const& args)
{
    SpawnOptions options;
    options.program = m_ffmpeg;
    options.args = args;
    options.stdin_mode = Stdio::Pipe;
    options.stdout_mode = Stdio::Pipe;
    options.stderr_mode = Stdio::Pipe;
    auto child = ChildProcess::spawn(options);
    if (!child)
        return fail(AppError::invalid(
            fmt::format("Não foi possível executar o FFmpeg ({}): {}", m_ffmpeg.string(), child.error().detail())));
    auto shared = std::make_shared<SharedOutput>();
    // The readers own their descriptors and end at end of file. The preview pipe must always be
    // drained: FFmpeg stalls the whole capture, recording included, when it is not read.
    std::thread(read_preview, child->take_stdout(), m_slot, shared).detach();
    std::thread(read_stderr, child->take_stderr(), shared).detach();
    UniqueFd stdin_fd = child->take_stdin();
    return std::make_unique<ChildFfmpegProcess>(std::move(*child), std::move(stdin_fd), std::move(shared));
}


}
