#include "platform/single_instance.h"
#include "core/system_text.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace velkar::platform {

namespace {

constexpr char ACK = '1';
// A peer that connects and then says nothing must not hold the accepting thread for long.
constexpr int PEER_TIMEOUT_MS = 2000;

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

Result<void> send_message(std::filesystem::path const& socket_path, InstanceMessage const& message)
{
    sockaddr_un address {};
    if (!fill_address(socket_path, address))
        return fail(AppError::io("caminho do soquete longo demais"));
    auto text = encode_instance_message(message);
    if (text.size() > MAX_INSTANCE_MESSAGE_BYTES)
        return fail(AppError::io("linha de comando longa demais para a instância aberta"));
    // The first instance may still be between its lock and its listen: try for a little while.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return fail(AppError::io(fmt::format("socket: {}", errno_text(errno))));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            std::uint32_t size = static_cast<std::uint32_t>(text.size());
            char prefix[4] = { static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                static_cast<char>(size >> 8), static_cast<char>(size) };
            auto answer_by = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            char ack = 0;
            bool ok = write_all(fd, prefix, 4, answer_by) && write_all(fd, text.data(), text.size(), answer_by)
                && read_all(fd, &ack, 1, answer_by) && ack == ACK;
            ::close(fd);
            if (ok)
                return {};
            return fail(AppError::io("a instância aberta não respondeu"));
        }
        int error = errno;
        ::close(fd);
        if (std::chrono::steady_clock::now() >= deadline)
            return fail(AppError::io(fmt::format("não foi possível falar com a instância aberta: {}", errno_text(error))));
        ::usleep(20'000);
    }
}

}

std::string encode_instance_message(InstanceMessage const& message)
{
    nlohmann::ordered_json out { { "args", message.args }, { "cwd", message.cwd } };
    return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<InstanceMessage> decode_instance_message(std::string_view text)
{
    auto parsed = nlohmann::ordered_json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return std::nullopt;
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

void InstanceServer::accept_loop()
{
    for (;;) {
        pollfd fds[2] = { { m_listen_fd, POLLIN, 0 }, { m_wake[0], POLLIN, 0 } };
        int n = ::poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        serve(fd);
        ::close(fd);
    }
}

void InstanceServer::serve(int fd)
{
    ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials
        || !peer_allowed(credentials.uid, ::getuid()))
        return;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(PEER_TIMEOUT_MS);
    unsigned char prefix[4];
    if (!read_all(fd, reinterpret_cast<char*>(prefix), 4, deadline))
        return;
    std::size_t size = (std::size_t(prefix[0]) << 24) | (std::size_t(prefix[1]) << 16) | (std::size_t(prefix[2]) << 8)
        | std::size_t(prefix[3]);
    if (size > MAX_INSTANCE_MESSAGE_BYTES)
        return;
    std::string text(size, '\0');
    if (!read_all(fd, text.data(), size, deadline))
        return;
    auto message = decode_instance_message(text);
    if (!message)
        return;
    char ack = ACK;
    (void)write_all(fd, &ack, 1, deadline);
    if (m_on_message)
        m_on_message(std::move(*message));
}

Result<InstanceOutcome> claim_instance(std::filesystem::path const& dir, InstanceMessage const& message)
{
    TRY(private_dir(dir));
    auto lock_path = dir / "instance.lock";
    auto socket_path = dir / "instance.sock";
    int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0)
        return fail(AppError::io(fmt::format("não foi possível abrir {}: {}", lock_path.string(), errno_text(errno))));
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        ::close(lock_fd);
        if (error != EWOULDBLOCK)
            return fail(AppError::io(fmt::format("flock: {}", errno_text(error))));
        TRY(send_message(socket_path, message));
        return InstanceOutcome { HandedOver {} };
    }
    // We hold the lock, so a socket file left here belongs to an instance that died: replace it.
    ::unlink(socket_path.c_str());
    sockaddr_un address {};
    if (!fill_address(socket_path, address)) {
        ::close(lock_fd);
        return fail(AppError::io("caminho do soquete longo demais"));
    }
    int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd < 0 || ::bind(listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listen_fd, 8) != 0) {
        int error = errno;
        if (listen_fd >= 0)
            ::close(listen_fd);
        ::close(lock_fd);
        return fail(AppError::io(fmt::format("não foi possível escutar em {}: {}", socket_path.string(), errno_text(error))));
    }
    return InstanceOutcome { std::make_unique<InstanceServer>(lock_fd, listen_fd, socket_path) };
}

}
