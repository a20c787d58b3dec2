/*
 * Checks the order in which locate_ffmpeg looks for the program: the VLK_FFMPEG value, the
 * executable's own folder, a vendor folder there or in a near ancestor, then PATH. Each table row
 * arranges files in a fresh temporary tree, fills in an FfmpegSearch and answers the path that
 * should win. One test body runs them all. Everything the search depends on is passed in through
 * FfmpegSearch, so no environment variable has to be changed.
 */
#include "capture/locate_ffmpeg.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace velkar::capture {
namespace {

    namespace fs = std::filesystem;

    constexpr char const* NOT_FOUND = "FFmpeg não encontrado. Defina VLK_FFMPEG ou instale o pacote ffmpeg.";

    // The executable sits nine folders deep, so that "the folder and its 7 nearest ancestors" has an edge to test.
    struct Tree {
        // Declared first because the paths below are built from it, and it has to outlive their
        // use.
        test::TempDir root;
        fs::path exe_dir = root / "a/b/c/d/e/f/g/h/bin";
        // Only the path is needed; no file is created under this name.
        fs::path exe = exe_dir / "velkar";

        Tree() { fs::create_directories(exe_dir); }

        // `ancestor` 0 is the executable's folder, 1 its parent, ...
        fs::path up(int ancestor) const
        {
            auto folder = exe_dir;
            for (int i = 0; i < ancestor; ++i)
                folder = folder.parent_path();
            return folder;
        }

        // Writes a stub, making its folders on the way, and answers the same path so that a row
        // can return it as the expected result. Passing false leaves out the execute permission.
        fs::path file(fs::path const& path, bool executable = true) const
        {
            fs::create_directories(path.parent_path());
            std::ofstream(path) << "#!/bin/sh\n";
            fs::permissions(path, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
            return path;
        }
    };

    // One row of the table. The name also becomes the test's name, so it must be unique and hold
    // only letters and digits.
    struct LocateCase {
        std::string name;
        // Prepares the tree and the search; answers the expected path (empty: the not-found message).
        std::function<fs::path(Tree&, FfmpegSearch&)> arrange;
    };

    // GoogleTest finds this overload by argument type and uses it in its messages; a type without
    // a printer is shown as raw bytes.
    void PrintTo(LocateCase const& c, std::ostream* out) { *out << c.name; }

    class LocateFfmpeg : public testing::TestWithParam<LocateCase> { };

    TEST_P(LocateFfmpeg, FirstMatchWins)
    {
        Tree tree;
        FfmpegSearch search;
        search.executable = tree.exe;
        // Runs after the executable is set, so a row only adds what it needs and may still
        // override it.
        auto expected = GetParam().arrange(tree, search);
        auto found = locate_ffmpeg(search);
        if (expected.empty()) {
            // The streamed text is evaluated only when the assertion fails, which is when found
            // does hold a path. The branch below reads the error in the same way.
            ASSERT_FALSE(found.has_value()) << found->string();
            EXPECT_EQ(app_error_text(found.error()), NOT_FOUND);
        } else {
            ASSERT_TRUE(found.has_value()) << app_error_text(found.error());
            EXPECT_EQ(*found, expected);
        }
    }

