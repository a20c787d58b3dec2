/*
 * Checks the file steps around joining a recording: the list of segments given to FFmpeg, the
 * output's temporary name and its rename, the time limit, and the removal of session folders. The
 * tests work on real files in a temporary folder where the disk matters. Removal goes on in the
 * background, so those tests wait for it before they list what is left.
 */
#include "capture/finalize_files.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace velkar::capture {
namespace {

// A file that cannot be opened reads as empty text, so a missing file shows up as a failed
// comparison with the expected content.
std::string read_all(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(FinalizeFiles, ConcatListEscapesQuotesOnly)
{
    auto text = concat_list_text({ "/v/it's/seg_0001.mp4", "/v/a\\b/seg_0002.mkv" });
    ASSERT_TRUE(text);
    // A quote inside a quoted name closes the quoting, stands escaped, and opens it again: it's
    // becomes it'\''s. A backslash within quotes is plain text, so it stays single.
    EXPECT_EQ(*text, "file '/v/it'\\''s/seg_0001.mp4'\nfile '/v/a\\b/seg_0002.mkv'\n");
    // No segments is still a valid result with empty text, unlike the refusals below.
    EXPECT_EQ(concat_list_text({}), std::string());
}

TEST(FinalizeFiles, ConcatListRefusesLineBreaks)
{
    // A folder named "x\nfile '/etc/shadow" would add a directive of its own.
    EXPECT_FALSE(concat_list_text({ "/v/ok.mp4", "/v/x\nfile '/etc/shadow'/seg_0001.mp4" }));
    // A lone carriage return is refused as well, not just a newline.
    EXPECT_FALSE(concat_list_text({ "/v/x\r/seg_0001.mp4" }));
}

TEST(FinalizeFiles, PartPathAppendsToTheFileName)
{
    // The suffix goes after the extension instead of replacing it.
    EXPECT_EQ(part_path_for("/v/Gravacao_2025-01-31_14-25-01.mp4"), "/v/Gravacao_2025-01-31_14-25-01.mp4.part");
}

TEST(FinalizeFiles, RenameNeverReplaces)
{
    test::TempDir dir;
    std::ofstream(dir / "a.part") << "new";
    std::ofstream(dir / "a.mp4") << "theirs";
    // Two levels of result: a name already taken is a success holding false, with both files
    // untouched, while a real failure such as a missing source is an error.
    auto taken = rename_no_replace(dir / "a.part", dir / "a.mp4");
    ASSERT_TRUE(taken);
    EXPECT_FALSE(*taken);
    EXPECT_EQ(read_all(dir / "a.mp4"), "theirs");
    EXPECT_EQ(read_all(dir / "a.part"), "new");

    // The source survived the refusal, so the same file can be tried again under the next name.
    auto moved = rename_no_replace(dir / "a.part", dir / "a_2.mp4");
    ASSERT_TRUE(moved);
    EXPECT_TRUE(*moved);
    EXPECT_EQ(read_all(dir / "a_2.mp4"), "new");
    EXPECT_FALSE(std::filesystem::exists(dir / "a.part"));

    auto missing = rename_no_replace(dir / "gone.part", dir / "b.mp4");
    ASSERT_FALSE(missing);
    EXPECT_EQ(app_error_text(missing.error()), "erro de arquivo: arquivo ou pasta não encontrado");
}

TEST(FinalizeFiles, TimeoutGrowsWithTheRecording)
{
    EXPECT_EQ(finalize_timeout(0), std::chrono::seconds(300));
    // 8 GiB is 8192 MiB and adds 1024 seconds to the base of 300, which is one second for each 8
    // MiB.
    EXPECT_EQ(finalize_timeout(8ull << 30), std::chrono::seconds(300 + 1024));
}

TEST(FinalizeFiles, NewFileReplacesALinkInsteadOfFollowingIt)
{
    test::TempDir dir;
    std::ofstream(dir / "victim") << "keep";
    std::filesystem::create_symlink(dir / "victim", dir / "concat.txt");
    // The link itself must give way to a regular file; writing through it would change the
    // victim's content.
    ASSERT_TRUE(write_new_file(dir / "concat.txt", "file 'x'\n"));
    EXPECT_EQ(read_all(dir / "victim"), "keep");
    EXPECT_EQ(read_all(dir / "concat.txt"), "file 'x'\n");
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "concat.txt"));

