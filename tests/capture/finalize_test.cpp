/*
 * Checks the join step without running FFmpeg: a FakeCommandRunner records each command, and its
 * on_run handler plays FFmpeg by writing the file named by the last argument. The first tests
 * cover the pure helpers that build the arguments and parse ffprobe's answer. The fixture tests
 * then follow finalize_recording from choosing usable segments through the concat list, the .part
 * file and the final rename. They share one rule: a failure leaves the segments in place, and only
 * a success removes the session folder.
 */
#include "capture/finalize.h"

#include "capture/fake_command_runner.h"
#include "capture/finalize_files.h"
#include "support/temp_dir.h"

#include "library/paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace velkar::capture {
namespace {

using settings::Codec;
using settings::Container;
using test::FakeCommandRunner;
using test::probe_json;

// Answers an empty string for a file that cannot be opened, so a comparison with the expected text
// also fails when the file is missing.
std::string read_all(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces any earlier content. The temporary stream closes at the end of the statement, so the
// text can be read back at once. The parent folder must exist already.
void write(std::filesystem::path const& path, std::string const& text) { std::ofstream(path, std::ios::binary) << text; }

// Compares whole arguments: "concat" matches the format name but not the path /s/concat.txt. Tests
// below rely on this to tell a join from a fill.
bool contains(std::vector<std::string> const& args, std::string const& value)
{
    return std::find(args.begin(), args.end(), value) != args.end();
}

TEST(Finalize, ConcatArgumentsPerContainer)
{
    // The tail holds what differs by container, codec and sound choice; the arguments before it
    // are the same for all cases.
    struct Case {
        OutputFlags flags;
        std::vector<std::string> tail;
    };
    // The .part ending tells FFmpeg nothing about the format, so each tail names it with -f. Only
    // H.265 in MP4 gets the hvc1 tag, and the PCM flag changes nothing there because MP4 copies
    // the sound as it is. AVI copies the picture through a bitstream filter and encodes the sound
    // as MP3 or PCM.
    Case const cases[] = {
        { { Container::Mp4, Codec::H264, false }, { "-map", "0", "-c", "copy", "-movflags", "+faststart", "-f", "mp4", "/v/a.mp4.part" } },
        { { Container::Mp4, Codec::H265, true }, { "-map", "0", "-c", "copy", "-tag:v", "hvc1", "-movflags", "+faststart", "-f", "mp4", "/v/a.mp4.part" } },
        { { Container::Avi, Codec::H264, false }, { "-map", "0", "-c:v", "copy", "-bsf:v", "h264_mp4toannexb", "-c:a", "libmp3lame", "-b:a", "192k", "-f", "avi", "/v/a.mp4.part" } },
        { { Container::Avi, Codec::H264, true }, { "-map", "0", "-c:v", "copy", "-bsf:v", "h264_mp4toannexb", "-c:a", "pcm_s16le", "-f", "avi", "/v/a.mp4.part" } },
    };
    std::vector<std::string> const head = { "-hide_banner", "-loglevel", "error", "-y", "-f", "concat", "-safe", "0", "-i", "/s/concat.txt" };
    for (auto const& c : cases) {
        auto expected = head;
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(concat_arguments("/s/concat.txt", "/v/a.mp4.part", c.flags), expected);
    }
}

TEST(Finalize, MediaInfoFromFfprobe)
{
    // The two sound streams differ on purpose: the rate and channel count must come from the
    // first, 44100 and 1, not from the last. ffprobe writes the rate and the duration as JSON
    // strings, so they have to be converted.
    auto info = parse_media_info(R"({"programs":[],"streams":[{"codec_type":"video"},{"codec_type":"audio","sample_rate":"44100","channels":1},{"codec_type":"audio","sample_rate":"48000","channels":2}],"format":{"duration":"12.345000"}})");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->video_streams, 1u);
    EXPECT_EQ(info->audio_streams, 2u);
    EXPECT_EQ(info->sample_rate, 44100u);
    EXPECT_EQ(info->channels, 1u);
    EXPECT_DOUBLE_EQ(info->duration_seconds, 12.345);
    EXPECT_FALSE(parse_media_info("not json"));
    // Valid JSON, but not an object at the top, so it must be turned down as well.
    EXPECT_FALSE(parse_media_info("[]"));
}

// Paths build on each other in declaration order: dir, then session and videos, then output. SetUp
// makes only the session folder, so each test that puts something in videos before the join
// creates that folder itself.
struct FinalizeFixture : ::testing::Test {
    velkar::test::TempDir dir;
    std::filesystem::path session = dir / ".vlk-sessao-20250131-142501";
    std::filesystem::path videos = dir / "videos";
    std::filesystem::path output = videos / "Gravacao.mp4";
    FakeCommandRunner runner;

