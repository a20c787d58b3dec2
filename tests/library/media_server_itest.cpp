#include "library/media_server.h"

#include "support/loopback_strangers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velkar::library {
namespace {

struct Fetched {
    int status { 0 };
    std::string headers;
    std::size_t body_bytes { 0 };
    std::string body;
};

// One request with curl, the way a client outside the program sees the listener.
Fetched fetch(std::string const& url, std::vector<std::string> extra = {})
{
    SpawnOptions options;
    options.program = "curl";
    options.args = { "-s", "-D", "-", "--max-time", "20" };
    options.args.insert(options.args.end(), extra.begin(), extra.end());
    options.args.push_back(url);
    auto run = run_and_capture(options, std::chrono::seconds(30), 64u << 20);
    Fetched fetched;
    if (!run)
        return fetched;
    auto const& out = run->stdout_text;
    auto head_end = out.find("\r\n\r\n");
    if (head_end == std::string::npos)
        return fetched;
    fetched.headers = out.substr(0, head_end);
    fetched.body = out.substr(head_end + 4);
    fetched.body_bytes = fetched.body.size();
    if (fetched.headers.size() > 12)
        fetched.status = std::stoi(fetched.headers.substr(9, 3));
    return fetched;
}

std::string header(Fetched const& f, std::string const& name)
{
    auto at = f.headers.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return "(none)";
    auto start = at + name.size() + 4;
    return f.headers.substr(start, f.headers.find("\r\n", start) - start);
}

// Everything the listener sends on a connection after `bytes`, until it closes it or `wait` passes.
std::string send_and_collect(int fd, std::string const& bytes, std::chrono::seconds wait = std::chrono::seconds(20))
{
    if (!bytes.empty())
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::string received;
    auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
        pollfd pfd { fd, POLLIN, 0 };
        if (::poll(&pfd, 1, 100) <= 0)
            continue;
        char buffer[65536];
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        received.append(buffer, static_cast<std::size_t>(got));
    }
    return received;
}

// Reads one answer of a kept-alive connection: its head and Content-Length bytes of body.
Fetched read_answer(int fd, bool head_only = false)
{
    Fetched fetched;
    std::string data;
    char buffer[65536];
    std::size_t head_end = std::string::npos;
    std::size_t want = 0;
    for (;;) {
        if (head_end == std::string::npos) {
            head_end = data.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                fetched.headers = data.substr(0, head_end);
                fetched.status = std::stoi(fetched.headers.substr(9, 3));
                auto at = fetched.headers.find("Content-Length: ");
                want = head_only || at == std::string::npos ? 0 : std::stoull(fetched.headers.substr(at + 16));
                data.erase(0, head_end + 4);
            }
        }
        if (head_end != std::string::npos && data.size() >= want)
            break;
        pollfd pfd { fd, POLLIN, 0 };
        if (::poll(&pfd, 1, 20000) <= 0)
            return fetched;
        ssize_t got = ::recv(fd, buffer,
            std::min(sizeof buffer, head_end == std::string::npos ? std::size_t { 1 } : want - data.size()), 0);
        if (got <= 0)
            return fetched;
        data.append(buffer, static_cast<std::size_t>(got));
    }
    fetched.body = data;
    fetched.body_bytes = data.size();
    return fetched;
}

// True when the listener closes the connection, with nothing more to read, within `wait`.
bool closed_by_listener(int fd, std::chrono::seconds wait)
{
    pollfd pfd { fd, POLLIN, 0 };
    if (::poll(&pfd, 1, static_cast<int>(std::chrono::milliseconds(wait).count())) <= 0)
        return false;
    char byte;
    ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno != EAGAIN);
}

class MediaListener : public testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(m_dir / "rec");
        std::string bytes(1000, 'x');
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>('a' + i % 26);
        std::ofstream(m_dir / "rec" / "Aula 1.mp4") << bytes;
        std::ofstream big(m_dir / "rec" / "big.mp4");
        big << std::string(20000000, 'v');
        big.close();
        MediaFolders folders;
        folders.recordings = [this]() -> Result<std::filesystem::path> { return m_dir / "rec"; };
        folders.thumbnails = [this]() -> Result<std::filesystem::path> { return m_dir / "miniaturas"; };
        auto server = MediaServer::start(folders);
        ASSERT_TRUE(server.has_value()) << app_error_text(server.error());
        m_server = std::move(*server);
    }

    test::TempDir m_dir;
    std::unique_ptr<MediaServer> m_server;
};

