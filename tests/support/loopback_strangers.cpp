/*
 * A single background thread keeps a fixed set of connections to a loopback port open. Each pass
 * reopens the missing ones, polls for up to 50 ms, drops those that got an answer or were closed,
 * and lets the trickling ones send a byte when it is due. The thread alone touches the sockets;
 * other threads reach it only through atomics.
 */
#include "support/loopback_strangers.h"

#include <string_view>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velkar::test {

int connect_loopback(std::uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

LoopbackStrangers::LoopbackStrangers(
    std::uint16_t port, std::size_t silent, std::size_t trickling, std::chrono::milliseconds interval)
    : m_port(port)
    , m_silent(silent)
    , m_trickling(trickling)
    , m_interval(interval)
{
    m_thread = std::thread([this] { run(); });
}

LoopbackStrangers::~LoopbackStrangers()
{
    // Set before the join, since run() ends only when it sees the flag, at the start of its next
    // pass.
    m_stop = true;
    m_thread.join();
}

void LoopbackStrangers::run()
{
    // A head that never ends: the request line, then header bytes one at a time.
    constexpr std::string_view HEAD = "GET /v%2Fx.mp4 HTTP/1.1\r\nX-Slow: ";
    struct Peer {
        int fd { -1 };
        bool trickles { false };
        std::size_t sent { 0 };
    };
    std::vector<Peer> peers(m_silent + m_trickling);
    // Silent peers come first: with 2 silent and 1 trickling, peers 0 and 1 send nothing and peer
    // 2 trickles.
    for (std::size_t i = 0; i < peers.size(); ++i)
        peers[i].trickles = i >= m_silent;
    auto next_trickle = std::chrono::steady_clock::now();
    while (!m_stop) {
        for (auto& peer : peers) {
            if (peer.fd < 0) {
                peer.fd = connect_loopback(m_port);
                peer.sent = 0;
            }
        }
        std::vector<pollfd> fds;
        // Same order as peers, so fds[i] belongs to peers[i]. poll() ignores a negative fd and
        // leaves its revents 0.
        for (auto const& peer : peers)
            fds.push_back({ peer.fd, POLLIN, 0 });
        ::poll(fds.data(), fds.size(), 50);
        for (std::size_t i = 0; i < peers.size(); ++i) {
            if (peers[i].fd < 0 || !fds[i].revents)
                continue;
            char buffer[512];
            ssize_t got = ::recv(peers[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0)
                ++m_answered;
            // An answer, an end of stream and a real error all end the connection, so an answered
            // peer counts in m_closed too.
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR) || got > 0) {
                ::close(peers[i].fd);
                peers[i].fd = -1;
                ++m_closed;
            }
        }
        if (std::chrono::steady_clock::now() >= next_trickle) {
            next_trickle += m_interval;
            for (auto& peer : peers) {
                if (!peer.trickles || peer.fd < 0)
                    continue;
                char byte = peer.sent < HEAD.size() ? HEAD[peer.sent] : 'x';
                if (::send(peer.fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1)
                    ++peer.sent;
            }
        }
    }
    for (auto const& peer : peers) {
        if (peer.fd >= 0)
            ::close(peer.fd);
    }
}

}
