/*
 * Checks how the library's path helpers pick a free output name, join paths, write files and judge
 * names. The name search takes its existence test as an argument, so some tests hand it a lambda
 * over invented names while others use path_exists on a real temporary folder. Refusals are
 * compared by the text app_error_text gives, which ties these tests to the exact Portuguese
 * wording.
 */
#include "library/paths.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace velkar::library {
namespace {

// Numbering starts at _2 and stops at the first gap. With clip.mp4 and clip_2.mp4 taken the answer
// is clip_3.mp4; with only clip_2.mp4 taken the plain name is still free and wins.
TEST(UniqueOutputPath, SkipsTakenNamesWithoutUnderscoreOne)
{
    struct Case {
        std::set<std::string> taken;
        std::string expected;
    };
    Case const cases[] = {
        { {}, "clip.mp4" },
        { { "clip.mp4" }, "clip_2.mp4" },
        { { "clip.mp4", "clip_2.mp4" }, "clip_3.mp4" },
        { { "clip_2.mp4" }, "clip.mp4" },
    };
    for (auto const& c : cases) {
        auto exists = [&](std::filesystem::path const& p) { return c.taken.contains(p.filename().string()); };
        EXPECT_EQ(unique_output_path("/rec", "clip", "mp4", exists), std::filesystem::path("/rec") / c.expected);
    }
}

TEST(UniqueOutputPath, RealFolderCountsAsTakenAndJoinDoesNotDoubleSeparator)
{
    test::TempDir dir;
    std::filesystem::create_directory(dir / "clip.mp4");
    std::ofstream(dir / "clip_2.mp4") << "x";
    EXPECT_EQ(unique_output_path(dir.path(), "clip", "mp4", path_exists), dir / "clip_3.mp4");
    EXPECT_EQ(join_path("/rec/", "a.mp4"), std::filesystem::path("/rec/a.mp4"));
    EXPECT_EQ(join_path("/rec", "a.mp4"), std::filesystem::path("/rec/a.mp4"));
}

// A NUL in the folder made every candidate look taken (the system saw only the part before it): the search
// went on for ever under the engine's lock.
TEST(UniqueOutputPath, RefusesANulAndStopsAfterItsBound)
{
    test::TempDir dir;
    // The explicit length 6 keeps the NUL and what follows it; without it the string would end
    // after the slash.
    std::string const with_nul = dir.path().string() + std::string("/\0../x", 6);
    for (auto [folder, base] : { std::pair<std::string, std::string> { with_nul, "clip" },
             std::pair<std::string, std::string> { dir.path().string(), std::string("cl\0ip", 5) } }) {
        auto refused = unique_output_path(folder, base, "mp4", path_exists);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(app_error_text(refused.error()), "Caminho de arquivo inválido.");
    }
    EXPECT_FALSE(path_exists(with_nul));

    // Counts the predicate's calls: the bound covers every name asked about, the unnumbered one
    // included.
    std::uint32_t asked = 0;
    auto all_taken = unique_output_path("/rec", "clip", "mp4", [&](std::filesystem::path const&) {
        ++asked;
        return true;
    });
    ASSERT_FALSE(all_taken.has_value());
    EXPECT_EQ(app_error_text(all_taken.error()), "Não há um nome livre para o arquivo na pasta de saída.");
    EXPECT_EQ(asked, MAX_OUTPUT_NAME_TRIES);
}

TEST(PathExists, DanglingLinkIsFalse)
{
    test::TempDir dir;
    std::filesystem::create_symlink(dir / "missing", dir / "link");
    // The link itself is there, but the check follows it to a target that is not, so the answer is
    // false.
    EXPECT_FALSE(path_exists(dir / "link"));
    EXPECT_FALSE(path_exists(dir / "nothing"));
    EXPECT_TRUE(path_exists(dir.path()));
}

TEST(WriteFile, TruncatesAndReportsTheSystemError)
{
    test::TempDir dir;
    auto const file = dir / "sessao.json";
    // The first text must be the longer one: without truncation its tail would remain after
    // "short".
    ASSERT_TRUE(write_file(file, "a longer first text").has_value());
    ASSERT_TRUE(write_file(file, "short").has_value());
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "short");

    auto failed = write_file(dir / "no-such-folder" / "x", "y");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(app_error_text(failed.error()), "erro de arquivo: arquivo ou pasta não encontrado");
}

TEST(PlainFileName, RefusesAnythingThatCouldLeaveTheFolder)
{
    EXPECT_TRUE(is_plain_file_name("Gravacao_2025-01-31.mp4"));
    EXPECT_TRUE(is_plain_file_name(".vlk-sessao-20250131-142501"));
    for (std::string_view bad : std::initializer_list<std::string_view> { "", ".", "..", "a/b", "../x", std::string_view("a\0b", 3) })
        EXPECT_FALSE(is_plain_file_name(bad)) << bad;
}

}
}
