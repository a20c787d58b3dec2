/*
 * Checks how recordings are listed and how their cache files are named and read, without starting
 * a media tool. Texts, times and small files in a temporary folder go in, and the results are
 * compared with fixed answers. A recording's cache files are tied to it by a key made from its
 * name, size and time, so the test that writes them computes the key from the same three values it
 * later passes to the lookup. Naming or listing must not create the thumbnail folder.
 */
#include "library/listing.h"
#include "library/media_cache.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>

namespace velkar::library {
namespace {

// Has to come after the file is written, as writing sets the time anew. Sets the access time too.
// Returns void because of ASSERT_EQ.
void set_mtime(std::filesystem::path const& file, std::int64_t seconds, long nanoseconds = 0)
{
    timespec times[2] = { { seconds, nanoseconds }, { seconds, nanoseconds } };
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << file;
}

std::vector<std::string> names_of(std::vector<RecordingItem> const& items)
{
    std::vector<std::string> names;
    for (auto const& item : items)
        names.push_back(item.name);
    return names;
}

TEST(ThumbnailCacheKey, IsFnv1aOfNameSizeAndTime)
{
    // A fixed answer, since the key names files that stay on disk: with another hash, existing
    // cache files would no longer be found.
    EXPECT_EQ(thumbnail_cache_key("a.mp4", 0, 0), "8fce16c2f83206e5");
    EXPECT_NE(thumbnail_cache_key("a.mp4", 0, 1), thumbnail_cache_key("a.mp4", 0, 0));
    // A time before 1970 still gives the full 16 digits.
    EXPECT_EQ(thumbnail_cache_key("a.mp4", 0, -5).size(), 16u);
}

TEST(ParseDurationMs, ReadsSecondsAndRoundsHalvesAwayFromZero)
{
    struct Case {
        std::string text;
        std::optional<std::uint64_t> ms;
    };
    // Input is in seconds: "0.0005" is half a millisecond and becomes 1, "0.0004" becomes 0. A
    // value too large for 64 bits is capped, while "-0" counts as zero although other negative
    // numbers are refused.
    Case const cases[] = {
        { "3.000000\n", 3000 }, { "1.5\n", 1500 }, { "+2", 2000 }, { "1e3", 1000000 }, { "-0", 0 },
        { "0.0005", 1 }, { "0.0004", 0 }, { "1e300", UINT64_MAX }, { "  7  ", 7000 },
        { "-1", std::nullopt }, { "inf", std::nullopt }, { "nan", std::nullopt }, { "abc", std::nullopt },
        { "", std::nullopt }, { "N/A", std::nullopt }, { "1.5x", std::nullopt }, { "++1", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(parse_duration_ms(c.text), c.ms) << "'" << c.text << "'";
}

TEST(ThumbnailSeek, HalfOfShortClipsElseOneSecond)
{
    // Halves do not all go up: 1999 ms gives 999.5 and reads "1.000", but 1001 ms gives 500.5 and
    // reads "0.500".
    EXPECT_EQ(thumbnail_seek_text(1500), "0.750");
    EXPECT_EQ(thumbnail_seek_text(1999), "1.000");
    EXPECT_EQ(thumbnail_seek_text(1001), "0.500");
    EXPECT_EQ(thumbnail_seek_text(0), "0.000");
    EXPECT_EQ(thumbnail_seek_text(2000), "1.000");
    EXPECT_EQ(thumbnail_seek_text(600000), "1.000");
    // An unknown length is treated like a long clip.
    EXPECT_EQ(thumbnail_seek_text(std::nullopt), "1.000");
}

TEST(ThumbnailsDir, NamesTheReasonAndCreatesNothing)
{
    test::TempDir dir;
    EXPECT_EQ(*thumbnails_dir(dir.path()), dir / "miniaturas");
    EXPECT_FALSE(std::filesystem::exists(dir / "miniaturas"));
    // An error passed in comes back with its own text behind the prefix.
    auto missing = thumbnails_dir(fail(AppError::io("sem HOME")));
    EXPECT_EQ(app_error_text(missing.error()), "Pasta de dados indisponível: sem HOME");
}

TEST(CachedRecordingItem, ReadsOnlyWellFormedDurationFiles)
{
    test::TempDir dir;
    auto const key = thumbnail_cache_key("a.mp4", 10, 20);
    struct Case {
        std::optional<std::string> dur;
        std::optional<std::uint64_t> expected;
    };
    // Spaces, a newline and a plus sign are accepted around whole milliseconds. The 23-digit
    // number exceeds 64 bits and gives no duration instead of a capped one, unlike
    // parse_duration_ms.
    Case const cases[] = { { "1234\n", 1234 }, { " +5 ", 5 }, { "12.5", std::nullopt }, { "-3", std::nullopt },
        { "", std::nullopt }, { "99999999999999999999999", std::nullopt }, { std::nullopt, std::nullopt } };
    for (auto const& c : cases) {
        // Removes the previous case's file; the last case, which writes none, would otherwise read
        // it.
        std::filesystem::remove(dir / (key + ".dur"));
        if (c.dur)
            std::ofstream(dir / (key + ".dur")) << *c.dur;
        auto item = cached_recording_item("/rec", dir.path(), "a.mp4", 10, 20);
        EXPECT_EQ(item.duration_ms, c.expected) << c.dur.value_or("(none)");
    }
    EXPECT_FALSE(cached_recording_item("/rec", dir.path(), "a.mp4", 10, 20).thumb);
    std::filesystem::create_directory(dir / (key + ".jpg"));
    EXPECT_FALSE(cached_recording_item("/rec", dir.path(), "a.mp4", 10, 20).thumb) << "a folder is no thumbnail";
    std::filesystem::remove(dir / (key + ".jpg"));
    std::ofstream(dir / (key + ".jpg")) << "jpeg";
    auto item = cached_recording_item("/rec", dir.path(), "a.mp4", 10, 20);
    // The item holds the bare file name, not the path.
    EXPECT_EQ(item.thumb, key + ".jpg");
    EXPECT_EQ(item.path, "/rec/a.mp4");
}

TEST(ListRecordings, ListsRegularRecordingFilesNewestFirstWithNullsKept)
{
    test::TempDir dir;
    auto const folder = dir / "rec";
    std::filesystem::create_directory(folder);
    for (auto const* name : { "clip.mp4", "notes.txt", "h.mp4", ".x.mp4", "B.mp4", "a.mp4", "a.mp4.avi", "old.avi" })
        std::ofstream(folder / name) << "data";
    std::filesystem::create_directory(folder / "old.mp4");
    std::filesystem::create_directory(folder / ".vlk-sessao-1");
    // The link and the pipe have fitting names but are no regular files, so both must be left out,
    // as must the folder "old.mp4".
    std::filesystem::create_symlink(folder / "clip.mp4", folder / "l.mp4");
    ASSERT_EQ(::mkfifo((folder / "f.mp4").c_str(), 0600), 0);
    // The byte 0xff is not valid UTF-8, so this name could not be written as JSON text. It is left
    // out of the list.
    std::ofstream(folder / "bad\xff.mp4") << "x";
    set_mtime(folder / "clip.mp4", 2000);
    // The fraction is cut off, not rounded: 3000.999999999 s is 3000999 ms, not 3001000.
    set_mtime(folder / "h.mp4", 3000, 999999999);
    // Equal times are ordered by name, byte by byte: "B" comes before "a", and "a.mp4" before the
    // longer "a.mp4.avi".
    for (auto const* name : { "B.mp4", "a.mp4", "a.mp4.avi" })
        set_mtime(folder / name, 1000);
    // A time before 1970 is reported as 0.
    set_mtime(folder / "old.avi", -100);

    auto items = list_recordings(folder, dir / "miniaturas");
    EXPECT_EQ(names_of(items), (std::vector<std::string> { "h.mp4", "clip.mp4", "B.mp4", "a.mp4", "a.mp4.avi", "old.avi" }));
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0].modified_ms, 3000999);
    EXPECT_EQ(items.back().modified_ms, 0);
    EXPECT_EQ(recording_item_json(items[1]).dump(),
        R"({"name":"clip.mp4","path":")" + (folder / "clip.mp4").string()
            + R"(","sizeBytes":4,"modifiedMs":2000000,"durationMs":null,"thumb":null})");
    EXPECT_FALSE(std::filesystem::exists(dir / "miniaturas"));
    // A missing folder is an empty list, not an error.
    EXPECT_TRUE(list_recordings(dir / "missing", dir / "miniaturas").empty());
}

}
}
