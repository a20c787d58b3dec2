#pragma once

// Local strangers at a loopback listener: connections that send nothing, and connections that send one byte of a
// request head now and then and never finish it. Each one the listener closes is opened again, as a peer that
// means to keep the listener busy would do.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace velkar::test {

class LoopbackStrangers {
public:
    LoopbackStrangers(std::uint16_t port, std::size_t silent, std::size_t trickling,
        std::chrono::milliseconds interval = std::chrono::seconds(1));
    /// Stops and closes every connection.
    ~LoopbackStrangers();
    LoopbackStrangers(LoopbackStrangers const&) = delete;
    LoopbackStrangers& operator=(LoopbackStrangers const&) = delete;

    /// Connections the listener has closed so far (each counted once, then opened again).
    std::size_t closed_by_listener() const { return m_closed.load(); }
    /// Connections that got any byte of an answer: a stranger should get none.
    std::size_t answered() const { return m_answered.load(); }

private:
    void run();

    std::uint16_t m_port;
    std::size_t m_silent;
    std::size_t m_trickling;
    std::chrono::milliseconds m_interval;
    std::atomic<bool> m_stop { false };
    std::atomic<std::size_t> m_closed { 0 };
    std::atomic<std::size_t> m_answered { 0 };
    std::thread m_thread;
};

/// A connection to 127.0.0.1:port, blocking, or -1.
int connect_loopback(std::uint16_t port);

}
