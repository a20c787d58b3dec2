/*
 * Formats log lines on the calling thread, queues them, and lets a background thread per Writer
 * pass them to a sink, here a file named after the UTC day. write() copies the installed logger
 * out of a global slot, asks its filter, stamps the line and pushes it. Flushes, stops and panic
 * lines reach the same sink from the calling thread, so sink_mutex is always taken before
 * queue_mutex. init_logging ties in GLib's records and the fatal hook, and the guard it returns
 * stops the writer.
 */
#include "logging.h"

#include "core/fatal.h"
#include "core/files.h"
#include "core/utf8.h"
#include "core/system_text.h"

#include <glib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace velkar::log {

namespace {

    constexpr std::int64_t US_PER_DAY = 86'400'000'000;

    // Rounds towards minus infinity, where plain division rounds towards zero: -1 / 1000000 is 0,
    // but this gives -1. Times before 1970 thus fall in the right second and day.
    std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

    std::tm utc_fields(std::int64_t time_us)
    {
        std::time_t seconds = static_cast<std::time_t>(floor_div(time_us, 1'000'000));
        std::tm fields {};
        gmtime_r(&seconds, &fields);
        return fields;
    }

    // Indexed by the numeric value of Level, so the order must match it; the padding to five
    // characters keeps the columns aligned.
    constexpr std::string_view LEVEL_FIELDS[] = { "TRACE", "DEBUG", " INFO", " WARN", "ERROR" };

    void report_on_stderr(std::string const& text)
    {
        std::string line = "velkar: " + text + "\n";
        [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
    }

    // The installed logger. Replaced as a whole, so a caller always sees a consistent writer, filter and clock.
    struct Logger {
        // Null after install(nullptr, ...), so users of the slot test the writer as well as the
        // logger.
        std::shared_ptr<Writer> writer;
        Filter filter;
        Clock clock;
    };

    // The slot of the installed logger: callers copy the pointer out under a short lock and log without it.
    // Never destroyed: a thread still running while the process exits (a detached finalization, a helper of a
    // system library) may log after the static destructors have begun, and must find a logger or none, never
    // freed memory. flush_and_stop() writes the last lines out on every exit path.
    class LoggerSlot {
    public:
        std::shared_ptr<Logger const> load() const
        {
            std::scoped_lock lock(m_mutex);
            return m_logger;
        }
        // The old logger leaves through the return value, so its last reference is never dropped
        // under m_mutex. Dropping it may destroy a Writer, which joins a thread.
        std::shared_ptr<Logger const> exchange(std::shared_ptr<Logger const> next)
        {
            std::scoped_lock lock(m_mutex);
            m_logger.swap(next);
            return next;
        }

    private:
        mutable std::mutex m_mutex;
        std::shared_ptr<Logger const> m_logger;
    };

    LoggerSlot& g_logger = *new LoggerSlot();

    // The numbers are compared with Level values. "off" is 5, one above Error, so no level reaches
    // it. Unknown words give nullopt.
    std::optional<int> parse_level(std::string_view text)
    {
        std::string lower;
        for (char c : text)
            lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        if (lower == "trace")
            return 0;
        if (lower == "debug")
            return 1;
        if (lower == "info")
            return 2;
        if (lower == "warn")
            return 3;
        if (lower == "error")
            return 4;
        if (lower == "off")
            return 5;
        return std::nullopt;
    }

    std::string_view trim_ascii(std::string_view text)
    {
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
            text.remove_prefix(1);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
            text.remove_suffix(1);
        return text;
    }

    GLogWriterOutput forward_glib_record(GLogLevelFlags flags, GLogField const* fields, gsize count, gpointer)
    {
        std::string_view domain = "glib";
        std::string_view message;
        for (gsize i = 0; i < count; ++i) {
            std::string_view key = fields[i].key;
            // GLib marks NUL-terminated text with length -1. A field with an explicit length may
            // lack the terminator and cannot be read as a C string.
            if (fields[i].length != -1)
                continue;
            auto const* text = static_cast<char const*>(fields[i].value);
            if (key == "GLIB_DOMAIN" && text)
                domain = text;
            else if (key == "MESSAGE" && text)
                message = text;
        }
        Level level = Level::Debug;
        if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL))
            level = Level::Error;
        else if (flags & G_LOG_LEVEL_WARNING)
            level = Level::Warn;
        else if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO))
            level = Level::Info;
        // The GLib domain serves as the target, so a filter directive can name a domain to silence
        // it or let more through.
        write(level, domain, message);
        // GLib aborts right after an error record (and after a critical one when criticals are made fatal),
        // so such a line must reach the file before this returns.
        if (level == Level::Error)
            flush();
        return G_LOG_WRITER_HANDLED;
    }

}

