#pragma once

// A small HTTP/1.1 server on 127.0.0.1 written on raw sockets, for tests that need a server to misbehave:
// drop the connection after part of a body, read slowly, stall past the client's time limit, or reset. One
// request per connection (every answer says "Connection: close") unless the rules keep connections alive; each
// connection has its own thread.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace velkar::test {

struct RawRequest {
    /// The request line and the header lines exactly as they arrived (CRLFs included, the blank line not).
    std::string head;
    std::string method;
    std::string target;
    /// In arrival order.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    /// The first header of that name (any letter case).
    std::optional<std::string> header(std::string_view name) const;
};

/// What the server does with one request.
struct RawReply {
    enum class Kind {
        /// Sends `bytes` and closes.
        Answer,
        /// Closes without answering.
        Close,
        /// Resets the connection (SO_LINGER 0).
        Reset,
        /// Never answers; closes when the server stops or the client goes.
        Stall,
    };
    Kind kind { Kind::Answer };
    std::string bytes;
    /// Waited before acting.
    std::chrono::milliseconds delay { 0 };

    /// A complete answer with Content-Length (and Connection: close unless the rules keep connections alive).
    static RawReply answer(int status, std::vector<std::pair<std::string, std::string>> headers = {},
        std::string body = {}, std::chrono::milliseconds delay = {});
    static RawReply close() { return { Kind::Close, {}, {} }; }
    static RawReply reset() { return { Kind::Reset, {}, {} }; }
    static RawReply stall() { return { Kind::Stall, {}, {} }; }
};

struct RawRules {
    /// Body bytes to read before replying; nothing: the whole Content-Length. Lets a reply cut a body short.
    std::function<std::optional<std::size_t>(RawRequest const& head)> body_limit;
    /// Decides the reply once the head and the body (as far as read) are in.
    std::function<RawReply(RawRequest const& request)> reply;
    /// A slow reader: bytes per read and the pause after each read.
    std::size_t read_step { 1 << 16 };
    std::chrono::microseconds read_pause { 0 };
    /// Off: requests() keeps the heads only (large uploads).
    bool record_bodies { true };
    /// On: a connection serves one request after another until the client closes it or sends
    /// "Connection: close"; replies other than Answer still end it.
    bool keep_alive { false };
};

class RawHttpServer {
public:
    explicit RawHttpServer(RawRules rules);
    ~RawHttpServer();
    RawHttpServer(RawHttpServer const&) = delete;
    RawHttpServer& operator=(RawHttpServer const&) = delete;

    std::uint16_t port() const { return m_port; }
    /// "http://127.0.0.1:PORT".
    std::string base() const;
    /// Every request so far (heads and bodies as read).
    std::vector<RawRequest> requests() const;
    /// Connections accepted so far.
    std::size_t connections() const;
    /// Stops accepting and ends every connection thread.
    void stop();

private:
    void accept_loop();
    void serve(int fd);

    RawRules m_rules;
    int m_listener { -1 };
    std::uint16_t m_port { 0 };
    std::atomic<bool> m_stopping { false };
    std::thread m_acceptor;
    mutable std::mutex m_mutex;
    std::vector<RawRequest> m_requests; // Guarded by m_mutex.
    std::vector<std::thread> m_connections; // Guarded by m_mutex.
    std::vector<int> m_open_fds; // Guarded by m_mutex.
};

/// The server side of a resumable upload: assembles the bytes of the PUTs by their Content-Range and answers
/// 308 with the confirmed Range until the last byte is in, then 200 with {"id": video_id}.
class ResumableTarget {
public:
    ResumableTarget(std::uint64_t total, std::string video_id = "vid-123");

    struct Reply {
        int status;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
    };
    /// One chunk ("bytes a-b/N") or status request ("bytes */N").
    Reply put(std::string_view content_range, std::string_view body);
    /// The bytes that arrived so far, in file order.
    std::string data() const;
    std::uint64_t confirmed() const;

private:
    mutable std::mutex m_mutex;
    std::uint64_t m_total;
    std::string m_video_id;
    std::string m_data; // Guarded by m_mutex.
    std::uint64_t m_confirmed { 0 }; // Guarded by m_mutex.
};

}
