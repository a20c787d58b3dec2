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
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velkar::library {

namespace {

    // Requests of our pages answered at once; more wait their turn. A player holds a few, each until it has read
    // the range it asked for.
    constexpr std::size_t MAX_SERVING = 64;
    // Connections that have not yet sent a head with the token; past this the one that waited longest is closed.
    constexpr std::size_t MAX_WAITING_HEADS = 256;
    // Kept-alive connections of our pages waiting for their next request; past this the longest idle is closed.
    constexpr std::size_t MAX_IDLE_KNOWN = 64;
    constexpr std::size_t MAX_HEAD_BYTES = 16384;
    // A whole request head must be in this long after the connection opened, or after its first byte on a
    // kept-alive connection.
    constexpr std::chrono::seconds HEAD_DEADLINE { 5 };
    // A kept-alive connection that sends no new request for this long is closed.
    constexpr std::chrono::seconds IDLE_TIMEOUT { 10 };
    // How long a serving thread waits for the next request of the connection it just answered.
    constexpr std::chrono::milliseconds FOLLOW_UP_WAIT { 50 };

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

        std::size_t header_count(std::string_view name) const
        {
            return static_cast<std::size_t>(
                std::count_if(headers.begin(), headers.end(), [&](auto const& h) { return iequals(h.first, name); }));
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

    // `more`: a body follows at once, so the head waits to go out in the body's first packet.
    bool send_all(int fd, std::string_view bytes, bool more = false)
    {
        while (!bytes.empty()) {
            ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | (more ? MSG_MORE : 0));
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
            ssize_t sent = ::sendfile(
                socket, file, &offset, static_cast<std::size_t>(std::min<std::uint64_t>(length, 1u << 30)));
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent <= 0)
                return false; // A file that shrank meanwhile ends the connection: its length was promised.
            length -= static_cast<std::uint64_t>(sent);
        }
        return true;
    }

    // A refusal that closes the connection. Sent without waiting: a peer that reads nothing loses the answer, not
    // our time.
    void refuse(int fd, int status)
    {
        auto head = fmt::format("HTTP/1.1 {} {}\r\nContent-Type: text/plain\r\nAccept-Ranges: bytes\r\n"
                                "Cache-Control: no-store\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
            status, reason_of(status));
        ssize_t ignored = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        (void)ignored;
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

// One thread reads the request heads of every open connection, none of them blocking; a connection is handed to
// a serving thread only once a whole head has arrived with this run's Host and token, so a stranger who connects
// and sends nothing, or trickles bytes, never holds one. After a kept-alive answer the connection goes back to
// the head reader. Serving threads are started as requests come, at most MAX_SERVING at once; further requests
// wait their turn rather than being refused.
struct MediaServer::State {
    using Clock = std::chrono::steady_clock;

    struct Connection {
        UniqueFd fd;
        std::string buffer; // Bytes of the next request heads, not yet answered.
        Clock::time_point deadline; // Closed when no whole head is in by then.
        bool known { false }; // It has made a request with the token: it is one of our pages.
        std::uint64_t serial { 0 }; // Order of arrival at the head reader, the oldest is dropped first.
    };

    struct Job {
        Connection connection;
        HttpRequest request;
    };

    MediaFolders folders;
    UniqueFd listener;
    UniqueFd wake_read;
    UniqueFd wake_write;
    std::uint16_t port { 0 };
    std::string token;
    std::string host;
    std::thread reader;

    // Owned by the reader thread alone.
    std::vector<Connection> waiting;
    std::uint64_t next_serial { 0 };
    Clock::time_point listener_rests_until {};

    std::mutex mutex;
    std::condition_variable idle;
    std::deque<Job> queued; // Guarded by mutex: authenticated requests waiting for a serving thread.
    std::vector<Connection> returned; // Guarded by mutex: kept-alive connections back from a serving thread.
    std::set<int> in_service; // Guarded by mutex: connections a serving thread holds.
    std::size_t serving { 0 }; // Guarded by mutex: serving threads running.
    bool stopping { false }; // Guarded by mutex.

    void read_loop(std::shared_ptr<State> const& self);
    void accept_pending(Clock::time_point now);
    // Reads what a waiting connection sent; false when it is to be closed.
    bool read_from(Connection& connection, Clock::time_point now);
    // Looks at a whole head at the front of the buffer: answers and closes a stranger, hands our request to a
    // serving thread. False when the connection left the head reader (closed or handed over).
    bool take_head(Connection& connection, std::size_t head_end, std::shared_ptr<State> const& self);
    // Parses the head that ends at `head_end` and takes it from the buffer: our request, or the status that
    // refuses it (400 malformed or two Hosts, 403 another Host, 404 without the token).
    std::variant<HttpRequest, int> check_head(std::string& buffer, std::size_t head_end) const;
    // On a serving thread after a kept-alive answer: Next when a whole request with the token arrives within
    // FOLLOW_UP_WAIT (it is in the job); Close when the peer closed or its head was refused; Back otherwise, for
    // the head reader to wait on. The connection is closed by the caller, once it is out of `in_service`.
    enum class FollowUp { Next, Back, Close };
    FollowUp next_request_here(Job& job);
    void dispatch(Job job, std::shared_ptr<State> const& self);
    void serve(Job job);
    void wake();
    // Answers one request; false when the connection must close.
    bool answer(int fd, HttpRequest const& request);
};

void MediaServer::State::wake()
{
    char byte = 'w';
    ssize_t ignored = ::write(wake_write.get(), &byte, 1);
    (void)ignored;
}

void MediaServer::State::accept_pending(Clock::time_point now)
{
    for (int taken = 0; taken < 64; ++taken) {
        int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0 && (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)) {
            // Out of descriptors: the pending connection stays queued; the listener is left alone for a moment
            // rather than polled in a busy loop.
            listener_rests_until = now + std::chrono::milliseconds(100);
            return;
        }
        if (fd < 0)
            return; // Nothing more pending, or a connection that already went away.
        auto strangers = static_cast<std::size_t>(
            std::count_if(waiting.begin(), waiting.end(), [](Connection const& c) { return !c.known; }));
        // Past the limit the connection that waited longest goes: a page's own connection sends its head at once,
        // so it is never the oldest for long.
        auto drop_oldest = [&](bool of_known) {
            auto oldest = waiting.end();
            for (auto it = waiting.begin(); it != waiting.end(); ++it) {
                if (it->known == of_known && (oldest == waiting.end() || it->serial < oldest->serial))
                    oldest = it;
            }
            if (oldest != waiting.end())
                waiting.erase(oldest);
        };
        if (strangers >= MAX_WAITING_HEADS)
            drop_oldest(false);
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Large pieces of video go out in few system calls.
        int send_buffer = 4 << 20;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
        Connection connection;
        connection.fd = UniqueFd(fd);
        connection.deadline = now + HEAD_DEADLINE;
        connection.serial = next_serial++;
        waiting.push_back(std::move(connection));
    }
}

bool MediaServer::State::read_from(Connection& connection, Clock::time_point now)
{
    char chunk[4096];
    for (;;) {
        ssize_t got = ::recv(connection.fd.get(), chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (got <= 0)
            return false;
        // A kept-alive connection that starts a new head has the head's deadline from here.
        if (connection.buffer.empty() && connection.known)
            connection.deadline = now + HEAD_DEADLINE;
        connection.buffer.append(chunk, static_cast<std::size_t>(got));
        if (connection.buffer.size() > MAX_HEAD_BYTES + 4)
            return true;
        if (static_cast<std::size_t>(got) < sizeof chunk)
            return true;
    }
}

std::variant<HttpRequest, int> MediaServer::State::check_head(std::string& buffer, std::size_t head_end) const
{
    auto request = parse_head(std::string_view(buffer).substr(0, head_end + 2));
    buffer.erase(0, head_end + 4);
    if (!request || request->header_count("host") > 1)
        return 400;
    // Only pages that asked for this address by its loopback name and port, and with this run's token.
    auto host = request->header("host");
    if (!host || *host != this->host)
        return 403;
    if (!request->target.starts_with("/" + token + "/"))
        return 404;
    return std::move(*request);
}

bool MediaServer::State::take_head(Connection& connection, std::size_t head_end, std::shared_ptr<State> const& self)
{
    auto checked = check_head(connection.buffer, head_end);
    if (auto const* status = std::get_if<int>(&checked)) {
        refuse(connection.fd.get(), *status);
        return false;
    }
    connection.known = true;
    dispatch(Job { std::move(connection), std::get<HttpRequest>(std::move(checked)) }, self);
    return false;
}

MediaServer::State::FollowUp MediaServer::State::next_request_here(Job& job)
{
    auto& connection = job.connection;
    auto const until = Clock::now() + FOLLOW_UP_WAIT;
    char chunk[4096];
    for (;;) {
        auto head_end = connection.buffer.find("\r\n\r\n");
        if (head_end != std::string::npos && head_end <= MAX_HEAD_BYTES) {
            auto checked = check_head(connection.buffer, head_end);
            if (auto const* status = std::get_if<int>(&checked)) {
                refuse(connection.fd.get(), *status);
                return FollowUp::Close;
            }
            job.request = std::get<HttpRequest>(std::move(checked));
            return FollowUp::Next;
        }
        if (connection.buffer.size() > MAX_HEAD_BYTES)
            return FollowUp::Back; // The head reader answers it.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        pollfd pfd { connection.fd.get(), POLLIN, 0 };
        int ready = left > 0 ? ::poll(&pfd, 1, static_cast<int>(left)) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return FollowUp::Back;
        ssize_t got = ::recv(connection.fd.get(), chunk, sizeof chunk, MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            return FollowUp::Close;
        connection.buffer.append(chunk, static_cast<std::size_t>(got));
    }
}

void MediaServer::State::dispatch(Job job, std::shared_ptr<State> const& self)
{
    std::scoped_lock lock(mutex);
    if (stopping)
        return;
    if (serving >= MAX_SERVING) {
        queued.push_back(std::move(job));
        return;
    }
    int const fd = job.connection.fd.get();
    in_service.insert(fd);
    ++serving;
    try {
        std::thread([self, job = std::move(job)]() mutable { self->serve(std::move(job)); }).detach();
    } catch (std::system_error const&) {
        // The connection was in the thread's closure and is closed with it.
        --serving;
        in_service.erase(fd);
    }
}

void MediaServer::State::serve(Job job)
{
    // sendfile has no MSG_NOSIGNAL: a player that went away mid-answer must not end the program, whether or not
    // SIGPIPE is ignored yet.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    for (;;) {
        int const fd = job.connection.fd.get();
        // The serving thread writes with blocking sends; the head reader reads without blocking.
        int flags = ::fcntl(fd, F_GETFL);
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        bool keep = answer(fd, job.request);
        // A player asks for its next range at once: that request is read here, checked like any head, rather
        // than after a trip through the head reader.
        while (keep) {
            auto follow_up = next_request_here(job);
            if (follow_up != FollowUp::Next) {
                keep = follow_up == FollowUp::Back;
                break;
            }
            keep = answer(fd, job.request);
        }
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        std::unique_lock lock(mutex);
        in_service.erase(fd);
        if (keep && !stopping) {
            job.connection.deadline = Clock::now() + (job.connection.buffer.empty() ? IDLE_TIMEOUT : HEAD_DEADLINE);
            returned.push_back(std::move(job.connection));
            wake();
        } else {
            job.connection.fd.reset();
        }
        if (stopping || queued.empty()) {
            --serving;
            lock.unlock();
            idle.notify_all();
            return;
        }
        job = std::move(queued.front());
        queued.pop_front();
        in_service.insert(job.connection.fd.get());
    }
}

void MediaServer::State::read_loop(std::shared_ptr<State> const& self)
{
    std::vector<pollfd> fds;
    for (;;) {
        auto now = Clock::now();
        auto next = now + std::chrono::hours(1);
        for (auto const& c : waiting)
            next = std::min(next, c.deadline);
        if (listener_rests_until > now)
            next = std::min(next, listener_rests_until);
        auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
        fds.clear();
        fds.push_back({ wake_read.get(), POLLIN, 0 });
        fds.push_back({ listener_rests_until > now ? -1 : listener.get(), POLLIN, 0 });
        for (auto const& c : waiting)
            fds.push_back({ c.fd.get(), POLLIN, 0 });
        if (::poll(fds.data(), fds.size(), static_cast<int>(std::clamp<long long>(wait_ms, 0, 3600000))) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        now = Clock::now();
        // Which of the waiting connections have something to read; the list changes below.
        std::vector<std::uint64_t> ready;
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            if (fds[i + 2].revents)
                ready.push_back(waiting[i].serial);
        }
        if (fds[0].revents) {
            char drain[256];
            while (::read(wake_read.get(), drain, sizeof drain) > 0) { }
            std::vector<Connection> back;
            {
                std::scoped_lock lock(mutex);
                if (stopping) {
                    waiting.clear();
                    returned.clear();
                    return;
                }
                back.swap(returned);
            }
            for (auto& c : back) {
                c.serial = next_serial++;
                // Requests the page sent ahead on this connection are looked at once (pipelining).
                if (!c.buffer.empty())
                    ready.push_back(c.serial);
                waiting.push_back(std::move(c));
            }
            std::size_t known = 0;
            for (auto const& c : waiting)
                known += c.known ? 1 : 0;
            // Idle connections of our own pages beyond a generous number: the longest idle goes.
            while (known > MAX_IDLE_KNOWN) {
                auto oldest = std::min_element(waiting.begin(), waiting.end(),
                    [](auto const& a, auto const& b) { return a.known != b.known ? a.known : a.serial < b.serial; });
                waiting.erase(oldest);
                --known;
            }
        }
        for (auto serial : ready) {
            auto it = std::find_if(waiting.begin(), waiting.end(), [&](auto const& c) { return c.serial == serial; });
            if (it == waiting.end())
                continue;
            bool keep = read_from(*it, now);
            if (keep) {
                auto head_end = it->buffer.find("\r\n\r\n");
                if (head_end != std::string::npos && head_end <= MAX_HEAD_BYTES)
                    keep = take_head(*it, head_end, self);
                else if (it->buffer.size() > MAX_HEAD_BYTES) {
                    refuse(it->fd.get(), 400);
                    keep = false;
                }
            }
            if (!keep)
                waiting.erase(it);
        }
        // After the reads: accepting past the limit drops the stranger that waited longest, which may be a page's
        // connection whose head has just arrived.
        if (fds[1].revents)
            accept_pending(now);
        // No whole head by its deadline: closed, whether it sent nothing or a byte at a time.
        std::erase_if(waiting, [&](Connection const& c) { return c.deadline <= now; });
    }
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

    // The Host and the token were checked by the head reader.
    bool const head_only = request.method == "HEAD";
    if (request.method != "GET" && !head_only)
        return simple(405);
    std::string const prefix = "/" + token + "/";

    auto plan = plan_media(std::string_view(request.target).substr(prefix.size() - 1), request.header("range"), folders,
        AnswerLength::Streamed);
    std::string head
        = fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\nAccept-Ranges: bytes\r\nCache-Control: no-store\r\n",
            plan.status, reason_of(plan.status), plan.content_type);
    if (plan.content_range)
        head += fmt::format("Content-Range: {}\r\n", *plan.content_range);
    head += fmt::format(
        "Content-Length: {}\r\nConnection: {}\r\n\r\n", plan.length, keep_alive ? "keep-alive" : "close");
    bool const body = !head_only && plan.file && plan.length > 0;
    if (!send_all(fd, head, body))
        return false;
    if (body && !send_file_part(fd, plan.file.get(), plan.start, plan.length))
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
    state->listener = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!state->listener)
        return fail(errno_error(errno));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(state->listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(state->listener.get(), SOMAXCONN) != 0)
        return fail(errno_error(errno));
    socklen_t length = sizeof address;
    if (::getsockname(state->listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return fail(errno_error(errno));
    state->port = ntohs(address.sin_port);
    state->token = random_token();
    state->host = fmt::format("127.0.0.1:{}", state->port);
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return fail(errno_error(errno));
    state->wake_read = UniqueFd(wake[0]);
    state->wake_write = UniqueFd(wake[1]);
    try {
        state->reader = std::thread([state] { state->read_loop(state); });
    } catch (std::system_error const& error) {
        return fail(AppError::io(error_cause(error.code())));
    }
    return std::unique_ptr<MediaServer>(new MediaServer(std::move(state)));
}

MediaServer::~MediaServer()
{
    std::deque<State::Job> dropped;
    {
        std::scoped_lock lock(m_state->mutex);
        m_state->stopping = true;
        for (int fd : m_state->in_service)
            ::shutdown(fd, SHUT_RDWR);
        dropped.swap(m_state->queued);
    }
    m_state->wake();
    if (m_state->reader.joinable())
        m_state->reader.join();
    std::unique_lock lock(m_state->mutex);
    m_state->idle.wait_for(lock, std::chrono::seconds(5), [&] { return m_state->serving == 0; });
}

std::uint16_t MediaServer::port() const { return m_state->port; }
std::string const& MediaServer::token() const { return m_state->token; }
std::string MediaServer::origin() const { return fmt::format("http://127.0.0.1:{}", m_state->port); }
std::string MediaServer::base_url() const
{
    return fmt::format("http://127.0.0.1:{}/{}/", m_state->port, m_state->token);
}

}
