#pragma once

// A one-shot TCP listener on 127.0.0.1 with a system-chosen port, for the browser's sign-in redirect.
// The sockets are close-on-exec, so the browser started meanwhile never inherits them.

#include "core/child_process.h"
#include "core/error.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velkar::platform {

/// One accepted connection.
class LoopbackConnection {
public:
    explicit LoopbackConnection(UniqueFd fd)
        : m_fd(std::move(fd))
    {
    }

    /// Reads until a line feed has arrived, `max_bytes` are in, the peer stops sending or `timeout` has passed
    /// since the call, whichever comes first; gives what arrived (a read failure counts as nothing more).
    std::string read_request_line(std::size_t max_bytes, std::chrono::milliseconds timeout);

    /// Sends every byte it can; failures (the browser went away) are ignored.
    void write_all(std::string_view bytes);

private:
    UniqueFd m_fd;
};

class LoopbackListener {
public:
    /// Binds 127.0.0.1 on a port the system picks and listens, non-blocking. Io with the system's text.
    static Result<LoopbackListener> bind_any_port();

    std::uint16_t port() const { return m_port; }

    /// A pending connection, or nothing when none is pending. Errors that Linux reports on accept for a
    /// connection that already went away (reset, aborted, network down) count as nothing pending too.
    /// The error is the system's text.
    std::expected<std::optional<LoopbackConnection>, std::string> try_accept();

private:
    LoopbackListener(UniqueFd fd, std::uint16_t port)
        : m_fd(std::move(fd))
        , m_port(port)
    {
    }

    UniqueFd m_fd;
    std::uint16_t m_port;
};

}