    void SetUp() override { std::filesystem::create_directories(session); }

    // An empty content makes a zero-byte file, which is how tests produce a segment that exists
    // but cannot be used.
    std::filesystem::path segment(std::string const& name, std::string const& content = "video")
    {
        write(session / name, content);
        return session / name;
    }

    // Reads output when called, so a test can point it elsewhere first.
    Result<std::filesystem::path> finalize(std::vector<std::filesystem::path> const& segments, OutputFlags flags = {})
    {
        return finalize_recording("/usr/bin/ffmpeg", segments, output, session, flags, runner);
    }
};

TEST_F(FinalizeFixture, JoinsTheUsableSegmentsAndRemovesTheSession)
{
    auto one = segment("seg_0001.mp4");
    auto empty = segment("seg_0002.mp4", "");
    auto three = segment("seg_0003.mp4");
    std::filesystem::create_directories(videos);
    write(videos / "Gravacao.mp4.part", "stale");
    std::string concat_seen;
    bool stale_gone = false;
    // The list is read while the fake command runs, because a successful join deletes the session
    // folder and the list with it.
    runner.on_run = [&](FakeCommandRunner::Call const& call) {
        concat_seen = read_all(session / "concat.txt");
        stale_gone = !std::filesystem::exists(call.args.back());
        write(call.args.back(), "joined");
        return true;
    };

    // The output folder was removed during the recording: it is made again.
    std::filesystem::remove_all(videos);
    // Of the four, one is empty and seg_0004.mp4 was never written. Both are skipped without an
    // error, and the remaining two keep the order in which they were passed.
    auto result = finalize({ one, empty, session / "seg_0004.mp4", three });
    ASSERT_TRUE(result) << app_error_text(result.error());
    EXPECT_EQ(*result, output);
    EXPECT_EQ(concat_seen, "file '" + one.string() + "'\nfile '" + three.string() + "'\n");
    EXPECT_TRUE(stale_gone);
    EXPECT_EQ(read_all(output), "joined");
    EXPECT_FALSE(std::filesystem::exists(part_path_for(output)));
    EXPECT_FALSE(std::filesystem::exists(session));
    ASSERT_EQ(runner.runs.size(), 1u);
    EXPECT_EQ(runner.runs[0].program, "/usr/bin/ffmpeg");
    // A lower bound only: joining a long recording takes time, and a short limit would cut it off.
    EXPECT_GE(runner.runs[0].timeout, std::chrono::seconds(300));
}

TEST_F(FinalizeFixture, StalePartIsDeletedBeforeFfmpegRuns)
{
    std::filesystem::create_directories(videos);
    // Nothing removes the folder here, so the old .part is still present when finalize starts and
    // only finalize can clear it before the handler looks.
    write(part_path_for(output), "stale");
    bool stale_gone = false;
    runner.on_run = [&](FakeCommandRunner::Call const& call) {
        stale_gone = !std::filesystem::exists(call.args.back());
        write(call.args.back(), "joined");
        return true;
    };
    ASSERT_TRUE(finalize({ segment("seg_0001.mkv") }));
    EXPECT_TRUE(stale_gone);
}

// The last rename searches for a free name when the planned one was taken meanwhile; it stops at the bound
// and keeps the segments, never spinning on a folder that holds every name.
TEST_F(FinalizeFixture, NoFreeFinalNameKeepsTheSegments)
{
    std::filesystem::create_directories(videos);
    write(output, "taken");
    // Fills every numbered name the search may try, starting at _2 because the plain name comes
    // first. The bound has to reach 10000, as the file with that number is read at the end.
    for (std::uint32_t n = 2; n <= library::MAX_OUTPUT_NAME_TRIES; ++n)
        write(videos / ("Gravacao_" + std::to_string(n) + ".mp4"), "taken");
    runner.on_run = [&](FakeCommandRunner::Call const& call) {
        write(call.args.back(), "joined");
        return true;
    };
    auto one = segment("seg_0001.mkv");
    auto result = finalize({ one });
    ASSERT_FALSE(result);
    EXPECT_EQ(app_error_text(result.error()), "Não há um nome livre para o arquivo na pasta de saída.");
    EXPECT_EQ(read_all(one), "video");
    // FFmpeg succeeded here, yet the joined .part is removed too. Nothing is lost, since the
    // segments can be joined again.
    EXPECT_FALSE(std::filesystem::exists(part_path_for(output)));
    EXPECT_EQ(read_all(videos / "Gravacao_10000.mp4"), "taken");
}

TEST_F(FinalizeFixture, FfmpegFailureKeepsTheSegments)
{
    auto one = segment("seg_0001.mkv");
    // Leaves a partial file and reports failure, like an FFmpeg run that stops midway.
    runner.on_run = [](FakeCommandRunner::Call const& call) {
        write(call.args.back(), "half");
        return false;
    };
    auto result = finalize({ one });
    ASSERT_FALSE(result);
    // The message names the session folder, so the user can find the segments that were kept.
    EXPECT_EQ(app_error_text(result.error()),
        "Não foi possível montar o arquivo final. Os segmentos foram mantidos em " + session.string() + ".");
    EXPECT_FALSE(std::filesystem::exists(part_path_for(output)));
    EXPECT_FALSE(std::filesystem::exists(output));
    EXPECT_TRUE(std::filesystem::exists(one));
    EXPECT_TRUE(std::filesystem::exists(session / "concat.txt"));

    // A second attempt runs FFmpeg again with the same segments.
    runner.on_run = FakeCommandRunner().on_run;
    // The default handler of a fresh fake has replaced the failing one, and this attempt succeeds
    // on what the first left behind. The runner keeps counting across both, hence two runs.
    ASSERT_TRUE(finalize({ one }));
    EXPECT_EQ(runner.runs.size(), 2u);
}

TEST_F(FinalizeFixture, NoUsableSegment)
{
    // One segment is empty and the other does not exist. With nothing left to join, the call ends
    // before any command runs and leaves the session folder alone.
    auto result = finalize({ segment("seg_0001.mkv", ""), session / "seg_0002.mkv" });
    ASSERT_FALSE(result);
    EXPECT_EQ(app_error_text(result.error()), "Nenhum segmento de vídeo válido para finalizar.");
    EXPECT_TRUE(runner.runs.empty());
    EXPECT_TRUE(std::filesystem::exists(session));
}

TEST_F(FinalizeFixture, NameTakenMeanwhileGetsTheNextFreeName)
{
    // Another program creates a file under the planned name while FFmpeg joins.
    runner.on_run = [&](FakeCommandRunner::Call const& call) {
        // Both names appear only while the join runs, after the output was planned. The rename
        // must look again, pass Gravacao.mp4 and Gravacao_2.mp4, and settle on _3 without
        // overwriting either.
        write(output, "theirs");
        write(videos / "Gravacao_2.mp4", "theirs too");
        write(call.args.back(), "joined");
        return true;
    };
    auto result = finalize({ segment("seg_0001.mkv") });
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, videos / "Gravacao_3.mp4");
    EXPECT_EQ(read_all(output), "theirs");
    EXPECT_EQ(read_all(videos / "Gravacao_2.mp4"), "theirs too");
    EXPECT_EQ(read_all(videos / "Gravacao_3.mp4"), "joined");
}

