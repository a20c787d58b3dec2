/*
 * Runs the media cache with the real FFmpeg and with small shell scripts in its place, which show
 * what is called and how often. prepare_media finds a recording's duration and takes a picture,
 * and keeps both as files named by the key of that version of the recording. Later calls and
 * list_recordings read those files, and delete_recording removes them with the recording. Only the
 * path of ffmpeg is passed in, so a scripted ffprobe has to lie next to it.
 */
#include "library/file_actions.h"
#include "library/listing.h"
#include "library/media_cache.h"

#include "support/media_clips.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

namespace velkar::library {
namespace {

std::string text_of(std::filesystem::path const& file)
{
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

class MediaCache : public testing::Test {
protected:
    // Makes the recordings folder only. The cache folder is left for prepare_media to create.
    void SetUp() override { std::filesystem::create_directories(folder()); }
    std::filesystem::path folder() const { return m_dir / "rec"; }
    std::filesystem::path thumbs() const { return m_dir / "data" / "miniaturas"; }
    // Pictures are first written under a name ending in ".tmp.jpg", so whatever is found here
    // after a call was left behind. A cache folder that does not exist counts as empty.
    std::vector<std::string> temporaries() const
    {
        std::vector<std::string> found;
        if (std::filesystem::exists(thumbs()))
            for (auto const& entry : std::filesystem::directory_iterator(thumbs()))
                if (entry.path().string().ends_with(".tmp.jpg"))
                    found.push_back(entry.path().filename().string());
        return found;
    }
    // GoogleTest builds a new fixture object for each test, so no cache carries over between
    // tests.
    test::TempDir m_dir;
};

TEST_F(MediaCache, RealClipsGetDurationAndPictureOncePerVersion)
{
    test::make_clip(folder() / "clip.mp4", { .seconds = 3.0 });
    test::make_clip(folder() / "short.mp4", { .seconds = 1.5, .audio = false, .size = "640x480" });
    test::make_clip(folder() / "tiny.mp4", { .seconds = 0.5, .audio = false });
    std::ofstream(folder() / "garbage.mp4") << "this is no video at all";

    auto clip = prepare_media("/usr/bin/ffmpeg", folder(), thumbs(), "clip.mp4");
    ASSERT_TRUE(clip.has_value()) << app_error_text(clip.error());
    EXPECT_EQ(clip->duration_ms, 3000u);
    ASSERT_TRUE(clip->thumb);
    EXPECT_EQ(test::probe_video_size(thumbs() / *clip->thumb), "480x360");
    // The file name is the 16-digit key and ".jpg"; the duration file has the same key and holds
    // plain milliseconds.
    auto const key = clip->thumb->substr(0, 16);
    EXPECT_EQ(text_of(thumbs() / (key + ".dur")), "3000");

    auto short_clip = prepare_media("/usr/bin/ffmpeg", folder(), thumbs(), "short.mp4");
    ASSERT_TRUE(short_clip.has_value());
    EXPECT_EQ(short_clip->duration_ms, 1500u);
    ASSERT_TRUE(short_clip->thumb) << "taken from 0.750 s";

    // A clip shorter than 2 s is shown from its middle (0.250 s here).
    auto tiny = prepare_media("/usr/bin/ffmpeg", folder(), thumbs(), "tiny.mp4");
    ASSERT_TRUE(tiny.has_value());
    EXPECT_EQ(tiny->duration_ms, 500u);

    // A file that is no video is no error: the item comes back without a duration and without a
    // picture.
    auto garbage = prepare_media("/usr/bin/ffmpeg", folder(), thumbs(), "garbage.mp4");
    ASSERT_TRUE(garbage.has_value());
    EXPECT_EQ(garbage->duration_ms, std::nullopt);
    EXPECT_EQ(garbage->thumb, std::nullopt);
    EXPECT_TRUE(temporaries().empty());

    // The listing reads what was made, also in a later run (the cache is only files).
    auto listed = list_recordings(folder(), thumbs());
    auto listed_clip = std::find_if(listed.begin(), listed.end(), [](auto const& i) { return i.name == "clip.mp4"; });
    ASSERT_NE(listed_clip, listed.end());
    // The whole item is compared, so listing and preparing must agree on each field.
    EXPECT_EQ(*listed_clip, *clip);
}

TEST_F(MediaCache, FakeToolsSeeTheExactCallsAndAreNotCalledAgain)
{
    auto tools = m_dir / "tools";
    std::filesystem::create_directories(tools);
    auto log = m_dir / "calls.log";
    // ffprobe answers in seconds, so 1.5 has to come out as 1500 ms.
    test::write_logging_tool(tools / "ffprobe", log, "echo 1.5");
    // The fake FFmpeg writes its last argument, the temporary picture.
    test::write_logging_tool(tools / "ffmpeg", log, "for last; do :; done; echo jpeg > \"$last\"");
    // The space in the name shows that the path reaches the tools as one argument, not split by a
    // shell.
    std::ofstream(folder() / "Aula 1.mp4") << "video";

    auto item = prepare_media(tools / "ffmpeg", folder(), thumbs(), "Aula 1.mp4");
    ASSERT_TRUE(item.has_value());
    auto calls = test::read_tool_log(log);
    // The probe comes first because the position of the picture depends on it: half of 1500 ms is
    // the "0.750" after -ss.
    ASSERT_EQ(calls.size(), 2u);
    auto const path = (folder() / "Aula 1.mp4").string();
    EXPECT_EQ(calls[0], (std::vector<std::string> { "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path }));
    auto const key = item->thumb->substr(0, 16);
    EXPECT_EQ(calls[1], (std::vector<std::string> { "-y", "-hide_banner", "-loglevel", "error", "-ss", "0.750", "-i", path,
                            "-frames:v", "1", "-vf", "scale=480:-2", "-q:v", "4", "-f", "image2",
                            (thumbs() / (key + ".tmp.jpg")).string() }));
    EXPECT_EQ(item->duration_ms, 1500u);

    auto again = prepare_media(tools / "ffmpeg", folder(), thumbs(), "Aula 1.mp4");
    // The second item comes from the cache files alone and must equal the first.
    EXPECT_EQ(*again, *item);
    EXPECT_EQ(test::read_tool_log(log).size(), 2u) << "an unchanged file starts no process";

    // A changed file is a new version: new key, the old files stay.
    timespec times[2] = { { 5000, 0 }, { 5000, 0 } };
    // Only the time changes, not the name or size, and that alone must give a new key.
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder() / "Aula 1.mp4").c_str(), times, 0), 0);
    auto touched = prepare_media(tools / "ffmpeg", folder(), thumbs(), "Aula 1.mp4");
    EXPECT_NE(touched->thumb, item->thumb);
    EXPECT_TRUE(std::filesystem::exists(thumbs() / *item->thumb));
    // Two more calls, one probe and one picture, for the new version.
    EXPECT_EQ(test::read_tool_log(log).size(), 4u);

    // A duration file that is not a whole number is probed again.
    auto const new_key = touched->thumb->substr(0, 16);
    std::ofstream(thumbs() / (new_key + ".dur")) << "12.5";
    prepare_media(tools / "ffmpeg", folder(), thumbs(), "Aula 1.mp4");
    // One more call, not two: the picture of this version is still there, so only the probe runs,
    // and its answer replaces the unusable file.
    EXPECT_EQ(test::read_tool_log(log).size(), 5u);
    EXPECT_EQ(text_of(thumbs() / (new_key + ".dur")), "1500");
}

TEST_F(MediaCache, WithoutFfprobeThePictureIsStillMadeAndFailuresLeaveNoTemporary)
{
    auto tools = m_dir / "tools";
    std::filesystem::create_directories(tools);
    auto log = m_dir / "calls.log";
    // A `for` without a list walks the script's arguments, so `last` ends up as the final one. No
    // ffprobe is written to this folder.
    test::write_logging_tool(tools / "ffmpeg", log, "for last; do :; done; echo jpeg > \"$last\"");
    std::ofstream(folder() / "a.mp4") << "video";
    auto item = prepare_media(tools / "ffmpeg", folder(), thumbs(), "a.mp4");
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->duration_ms, std::nullopt);
    EXPECT_TRUE(item->thumb.has_value());
    // The first logged call is FFmpeg's, and its argument 5 follows "-ss". Without a duration the
    // picture is taken at one second.
    EXPECT_EQ(test::read_tool_log(log).at(0).at(5), "1.000");

    // FFmpeg that writes its picture and then fails: nothing is kept.
    test::write_logging_tool(tools / "ffmpeg", log, "for last; do :; done; echo jpeg > \"$last\"; exit 1");
    // A new name for each step: "a.mp4" already has its picture in the cache, so FFmpeg would not
    // be started for it.
    std::ofstream(folder() / "b.mp4") << "video";
    auto failed = prepare_media(tools / "ffmpeg", folder(), thumbs(), "b.mp4");
    EXPECT_EQ(failed->thumb, std::nullopt);
    EXPECT_TRUE(temporaries().empty());

    // An FFmpeg that never ends is stopped at the time limit.
    test::write_script(tools / "ffmpeg", "sleep 30");
    test::write_script(tools / "ffprobe", "sleep 30");
    std::ofstream(folder() / "c.mp4") << "video";
    // Two limits of 300 ms add up to well under 5 seconds, while waiting for even one script would
    // take 30.
    auto const before = std::chrono::steady_clock::now();
    auto slow = prepare_media(tools / "ffmpeg", folder(), thumbs(), "c.mp4",
        { std::chrono::milliseconds(300), std::chrono::milliseconds(300) });
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    // A tool that runs out of time leaves its value empty; the call itself still succeeds.
    EXPECT_EQ(slow->duration_ms, std::nullopt);
    EXPECT_EQ(slow->thumb, std::nullopt);

    // A name that leads out of the folder is refused with an error, unlike the tool failures
    // above.
    auto refused = prepare_media(tools / "ffmpeg", folder(), thumbs(), "../c.mp4");
    EXPECT_EQ(app_error_text(refused.error()), "Nome de gravação inválido.");
}

TEST_F(MediaCache, ConcurrentPreparationsOfOneVersionRunOneAtATime)
{
    auto tools = m_dir / "tools";
    std::filesystem::create_directories(tools);
    auto log = m_dir / "calls.log";
    // The pauses keep the first preparation busy while the other threads arrive, so that they
    // would start tools of their own if nothing held them back.
    test::write_logging_tool(tools / "ffprobe", log, "sleep 0.2; echo 2");
    test::write_logging_tool(tools / "ffmpeg", log, "for last; do :; done; sleep 0.2; echo jpeg > \"$last\"");
    std::ofstream(folder() / "a.mp4") << "video";
    std::vector<std::thread> threads;
    // Filled with an error beforehand, so a slot that no thread wrote would fail the checks.
    std::vector<Result<RecordingItem>> results(4, fail(AppError::lock()));
    // Each thread writes its own element and the vector does not grow, so the results need no
    // lock. `i` is captured by value because the loop goes on changing it.
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] { results[i] = prepare_media(tools / "ffmpeg", folder(), thumbs(), "a.mp4"); });
    // The results may be read only after all threads are joined.
    for (auto& t : threads)
        t.join();
    for (auto const& r : results) {
        ASSERT_TRUE(r.has_value());
        EXPECT_TRUE(r->thumb.has_value());
        EXPECT_EQ(r->duration_ms, 2000u);
    }
    EXPECT_EQ(test::read_tool_log(log).size(), 2u) << "the first fills the cache, the others read it";
}

