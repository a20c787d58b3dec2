#include "platform/single_instance.h"
#include "core/system_text.h"

#include "core/json_read.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace velkar::platform {

namespace {

constexpr char ACK = '1';
// Every peer has this long from its connection to its whole message. Peers are served side by side, so a peer
// that says nothing only ever costs its own slot, never the time of another.
constexpr int PEER_TIMEOUT_MS = 2000;
// Connections held at once. Beyond it the one waiting longest without a whole message makes room: a real second
// start sends its message with its connection, so it is never the one that has waited longest.
constexpr std::size_t MAX_PEERS = 64;
// How long a second start waits for the acknowledgement once connected.
constexpr int ANSWER_TIMEOUT_MS = 10000;
// How long a second start keeps trying while the first instance holds the lock and has no listener (it is
// between its lock and its listen, or on its way out).
constexpr int CONNECT_TIMEOUT_MS = 5000;

std::string errno_text(int error) { return errno_cause(error); }

void close_fd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool fill_address(std::filesystem::path const& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    auto const& native = path.native();
    if (native.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, native.c_str(), native.size() + 1);
    return true;
}

// Waits for the descriptor to be ready, within the deadline.
bool wait_ready(int fd, short events, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p { fd, events, 0 };
        int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

bool write_all(int fd, char const* data, std::size_t size, std::chrono::steady_clock::time_point deadline)
{
    while (size > 0) {
        if (!wait_ready(fd, POLLOUT, deadline))
            return false;
        auto n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool read_all(int fd, char* data, std::size_t size, std::chrono::steady_clock::time_point deadline)
{
    while (size > 0) {
        if (!wait_ready(fd, POLLIN, deadline))
            return false;
        auto n = ::recv(fd, data, size, 0);
        if (n == 0)
            return false;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

Result<void> private_dir(std::filesystem::path const& dir)
{
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(AppError::io(fmt::format("não foi possível criar {}: {}", dir.string(), errno_text(errno))));
    struct stat info { };
    if (::lstat(dir.c_str(), &info) != 0)
        return fail(AppError::io(fmt::format("não foi possível ler {}: {}", dir.string(), errno_text(errno))));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return fail(AppError::io(fmt::format("{} não pertence a este usuário", dir.string())));
    if ((info.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
        return fail(AppError::io(fmt::format("não foi possível proteger {}: {}", dir.string(), errno_text(errno))));
    return {};
}

// What one attempt to hand the message over came to.
enum class HandOver { Done, NoListener, NoAnswer };

HandOver send_once(sockaddr_un const& address, std::string const& text, int& error)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = errno;
        return HandOver::NoListener;
    }
    // Non-blocking: a listener whose queue is full answers EAGAIN at once instead of holding this start.
    if (::connect(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0) {
        error = errno;
        ::close(fd);
        return HandOver::NoListener;
    }
    std::uint32_t size = static_cast<std::uint32_t>(text.size());
    char prefix[4] = { static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
        static_cast<char>(size) };
    auto answer_by = std::chrono::steady_clock::now() + std::chrono::milliseconds(ANSWER_TIMEOUT_MS);
    char ack = 0;
    bool ok = write_all(fd, prefix, 4, answer_by) && write_all(fd, text.data(), text.size(), answer_by)
        && read_all(fd, &ack, 1, answer_by) && ack == ACK;
    ::close(fd);
    return ok ? HandOver::Done : HandOver::NoAnswer;
}


}

std::string encode_instance_message(InstanceMessage const& message)
{
    nlohmann::ordered_json out { { "args", message.args }, { "cwd", message.cwd } };
    return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<InstanceMessage> decode_instance_message(std::string_view text)
{
    // The program's own reader: a peer's deeply nested message is refused, never recursed into.
    auto read = json::parse_text(text);
    if (!read || !read->is_object())
        return std::nullopt;
    auto const& parsed = *read;
    auto args = parsed.find("args");
    auto cwd = parsed.find("cwd");
    if (args == parsed.end() || !args->is_array() || cwd == parsed.end() || !cwd->is_string())
        return std::nullopt;
    InstanceMessage message;
    for (auto const& arg : *args) {
        if (!arg.is_string())
            return std::nullopt;
        message.args.push_back(arg.get<std::string>());
    }
    message.cwd = cwd->get<std::string>();
    return message;
}

bool peer_allowed(uid_t peer_uid, uid_t own_uid) { return peer_uid == own_uid; }

std::filesystem::path instance_dir()
{
    char const* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/')
        return std::filesystem::path(runtime) / "velkar";
    return std::filesystem::path("/tmp") / fmt::format("velkar-{}", ::getuid());
}

InstanceServer::InstanceServer(int lock_fd, int listen_fd, std::filesystem::path socket_path)
    : m_lock_fd(lock_fd)
    , m_listen_fd(listen_fd)
    , m_socket_path(std::move(socket_path))
{
}

InstanceServer::~InstanceServer() { stop(); }

void InstanceServer::start(std::function<void(InstanceMessage)> on_message)
{
    if (m_thread.joinable() || m_listen_fd < 0)
        return;
    m_on_message = std::move(on_message);
    if (::pipe2(m_wake, O_CLOEXEC) != 0) {
        m_wake[0] = m_wake[1] = -1;
        return;
    }
    m_thread = std::thread([this] { accept_loop(); });
}

void InstanceServer::stop()
{
    if (m_thread.joinable()) {
        char byte = 0;
        (void)!::write(m_wake[1], &byte, 1);
        m_thread.join();
    }
    close_fd(m_wake[0]);
    close_fd(m_wake[1]);
    if (m_listen_fd >= 0) {
        // Still holding the lock: nobody else can have bound the name meanwhile.
        ::unlink(m_socket_path.c_str());
        close_fd(m_listen_fd);
    }
    close_fd(m_lock_fd);
}

namespace {

/// One connection on its way to a whole message.
struct Peer {
    int fd { -1 };
    std::chrono::steady_clock::time_point deadline;
    std::string received;
};

enum class PeerStep { Waiting, Done, Drop };

// Reads what the peer sent so far. Done once a whole message is in (`text` holds it), Drop for a peer that
// closed, sent too much or broke the frame.
PeerStep read_peer(Peer& peer, std::string& text)
{
    for (;;) {
        char buffer[4096];
        std::size_t want = sizeof buffer;
        if (peer.received.size() >= 4) {
            auto const* p = reinterpret_cast<unsigned char const*>(peer.received.data());
            std::size_t size = (std::size_t(p[0]) << 24) | (std::size_t(p[1]) << 16) | (std::size_t(p[2]) << 8)
                | std::size_t(p[3]);
            if (size > MAX_INSTANCE_MESSAGE_BYTES)
                return PeerStep::Drop;
            if (peer.received.size() == 4 + size) {
                text = peer.received.substr(4);
                return PeerStep::Done;
            }
            want = std::min(want, 4 + size - peer.received.size());
        } else {
            want = 4 - peer.received.size();
        }
        auto n = ::recv(peer.fd, buffer, want, MSG_DONTWAIT);
        if (n == 0)
            return PeerStep::Drop;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? PeerStep::Waiting : PeerStep::Drop;
        }
        peer.received.append(buffer, static_cast<std::size_t>(n));
    }
}

// The earliest deadline is the peer that has waited longest.
std::size_t oldest_peer(std::vector<Peer> const& peers)
{
    std::size_t oldest = 0;
    for (std::size_t i = 1; i < peers.size(); ++i)
        if (peers[i].deadline < peers[oldest].deadline)
            oldest = i;
    return oldest;
}

bool same_user(int fd)
{
    ucred credentials {};
    socklen_t length = sizeof credentials;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 && length == sizeof credentials
        && peer_allowed(credentials.uid, ::getuid());
}

}

void InstanceServer::accept_loop()
{
    std::vector<Peer> peers;
    auto drop = [&](std::size_t i) {
        ::close(peers[i].fd);
        peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(i));
    };
    // Answers a peer whose message is whole, or leaves it waiting. False when the peer is gone.
    auto serve = [&](std::size_t i) {
        std::string text;
        auto step = read_peer(peers[i], text);
        if (step == PeerStep::Waiting)
            return true;
        std::optional<InstanceMessage> message;
        if (step == PeerStep::Done)
            message = decode_instance_message(text);
        if (message) {
            // One byte into a socket that has sent and not yet read anything always fits.
            char ack = ACK;
            (void)::send(peers[i].fd, &ack, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        drop(i);
        if (message && m_on_message)
            m_on_message(std::move(*message));
        return false;
    };
    for (;;) {
        auto now = std::chrono::steady_clock::now();
        for (std::size_t i = peers.size(); i-- > 0;)
            if (peers[i].deadline <= now)
                drop(i);
        int timeout = -1;
        if (!peers.empty()) {
            auto next = peers.front().deadline;
            for (auto const& peer : peers)
                next = std::min(next, peer.deadline);
            timeout = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1);
        }
        std::vector<pollfd> fds { { m_listen_fd, POLLIN, 0 }, { m_wake[0], POLLIN, 0 } };
        for (auto const& peer : peers)
            fds.push_back({ peer.fd, POLLIN, 0 });
        int n = ::poll(fds.data(), fds.size(), timeout);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents)
            break;
        // The peers that spoke (or hung up), before anyone new is taken; from the back, so indices stay valid.
        for (std::size_t i = peers.size(); i-- > 0;)
            if (fds[i + 2].revents)
                (void)serve(i);
        if (!(fds[0].revents & POLLIN))
            continue;
        // What waits to be accepted (a round's worth, so a flood cannot keep the peers above from being read),
        // each read at once: a second start's message is usually there with its connection.
        for (std::size_t taken = 0; taken < MAX_PEERS; ++taken) {
            int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                // Out of descriptors, the connection stays queued and the poll would wake at once again: free
                // one held by a waiting peer, or give the process a moment.
                if (errno == EMFILE || errno == ENFILE) {
                    if (!peers.empty())
                        drop(oldest_peer(peers));
                    else
                        ::usleep(100'000);
                }
                break;
            }
            if (!same_user(fd)) {
                ::close(fd);
                continue;
            }
            peers.push_back({ fd, std::chrono::steady_clock::now() + std::chrono::milliseconds(PEER_TIMEOUT_MS), {} });
            if (!serve(peers.size() - 1))
                continue;
            if (peers.size() > MAX_PEERS)
                drop(oldest_peer(peers));
        }
    }
    for (auto const& peer : peers)
        ::close(peer.fd);
}

Result<InstanceOutcome> claim_instance(std::filesystem::path const& dir, InstanceMessage const& message)
{
    TRY(private_dir(dir));
    auto lock_path = dir / "instance.lock";
    auto socket_path = dir / "instance.sock";
    int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0)
        return fail(AppError::io(fmt::format("não foi possível abrir {}: {}", lock_path.string(), errno_text(errno))));
    sockaddr_un address {};
    if (!fill_address(socket_path, address)) {
        ::close(lock_fd);
        return fail(AppError::io("caminho do soquete longo demais"));
    }
    auto text = encode_instance_message(message);
    if (text.size() > MAX_INSTANCE_MESSAGE_BYTES) {
        ::close(lock_fd);
        return fail(AppError::io("linha de comando longa demais para a instância aberta"));
    }
    // While another instance holds the lock, the message goes to it. It may still be between its lock and its
    // listen, or on its way out: the lock is tried again until the listener answers or the lock comes free.
    auto give_up_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(CONNECT_TIMEOUT_MS);
    while (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        if (error == EINTR)
            continue;
        if (error != EWOULDBLOCK) {
            ::close(lock_fd);
            return fail(AppError::io(fmt::format("flock: {}", errno_text(error))));
        }
        int connect_error = 0;
        auto sent = send_once(address, text, connect_error);
        if (sent == HandOver::Done) {
            ::close(lock_fd);
            return InstanceOutcome { HandedOver {} };
        }
        if (sent == HandOver::NoAnswer) {
            ::close(lock_fd);
            return InstanceOutcome { HeldElsewhere { "a instância aberta não respondeu" } };
        }
        if (std::chrono::steady_clock::now() >= give_up_at) {
            ::close(lock_fd);
            return InstanceOutcome { HeldElsewhere { "a instância aberta não atende" } };
        }
        ::usleep(20'000);
    }
    // We hold the lock, so a socket file left here belongs to an instance that died: replace it.
    ::unlink(socket_path.c_str());
    // Non-blocking: the accepting thread takes every waiting connection, then goes back to its poll.
    int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_fd < 0 || ::bind(listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listen_fd, SOMAXCONN) != 0) {
        int error = errno;
        if (listen_fd >= 0)
            ::close(listen_fd);
        ::close(lock_fd);
        return fail(AppError::io(fmt::format("não foi possível escutar em {}: {}", socket_path.string(), errno_text(error))));
    }
    return InstanceOutcome { std::make_unique<InstanceServer>(lock_fd, listen_fd, socket_path) };
}

}
