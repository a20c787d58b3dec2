/*
 * Covers recordings from name to file: which names are accepted, which entries of the folder they
 * may resolve to, and how files are renamed with and without replacing a target. Names are first
 * tested as plain strings, then against real folder entries, where a bad name and an unusable
 * entry give different errors.
 */
#include "library/paths.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

namespace velkar::library {
namespace {

TEST(RecordingName, AcceptsOnlyPlainMp4AndAviNames)
{
    struct Case {
        std::string name;
        bool valid;
    };
    // The extension is compared without regard to case, and characters other systems reserve, such
    // as * and ?, are allowed. A leading dot, two dots in a row, a separator of either kind, a
    // colon or anything after the extension is refused.
    Case const cases[] = {
        { "clip.mp4", true },
        { "Clip.MP4", true },
        { "a.b.avi", true },
        { "Aula 1.mp4", true },
        { "x*?\"<>|.mp4", true },
        { "", false },
        { ".mp4", false },
        { ".x.mp4", false },
        { "a..mp4", false },
        { "..mp4", false },
        { "clip.mp4.", false },
        { "clip.mp4x", false },
        { "clip.mkv", false },
        { "clip", false },
        { "sub\\clip.mp4", false },
        { "sub/clip.mp4", false },
        { "C:clip.mp4", false },
        { "clip.mp4 ", false },
        { std::string("a\0b.mp4", 7), false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(is_valid_recording_name(c.name), c.valid) << c.name;
}

class ResolveRecording : public testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directory(m_dir / "rec");
        std::ofstream(folder() / "clip.MP4") << "x";
    }
    std::filesystem::path folder() const { return m_dir / "rec"; }
    // Folds both outcomes into one string, so a wrongly accepted name shows up in the failure
    // message as "ok: ..." rather than as a bare boolean.
    std::string resolve_error(std::string const& name) const
    {
        auto r = resolve_recording(folder(), name);
        return r ? "ok: " + r->filename().string() : app_error_text(r.error());
    }

    test::TempDir m_dir;
};

TEST_F(ResolveRecording, KeepsTheNamesCaseAndRefusesEverythingButRegularFilesOfTheFolder)
{
    std::ofstream(m_dir / "outside.mp4") << "secret";
    std::ofstream(folder() / "inside.mp4") << "x";
    std::filesystem::create_directory(folder() / "x.mp4");
    // A FIFO passes the name check but is no regular file; opening one to read could block until a
    // writer comes.
    ASSERT_EQ(::mkfifo((folder() / "f.mp4").c_str(), 0600), 0);
    std::filesystem::create_symlink(m_dir / "outside.mp4", folder() / "out.mp4");
    // A link that stays inside the folder is accepted, and the result keeps the link's own name,
    // not inside.mp4.
    std::filesystem::create_symlink("inside.mp4", folder() / "alias.mp4");
    std::filesystem::create_symlink(folder() / "missing.mp4", folder() / "dangling.mp4");
    // This file really exists, so its refusal below can only come from the name check.
    std::ofstream(folder() / "..hidden.mp4") << "x";

    EXPECT_EQ(resolve_error("clip.MP4"), "ok: clip.MP4");
    EXPECT_EQ(resolve_error("alias.mp4"), "ok: alias.mp4");
    for (auto const* name : { "x.mp4", "f.mp4", "out.mp4", "dangling.mp4", "missing.mp4" })
        EXPECT_EQ(resolve_error(name), "Gravação não encontrada.") << name;
    for (auto const& name : { std::string("..hidden.mp4"), std::string("../outside.mp4"),
             std::string("inside.mp4\0.mp4", 15), std::string("C:inside.mp4") })
        EXPECT_EQ(resolve_error(name), "Nome de gravação inválido.") << name;
}

TEST(RenamePath, NoReplaceKeepsAnExistingTarget)
{
    test::TempDir dir;
    std::ofstream(dir / "a") << "new";
    std::ofstream(dir / "b") << "theirs";
    auto placed = rename_path_no_replace(dir / "a", dir / "b");
    ASSERT_TRUE(placed.has_value());
    // A taken target is not an error: the call succeeds and carries false, with both files left as
    // they were.
    EXPECT_FALSE(*placed);
    std::ifstream in(dir / "b");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "theirs");
    EXPECT_TRUE(std::filesystem::exists(dir / "a"));
    auto moved = rename_path_no_replace(dir / "a", dir / "c");
    ASSERT_TRUE(moved.has_value());
    EXPECT_TRUE(*moved);
    EXPECT_FALSE(std::filesystem::exists(dir / "a"));

    EXPECT_TRUE(rename_path(dir / "c", dir / "b").has_value());
    EXPECT_EQ(app_error_text(rename_path(dir / "none", dir / "b").error()), "erro de arquivo: arquivo ou pasta não encontrado");
}

}
}