// Thumbnails are frames of the user's recordings: nobody else may list or read them, also where an earlier version
// left them open to everyone.
TEST_F(MediaCache, ThumbnailsAreTheUsersAlone)
{
    // With this umask new folders would get 0755 and new files 0644, so the closed modes below
    // must come from the code and not from a strict session. The umask belongs to the whole
    // process and is therefore put back at the end.
    auto const previous_umask = ::umask(022);
    // Keeps the permission bits and drops the file type. A missing file gives -1, which equals no
    // mode expected here.
    auto mode = [](std::filesystem::path const& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    };
    test::make_clip(folder() / "clip.mp4", { .seconds = 1.0, .audio = false });
    // Neither this folder nor its two parents exist, so the mode of a newly made parent can be
    // checked as well.
    auto const fresh = m_dir / "new" / "data" / "miniaturas";
    auto made = prepare_media("/usr/bin/ffmpeg", folder(), fresh, "clip.mp4");
    ASSERT_TRUE(made.has_value()) << app_error_text(made.error());
    ASSERT_TRUE(made->thumb);
    auto const key = made->thumb->substr(0, 16);
    EXPECT_EQ(mode(fresh), 0700);
    EXPECT_EQ(mode(fresh.parent_path()), 0700);
    EXPECT_EQ(mode(fresh / (key + ".jpg")), 0600);
    EXPECT_EQ(mode(fresh / (key + ".dur")), 0600);

    // An open folder with open files of an earlier version: closed, the old files too.
    std::filesystem::create_directories(thumbs());
    ASSERT_EQ(::chmod(thumbs().c_str(), 0755), 0);
    std::ofstream(thumbs() / "0123456789abcdef.jpg") << "old";
    std::ofstream(thumbs() / "0123456789abcdef.dur") << "1000";
    // A duration for the current version but no picture: FFmpeg still has work to do, and the file
    // already in place must be closed too.
    std::ofstream(thumbs() / (key + ".dur")) << "1000";
    // Makes sure the old file really is open to others, or the check after the call would prove
    // nothing.
    ASSERT_EQ(mode(thumbs() / "0123456789abcdef.jpg"), 0644);
    auto again = prepare_media("/usr/bin/ffmpeg", folder(), thumbs(), "clip.mp4");
    ASSERT_TRUE(again.has_value()) << app_error_text(again.error());
    EXPECT_EQ(again->duration_ms, 1000u);
    // Covers the new picture as well as files of other keys, which this call had no need to read.
    for (auto const& entry : std::filesystem::directory_iterator(thumbs()))
        EXPECT_EQ(mode(entry.path()), 0600) << entry.path();
    EXPECT_EQ(mode(thumbs()), 0700);
    EXPECT_TRUE(std::filesystem::exists(thumbs() / (key + ".jpg")));
    ::umask(previous_umask);
}