TEST_F(FinalizeFixture, OutputFolderThatCannotBeMadeIsAnIoError)
{
    // A regular file stands where a folder is needed, so creating dir/file/sub fails whatever the
    // permissions are.
    write(dir / "file", "x");
    output = dir / "file" / "sub" / "Gravacao.mp4";
    auto result = finalize({ segment("seg_0001.mkv") });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), AppError::Kind::Io);
    EXPECT_TRUE(app_error_text(result.error()).starts_with("erro de arquivo: "));
}

TEST_F(FinalizeFixture, SegmentWithoutSoundIsFilledBeforeTheJoin)
{
    auto one = segment("seg_0001.mp4");
    auto two = segment("seg_0002.mkv");
    auto three = segment("seg_0003.mp4");
    // Answers are keyed by file name and give the number of sound tracks and the seconds. The
    // .part answer must fit the sum of the segments, 10 + 5 + 10 = 25, for the join to be
    // accepted.
    runner.probe_answers = {
        { "seg_0001.mp4", probe_json(2, 10) },
        { "seg_0002.mkv", probe_json(0, 5) },
        { "seg_0003.mp4", probe_json(2, 10) },
        { "Gravacao.mp4.part", probe_json(2, 25) },
    };
    std::string concat_seen;
    // Called for the fill and for the join. Only the join has "concat" among its arguments, and
    // only then is the list worth reading.
    runner.on_run = [&](FakeCommandRunner::Call const& call) {
        if (contains(call.args, "concat"))
            concat_seen = read_all(session / "concat.txt");
        write(call.args.back(), "data");
        return true;
    };
    auto result = finalize({ one, two, three });
    ASSERT_TRUE(result) << app_error_text(result.error());
    ASSERT_EQ(runner.runs.size(), 2u);
    auto const& fill = runner.runs[0].args;
    EXPECT_TRUE(contains(fill, two.string()));
    EXPECT_TRUE(contains(fill, "anullsrc=r=48000:cl=stereo"));
    // The silent source is input 1 and is mapped once for each missing track: the others have two
    // and this one none, so twice.
    EXPECT_EQ(std::count(fill.begin(), fill.end(), "1:a"), 2);
    // The filled copy takes the place of seg_0002.mkv in the list, between its neighbours. It is
    // an MP4 like them and lies in the session folder, so it goes away with it.
    EXPECT_EQ(concat_seen,
        "file '" + one.string() + "'\nfile '" + (session / "seg_0002.silent.mp4").string() + "'\nfile '" + three.string() + "'\n");
}

