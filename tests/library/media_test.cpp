/*
 * Calls serve_media directly with hand-built requests, so paths, ranges, headers and size limits
 * are checked with no socket in between. A fixture fills a fresh temporary directory with small
 * files before each test and hands the handler two callbacks that name the folders. Tests then
 * send a path, and sometimes a Range value, through one helper and compare the response. Files too
 * big to write out are made sparse by the tests that need them. The last test skips the handler
 * and gives parse_byte_range sizes at its limits.
 */
#include "library/media.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velkar::library {
namespace {

class MediaHandler : public testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(m_dir / "rec");
        std::filesystem::create_directories(m_dir / "miniaturas");
        std::string bytes;
        // Byte i is 'a' + i % 26, so a slice of the body shows the offset it was read from.
        for (int i = 0; i < 1000; ++i)
            bytes += static_cast<char>('a' + i % 26);
        std::ofstream(m_dir / "rec" / "Aula.mp4") << bytes;
        std::ofstream(m_dir / "rec" / "Minha aula.mp4") << "minha";
        // The upper-case extension is deliberate: a later test expects video/x-msvideo for it, so
        // the type lookup has to ignore case.
        std::ofstream(m_dir / "rec" / "old.AVI") << "avi";
        std::ofstream(m_dir / "rec" / "empty.mp4");
        std::ofstream(m_dir / "miniaturas" / "0123456789abcdef.jpg") << "jpeg";
        // The flag is read on each call, not when the lambda is made, so a test can make the
        // settings fail after SetUp has run.
        m_folders.recordings = [this]() -> Result<std::filesystem::path> {
            if (m_settings_fail)
                return fail(AppError::db("x"));
            return m_dir / "rec";
        };
        m_folders.thumbnails = [this]() -> Result<std::filesystem::path> { return m_dir / "miniaturas"; };
    }

    // Leaving out the range sends no header at all, while an empty string sends a Range header
    // with an empty value; the first gets the whole file and the second a 416.
    framework::SchemeResponse get(std::string path, std::optional<std::string> range = std::nullopt)
    {
        framework::SchemeRequest request;
        request.path = std::move(path);
        if (range)
            request.headers.emplace_back("Range", *range);
        return serve_media(request, m_folders);
    }

    static std::string content_range(framework::SchemeResponse const& response)
    {
        auto value = framework::find_header(response.headers, "Content-Range");
        return value ? std::string(*value) : "(none)";
    }

    // ftruncate extends the new file without writing data, so tens of megabytes cost almost no
    // time or disk, and the contents read as zeros. The ASSERT macros need a void function, and a
    // failure leaves only this helper, not the test that called it.
    void make_sparse(std::string const& name, off_t size)
    {
        int fd = ::open((m_dir / "rec" / name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
    }

    test::TempDir m_dir;
    MediaFolders m_folders;
    bool m_settings_fail { false };
};

TEST_F(MediaHandler, RangesOfAThousandByteFile)
{
    struct Case {
        std::string range;
        std::string content_range;
    };
    // An end past the file is clamped to 999, and a suffix longer than the file starts at 0.
    // Spaces and plus signs around the numbers are accepted.
    Case const served[] = {
        { "bytes=100-199", "bytes 100-199/1000" },
        { "bytes=900-5000", "bytes 900-999/1000" },
        { "bytes=-500", "bytes 500-999/1000" },
        { "bytes=-2000", "bytes 0-999/1000" },
        { "bytes=0-", "bytes 0-999/1000" },
        { "bytes= 10 - 20", "bytes 10-20/1000" },
        { "bytes=+5-+9", "bytes 5-9/1000" },
        { "  bytes=1-1  ", "bytes 1-1/1000" },
    };
    for (auto const& c : served) {
        auto response = get("/v%2FAula.mp4", c.range);
        EXPECT_EQ(response.status, 206) << c.range;
        EXPECT_EQ(content_range(response), c.content_range) << c.range;
    }
    // 100 % 26 is 22, the letter 'w'.
    auto part = get("/v%2FAula.mp4", "bytes=100-102");
    EXPECT_EQ(part.body, "wxy");

    // Offset 1000 is one past the last byte, "-0" asks for no bytes, and 18446744073709551616 is
    // 2^64, one more than 64 bits hold. The unit is case-sensitive, and a list of ranges is
    // refused whole.
    for (auto const* range : { "bytes=1000-", "bytes=5-3", "bytes=-0", "bytes=-", "bytes=0-1,5-9", "Bytes=0-1",
             "bytes 0-1", "bytes=a-b", "", "bytes=18446744073709551616-", "bytes=--1" }) {
        auto response = get("/v%2FAula.mp4", range);
        EXPECT_EQ(response.status, 416) << range;
        EXPECT_EQ(content_range(response), "bytes */1000") << range;
        EXPECT_TRUE(response.body.empty());
        EXPECT_EQ(framework::find_header(response.headers, "Content-Type"), "video/mp4");
    }

    // A value with a byte outside visible ASCII counts as no header: the whole-file answer.
    auto whole = get("/v%2FAula.mp4", "bytes=0-1\x01");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body.size(), 1000u);
}

