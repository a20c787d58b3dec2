/*
 * Reads the monotonic, realtime and local clocks for the recording engine and converts their
 * values to whole micro- or milliseconds.
 */
#include "capture/clock.h"

#include <time.h>

namespace velkar::capture {

SystemClock::SystemClock()
    : m_start(std::chrono::steady_clock::now())
{
}

std::chrono::nanoseconds SystemClock::clock_elapsed() const
{
    // steady_clock does not jump when the system time is set, so elapsed time never runs
    // backwards.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - m_start);
}

std::uint64_t SystemClock::wall_clock_micros() const
{
    // CLOCK_REALTIME, not the monotonic clock: FFmpeg's RTCTIME is gettimeofday, and segment
    // timestamps are RTCTIME minus this value.
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return micros_since_1970(now.tv_sec, now.tv_nsec);
}

std::tm SystemClock::local_now() const
{
    std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    return local;
}

std::uint64_t micros_since_1970(std::int64_t seconds, std::int64_t nanoseconds)
{
    // Rejecting negative seconds first keeps the unsigned cast below from wrapping to a huge
    // value.
    if (seconds < 0 || (seconds == 0 && nanoseconds < 0))
        return 0;
    // The rest is cut, not rounded: 2 s and 1999 ns give 2000001.
    return static_cast<std::uint64_t>(seconds) * 1000000u + static_cast<std::uint64_t>(nanoseconds / 1000);
}

std::uint64_t whole_millis(std::chrono::nanoseconds duration)
{
    if (duration.count() <= 0)
        return 0;
    return static_cast<std::uint64_t>(duration.count() / 1000000);
}

}
