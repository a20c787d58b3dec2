/*
 * Serves HTTP over plain loopback sockets so that a test decides how each request is treated, and
 * assembles uploads that arrive in pieces. An acceptor thread starts one thread per connection,
 * which parses a request, reads as much body as the rules allow, asks the reply rule, records the
 * request and then acts on the reply. Requests, threads and open descriptors are shared under one
 * mutex, and an atomic flag tells the polling loops to end. ResumableTarget has no socket of its
 * own: it turns a Content-Range and a body into a reply for its caller to send.
 */
#include "support/raw_http_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velkar::test {

namespace {

    bool equal_ignoring_case(std::string_view a, std::string_view b)
    {
        // The sizes are compared first because std::equal reads as many characters of b as a has.
        // The casts keep tolower defined for bytes above 127.
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
            return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
        });
    }

    // The result points into the caller's text, so it must be copied before that text goes away.
    std::string_view trim(std::string_view text)
    {
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
            text.remove_prefix(1);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
            text.remove_suffix(1);
        return text;
    }

    void send_all(int fd, std::string_view bytes)
    {
        while (!bytes.empty()) {
            // MSG_NOSIGNAL turns a vanished client into an error return; without it SIGPIPE could
            // end the test process. What could not be sent is dropped, which suits clients that
            // hang up on purpose.
            auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    char const* reason(int status)
    {
        switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 302:
            return "Found";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        // Clients go by the number, so a code not listed still gives a well-formed status line.
        default:
            return "Status";
        }
    }

}

std::optional<std::string> RawRequest::header(std::string_view name) const
{
    // No such header gives nullopt, while a header with an empty value gives an empty string.
    for (auto const& [key, value] : headers)
        if (equal_ignoring_case(key, name))
            return value;
    return std::nullopt;
}

RawReply RawReply::answer(int status, std::vector<std::pair<std::string, std::string>> headers, std::string body,
    std::chrono::milliseconds delay)
{
    // answer(404) with no more arguments gives the status line "HTTP/1.1 404 Not Found", then
    // "Content-Length: 0" and the blank line. The length is added here, so callers leave it out of
    // their headers.
    std::string bytes = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
    for (auto const& [name, value] : headers)
        bytes += name + ": " + value + "\r\n";
    // The Connection header goes in when the answer is sent, as the server's rules say.
    bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return { Kind::Answer, std::move(bytes), delay };
}

RawHttpServer::RawHttpServer(RawRules rules)
    : m_rules(std::move(rules))
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(m_listener, 64) != 0)
        std::abort();
    // The address was bound with port 0, which lets the kernel pick a free port; getsockname tells
    // which. The socket listens before the constructor returns, so a client may connect at once
    // and wait in the backlog.
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread([this] { accept_loop(); });
}

RawHttpServer::~RawHttpServer() { stop(); }

std::string RawHttpServer::base() const { return "http://127.0.0.1:" + std::to_string(m_port); }

std::vector<RawRequest> RawHttpServer::requests() const
{
    std::scoped_lock lock(m_mutex);
    return m_requests;
}

std::size_t RawHttpServer::connections() const
{
    // Threads that have finished stay in the list until stop() takes it, so the count includes
    // closed connections. Read it before stop(), which empties the list.
    std::scoped_lock lock(m_mutex);
    return m_connections.size();
}

void RawHttpServer::stop()
{
    // Only the first call does the work, so the destructor may follow an explicit stop().
    if (m_stopping.exchange(true))
        return;
    ::shutdown(m_listener, SHUT_RDWR);
    // The acceptor is joined before the thread list is taken, or it could still add a connection
    // that nobody joins. The listener is closed after that, so the acceptor never polls a closed
    // descriptor.
    if (m_acceptor.joinable())
        m_acceptor.join();
    ::close(m_listener);
    std::vector<std::thread> connections;
    {
        // Descriptors listed here are still open, because serve() removes its own under this lock
        // before closing it. The shutdown wakes threads blocked on a socket.
        std::scoped_lock lock(m_mutex);
        for (int fd : m_open_fds)
            ::shutdown(fd, SHUT_RDWR);
        connections = std::move(m_connections);
    }
    // Joined without the lock: an ending thread needs it to take its descriptor off the list, and
    // holding it here would deadlock.
    for (auto& thread : connections)
        thread.join();
}