TEST_F(MediaHandler, AnswersKeepTheirHeadersInOrder)
{
    auto ranged = get("/v%2FAula.mp4", "bytes=0-9");
    framework::Headers const expected = { { "Content-Type", "video/mp4" }, { "Accept-Ranges", "bytes" },
        { "Cache-Control", "no-store" }, { "Content-Range", "bytes 0-9/1000" } };
    EXPECT_EQ(ranged.headers, expected);
    auto whole = get("/v%2Fold.AVI");
    // Comparing the full list also proves that a whole-file answer carries no Content-Range.
    framework::Headers const plain = { { "Content-Type", "video/x-msvideo" }, { "Accept-Ranges", "bytes" },
        { "Cache-Control", "no-store" } };
    EXPECT_EQ(whole.headers, plain);
    EXPECT_EQ(whole.status, 200);
    auto missing = get("/v%2Fnone.mp4");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(framework::find_header(missing.headers, "Content-Type"), "text/plain");
    EXPECT_EQ(framework::find_header(missing.headers, "Cache-Control"), "no-store");
}

TEST_F(MediaHandler, PathsAreDecodedOnceAndSplitAtTheKind)
{
    struct Case {
        std::string path;
        int status;
    };
    // Decoding comes before the split, so %2F separates the kind from the name. It happens once:
    // %2520 becomes a literal %20, which matches no file. A path without both parts gets 400, an
    // unknown kind 404. Thumbnail names must be exactly 16 lower-case hex digits plus ".jpg".
    Case const cases[] = {
        { "/v%2FAula.mp4", 200 }, { "/v/Aula.mp4", 200 }, { "///v/Aula.mp4", 200 }, { "/v%2FAula.mp4?t=3", 200 },
        { "/v%2FMinha%20aula.mp4", 200 }, { "/", 400 }, { "", 400 }, { "/Aula.mp4", 400 }, { "/v", 400 },
        { "/vv/Aula.mp4", 404 }, { "/x/Aula.mp4", 404 }, { "/v%2Fsub%2FAula.mp4", 404 }, { "/v%2F..%2FAula.mp4", 404 },
        { "/v%2FAula.mp4%00.mp4", 404 }, { "/v%2FMinha%2520aula.mp4", 404 }, { "/v/%", 404 },
        { "/t/0123456789abcdef.jpg", 200 }, { "/t%2F0123456789ABCDEF.jpg", 404 }, { "/t/0123456789abcdef.JPG", 404 },
        { "/t/0123456789abcdeg.jpg", 404 }, { "/t/00123456789abcdef.jpg", 404 },
    };
    for (auto const& c : cases)
        EXPECT_EQ(get(c.path).status, c.status) << c.path;
    EXPECT_EQ(get("/v%2FMinha%20aula.mp4").body, "minha");

    m_settings_fail = true;
    EXPECT_EQ(get("/v%2FAula.mp4").status, 500);
    EXPECT_EQ(get("/t/0123456789abcdef.jpg").status, 200) << "thumbnails do not need the settings";
}

