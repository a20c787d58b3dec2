#include "library/media_server.h"

#include "core/child_process.h"
#include "core/numbers.h"
#include "core/system_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velkar::library {

namespace {

    // A media element keeps a few connections open; more than this at once is not one of our pages.
    constexpr std::size_t MAX_CONNECTIONS = 32;
    constexpr std::size_t MAX_HEAD_BYTES = 16384;
    // An idle keep-alive connection is closed after this long.
    constexpr int IDLE_TIMEOUT_MS = 30000;

    std::string_view reason_of(int status)
    {
        switch (status) {
        case 200:
            return "OK";
        case 206:
            return "Partial Content";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 416:
            return "Range Not Satisfiable";
        default:
            return "Internal Server Error";
        }
    }

    bool iequals(std::string_view a, std::string_view b)
    {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
            return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
        });
    }

    std::string_view trim_ows(std::string_view text)
    {
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
            text.remove_prefix(1);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
            text.remove_suffix(1);
        return text;
    }

    struct HttpRequest {
        std::string method;
        std::string target;
        bool http10 { false };
        std::vector<std::pair<std::string, std::string>> headers;

        std::optional<std::string_view> header(std::string_view name) const
        {
            for (auto const& [key, value] : headers) {
                if (iequals(key, name))
                    return std::string_view(value);
            }
            return std::nullopt;
        }
    };

    std::optional<HttpRequest> parse_head(std::string_view head)
    {
        HttpRequest request;
        auto line_end = head.find("\r\n");
        auto line = head.substr(0, line_end);
        auto sp1 = line.find(' ');
        auto sp2 = line.rfind(' ');
        if (sp1 == std::string_view::npos || sp2 == sp1)
            return std::nullopt;
        request.method = std::string(line.substr(0, sp1));
        request.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
        auto version = line.substr(sp2 + 1);
        if (version == "HTTP/1.0")
            request.http10 = true;
        else if (version != "HTTP/1.1")
            return std::nullopt;
        std::size_t at = line_end == std::string_view::npos ? head.size() : line_end + 2;
        while (at < head.size()) {
            auto end = head.find("\r\n", at);
            if (end == std::string_view::npos)
                end = head.size();
            auto header_line = head.substr(at, end - at);
            at = end + 2;
            if (header_line.empty())
                break;
            auto colon = header_line.find(':');
            if (colon == std::string_view::npos || colon == 0)
                return std::nullopt;
            request.headers.emplace_back(std::string(header_line.substr(0, colon)),
                std::string(trim_ows(header_line.substr(colon + 1))));
        }
        return request;
    }

    bool send_all(int fd, std::string_view bytes)
    {
        while (!bytes.empty()) {
            ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    bool send_file_part(int socket, int file, std::uint64_t start, std::uint64_t length)
    {
        off_t offset = static_cast<off_t>(start);
        while (length > 0) {
            ssize_t sent = ::sendfile(socket, file, &offset, static_cast<std::size_t>(std::min<std::uint64_t>(length, 1u << 30)));
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent <= 0)
                return false; // A file that shrank meanwhile ends the connection: its length was promised.
            length -= static_cast<std::uint64_t>(sent);
        }
        return true;
    }

    std::string random_token()
    {
        unsigned char bytes[16];
        std::size_t got = 0;
        while (got < sizeof bytes) {
            ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                fatal(fmt::format("getrandom: {}", std::strerror(errno)));
            got += static_cast<std::size_t>(n);
        }
        std::string token;
        for (unsigned char b : bytes)
            token += fmt::format("{:02x}", b);
        return token;
    }

}

struct MediaServer::State {
    MediaFolders folders;
    UniqueFd listener;
    UniqueFd wake_read;
    UniqueFd wake_write;
    std::uint16_t port { 0 };
    std::string token;
    std::string host;
    std::thread acceptor;

    std::mutex mutex;
    std::condition_variable idle;
    std::set<int> connections; // Guarded by mutex.
    bool stopping { false };   // Guarded by mutex.

    void accept_loop(std::shared_ptr<State> self);
    void serve_connection(int fd);
    // Answers one request; false when the connection must close.
    bool answer(int fd, HttpRequest const& request);
};