TEST_F(MediaCache, DeleteRemovesTheFileAndItsCurrentCacheFiles)
{
    auto tools = m_dir / "tools";
    std::filesystem::create_directories(tools);
    test::write_logging_tool(tools / "ffprobe", m_dir / "log", "echo 2");
    test::write_logging_tool(tools / "ffmpeg", m_dir / "log", "for last; do :; done; echo jpeg > \"$last\"");
    std::ofstream(folder() / "a.mp4") << "video";
    auto item = *prepare_media(tools / "ffmpeg", folder(), thumbs(), "a.mp4");
    auto const key = item.thumb->substr(0, 16);
    // Has the same key but is not among the files that deleting takes away; it must still be there
    // afterwards.
    std::ofstream(thumbs() / (key + ".tmp.jpg")) << "stray";
    // On Linux, removing a file needs write permission on its folder, not on the file, so a
    // read-only recording can be deleted.
    ASSERT_EQ(::chmod((folder() / "a.mp4").c_str(), 0444), 0);

    ASSERT_TRUE(delete_recording(folder(), thumbs(), "a.mp4").has_value());
    EXPECT_FALSE(std::filesystem::exists(folder() / "a.mp4"));
    EXPECT_FALSE(std::filesystem::exists(thumbs() / (key + ".jpg")));
    EXPECT_FALSE(std::filesystem::exists(thumbs() / (key + ".dur")));
    EXPECT_TRUE(std::filesystem::exists(thumbs() / (key + ".tmp.jpg")));
    EXPECT_TRUE(list_recordings(folder(), thumbs()).empty());

    std::ofstream(folder() / "never.mp4") << "v";
    EXPECT_TRUE(delete_recording(folder(), thumbs(), "never.mp4").has_value()) << "no cache files is fine";
    std::ofstream(folder() / "kept.mp4") << "v";
    // Without a cache folder the call is refused before anything is removed, so the recording
    // stays.
    auto no_data = delete_recording(folder(), fail(AppError::invalid("Pasta de dados indisponível: x")), "kept.mp4");
    EXPECT_EQ(app_error_text(no_data.error()), "Pasta de dados indisponível: x");
    EXPECT_TRUE(std::filesystem::exists(folder() / "kept.mp4"));
    // A backslash is an ordinary character in Linux file names, yet it is refused here like a
    // slash.
    EXPECT_EQ(app_error_text(delete_recording(folder(), thumbs(), "sub\\kept.mp4").error()), "Nome de gravação inválido.");
}

}
}