void RawHttpServer::accept_loop()
{
    while (!m_stopping) {
        pollfd ready { m_listener, POLLIN, 0 };
        if (::poll(&ready, 1, 50) <= 0)
            continue;
        int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // The descriptor is listed before its thread starts, so the thread finds it there when it
        // finishes.
        std::scoped_lock lock(m_mutex);
        m_open_fds.push_back(fd);
        m_connections.emplace_back([this, fd] { serve(fd); });
    }
}

void RawHttpServer::serve(int fd)
{
    // Takes the descriptor off the list before closing it, since the kernel may give the same
    // number to the next connection at once, and a late erase or shutdown would then hit the wrong
    // one. With linger on and zero seconds, close sends a reset instead of an orderly end.
    auto finish = [&](bool reset) {
        if (reset) {
            linger hard { 1, 0 };
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        {
            std::scoped_lock lock(m_mutex);
            m_open_fds.erase(std::remove(m_open_fds.begin(), m_open_fds.end(), fd), m_open_fds.end());
        }
        ::close(fd);
    };
    // Reads with a short poll so that stop() is noticed.
    auto read_some = [&](char* buffer, std::size_t size) -> long {
        // Gives the byte count, 0 when the client has closed, or -1 on an error or when the server
        // stops. Callers treat both of the last two as the end of input.
        while (!m_stopping) {
            pollfd ready { fd, POLLIN, 0 };
            int polled = ::poll(&ready, 1, 50);
            if (polled < 0 && errno != EINTR)
                return -1;
            if (polled <= 0)
                continue;
            return ::recv(fd, buffer, size, 0);
        }
        return -1;
    };

    // Lives across requests: on a kept connection one read may bring the end of one request and
    // the start of the next.
    std::string data;
    char buffer[1 << 16];
    for (;;) {
        std::size_t head_end;
        while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
            auto n = read_some(buffer, sizeof buffer);
            if (n <= 0)
                return finish(false);
            data.append(buffer, static_cast<std::size_t>(n));
        }
        RawRequest request;
        // For "GET / HTTP/1.1", "Host: a" and the blank line, head_end is 23: the head keeps 25
        // bytes, with the last header's CRLF, and 27 bytes leave the buffer.
        request.head = data.substr(0, head_end + 2);
        data.erase(0, head_end + 4);
        {
            std::string_view head(request.head);
            auto line_end = head.find("\r\n");
            auto line = head.substr(0, line_end);
            // In "PUT /up HTTP/1.1" the spaces are at 3 and 7, so the target is the 3 characters
            // from position 4.
            auto first = line.find(' ');
            auto second = line.find(' ', first + 1);
            request.method = std::string(line.substr(0, first));
            request.target = std::string(line.substr(first + 1, second - first - 1));
            head.remove_prefix(line_end + 2);
            while (!head.empty()) {
                auto end = head.find("\r\n");
                auto header = head.substr(0, end);
                auto colon = header.find(':');
                if (colon != std::string_view::npos)
                    request.headers.emplace_back(
                        std::string(trim(header.substr(0, colon))), std::string(trim(header.substr(colon + 1))));
                if (end == std::string_view::npos)
                    break;
                head.remove_prefix(end + 2);
            }
        }
        // Stays 0 when the header is absent or does not start with a number, and then no body is
        // read.
        std::size_t length = 0;
        if (auto value = request.header("Content-Length"))
            std::from_chars(value->data(), value->data() + value->size(), length);
        // The limit rule sees the parsed head with an empty body, and can shorten the read but not
        // lengthen it.
        std::size_t limit = length;
        if (m_rules.body_limit)
            if (auto cut = m_rules.body_limit(request))
                limit = std::min(limit, *cut);
        // What arrived beyond this request's body already belongs to the next one.
        request.body = data.substr(0, std::min(data.size(), limit));
        data.erase(0, request.body.size());
        request.body.reserve(limit);
        while (request.body.size() < limit) {
            // Never asks for more than this body still lacks, so this loop takes nothing of a
            // following request. Body bytes that came with the head are not slowed by read_step.
            auto want = std::min({ m_rules.read_step, sizeof buffer, limit - request.body.size() });
            auto n = read_some(buffer, want);
            if (n <= 0)
                break;
            request.body.append(buffer, static_cast<std::size_t>(n));
            if (m_rules.read_pause.count() > 0)
                std::this_thread::sleep_for(m_rules.read_pause);
        }
        // With a Content-Length of 1000 and a limit of 300 this is false. The other 700 bytes
        // would then be parsed as the next head, so the connection is not kept.
        bool const complete = request.body.size() == length;
        auto const connection = request.header("Connection");
        bool const keep = m_rules.keep_alive && complete && !(connection && equal_ignoring_case(*connection, "close"));

        // Runs on the connection's thread without the lock: the rule may call requests(), which
        // does not hold this request yet, but it must guard state that several connections share.
        auto reply = m_rules.reply ? m_rules.reply(request) : RawReply::answer(404);
        {
            // Recorded before the reply goes out, so a client that has its answer finds its
            // request in requests().
            std::scoped_lock lock(m_mutex);
            m_requests.push_back(request);
            if (!m_rules.record_bodies)
                m_requests.back().body.clear();
        }
        // Sleeps in short steps so that stop() need not wait for a long delay.
        auto until = std::chrono::steady_clock::now() + reply.delay;
        while (!m_stopping && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        switch (reply.kind) {
        case RawReply::Kind::Answer: {
            if (!keep) {
                // The header goes right after the status line. Bytes without a CRLF are sent
                // untouched.
                auto line_end = reply.bytes.find("\r\n");
                if (line_end != std::string::npos)
                    reply.bytes.insert(line_end + 2, "Connection: close\r\n");
            }
            send_all(fd, reply.bytes);
            if (!keep)
                return finish(false);
            break;
        }
        case RawReply::Kind::Close:
            return finish(false);
        case RawReply::Kind::Reset:
            return finish(true);
        case RawReply::Kind::Stall: {
            // Reads and discards until the client leaves or stop() is called, which keeps the
            // connection open without an answer.
            while (read_some(buffer, sizeof buffer) > 0) { }
            return finish(false);
        }
        }
    }
}

ResumableTarget::ResumableTarget(std::uint64_t total, std::string video_id)
    : m_total(total)
    , m_video_id(std::move(video_id))
{
}

// Keeps one unbroken prefix of the file. With a total of 10, "bytes 0-3/10" and 4 bytes confirm 4
// and answer 308 with "bytes=0-3"; "bytes 2-9/10" and 8 bytes then overwrite the overlap, confirm
// 10 and answer 200.
ResumableTarget::Reply ResumableTarget::put(std::string_view content_range, std::string_view body)
{
    std::scoped_lock lock(m_mutex);
    auto incomplete = [&]() -> Reply {
        // With nothing confirmed there is no last byte to name, and subtracting 1 would wrap
        // around, so the Range header is left out.
        if (m_confirmed == 0)
            return { 308, {}, {} };
        return { 308, { { "Range", "bytes=0-" + std::to_string(m_confirmed - 1) } }, {} };
    };
    auto done = [&]() -> Reply { return { 200, {}, "{\"id\":\"" + m_video_id + "\",\"kind\":\"youtube#video\"}" }; };
    if (!content_range.starts_with("bytes "))
        return { 400, {}, {} };
    auto range = content_range.substr(6);
    if (range.starts_with("*/"))
        return m_confirmed == m_total ? done() : incomplete();
    auto dash = range.find('-');
    auto slash = range.find('/');
    std::uint64_t first = 0, last = 0;
    std::from_chars(range.data(), range.data() + dash, first);
    std::from_chars(range.data() + dash + 1, range.data() + slash, last);
    // A chunk that would leave a gap, or whose size differs from its range, changes nothing; the
    // answer tells the client where to resume. The end of the range is inclusive, hence the + 1.
    if (first > m_confirmed || last - first + 1 != body.size())
        return incomplete();
    if (m_data.size() < last + 1)
        m_data.resize(last + 1);
    std::copy(body.begin(), body.end(), m_data.begin() + static_cast<std::ptrdiff_t>(first));
    // The maximum keeps a repeated earlier chunk from moving the confirmed count back.
    m_confirmed = std::max(m_confirmed, last + 1);
    return m_confirmed == m_total ? done() : incomplete();
}

std::string ResumableTarget::data() const
{
    std::scoped_lock lock(m_mutex);
    return m_data.substr(0, m_confirmed);
}

std::uint64_t ResumableTarget::confirmed() const
{
    std::scoped_lock lock(m_mutex);
    return m_confirmed;
}

}