void MediaServer::State::accept_loop(std::shared_ptr<State> self)
{
    for (;;) {
        pollfd fds[2] = { { listener.get(), POLLIN, 0 }, { wake_read.get(), POLLIN, 0 } };
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        {
            std::scoped_lock lock(mutex);
            if (stopping || connections.size() >= MAX_CONNECTIONS) {
                ::close(fd);
                continue;
            }
            connections.insert(fd);
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Large pieces of video go out in few system calls.
        int send_buffer = 4 << 20;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
        try {
            std::thread([self, fd] { self->serve_connection(fd); }).detach();
        } catch (std::system_error const&) {
            std::scoped_lock lock(mutex);
            connections.erase(fd);
            ::close(fd);
        }
    }
}

void MediaServer::State::serve_connection(int fd)
{
    std::string buffer;
    char chunk[4096];
    for (bool open = true; open;) {
        auto head_end = buffer.find("\r\n\r\n");
        if (head_end == std::string::npos) {
            if (buffer.size() > MAX_HEAD_BYTES)
                break;
            pollfd pfd { fd, POLLIN, 0 };
            int ready = ::poll(&pfd, 1, IDLE_TIMEOUT_MS);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                break;
            ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            buffer.append(chunk, static_cast<std::size_t>(got));
            continue;
        }
        auto request = parse_head(std::string_view(buffer).substr(0, head_end + 2));
        buffer.erase(0, head_end + 4);
        if (!request) {
            send_all(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            break;
        }
        open = answer(fd, *request);
    }
    {
        std::scoped_lock lock(mutex);
        connections.erase(fd);
        ::close(fd);
    }
    idle.notify_all();
}

bool MediaServer::State::answer(int fd, HttpRequest const& request)
{
    bool keep_alive = !request.http10;
    if (auto connection = request.header("connection"); connection && iequals(*connection, "close"))
        keep_alive = false;
    // Bodies are never read: a request that sends one cannot share the connection.
    if (auto length = request.header("content-length"); length && *length != "0")
        keep_alive = false;
    if (request.header("transfer-encoding"))
        keep_alive = false;

    auto simple = [&](int status) {
        auto head = fmt::format("HTTP/1.1 {} {}\r\nContent-Type: text/plain\r\nAccept-Ranges: bytes\r\n"
                                "Cache-Control: no-store\r\nContent-Length: 0\r\nConnection: {}\r\n\r\n",
            status, reason_of(status), keep_alive ? "keep-alive" : "close");
        return send_all(fd, head) && keep_alive;
    };

    // Only pages that asked for this address by its loopback name and port, and with this run's token.
    auto host = request.header("host");
    if (!host || *host != this->host) {
        keep_alive = false;
        return simple(403);
    }
    bool const head_only = request.method == "HEAD";
    if (request.method != "GET" && !head_only)
        return simple(405);
    std::string const prefix = "/" + token + "/";
    if (!request.target.starts_with(prefix))
        return simple(404);

    auto plan = plan_media(std::string_view(request.target).substr(prefix.size() - 1), request.header("range"), folders,
        AnswerLength::Streamed);
    std::string head = fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\nAccept-Ranges: bytes\r\nCache-Control: no-store\r\n",
        plan.status, reason_of(plan.status), plan.content_type);
    if (plan.content_range)
        head += fmt::format("Content-Range: {}\r\n", *plan.content_range);
    head += fmt::format("Content-Length: {}\r\nConnection: {}\r\n\r\n", plan.length, keep_alive ? "keep-alive" : "close");
    if (!send_all(fd, head))
        return false;
    if (!head_only && plan.file && !send_file_part(fd, plan.file.get(), plan.start, plan.length))
        return false;
    return keep_alive;
}

MediaServer::MediaServer(std::shared_ptr<State> state)
    : m_state(std::move(state))
{
}

Result<std::unique_ptr<MediaServer>> MediaServer::start(MediaFolders folders)
{
    auto state = std::make_shared<State>();
    state->folders = std::move(folders);
    state->listener = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!state->listener)
        return fail(errno_error(errno));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(state->listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(state->listener.get(), 64) != 0)
        return fail(errno_error(errno));
    socklen_t length = sizeof address;
    if (::getsockname(state->listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return fail(errno_error(errno));
    state->port = ntohs(address.sin_port);
    state->token = random_token();
    state->host = fmt::format("127.0.0.1:{}", state->port);
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0)
        return fail(errno_error(errno));
    state->wake_read = UniqueFd(wake[0]);
    state->wake_write = UniqueFd(wake[1]);
    try {
        state->acceptor = std::thread([state] { state->accept_loop(state); });
    } catch (std::system_error const& error) {
        return fail(AppError::io(error_cause(error.code())));
    }
    return std::unique_ptr<MediaServer>(new MediaServer(std::move(state)));
}

MediaServer::~MediaServer()
{
    {
        std::scoped_lock lock(m_state->mutex);
        m_state->stopping = true;
        for (int fd : m_state->connections)
            ::shutdown(fd, SHUT_RDWR);
    }
    char byte = 'q';
    ssize_t ignored = ::write(m_state->wake_write.get(), &byte, 1);
    (void)ignored;
    if (m_state->acceptor.joinable())
        m_state->acceptor.join();
    std::unique_lock lock(m_state->mutex);
    m_state->idle.wait_for(lock, std::chrono::seconds(5), [&] { return m_state->connections.empty(); });
}

std::uint16_t MediaServer::port() const { return m_state->port; }
std::string const& MediaServer::token() const { return m_state->token; }
std::string MediaServer::origin() const { return fmt::format("http://127.0.0.1:{}", m_state->port); }
std::string MediaServer::base_url() const { return fmt::format("http://127.0.0.1:{}/{}/", m_state->port, m_state->token); }

}