    INSTANTIATE_TEST_SUITE_P(Table, LocateFfmpeg,
        testing::Values(LocateCase { "VariableNamingAFileWinsOverEverything",
                            [](Tree& t, FfmpegSearch& s) {
                                // Both files exist and can be run, so only the order of the search
                                // decides.
                                t.file(t.exe_dir / "ffmpeg");
                                auto chosen = t.file(t.root / "custom" / "my-ffmpeg");
                                s.vlk_ffmpeg = chosen.string();
                                return chosen;
                            } },
            LocateCase { "VariableFollowsLinks",
                [](Tree& t, FfmpegSearch& s) {
                    auto target = t.file(t.root / "real" / "ffmpeg");
                    fs::create_symlink(target, t.root / "link");
                    s.vlk_ffmpeg = (t.root / "link").string();
                    // The answer is the link as it was given, not the file it points to.
                    return t.root / "link";
                } },
            LocateCase { "VariableNamingAFolderOrNothingIsIgnored",
                [](Tree& t, FfmpegSearch& s) {
                    // The folder exists but is not a file, so the search goes on to the
                    // executable's folder.
                    s.vlk_ffmpeg = t.root.path().string();
                    return t.file(t.exe_dir / "ffmpeg");
                } },
            LocateCase { "VariableNamingAMissingFileIsIgnored",
                [](Tree& t, FfmpegSearch& s) {
                    s.vlk_ffmpeg = (t.root / "missing").string();
                    return fs::path();
                } },
            LocateCase { "BesideTheExecutableWinsOverVendor",
                [](Tree& t, FfmpegSearch&) {
                    t.file(t.up(0) / "vendor/ffmpeg/bin/ffmpeg");
                    return t.file(t.exe_dir / "ffmpeg");
                } },
            LocateCase { "VendorInTheExecutablesFolder",
                [](Tree& t, FfmpegSearch&) { return t.file(t.up(0) / "vendor/ffmpeg/bin/ffmpeg"); } },
            LocateCase { "VendorInTheSeventhAncestor",
                [](Tree& t, FfmpegSearch&) { return t.file(t.up(7) / "vendor/ffmpeg/bin/ffmpeg"); } },
            LocateCase { "VendorInTheEighthAncestorIsTooFar",
                [](Tree& t, FfmpegSearch&) {
                    // One step further, a/vendor, is outside the range, and with no other
                    // candidate the result is the not-found message.
                    t.file(t.up(8) / "vendor/ffmpeg/bin/ffmpeg");
                    return fs::path();
                } },
            LocateCase { "NearestVendorWins",
                [](Tree& t, FfmpegSearch&) {
                    // Both lie within range; g, two steps up, is reached before d, five steps up.
                    t.file(t.up(5) / "vendor/ffmpeg/bin/ffmpeg");
                    return t.file(t.up(2) / "vendor/ffmpeg/bin/ffmpeg");
                } },
            LocateCase { "VendorWinsOverPath",
                [](Tree& t, FfmpegSearch& s) {
                    t.file(t.root / "usr/bin/ffmpeg");
                    s.path = (t.root / "usr/bin").string();
                    return t.file(t.up(1) / "vendor/ffmpeg/bin/ffmpeg");
                } },
            LocateCase { "PathIsTheLastPlaceAndOnlyExecutablesInAbsoluteFoldersCount",
                [](Tree& t, FfmpegSearch& s) {
                    t.file(t.root / "plain/ffmpeg", false);
                    fs::create_directories(t.root / "dir/ffmpeg");
                    t.file(t.root / "usr/bin/ffmpeg");
                    // Each entry before the last fails for its own reason: a relative folder, an
                    // empty entry between the two colons, a file without execute permission, and a
                    // folder that is itself called ffmpeg. Only usr/bin remains.
                    s.path = "relative/bin::" + (t.root / "plain").string() + ":" + (t.root / "dir").string() + ":"
                        + (t.root / "usr/bin").string();
                    return t.root / "usr/bin/ffmpeg";
                } },
            LocateCase { "NothingAnywhere",
                [](Tree&, FfmpegSearch& s) {
                    s.path = "/nonexistent-velkar-folder";
                    return fs::path();
                } }),
        [](auto const& info) { return info.param.name; });

    TEST(LocateFfmpegErrors, AnUnreadableExecutablePathIsAnIoError)
    {
        FfmpegSearch search;
        search.vlk_ffmpeg = "/usr/bin/ffmpeg";
        // The search holds either a path or the error met while finding it. That error is reported
        // even though a variable is set, and regardless of whether /usr/bin/ffmpeg exists.
        search.executable = fail(AppError::io("No such file or directory"));
        auto found = locate_ffmpeg(search);
        ASSERT_FALSE(found.has_value());
        EXPECT_EQ(app_error_text(found.error()), "erro de arquivo: No such file or directory");
    }

}
}
