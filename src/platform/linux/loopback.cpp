#include "platform/loopback.h"
#include "core/system_text.h"

#include <fmt/format.h>

#include <algorithm>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace velkar::platform {

namespace {

    std::string system_text(int error) { return errno_cause(error); }

    // accept(2): Linux hands a pending connection's network errors to accept; they mean "that one is gone".
    bool is_gone_connection(int error)
    {
        switch (error) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
        case ETIMEDOUT:
            return true;
        default:
            return false;
        }
    }

}

Result<LoopbackListener> LoopbackListener::bind_any_port()
{
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd)
        return fail(AppError::io(system_text(errno)));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(fd.get(), reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0)
        return fail(AppError::io(system_text(errno)));
    if (::listen(fd.get(), 128) != 0)
        return fail(AppError::io(system_text(errno)));
    sockaddr_in bound {};
    socklen_t length = sizeof bound;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0)
        return fail(AppError::io(system_text(errno)));
    return LoopbackListener(std::move(fd), ntohs(bound.sin_port));
}

std::expected<std::optional<LoopbackConnection>, std::string> LoopbackListener::try_accept()
{
    int accepted = ::accept4(m_fd.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted >= 0) {
        // A browser that stops reading must not hold the sign-in in a send.
        timeval limit { 3, 0 };
        (void)::setsockopt(accepted, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        return std::optional<LoopbackConnection>(LoopbackConnection(UniqueFd(accepted)));
    }
    int error = errno;
    if (is_gone_connection(error))
        return std::optional<LoopbackConnection>();
    return std::unexpected(system_text(error));
}

std::string LoopbackConnection::read_request_line(std::size_t max_bytes, std::chrono::milliseconds timeout)
{
    std::string received;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[4096];
    while (received.size() < max_bytes && received.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd ready { m_fd.get(), POLLIN, 0 };
        int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            break;
        auto want = std::min(sizeof buffer, max_bytes - received.size());
        auto n = ::recv(m_fd.get(), buffer, want, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        received.append(buffer, static_cast<std::size_t>(n));
    }
    return received;
}

void LoopbackConnection::write_all(std::string_view bytes)
{
    while (!bytes.empty()) {
        auto n = ::send(m_fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}
