#pragma once

// The program's log: one line per event into a daily file ("velkar.log.YYYY-MM-DD", UTC date), written by one
// background thread behind a bounded queue that drops lines when full, so logging never blocks a caller.
//
// Use:
//     log::info("velkar_lib::capture::service", "gravação iniciada");
//     log::warn("velkar_lib", "ícone da bandeja indisponível: {}", app_error_text(error));
// Events before init_logging() are dropped. The filter comes from the VLK_LOG variable: a comma-separated
// list of `level` or `target=level` (levels trace, debug, info, warn, error, off; any case). A target
// directive covers that target and its `::` children; the longest match wins, targets matched by no
// directive use the bare level, and with no bare level they are off. Unset or invalid: "info".

#include "core/error.h"

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkar::log {

enum class Level { Trace, Debug, Info, Warn, Error };

/// One extra field of an event, written after the message as " name=value".
struct Field {
    std::string_view name;
    std::string value;
};

class Writer;

/// Keeps the writer alive. Destroying it writes out what is queued and stops that writer.
class LogGuard {
public:
    explicit LogGuard(std::shared_ptr<Writer> writer)
        : m_writer(std::move(writer))
    {
    }
    ~LogGuard();
    LogGuard(LogGuard const&) = delete;
    LogGuard& operator=(LogGuard const&) = delete;

private:
    std::shared_ptr<Writer> m_writer;
};

/// The name of the filter variable.
inline constexpr char const FILTER_VARIABLE[] = "VLK_LOG";
/// At most this many lines wait for the writer; more are dropped.
inline constexpr std::size_t QUEUE_CAPACITY = 128000;

/// Creates the folder (with parents, mode 0700) and today's file (append, mode 0600), starts the writer,
/// reads the filter from VLK_LOG, forwards GLib's log records and makes fatal() write its line through the
/// log. A folder that cannot be created is AppError::io. Called once per run.
Result<std::shared_ptr<LogGuard>> init_logging(std::filesystem::path const& folder);

/// Writes out every queued line and stops the writer; later events are dropped. Safe to call more than once
/// and from any thread but the writer's. Call it on every exit path.
void flush_and_stop();

/// Writes out every queued line now, on the calling thread, and flushes the file.
void flush();

/// Whether an event of this level and target would be written.
bool enabled(Level level, std::string_view target);

/// Emits one event. Never blocks on the file; a full queue drops the line.
void write(Level level, std::string_view target, std::string_view message, std::span<Field const> fields = {});

inline void trace(std::string_view target, std::string_view message) { write(Level::Trace, target, message); }
inline void debug(std::string_view target, std::string_view message) { write(Level::Debug, target, message); }
inline void info(std::string_view target, std::string_view message) { write(Level::Info, target, message); }
inline void warn(std::string_view target, std::string_view message) { write(Level::Warn, target, message); }
inline void error(std::string_view target, std::string_view message) { write(Level::Error, target, message); }

/// fmt-style forms: the message is formatted only when the event passes the filter.
template <typename... Args>
void write_fmt(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    if (enabled(level, target))
        write(level, target, fmt::format(format, std::forward<Args>(args)...));
}
template <typename A, typename... Args>
void trace(std::string_view target, fmt::format_string<A, Args...> f, A&& a, Args&&... args)
{
    write_fmt<A, Args...>(Level::Trace, target, f, std::forward<A>(a), std::forward<Args>(args)...);
}
template <typename A, typename... Args>
void debug(std::string_view target, fmt::format_string<A, Args...> f, A&& a, Args&&... args)
{
    write_fmt<A, Args...>(Level::Debug, target, f, std::forward<A>(a), std::forward<Args>(args)...);
}
template <typename A, typename... Args>
void info(std::string_view target, fmt::format_string<A, Args...> f, A&& a, Args&&... args)
{
    write_fmt<A, Args...>(Level::Info, target, f, std::forward<A>(a), std::forward<Args>(args)...);
}
template <typename A, typename... Args>
void warn(std::string_view target, fmt::format_string<A, Args...> f, A&& a, Args&&... args)
{
    write_fmt<A, Args...>(Level::Warn, target, f, std::forward<A>(a), std::forward<Args>(args)...);
}
template <typename A, typename... Args>
void error(std::string_view target, fmt::format_string<A, Args...> f, A&& a, Args&&... args)
{
    write_fmt<A, Args...>(Level::Error, target, f, std::forward<A>(a), std::forward<Args>(args)...);
}

// ---- Parts, for tests and for the writer itself ---------------------------------------------------------------

/// Microseconds since 1970 (UTC).
using Clock = std::function<std::int64_t()>;
std::int64_t system_now_us();

/// "2026-12-25T13:04:05.000042Z  INFO velkar_lib: message name=value\n".
std::string format_line(std::int64_t time_us, Level level, std::string_view target, std::string_view message,
    std::span<Field const> fields = {});

/// "velkar.log.2026-12-25" for any instant of that UTC day.
std::string daily_file_name(std::int64_t time_us);

/// The level filter.
class Filter {
public:
    /// The directives of the variable's text; nothing (unset) or any invalid directive gives "info".
    static Filter parse(std::optional<std::string_view> text);
    bool allows(Level level, std::string_view target) const;

private:
    struct Directive {
        std::string target; // Empty for a bare level.
        int min_level; // The least severe Level (as int) let through; 5 = off.
    };
    std::vector<Directive> m_directives;
};

/// Where the writer puts lines; called only on the writer thread (or by a synchronous flush).
class LineSink {
public:
    virtual ~LineSink() = default;
    /// `now_us` is the writer's clock when the line is written (decides the daily file).
    virtual void write_line(std::string_view line, std::int64_t now_us) = 0;
    virtual void flush() = 0;
};

/// The daily file writer. Opening the day's file at a rotation that fails is reported on stderr and lines
/// keep going to the old file.
class DailyFileSink final : public LineSink {
public:
    static Result<std::unique_ptr<DailyFileSink>> open(std::filesystem::path folder, std::int64_t now_us);
    ~DailyFileSink() override;
    void write_line(std::string_view line, std::int64_t now_us) override;
    void flush() override;
    std::filesystem::path const& current_path() const { return m_path; }

private:
    DailyFileSink(std::filesystem::path folder)
        : m_folder(std::move(folder))
    {
    }
    Result<void> open_for(std::int64_t now_us);

    std::filesystem::path m_folder;
    std::filesystem::path m_path;
    int m_fd { -1 };
    std::int64_t m_next_midnight_us { 0 };
};

/// The bounded queue with its writer thread.
class Writer {
public:
    Writer(std::unique_ptr<LineSink> sink, Clock clock, std::size_t capacity = QUEUE_CAPACITY);
    ~Writer();
    Writer(Writer const&) = delete;
    Writer& operator=(Writer const&) = delete;

    /// Queues a line; false when it was dropped (queue full or writer stopped). Never waits for the sink.
    bool push(std::string line);
    /// Writes out everything queued so far, then flushes the sink. Runs on the calling thread.
    void drain();
    /// Drains and ends the writer thread. Idempotent.
    void stop();
    /// Writes everything queued, then `line`, then flushes, all on the calling thread (the panic path).
    /// False when the sink stayed busy for two seconds.
    bool write_now(std::string const& line);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

/// The process-wide logger pieces, replaceable by tests: a writer, a filter and the event clock.
/// Returns the previous writer, if any.
std::shared_ptr<Writer> install(std::shared_ptr<Writer> writer, Filter filter, Clock clock = system_now_us);

/// The panic line: written synchronously after everything queued, then flushed. Installed as fatal()'s hook.
void write_panic_line(std::string_view line);

}