    auto refused = write_new_file(dir / "nofolder" / "concat.txt", "x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(app_error_text(refused.error()), "erro de arquivo: arquivo ou pasta não encontrado");
}

TEST(FinalizeFiles, SessionFolderGoesAtOnceAndIsRemovedBehind)
{
    test::TempDir dir;
    auto recordings = dir / "videos";
    auto session = recordings / ".vlk-sessao-20250131-142501";
    std::filesystem::create_directories(session / "sub");
    std::ofstream(session / "seg_0001.mp4") << "video";
    // Left by a run that ended before its removal did, and a link planted under such a name.
    std::filesystem::create_directories(recordings / ".vlk-apagar-20240101-000000");
    std::ofstream(recordings / ".vlk-apagar-20240101-000000" / "seg_0001.mp4") << "old";
    std::filesystem::create_directories(dir / "elsewhere");
    std::ofstream(dir / "elsewhere" / "keep") << "keep";
    std::filesystem::create_directory_symlink(dir / "elsewhere", recordings / ".vlk-apagar-planted");
    std::ofstream(recordings / "Gravacao.mp4") << "joined";

    remove_session_dir(session);
    // Checked before the wait: the session's name must be gone as soon as the call returns, even
    // if its content is still being deleted under the trash name.
    EXPECT_FALSE(std::filesystem::exists(session));
    wait_for_session_removals();
    std::vector<std::string> left;
    for (auto const& entry : std::filesystem::directory_iterator(recordings))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    // The older trash folder went along with this session's. The link with a trash name stays, and
    // so does what it points to.
    EXPECT_EQ(left, (std::vector<std::string> { ".vlk-apagar-planted", "Gravacao.mp4" }));
    EXPECT_EQ(read_all(dir / "elsewhere" / "keep"), "keep");

    // A folder that cannot be moved aside (its trash name is taken by something else) is removed in place.
    auto again = recordings / ".vlk-sessao-20250131-150000";
    std::filesystem::create_directories(again);
    std::ofstream(recordings / ".vlk-apagar-20250131-150000") << "a file";
    remove_session_dir(again);
    // With no move aside possible, the folder must already be gone here, before any wait.
    EXPECT_FALSE(std::filesystem::exists(again));
    wait_for_session_removals();
}

TEST(FinalizeFiles, AbandonedRemovalsAreFinishedInTheBackground)
{
    test::TempDir dir;
    auto recordings = dir / "videos";
    for (auto const* name : { ".vlk-apagar-20240101-000000", ".vlk-apagar-20240102-000000" }) {
        std::filesystem::create_directories(recordings / name / "sub");
        std::ofstream(recordings / name / "seg_0001.mkv") << "old";
        std::ofstream(recordings / name / "sub" / "x") << "old";
    }
    std::filesystem::create_directories(dir / "elsewhere");
    std::ofstream(dir / "elsewhere" / "keep") << "keep";
    std::filesystem::create_directory_symlink(dir / "elsewhere", recordings / ".vlk-apagar-planted");
    // An interrupted session may still be recovered, so the search must leave it alone; only trash
    // names are its business.
    std::filesystem::create_directories(recordings / ".vlk-sessao-20250131-142501");
    std::ofstream(recordings / "Gravacao.mp4") << "joined";

    // Enough recordings beside them that listing the folder takes a moment.
    for (int i = 0; i < 3000; ++i)
        std::ofstream(recordings / ("Gravacao " + std::to_string(i) + ".mp4")) << "joined";

    // A wait that comes at once, before the search has listed the folder, still waits for what it finds.
    remove_abandoned_session_dirs(recordings);
    EXPECT_TRUE(wait_for_session_removals(std::chrono::seconds(30)));
    std::vector<std::string> left;
    // The space in the prefix matters: it hides the 3000 filler files but keeps Gravacao.mp4 in
    // the list.
    for (auto const& entry : std::filesystem::directory_iterator(recordings))
        if (!entry.path().filename().string().starts_with("Gravacao "))
            left.push_back(entry.path().filename().string());
    // Directory iteration has no set order, so the names are sorted before they are compared.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string> { ".vlk-apagar-planted", ".vlk-sessao-20250131-142501", "Gravacao.mp4" }));
    EXPECT_EQ(read_all(dir / "elsewhere" / "keep"), "keep");
}

}
}
