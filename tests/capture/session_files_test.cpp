#include "capture/session_files.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace velkar::capture {
namespace {

void write_bytes(std::filesystem::path const& path, std::size_t size)
{
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

TEST(SessionFiles, SessionDirNames)
{
    struct Case {
        char const* name;
        bool valid;
    };
    Case const cases[] = {
        { ".vlk-sessao-20250131-142501", true },
        { ".vlk-sessao-2025013-142501", false },
        { ".vlk-sessao-202501311-42501", false },
        { ".vlk-sessao-20250131-1425011", false },
        { ".vlk-sessao-20250131-142501x", false },
        { ".vlk-sessao-20250131_142501", false },
        { ".vlk-sessao-2025a131-142501", false },
        { ".vlk-sessao-20250131-14/501", false },
        { "vlk-sessao-20250131-142501", false },
        { "", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(is_session_dir_name(c.name), c.valid) << c.name;
}

TEST(SessionFiles, GroupsUsableSegmentsBySizeAndKind)
{
    std::filesystem::path const folder = "/s";
    std::vector<SessionFileEntry> const files = {
        { "seg_0003.mkv", 10, true },
        { "seg_0001.mkv", 10, true },
        { "seg_0001.mp4", 10, true },
        { "seg_0001.sys.wav", 45, true },
        { "seg_0001.mic.wav", 44, true }, // header only: no sound in it
        { "seg_0002.mkv", 0, true }, // empty video: the segment is not usable
        { "seg_0002.sys.wav", 1000, true },
        { "seg_0004.mic.wav", 1000, true }, // sound without video
        { "seg_0005.mkv", 10, false }, // a link, not a file of the session
        { "seg_006.mkv", 10, true },
        { "seg_0007.avi", 10, true },
        { "sessao.json", 100, true },
    };
    std::vector<SegmentFiles> const expected = {
        { 1, folder / "seg_0001.mkv", folder / "seg_0001.mp4", folder / "seg_0001.sys.wav", std::nullopt },
        { 3, folder / "seg_0003.mkv", std::nullopt, std::nullopt, std::nullopt },
    };
    EXPECT_EQ(group_segment_files(folder, files), expected);
}

TEST(SessionFiles, ListingDoesNotFollowLinks)
{
    test::TempDir dir;
    write_bytes(dir / "seg_0001.mkv", 5);
    write_bytes(dir / "outside.bin", 3000);
    std::filesystem::create_symlink(dir / "outside.bin", dir / "seg_0002.mkv");
    std::filesystem::create_directory(dir / "seg_0003.mkv");

    auto files = list_session_files(dir.path());
    std::sort(files.begin(), files.end(), [](auto const& a, auto const& b) { return a.name < b.name; });
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files[0].name, "outside.bin");
    EXPECT_EQ(files[1].name, "seg_0001.mkv");
    EXPECT_TRUE(files[1].regular);
    EXPECT_EQ(files[1].size, 5u);
    EXPECT_FALSE(files[2].regular);
    EXPECT_EQ(files[2].size, 0u);
    EXPECT_FALSE(files[3].regular);

    auto segments = group_segment_files(dir.path(), files);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].index, 1u);
    EXPECT_TRUE(list_session_files(dir / "missing").empty());
}

TEST(SessionFiles, ManifestReaderIsStrict)
{
    SessionManifest const expected { 1, "/v/Gravacao_2025-01-31_14-25-01.avi", true, false, true, -40, "2025-01-31 14:25:01" };
    struct Case {
        char const* what;
        std::string text;
        bool accepted;
    };
    std::string const good = R"({
  "version": 1,
  "output_path": "/v/Gravacao_2025-01-31_14-25-01.avi",
  "container": "avi",
  "codec": "h264",
  "separate_tracks": true,
  "audio_offset_ms": -40,
  "created": "2025-01-31 14:25:01"
})";
    Case const cases[] = {
        { "pretty object", good, true },
        { "trailing white space", good + " \n\t", true },
        { "unknown key skipped", R"({"zzz":[1,{"a":2}],"version":1,"output_path":"/v/Gravacao_2025-01-31_14-25-01.avi","container":"avi","codec":"h264","separate_tracks":true,"audio_offset_ms":-40,"created":"2025-01-31 14:25:01"})", true },
        { "array form", R"([1,"/v/Gravacao_2025-01-31_14-25-01.avi","avi","h264",true,-40,"2025-01-31 14:25:01"])", true },
        { "array too short", R"([1,"/v/x.avi","avi","h264",true,-40])", false },
        { "array too long", R"([1,"/v/x.avi","avi","h264",true,-40,"c",0])", false },
        { "duplicate key", R"({"version":1,"version":1,"output_path":"/v/x.avi","container":"avi","codec":"h264","separate_tracks":true,"audio_offset_ms":-40,"created":"c"})", false },
        { "missing key", R"({"version":1,"output_path":"/v/x.avi","container":"avi","codec":"h264","separate_tracks":true,"created":"c"})", false },
        { "wrong type", R"({"version":1,"output_path":"/v/x.avi","container":"avi","codec":"h264","separate_tracks":"yes","audio_offset_ms":-40,"created":"c"})", false },
        { "negative version", R"({"version":-1,"output_path":"/v/x.avi","container":"avi","codec":"h264","separate_tracks":true,"audio_offset_ms":-40,"created":"c"})", false },
        { "offset beyond 32 bits", R"({"version":1,"output_path":"/v/x.avi","container":"avi","codec":"h264","separate_tracks":true,"audio_offset_ms":3000000000,"created":"c"})", false },
        { "unknown container", R"({"version":1,"output_path":"/v/x.mkv","container":"mkv","codec":"h264","separate_tracks":true,"audio_offset_ms":0,"created":"c"})", false },
        // Container and codec in every form the settings take them.
        { "one-member objects", R"({"version":1,"output_path":"/v/Gravacao_2025-01-31_14-25-01.avi","container":{"avi":null},"codec":{"h264":null},"separate_tracks":true,"audio_offset_ms":-40,"created":"2025-01-31 14:25:01"})", true },
        { "one-member objects in the array form", R"([1,"/v/Gravacao_2025-01-31_14-25-01.avi",{"avi":null},{"h264":null},true,-40,"2025-01-31 14:25:01"])", true },
        { "object with a value", R"({"version":1,"output_path":"/v/x.avi","container":{"avi":1},"codec":"h264","separate_tracks":true,"audio_offset_ms":-40,"created":"c"})", false },
        { "object of two members", R"({"version":1,"output_path":"/v/x.avi","container":{"avi":null,"mp4":null},"codec":"h264","separate_tracks":true,"audio_offset_ms":-40,"created":"c"})", false },
        { "unknown codec in an object", R"({"version":1,"output_path":"/v/x.avi","container":"avi","codec":{"vp9":null},"separate_tracks":true,"audio_offset_ms":-40,"created":"c"})", false },
        { "trailing text", good + "x", false },
        { "two documents", good + good, false },
        { "not JSON", "sessao", false },
        { "invalid UTF-8", "{\"version\":1,\"output_path\":\"/v/\xff.mp4\",\"container\":\"mp4\",\"codec\":\"h264\",\"separate_tracks\":false,\"audio_offset_ms\":0,\"created\":\"c\"}", false },
    };
    for (auto const& c : cases) {
        auto manifest = parse_session_manifest(c.text);
        EXPECT_EQ(manifest.has_value(), c.accepted) << c.what;
        if (manifest) {
            EXPECT_EQ(*manifest, expected) << c.what;
        }
    }
}

TEST(SessionFiles, ManifestFileMustBeARegularFileOfTheSession)
{
    test::TempDir dir;
    std::filesystem::create_directory(dir / "a");
    std::filesystem::create_directory(dir / "b");
    std::ofstream(dir / "a" / "sessao.json") << R"([1,"/v/x.mp4","mp4","h265",false,0,"c"])";
    auto manifest = read_session_manifest(dir / "a");
    ASSERT_TRUE(manifest);
    EXPECT_TRUE(manifest->h265);
    EXPECT_FALSE(manifest->avi);

    std::filesystem::create_symlink(dir / "a" / "sessao.json", dir / "b" / "sessao.json");
    EXPECT_FALSE(read_session_manifest(dir / "b"));
    EXPECT_FALSE(read_session_manifest(dir / "missing"));
}

}
}
