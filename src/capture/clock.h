#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>

namespace velkar::capture {

/// Time as the recording engine sees it. Injected so tests can drive it.
class Clock {
public:
    virtual ~Clock() = default;
    /// Time since the clock was created, from the monotonic clock.
    virtual std::chrono::nanoseconds clock_elapsed() const = 0;
    /// Microseconds since 1970-01-01 00:00 UTC from the realtime clock (the clock FFmpeg's
    /// RTCTIME reads), 0 before 1970.
    virtual std::uint64_t wall_clock_micros() const = 0;
    /// The local date and time now (names the session folder and the output file).
    virtual std::tm local_now() const = 0;
};

/// The production clock; its `clock_elapsed` counts from construction.
class SystemClock final : public Clock {
public:
    SystemClock();
    std::chrono::nanoseconds clock_elapsed() const override;
    std::uint64_t wall_clock_micros() const override;
    std::tm local_now() const override;

private:
    std::chrono::steady_clock::time_point m_start;
};

/// Microseconds since 1970 for a realtime reading (seconds, nanoseconds); 0 for times before 1970.
std::uint64_t micros_since_1970(std::int64_t seconds, std::int64_t nanoseconds);

/// Milliseconds of a duration, rounded down; negative durations give 0.
std::uint64_t whole_millis(std::chrono::nanoseconds duration);

}