TEST_F(MediaListener, ServesRangesAndWholeFilesBehindTheToken)
{
    EXPECT_EQ(m_server->token().size(), 32u);
    EXPECT_EQ(m_server->base_url(), m_server->origin() + "/" + m_server->token() + "/");
    auto const base = m_server->base_url();

    auto part = fetch(base + "v%2FAula%201.mp4", { "-r", "0-99" });
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(header(part, "Content-Range"), "bytes 0-99/1000");
    EXPECT_EQ(header(part, "Content-Type"), "video/mp4");
    EXPECT_EQ(header(part, "Accept-Ranges"), "bytes");
    EXPECT_EQ(header(part, "Cache-Control"), "no-store");
    EXPECT_EQ(part.body.substr(0, 3), "abc");
    EXPECT_EQ(part.body_bytes, 100u);

    auto suffix = fetch(base + "v%2FAula%201.mp4", { "-H", "Range: bytes=-500" });
    EXPECT_EQ(suffix.status, 206);
    EXPECT_EQ(header(suffix, "Content-Range"), "bytes 500-999/1000");

    auto several = fetch(base + "v%2FAula%201.mp4", { "-H", "Range: bytes=0-1,5-9" });
    EXPECT_EQ(several.status, 416);
    EXPECT_EQ(header(several, "Content-Range"), "bytes */1000");

    // Without a range the player gets the whole file with 200, streamed, however large.
    auto whole = fetch(base + "v%2Fbig.mp4");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body_bytes, 20000000u);
    EXPECT_EQ(header(whole, "Content-Length"), "20000000");
    // An open range is answered to its end, streamed like the whole file (the scheme would cut it at 8 MiB).
    auto open = fetch(base + "v%2Fbig.mp4", { "-r", "1000-" });
    EXPECT_EQ(open.status, 206);
    EXPECT_EQ(header(open, "Content-Range"), "bytes 1000-19999999/20000000");
    EXPECT_EQ(open.body_bytes, 19999000u);

    EXPECT_EQ(fetch(base + "v%2Fnone.mp4").status, 404);
    EXPECT_EQ(fetch(base + "v%2F..%2Frec%2FAula%201.mp4").status, 404);
    EXPECT_EQ(fetch(m_server->origin() + "/v%2FAula%201.mp4").status, 404) << "no token";
    EXPECT_EQ(fetch(m_server->origin() + "/" + std::string(32, '0') + "/v%2FAula%201.mp4").status, 404);
    EXPECT_EQ(fetch(base + "v%2FAula%201.mp4", { "-X", "POST" }).status, 405);
}

TEST_F(MediaListener, RefusesOtherHostNamesAndKeepsConnectionsAlive)
{
    auto const base = m_server->base_url();
    auto other
        = fetch(base + "v%2FAula%201.mp4", { "-H", "Host: attacker.example:" + std::to_string(m_server->port()) });
    EXPECT_EQ(other.status, 403);
    auto named = fetch(
        "http://localhost:" + std::to_string(m_server->port()) + "/" + m_server->token() + "/v%2FAula%201.mp4");
    EXPECT_EQ(named.status, 403) << "only the address the pages are given";

    // Two requests on one connection: curl reports reusing it.
    SpawnOptions options;
    options.program = "curl";
    options.args = { "-s", "-v", "-o", "/dev/null", "-o", "/dev/null", "-r", "0-9", base + "v%2FAula%201.mp4",
        base + "v%2FAula%201.mp4" };
    auto run = run_and_capture(options, std::chrono::seconds(30));
    ASSERT_TRUE(run.has_value());
    EXPECT_NE(run->stderr_text.find("Re-using existing connection"), std::string::npos) << run->stderr_text;
}