// ---- Line format ----------------------------------------------------------------------------------------------

std::int64_t system_now_us()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string format_line(
    std::int64_t time_us, Level level, std::string_view target, std::string_view message, std::span<Field const> fields)
{
    std::tm t = utc_fields(time_us);
    // Uses the same rounding as utc_fields, so the fraction is never negative: for -1 the second
    // is 23:59:59 and micros is 999999.
    auto micros = time_us - floor_div(time_us, 1'000'000) * 1'000'000;
    std::string line
        = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z {} {}: {}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
            t.tm_hour, t.tm_min, t.tm_sec, micros, LEVEL_FIELDS[static_cast<int>(level)], target, message);
    for (auto const& field : fields) {
        line += ' ';
        line += field.name;
        line += '=';
        line += field.value;
    }
    line += '\n';
    return line;
}

std::string daily_file_name(std::int64_t time_us)
{
    std::tm t = utc_fields(time_us);
    return fmt::format("velkar.log.{:04}-{:02}-{:02}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
}

// ---- Filter ---------------------------------------------------------------------------------------------------

Filter Filter::parse(std::optional<std::string_view> text)
{
    // The fallback for absent, empty or malformed text. One bad directive discards the whole text,
    // including the good ones before it.
    Filter info;
    info.m_directives.push_back({ "", static_cast<int>(Level::Info) });
    if (!text)
        return info;
    Filter filter;
    std::string_view rest = *text;
    while (true) {
        // Without a comma this is npos, and substr then takes all that is left as the last part.
        auto comma = rest.find(',');
        std::string_view part = trim_ascii(rest.substr(0, comma));
        if (!part.empty()) {
            auto equals = part.find('=');
            if (equals == std::string_view::npos) {
                auto level = parse_level(part);
                if (!level)
                    return info;
                filter.m_directives.push_back({ "", *level });
            } else {
                std::string_view target = trim_ascii(part.substr(0, equals));
                // The split is at the first "=", so "a=b=c" asks for a level named "b=c" and is
                // refused.
                auto level = parse_level(trim_ascii(part.substr(equals + 1)));
                if (!level || target.empty() || target.find_first_of(" \t=") != std::string_view::npos)
                    return info;
                filter.m_directives.push_back({ std::string(target), *level });
            }
        }
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    if (filter.m_directives.empty())
        return info;
    return filter;
}

bool Filter::allows(Level level, std::string_view target) const
{
    Directive const* best = nullptr;
    Directive const* bare = nullptr;
    for (auto const& d : m_directives) {
        if (d.target.empty()) {
            bare = &d;
            continue;
        }
        // A target covers itself and its "::" children: "velkar" matches "velkar" and
        // "velkar::media" but not "velkarx". The size test comes first and keeps substr within the
        // text.
        bool matches = target == d.target
            || (target.size() > d.target.size() + 1 && target.starts_with(d.target)
                && target.substr(d.target.size(), 2) == "::");
        // The longest matching target wins; among equal ones the later directive.
        if (matches && (!best || d.target.size() >= best->target.size()))
            best = &d;
    }
    // A matching target beats the bare level even when it is stricter: with "debug,glib=error" a
    // glib warning is refused. With neither a match nor a bare level, nothing is allowed.
    Directive const* chosen = best ? best : bare;
    return chosen && static_cast<int>(level) >= chosen->min_level;
}

// ---- Daily file -----------------------------------------------------------------------------------------------

Result<std::unique_ptr<DailyFileSink>> DailyFileSink::open(std::filesystem::path folder, std::int64_t now_us)
{
    std::unique_ptr<DailyFileSink> sink(new DailyFileSink(std::move(folder)));
    TRY(sink->open_for(now_us));
    return sink;
}

DailyFileSink::~DailyFileSink()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Result<void> DailyFileSink::open_for(std::int64_t now_us)
{
    auto path = m_folder / daily_file_name(now_us);
    // Append mode lets a restart on the same day continue the file, and 0600 keeps a new one
    // readable by its owner only. The old descriptor is closed only after this succeeds, so a
    // failure leaves the sink on its current file.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(AppError::io(errno_cause(errno) + " (" + path.string() + ")"));
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
    m_path = std::move(path);
    // The first instant of the next UTC day: at day 1.5 the quotient is 1, so the change is due at
    // 2 * US_PER_DAY.
    m_next_midnight_us = (floor_div(now_us, US_PER_DAY) + 1) * US_PER_DAY;
    return {};
}

void DailyFileSink::write_line(std::string_view line, std::int64_t now_us)
{
    if (now_us >= m_next_midnight_us) {
        if (auto opened = open_for(now_us); !opened) {
            report_on_stderr("não foi possível abrir o log do novo dia: " + opened.error().text());
            // Keep the old file until the next midnight.
            m_next_midnight_us = (floor_div(now_us, US_PER_DAY) + 1) * US_PER_DAY;
        }
    }
    while (!line.empty()) {
        // write may take only part of the line, so the loop goes on with the rest. An interrupted
        // call is repeated; any other error gives up the remainder of this line.
        auto written = ::write(m_fd, line.data(), line.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        line.remove_prefix(static_cast<std::size_t>(written));
    }
}

void DailyFileSink::flush()
{
    if (m_fd >= 0)
        ::fdatasync(m_fd);
}

// ---- Writer ---------------------------------------------------------------------------------------------------

struct Writer::State {
    std::unique_ptr<LineSink> sink; // Guarded by sink_mutex.
    Clock clock;
    std::size_t capacity;

    // Whoever writes holds sink_mutex and only then takes the queued lines, so lines reach the sink in the order
    // they were queued even when a synchronous drain and the writer thread race.
    std::timed_mutex sink_mutex;
    // push takes only this mutex, never sink_mutex, so a thread that logs does not wait for the
    // disk.
    std::mutex queue_mutex;
    std::condition_variable queue_cv;
    std::deque<std::string> queue; // Guarded by queue_mutex.
    bool stopping { false }; // Guarded by queue_mutex.
    std::atomic<std::size_t> pending { 0 }; // Queued plus taken but not yet written.
    // Makes push refuse new lines, while stopping tells the thread to end once the queue is empty.
    std::atomic<bool> closed { false };
    std::thread thread;

    // Writes everything queued now; the caller holds sink_mutex.
    void write_queued()
    {
        std::deque<std::string> batch;
        {
            // Held only for the swap; the slow writes below run without it, so new lines can be
            // queued meanwhile.
            std::scoped_lock lock(queue_mutex);
            batch.swap(queue);
        }
        for (auto& line : batch) {
            // The clock is read again at writing time and decides the file: a line stamped just
            // before midnight but written after it goes into the new day's file.
            sink->write_line(line, clock());
            pending.fetch_sub(1);
        }
    }

    void run()
    {
        while (true) {
            {
                std::unique_lock lock(queue_mutex);
                // The predicate is tested before sleeping, so a line queued or a stop requested
                // before this wait is not missed.
                queue_cv.wait(lock, [&] { return stopping || !queue.empty(); });
                if (stopping && queue.empty())
                    return;
            }
            // The queue lock is released by now; keeping it while waiting here would deadlock with
            // a drain that holds sink_mutex and wants the queue. If that drain has emptied the
            // queue, write_queued has nothing to do.
            std::scoped_lock sink_lock(sink_mutex);
            write_queued();
        }
    }
};

Writer::Writer(std::unique_ptr<LineSink> sink, Clock clock, std::size_t capacity)
    : m_state(std::make_unique<State>())
{
    m_state->sink = std::move(sink);
    m_state->clock = std::move(clock);
    m_state->capacity = capacity;
    // Started last, because run() uses the sink and clock at once. The thread holds a plain
    // pointer to the state, so it must be joined before the state goes.
    m_state->thread = std::thread([state = m_state.get()] { state->run(); });
}

Writer::~Writer() { stop(); }

bool Writer::push(std::string line)
{
    auto& s = *m_state;
    if (s.closed.load())
        return false;
    // Reserves a place before checking, so concurrent callers cannot exceed the limit together.
    // With capacity 2 and two lines pending, the third caller reads 2, gives its place back and
    // gets false.
    if (s.pending.fetch_add(1) >= s.capacity) {
        s.pending.fetch_sub(1);
        return false;
    }
    {
        std::scoped_lock lock(s.queue_mutex);
        s.queue.push_back(std::move(line));
    }
    s.queue_cv.notify_one();
    return true;
}

void Writer::drain()
{
    // Waits for a batch the writer thread is writing, so lines queued before this call are handed
    // to the sink before the flush.
    std::scoped_lock sink_lock(m_state->sink_mutex);
    m_state->write_queued();
    m_state->sink->flush();
}

void Writer::stop()
{
    auto& s = *m_state;
    // Only the first caller shuts down. The destructor after an explicit stop() lands here and
    // finds the thread already joined. The id test keeps the writer thread from joining itself,
    // which could never finish.
    if (s.closed.exchange(true)) {
        if (s.thread.joinable() && s.thread.get_id() != std::this_thread::get_id())
            s.thread.join();
        return;
    }
    {
        std::scoped_lock lock(s.queue_mutex);
        s.stopping = true;
    }
    s.queue_cv.notify_all();
    if (s.thread.joinable() && s.thread.get_id() != std::this_thread::get_id())
        s.thread.join();
    // The thread has left, but a push that passed the closed test before the flag was set may have
    // queued a line since; this writes such lines and flushes.
    drain();
}

bool Writer::write_now(std::string const& line)
{
    auto& s = *m_state;
    // The panic may come from a thread that is inside the sink already; do not wait for ever then.
    std::unique_lock sink_lock(s.sink_mutex, std::chrono::seconds(2));
    if (!sink_lock.owns_lock())
        return false;
    // Earlier lines go first, so the panic line follows what led up to it. Neither capacity nor
    // closed is checked, so a full queue or a stopped writer does not hold it back.
    s.write_queued();
    s.sink->write_line(line, s.clock());
    s.sink->flush();
    return true;
}

// ---- The process-wide logger --------------------------------------------------------------------------------

std::shared_ptr<Writer> install(std::shared_ptr<Writer> writer, Filter filter, Clock clock)
{
    auto next = std::make_shared<Logger const>(Logger { std::move(writer), std::move(filter), std::move(clock) });
    auto previous = g_logger.exchange(std::move(next));
    // The previous writer is handed back still running; stopping it is up to whoever owns it.
    return previous ? previous->writer : nullptr;
}

bool enabled(Level level, std::string_view target)
{
    auto logger = g_logger.load();
    return logger && logger->writer && logger->filter.allows(level, target);
}

void write(Level level, std::string_view target, std::string_view message, std::span<Field const> fields)
{
    auto logger = g_logger.load();
    if (!logger || !logger->writer || !logger->filter.allows(level, target))
        return;
    // The local shared pointer keeps this writer alive even if install() replaces it meanwhile.
    // The result of push is ignored: when the queue is full the line is dropped rather than making
    // the caller wait.
    logger->writer->push(format_line(logger->clock(), level, target, message, fields));
}

void write_panic_line(std::string_view line)
{
    auto logger = g_logger.load();
    if (!logger || !logger->writer) {
        report_on_stderr(std::string(line));
        return;
    }
    // With logging "off" the panic line is dropped here and does not go to stderr either.
    if (!logger->filter.allows(Level::Error, "velkar_lib"))
        return;
    auto text = format_line(logger->clock(), Level::Error, "velkar_lib", line);
    if (!logger->writer->write_now(text))
        report_on_stderr(std::string(line));
}

void flush()
{
    if (auto logger = g_logger.load(); logger && logger->writer)
        logger->writer->drain();
}

void flush_and_stop()
{
    // The logger stays installed, but its writer is closed, so later write() calls are refused by
    // push.
    if (auto logger = g_logger.load(); logger && logger->writer)
        logger->writer->stop();
}

LogGuard::~LogGuard()
{
    if (!m_writer)
        return;
    m_writer->stop();
    // Uninstall only if no later set-up replaced this writer.
    auto current = g_logger.load();
    if (current && current->writer == m_writer)
        install(nullptr, Filter::parse(std::nullopt));
}

Result<std::shared_ptr<LogGuard>> init_logging(std::filesystem::path const& folder)
{
    // Folder and file come first: if either fails, the function returns with the installed logger,
    // GLib's writer and the fatal hook untouched.
    TRY(files::create_private_dirs(folder));
    auto sink = TRY(DailyFileSink::open(folder, system_now_us()));
    auto writer = std::make_shared<Writer>(std::move(sink), system_now_us);

    char const* variable = std::getenv(FILTER_VARIABLE);
    std::optional<std::string_view> directives;
    // A value that is not valid UTF-8 counts as unset and gives the info level.
    if (variable && utf8::is_valid(variable))
        directives = variable;
    install(writer, Filter::parse(directives));

    // GLib allows its writer to be set once per process.
    static std::once_flag glib_once;
    // A second init_logging needs no new registration, since forward_glib_record looks up the
    // installed logger for each record.
    std::call_once(glib_once, [] { g_log_set_writer_func(forward_glib_record, nullptr, nullptr); });

    set_fatal_hook([](std::string const& line) { write_panic_line(line); });
    // The guard and the installed logger share the writer; the guard stops it when its last owner
    // lets go.
    return std::make_shared<LogGuard>(std::move(writer));
}

}