TEST_F(FinalizeFixture, SegmentOfTheSameKindWithFewerTracksIsFilledBeforeTheJoin)
{
    // A track of a recording with separate tracks that held nothing: the segment is an MP4 like the
    // others but with one sound track of two. The missing one is filled, its own one copied.
    auto one = segment("seg_0001.mp4");
    auto two = segment("seg_0002.mp4");
    runner.probe_answers = {
        { "seg_0001.mp4", probe_json(2, 10) },
        { "seg_0002.mp4", probe_json(1, 5) },
        { "Gravacao.mp4.part", probe_json(2, 15) },
    };
    std::vector<std::string> lists;
    runner.on_run = [&](FakeCommandRunner::Call const& call) {
        if (contains(call.args, "concat"))
            lists.push_back(read_all(session / "concat.txt"));
        write(call.args.back(), "data");
        return true;
    };
    auto result = finalize({ one, two });
    ASSERT_TRUE(result) << app_error_text(result.error());
    ASSERT_EQ(runner.runs.size(), 2u);
    auto const& fill = runner.runs[0].args;
    EXPECT_TRUE(contains(fill, two.string()));
    EXPECT_TRUE(contains(fill, "0:a"));
    // Two tracks wanted and one present leave a single silent one to add.
    EXPECT_EQ(std::count(fill.begin(), fill.end(), "1:a"), 1);
    // An option's value is the argument after it. The check against end() has to come first, or
    // own + 1 would step outside the list.
    auto own = std::find(fill.begin(), fill.end(), "-c:a:0");
    ASSERT_NE(own, fill.end());
    EXPECT_EQ(*(own + 1), "copy");
    // Comparing the whole vector also proves that the join ran exactly once.
    EXPECT_EQ(lists, (std::vector<std::string> { "file '" + one.string() + "'\nfile '" + (session / "seg_0002.silent.mp4").string() + "'\n" }));
    EXPECT_EQ(read_all(output), "data");
}

TEST_F(FinalizeFixture, JoinMissingStreamsOrTimeIsAFailure)
{
    // `joined` is the probe answer for the .part file; an empty one means that no answer is
    // registered for it.
    struct Case {
        char const* what;
        std::string joined;
        bool ok;
    };
    // Two segments of 10 seconds with one track each should give 20 seconds and one track. 19.9 is
    // close enough; 10 means a segment is gone, and 0 tracks fails even at the full length.
    Case const cases[] = {
        { "complete", probe_json(1, 19.9), true },
        { "sound lost", probe_json(0, 20), false },
        { "a segment lost", probe_json(1, 10), false },
        { "unreadable", "", false },
    };
    for (auto const& c : cases) {
        // The first case succeeds and removes the session folder, so it is made again for each
        // case.
        std::filesystem::create_directories(session);
        auto one = segment("seg_0001.mp4");
        auto two = segment("seg_0002.mp4");
        // Assigning the whole map drops the .part answer of the previous case; otherwise the
        // unreadable case would still find one.
        runner.probe_answers = { { "seg_0001.mp4", probe_json(1, 10) }, { "seg_0002.mp4", probe_json(1, 10) } };
        if (!c.joined.empty())
            runner.probe_answers["Gravacao.mp4.part"] = c.joined;
        // Clears the file left by the successful case, since the failing ones check that no output
        // exists.
        std::filesystem::remove(output);
        auto result = finalize({ one, two });
        EXPECT_EQ(result.has_value(), c.ok) << c.what;
        if (!c.ok) {
            EXPECT_FALSE(std::filesystem::exists(part_path_for(output))) << c.what;
            EXPECT_FALSE(std::filesystem::exists(output)) << c.what;
            EXPECT_TRUE(std::filesystem::exists(one)) << c.what;
        }
    }
}

TEST_F(FinalizeFixture, LineBreakInAPathIsRefused)
{
    // The concat list holds one entry per line, so a path with this folder name would break its
    // entry in two. The segment itself is present and not empty, which leaves the path as the only
    // reason to refuse it.
    auto odd = session / "x\nfile '";
    std::filesystem::create_directories(odd);
    write(odd / "seg_0001.mkv", "video");
    auto result = finalize({ odd / "seg_0001.mkv" });
    ASSERT_FALSE(result);
    EXPECT_TRUE(app_error_text(result.error()).starts_with("Não foi possível montar o arquivo final."));
    // The refusal comes before any command starts.
    EXPECT_TRUE(runner.runs.empty());
}

}
}