TEST_F(MediaListener, StrangersHoldingConnectionsNeverKeepOurRequestsWaiting)
{
    auto const base = m_server->base_url();
    // More connections than the listener serves at once, and than it keeps waiting for a head: 300 that send
    // nothing and 40 that send a byte of a head every second, each opened again when the listener closes it.
    test::LoopbackStrangers strangers(m_server->port(), 300, 40);
    // Our own kept-alive connection, idle after one answer.
    int ours = test::connect_loopback(m_server->port());
    ASSERT_GE(ours, 0);
    std::string const request = "GET /" + m_server->token() + "/v%2FAula%201.mp4 HTTP/1.1\r\nHost: 127.0.0.1:"
        + std::to_string(m_server->port()) + "\r\nRange: bytes=0-9\r\n\r\n";
    ::send(ours, request.data(), request.size(), MSG_NOSIGNAL);
    auto kept = read_answer(ours);
    EXPECT_EQ(kept.status, 206);
    EXPECT_EQ(kept.body, "abcdefghij");
    auto const idle_from = std::chrono::steady_clock::now();

    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // The strangers connect first.
    for (int i = 0; i < 8; ++i) {
        auto part = fetch(
            base + "v%2FAula%201.mp4", { "-r", std::to_string(i * 100) + "-" + std::to_string(i * 100 + 99) });
        EXPECT_EQ(part.status, 206) << "request " << i;
        EXPECT_EQ(part.body_bytes, 100u) << "request " << i;
    }
    auto whole = fetch(base + "v%2Fbig.mp4");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body_bytes, 20000000u);

    // Our idle connection is closed, in a few seconds rather than half a minute; looked at before the wait for
    // the strangers below, which would count in its time.
    EXPECT_TRUE(closed_by_listener(ours, std::chrono::seconds(60)));
    EXPECT_LT(std::chrono::steady_clock::now() - idle_from, std::chrono::seconds(25));
    ::close(ours);

    // Every stranger is closed once its head is late, trickling or not, and none gets an answer.
    for (int i = 0; i < 600 && strangers.closed_by_listener() < 340; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_GE(strangers.closed_by_listener(), 340u);
    EXPECT_EQ(strangers.answered(), 0u);
}

TEST_F(MediaListener, AnswersMalformedAndForeignHeadsAndCloses)
{
    auto const host = "Host: 127.0.0.1:" + std::to_string(m_server->port()) + "\r\n";
    auto const target = "/" + m_server->token() + "/v%2FAula%201.mp4";
    struct Case {
        char const* what;
        std::string head;
        int status;
    };
    std::vector<Case> const cases = {
        { "two Host headers", "GET " + target + " HTTP/1.1\r\n" + host + host + "\r\n", 400 },
        { "ours and another", "GET " + target + " HTTP/1.1\r\n" + host + "host: example.com\r\n\r\n", 400 },
        { "no Host", "GET " + target + " HTTP/1.1\r\n\r\n", 403 },
        { "another Host",
            "GET " + target + " HTTP/1.1\r\nHost: localhost:" + std::to_string(m_server->port()) + "\r\n\r\n",
            403 },
        { "no token", "GET /v%2FAula%201.mp4 HTTP/1.1\r\n" + host + "\r\n", 404 },
        { "another version", "GET " + target + " HTTP/2.0\r\n" + host + "\r\n", 400 },
        { "a head past 16 KiB",
            "GET " + target + " HTTP/1.1\r\n" + host + "X-Long: " + std::string(17000, 'a') + "\r\n\r\n", 400 },
    };
    for (auto const& c : cases) {
        int fd = test::connect_loopback(m_server->port());
        ASSERT_GE(fd, 0);
        auto answer = send_and_collect(fd, c.head);
        ::close(fd);
        ASSERT_GE(answer.size(), 12u) << c.what;
        EXPECT_EQ(answer.substr(9, 3), std::to_string(c.status)) << c.what;
        EXPECT_NE(answer.find("Connection: close"), std::string::npos) << c.what;
        EXPECT_EQ(answer.find("abcdef"), std::string::npos) << c.what << ": no byte of the file";
    }
}

