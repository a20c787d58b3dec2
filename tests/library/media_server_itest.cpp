#include "library/media_server.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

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
    auto other = fetch(base + "v%2FAula%201.mp4", { "-H", "Host: attacker.example:" + std::to_string(m_server->port()) });
    EXPECT_EQ(other.status, 403);
    auto named = fetch("http://localhost:" + std::to_string(m_server->port()) + "/" + m_server->token() + "/v%2FAula%201.mp4");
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

}
}