TEST_F(MediaHandler, LargeVideosAreCutAtEightMebibytes)
{
    make_sparse("big.mp4", 20000000);
    make_sparse("huge.mp4", 50000000);
    // 8 MiB is 8388608 bytes: this file just fits and gets 200, while one byte more turns the
    // answer into a 206 even though no range was asked for.
    make_sparse("exact.mp4", 8388608);
    make_sparse("over.mp4", 8388609);

    auto big = get("/v%2Fbig.mp4");
    EXPECT_EQ(big.status, 206);
    EXPECT_EQ(content_range(big), "bytes 0-8388607/20000000");
    EXPECT_EQ(big.body.size(), 8388608u);
    EXPECT_EQ(content_range(get("/v%2Fhuge.mp4", "bytes=0-")), "bytes 0-8388607/50000000");
    // The cut counts from the requested start: 40000000 + 8388608 - 1 = 48388607.
    EXPECT_EQ(content_range(get("/v%2Fhuge.mp4", "bytes=40000000-")), "bytes 40000000-48388607/50000000");
    auto exact = get("/v%2Fexact.mp4");
    EXPECT_EQ(exact.status, 200);
    EXPECT_EQ(exact.body.size(), 8388608u);
    auto over = get("/v%2Fover.mp4");
    EXPECT_EQ(over.status, 206);
    EXPECT_EQ(content_range(over), "bytes 0-8388607/8388609");

    // Thumbnails without a range are whole whatever their size; with one they are cut like videos.
    ASSERT_EQ(::truncate((m_dir / "miniaturas" / "0123456789abcdef.jpg").c_str(), 9000000), 0);
    auto thumb = get("/t/0123456789abcdef.jpg");
    EXPECT_EQ(thumb.status, 200);
    EXPECT_EQ(thumb.body.size(), 9000000u);
    EXPECT_EQ(framework::find_header(thumb.headers, "Content-Type"), "image/jpeg");
    EXPECT_EQ(content_range(get("/t/0123456789abcdef.jpg", "bytes=0-")), "bytes 0-8388607/9000000");
}

TEST_F(MediaHandler, EmptyFilesAndFifosNeverHang)
{
    auto empty = get("/v%2Fempty.mp4");
    EXPECT_EQ(empty.status, 200);
    EXPECT_TRUE(empty.body.empty());
    auto ranged = get("/v%2Fempty.mp4", "bytes=0-");
    EXPECT_EQ(ranged.status, 416);
    EXPECT_EQ(content_range(ranged), "bytes */0");

    // A plain blocking open of a FIFO for reading waits for a writer, and none ever comes here, so
    // a handler that opened it that way would hang the test.
    ASSERT_EQ(::mkfifo((m_dir / "rec" / "pipe.mp4").c_str(), 0600), 0);
    // The name is a valid thumbnail name, so the 404 must come from the file not being a regular
    // one.
    ASSERT_EQ(::mkfifo((m_dir / "miniaturas" / "00000000000000aa.jpg").c_str(), 0600), 0);
    EXPECT_EQ(get("/v%2Fpipe.mp4").status, 404);
    EXPECT_EQ(get("/t/00000000000000aa.jpg").status, 404);
}

TEST(ParseByteRange, RefusesAnEmptyFile)
{
    EXPECT_EQ(parse_byte_range("bytes=0-", 0), std::nullopt);
    EXPECT_EQ(parse_byte_range("bytes=-1", 1), (ByteRange { 0, 0 }));
    // 2^64 - 1 is the largest end that still parses, and it is clamped to 9.
    EXPECT_EQ(parse_byte_range("bytes=0-18446744073709551615", 10), (ByteRange { 0, 9 }));
}

}
}