TEST_F(MediaListener, AnswersRequestsSentAheadAndHeadsInPiecesInOrder)
{
    auto const host = "Host: 127.0.0.1:" + std::to_string(m_server->port()) + "\r\n";
    auto const target = "/" + m_server->token() + "/v%2FAula%201.mp4";
    int fd = test::connect_loopback(m_server->port());
    ASSERT_GE(fd, 0);
    // Three requests in one write; the HEAD answer has no body.
    std::string ahead = "GET " + target + " HTTP/1.1\r\n" + host + "Range: bytes=0-2\r\n\r\n" + "HEAD " + target
        + " HTTP/1.1\r\n" + host + "\r\n" + "GET " + target + " HTTP/1.1\r\n" + host + "Range: bytes=-3\r\n\r\n";
    ::send(fd, ahead.data(), ahead.size(), MSG_NOSIGNAL);
    auto a = read_answer(fd);
    auto b = read_answer(fd, true);
    auto c = read_answer(fd);
    EXPECT_EQ(a.status, 206);
    EXPECT_EQ(a.body, "abc");
    EXPECT_EQ(b.status, 200);
    EXPECT_EQ(header(b, "Content-Length"), "1000");
    EXPECT_EQ(c.status, 206);
    EXPECT_EQ(header(c, "Content-Range"), "bytes 997-999/1000");
    // A head that arrives in pieces, quickly enough, on the same connection.
    std::string pieces = "GET " + target + " HTTP/1.1\r\n" + host + "Range: bytes=3-5\r\n\r\n";
    for (std::size_t at = 0; at < pieces.size(); at += 16) {
        ::send(fd, pieces.data() + at, std::min<std::size_t>(16, pieces.size() - at), MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    auto d = read_answer(fd);
    EXPECT_EQ(d.status, 206);
    EXPECT_EQ(d.body, "def");
    // A later request on a kept-alive connection is checked like the first: without the token it is refused
    // and the connection closed.
    std::string stray = "GET /v%2FAula%201.mp4 HTTP/1.1\r\n" + host + "\r\n";
    auto refused = send_and_collect(fd, stray);
    EXPECT_EQ(refused.substr(0, 12), "HTTP/1.1 404");
    EXPECT_TRUE(closed_by_listener(fd, std::chrono::seconds(5)));
    ::close(fd);
}

TEST_F(MediaListener, ManyRequestsAtOnceAreAllAnsweredAndStopEndsStalledOnes)
{
    auto const host = "Host: 127.0.0.1:" + std::to_string(m_server->port()) + "\r\n";
    auto const target = "/" + m_server->token() + "/v%2F";
    // Players that asked for the whole big file and stopped reading: each holds a serving thread.
    std::vector<int> stalled;
    for (int i = 0; i < 8; ++i) {
        int fd = test::connect_loopback(m_server->port());
        ASSERT_GE(fd, 0);
        std::string request = "GET " + target + "big.mp4 HTTP/1.1\r\n" + host + "\r\n";
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        stalled.push_back(fd);
    }
    // 200 requests sent at once, each on its own connection: every one is answered.
    std::vector<int> fds;
    for (int i = 0; i < 200; ++i) {
        int fd = test::connect_loopback(m_server->port());
        ASSERT_GE(fd, 0);
        fds.push_back(fd);
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
        std::string request = "GET " + target + "Aula%201.mp4 HTTP/1.1\r\n" + host
            + "Range: bytes=" + std::to_string(i) + "-" + std::to_string(i + 9) + "\r\n\r\n";
        ::send(fds[i], request.data(), request.size(), MSG_NOSIGNAL);
    }
    std::size_t right = 0;
    for (std::size_t i = 0; i < fds.size(); ++i) {
        auto answer = read_answer(fds[i]);
        std::string expected;
        for (std::size_t k = i; k < i + 10; ++k)
            expected += static_cast<char>('a' + k % 26);
        right += answer.status == 206 && answer.body == expected ? 1 : 0;
        ::close(fds[i]);
    }
    EXPECT_EQ(right, fds.size());

    // Stopping ends the stalled answers, kept-alive and half-sent connections and all.
    m_server.reset();
    for (int fd : stalled) {
        std::string rest = send_and_collect(fd, "", std::chrono::seconds(30));
        EXPECT_LT(rest.size(), 20000000u);
        EXPECT_TRUE(closed_by_listener(fd, std::chrono::seconds(1)));
        ::close(fd);
    }
}

}
}
