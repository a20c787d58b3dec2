/*
 * Checks how interrupted recording sessions are listed, resolved, claimed, recovered and
 * discarded, using small fake files in a temporary folder. Recovery picks the output name, repairs
 * the WAV headers, muxes the segments that still need it, joins everything through a concat list
 * and removes the session folder; most tests here pin one step or the order between two. FFmpeg
 * never runs: FakeCommandRunner stands in for the commands and FakeMuxer, in most tests, for the
 * mux, so segment contents can be any text. The disk is real, because links, folder spellings and
 * leftovers are what many of the cases turn on.
 */
#include "capture/recovery.h"

#include "audio/recorder.h"
#include "capture/fake_command_runner.h"
#include "capture/muxer.h"
#include "capture/engine_fakes.h"
#include "capture/service.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>
#include <sstream>

namespace velkar::capture {
namespace {

using test::FakeCommandRunner;

// A file that cannot be opened reads as empty text, and links are followed, which the tests use to
// see whether a link's target has changed.
std::string read_all(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates or truncates the file; the temporary stream closes it before the next statement, so the
// code under test sees all of it.
void write(std::filesystem::path const& path, std::string const& text) { std::ofstream(path, std::ios::binary) << text; }

// The header is 44 bytes long; data_bytes is the size it announces, whether or not that much data
// follows.
std::string header_text(std::uint64_t data_bytes)
{
    auto header = audio::wav_header(data_bytes);
    return std::string(header.begin(), header.end());
}

// A WAV as the recorder leaves it after a crash: a header still announcing no data.
void write_crashed_wav(std::filesystem::path const& path, std::size_t data_bytes)
{
    // The length the file really has and the length it announces disagree, which is what
    // repair_wav has to put right.
    write(path, header_text(0) + std::string(data_bytes, '\x01'));
}

std::string manifest_text(std::string const& output_path, std::string const& container = "mp4", std::string const& codec = "h264")
{
    return R"({"version":1,"output_path":")" + output_path + R"(","container":")" + container + R"(","codec":")" + codec
        + R"(","separate_tracks":true,"audio_offset_ms":60,"created":"2025-01-31 14:25:01"})";
}

// Records every mux request instead of running FFmpeg. Like the interface it implements, it
// returns nullopt for success and a text for failure.
class FakeMuxer final : public SegmentMuxer {
public:
    struct Call {
        std::filesystem::path video;
        std::optional<std::filesystem::path> system_wav;
        std::optional<std::filesystem::path> mic_wav;
        bool separate_tracks;
        std::int32_t offset_ms;
        std::filesystem::path output;
    };
    // Once set, every mux fails with this text and leaves no output file.
    std::optional<std::string> error;
    // Mutable because the interface's method is const and still has to record its calls.
    mutable std::vector<Call> calls;

    std::optional<std::string> mux_segment_audio(std::filesystem::path const& video, std::optional<std::filesystem::path> const& system_wav,
        std::optional<std::filesystem::path> const& mic_wav, bool separate_tracks, std::int32_t offset_ms,
        std::filesystem::path const& output) const override
    {
        calls.push_back({ video, system_wav, mic_wav, separate_tracks, offset_ms, output });
        if (!error)
            write(output, "muxed");
        return error;
    }
};

TEST(Recovery, WavRepair)
{
    velkar::test::TempDir dir;
    struct Case {
        std::size_t length;
        std::uint64_t data;
    };
    // A frame is 8 bytes and the header 44. A file of 101 bytes has 57 after the header, so 7
    // whole frames (56 bytes) stay and the odd byte is cut; 68 bytes hold exactly 3 frames; 44
    // bytes are a valid WAV with no sound.
    for (Case c : { Case { 101, 56 }, Case { 44 + 8 * 3, 24 }, Case { 44, 0 } }) {
        auto path = dir / "seg_0001.sys.wav";
        write(path, header_text(0) + std::string(c.length - 44, '\x02'));
        ASSERT_TRUE(repair_wav(path)) << c.length;
        auto bytes = read_all(path);
        // The size is checked as well as the header: the partial frame has to leave the file, not
        // merely go unannounced.
        EXPECT_EQ(bytes.size(), 44 + c.data) << c.length;
        EXPECT_EQ(bytes.substr(0, 44), header_text(c.data)) << c.length;
    }

    // One byte less than a header. This is an error about the content, so not_ours stays false,
    // unlike the links in the next test.
    write(dir / "short.wav", std::string(43, '\0'));
    auto short_wav = repair_wav(dir / "short.wav");
    ASSERT_FALSE(short_wav);
    EXPECT_EQ(short_wav.error().text, "WAV menor que o cabeçalho");
    EXPECT_FALSE(short_wav.error().not_ours);
    EXPECT_FALSE(repair_wav(dir / "missing.wav"));
}

TEST(Recovery, WavRepairNeverReachesOutsideTheSession)
{
    velkar::test::TempDir dir;
    // Longer than a header, so a refusal cannot come from the size check.
    std::string const precious = std::string(200, 'p');
    write(dir / "precious", precious);
    std::filesystem::create_symlink(dir / "precious", dir / "seg_0001.sys.wav");
    // A hard link looks like any regular file when opened; unlike the symbolic link, only its link
    // count shows that the data has another name elsewhere.
    std::filesystem::create_hard_link(dir / "precious", dir / "seg_0001.mic.wav");
    for (auto const* name : { "seg_0001.sys.wav", "seg_0001.mic.wav" }) {
        auto refused = repair_wav(dir / name);
        ASSERT_FALSE(refused) << name;
        EXPECT_TRUE(refused.error().not_ours) << name;
    }
    // Repair writes in place, so going through either name would have changed this file.
    EXPECT_EQ(read_all(dir / "precious"), precious);
}

struct RecordingsFixture : ::testing::Test {
    velkar::test::TempDir dir;
    // Initialised from dir, so it must stay declared after it.
    std::filesystem::path recordings = dir / "videos";

    void SetUp() override { std::filesystem::create_directories(recordings); }

    // Creates the folder whatever the id looks like, which lets tests plant names that are not
    // valid sessions.
    std::filesystem::path session(std::string const& id)
    {
        auto folder = recordings / id;
        std::filesystem::create_directories(folder);
        return folder;
    }
};

TEST_F(RecordingsFixture, ListsInterruptedSessionsOldestFirst)
{
    auto newer = session(".vlk-sessao-20250101-000000");
    // 100 bytes short of 1 MiB, so the video alone would be listed as 0 MB; the other entries
    // bring the total above the limit.
    write(newer / "seg_0001.mkv", std::string(1048576 - 100, 'v'));
    write(newer / "notes.txt", std::string(100, 'n')); // every entry counts towards the size
    write(newer / "sessao.json", manifest_text((recordings / "Gravacao_2025.avi").string(), "avi"));
    auto older = session(".vlk-sessao-20240101-000000");
    // One byte short of 1 MiB, and the size is rounded down, so 0 is expected. The muxed file
    // counts as a segment without its .mkv.
    write(older / "seg_0002.mp4", std::string(1048575, 'v'));
    session(".vlk-sessao-20230101-000000"); // nothing usable
    // The time has five digits instead of six, so the folder is skipped although it holds a video.
    write(session(".vlk-sessao-20230101-00000") / "seg_0001.mkv", "v"); // not a session name
    write(recordings / "seg_0001.mkv", "v");

    auto sessions = scan_orphan_sessions(recordings, std::nullopt);
    ASSERT_EQ(sessions.size(), 2u);
    // Without a manifest the creation time is empty and the folder's own name stands in for the
    // output name.
    EXPECT_EQ(sessions[0], (OrphanSession { ".vlk-sessao-20240101-000000", 1, 0, "", ".vlk-sessao-20240101-000000" }));
    auto newer_size = 1048576 + read_all(newer / "sessao.json").size();
    EXPECT_EQ(sessions[1], (OrphanSession { ".vlk-sessao-20250101-000000", 1, newer_size >> 20, "2025-01-31 14:25:01", "Gravacao_2025.avi" }));
    // Compared as text, which pins the key names and their order too.
    EXPECT_EQ(orphan_session_json(sessions[0]).dump(),
        R"({"id":".vlk-sessao-20240101-000000","segments":1,"sizeMb":0,"created":"","outputName":".vlk-sessao-20240101-000000"})");
    EXPECT_TRUE(scan_orphan_sessions(dir / "missing", std::nullopt).empty());
}

TEST_F(RecordingsFixture, TheRunningSessionIsNeverListedNorReachable)
{
    auto running = session(".vlk-sessao-20250101-000000");
    write(running / "seg_0001.mkv", "v");
    // Has to exist, because the system can only resolve "other/.." through a real folder.
    std::filesystem::create_directories(dir / "other");
    std::filesystem::create_directory_symlink(recordings, dir / "link");
    std::string const id = ".vlk-sessao-20250101-000000";
    // The output folder setting may spell the same folder differently from the plan.
    std::filesystem::path const spellings[] = {
        running,
        recordings / "." / id / "",
        dir / "other" / ".." / "videos" / id,
        dir / "link" / id,
    };
    for (auto const& active : spellings) {
        EXPECT_TRUE(scan_orphan_sessions(recordings, active).empty()) << active;
        auto resolved = resolve_session_dir(recordings, id, active);
        ASSERT_FALSE(resolved) << active;
        EXPECT_EQ(app_error_text(resolved.error()), "Esta sessão ainda está em andamento.");
        // Here the recordings folder is the one spelled differently, so both sides of the
        // comparison must be resolved before they are compared.
        auto through_link = resolve_session_dir(dir / "link", id, active);
        ASSERT_FALSE(through_link) << active;
        EXPECT_EQ(app_error_text(through_link.error()), "Esta sessão ainda está em andamento.");
    }
    // An active path that is not this session hides nothing.
    EXPECT_EQ(scan_orphan_sessions(recordings, dir / "other").size(), 1u);
}

TEST_F(RecordingsFixture, ResolvesOnlyRealSessionFolders)
{
    session(".vlk-sessao-20250101-000000");
    auto outside = dir / "outside";
    std::filesystem::create_directories(outside);
    write(outside / "seg_0001.mkv", "v");
    // The name is valid and the target holds a video, so only the fact that it is a link can
    // exclude it.
    std::filesystem::create_directory_symlink(outside, recordings / ".vlk-sessao-20250202-000000");
    struct Case {
        char const* id;
        char const* error;
    };
    // A null error means the id is accepted. Ids of the wrong shape are reported as invalid,
    // well-formed ones without a real folder as not found. The id with 7 and 7 digits is as long
    // as a valid one, so checking the length alone would let it through.
    Case const cases[] = {
        { ".vlk-sessao-20250101-000000", nullptr },
        { ".vlk-sessao-20250303-000000", "Sessão não encontrada." },
        { ".vlk-sessao-20250202-000000", "Sessão não encontrada." }, // a link to a folder elsewhere
        { "../.vlk-sessao-20250101-000000", "Sessão inválida." },
        { ".vlk-sessao-2025010-0000000", "Sessão inválida." },
        { ".vlk-sessao-20250101-000000/..", "Sessão inválida." },
    };
    for (auto const& c : cases) {
        auto resolved = resolve_session_dir(recordings, c.id, std::nullopt);
        if (!c.error) {
            ASSERT_TRUE(resolved) << c.id;
            EXPECT_EQ(*resolved, recordings / c.id);
        } else {
            ASSERT_FALSE(resolved) << c.id;
            EXPECT_EQ(app_error_text(resolved.error()), c.error) << c.id;
        }
    }
    // The real session is empty and the other is a link, so neither is listed.
    EXPECT_TRUE(scan_orphan_sessions(recordings, std::nullopt).empty());
}

TEST_F(RecordingsFixture, RecoveredFileNames)
{
    auto folder = session(".vlk-sessao-20250131-142501");
    std::string const planned = (recordings / "Gravacao_2025-01-31_14-25-01.avi").string();
    struct Case {
        char const* what;
        std::optional<std::string> manifest;
        std::filesystem::path expected;
    };
    // The manifest contributes only a file name and a container; the folder is always the
    // session's parent. That is how /etc/cron.d/job.mp4 becomes job_recuperada.mp4 among the
    // recordings. H.265 planned as AVI falls back to MP4, and without a manifest a fixed name is
    // used.
    std::vector<Case> const cases = {
        { "no manifest", std::nullopt, recordings / "Gravacao_recuperada.mp4" },
        { "avi in the recordings folder", manifest_text(planned, "avi"), recordings / "Gravacao_2025-01-31_14-25-01_recuperada.avi" },
        { "h265 never goes to avi", manifest_text(planned, "avi", "h265"), recordings / "Gravacao_2025-01-31_14-25-01_recuperada.mp4" },
        { "folder outside the recordings folder", manifest_text("/etc/cron.d/job.mp4"), recordings / "job_recuperada.mp4" },
        { "relative path", manifest_text("../../x.mp4"), recordings / "x_recuperada.mp4" },
    };
    for (auto const& c : cases) {
        std::optional<SessionManifest> manifest;
        if (c.manifest)
            manifest = parse_session_manifest(*c.manifest);
        // Makes sure the expected name comes from a manifest that was really parsed, not from the
        // fallback.
        ASSERT_EQ(manifest.has_value(), c.manifest.has_value()) << c.what;
        auto output = recovery_output_path(folder, manifest);
        ASSERT_TRUE(output) << c.what;
        EXPECT_EQ(*output, c.expected) << c.what;
    }
    // A recovery must not overwrite an existing file: with the first name taken, the number 2 is
    // added before the extension.
    write(recordings / "Gravacao_2025-01-31_14-25-01_recuperada.avi", "taken");
    EXPECT_EQ(recovery_output_path(folder, parse_session_manifest(manifest_text(planned, "avi"))),
        recordings / "Gravacao_2025-01-31_14-25-01_recuperada_2.avi");
}

// A user's Videos folder is often a link to a folder elsewhere: the recordings folder itself is followed
// (links inside a session folder never are, see above).
TEST_F(RecordingsFixture, RecordingsFolderThatIsALinkIsFollowed)
{
    auto const link = dir / "Videos";
    std::filesystem::create_directory_symlink(recordings, link);
    std::string const id = ".vlk-sessao-20250131-142501";
    session(id);
    write(recordings / id / "seg_0001.mkv", "v1");
    write(recordings / id / "sessao.json", manifest_text((link / "Aula.mp4").string()));

    auto listed = scan_orphan_sessions(link, std::nullopt);
    ASSERT_EQ(listed.size(), 1u);
    auto folder = resolve_session_dir(link, id, std::nullopt);
    ASSERT_TRUE(folder) << app_error_text(folder.error());
    FakeCommandRunner runner;
    FakeMuxer muxer;
    auto output = recover_session_dir(*folder, { "/usr/bin/ffmpeg", runner, muxer, true });
    ASSERT_TRUE(output) << app_error_text(output.error());
    // The result keeps the spelling the caller used, through the link, while the file itself lands
    // in the real folder.
    EXPECT_EQ(*output, link / "Aula_recuperada.mp4");
    EXPECT_EQ(read_all(recordings / "Aula_recuperada.mp4"), "joined");
    EXPECT_TRUE(scan_orphan_sessions(link, std::nullopt).empty());
}

// A manifest is outside data. A NUL in its planned path made the search for a free name spin for ever (the
// system saw "<recordings>/", which always exists) while the session stayed claimed.
TEST_F(RecordingsFixture, PlannedPathWithAControlCharacterIsRefusedBeforeAnythingIsTouched)
{
    // The backslashes are doubled so that the JSON text carries the escape and the parser produces
    // the control character: a NUL in a folder part, a NUL inside the name, a line feed and an
    // escape character.
    for (std::string const bad : { "\\u0000../x.mp4", "Aula\\u0000.mp4", "Aula\\n.mp4", "\\u001b[2J.mp4" }) {
        auto folder = session(".vlk-sessao-20250131-142501");
        write(folder / "sessao.json", manifest_text(recordings.string() + "/" + bad));
        write(folder / "seg_0001.mkv", "v1");
        write_crashed_wav(folder / "seg_0001.sys.wav", 80);
        auto manifest = read_session_manifest(folder);
        // The manifest itself must parse, or the refusal below would be about something else.
        ASSERT_TRUE(manifest) << bad;

        auto output = recovery_output_path(folder, manifest);
        ASSERT_FALSE(output) << bad;
        EXPECT_EQ(app_error_text(output.error()), "Pasta de saída desconhecida.");

        FakeCommandRunner runner;
        FakeMuxer muxer;
        auto recovered = recover_session_dir(folder, { "/usr/bin/ffmpeg", runner, muxer, true });
        ASSERT_FALSE(recovered) << bad;
        EXPECT_EQ(app_error_text(recovered.error()), "Pasta de saída desconhecida.");
        EXPECT_TRUE(muxer.calls.empty());
        EXPECT_TRUE(runner.runs.empty());
        EXPECT_TRUE(runner.captures.empty());
        // The header still announces 0 bytes, so the refusal came before the WAV repair as well as
        // before any command. Choosing the output path therefore has to stay the first step.
        EXPECT_EQ(read_all(folder / "seg_0001.sys.wav"), header_text(0) + std::string(80, '\x01'));
        // The next round uses the same id and must start from an empty folder.
        std::filesystem::remove_all(folder);
    }
}

TEST_F(RecordingsFixture, RecoversEachSegmentFromWhatItLeft)
{
    auto folder = session(".vlk-sessao-20250131-142501");
    write(folder / "sessao.json", manifest_text((recordings / "Aula.mp4").string()));
    // 1: muxed already; its WAVs are left alone.
    write(folder / "seg_0001.mkv", "v1");
    write(folder / "seg_0001.mp4", "m1");
    write_crashed_wav(folder / "seg_0001.sys.wav", 80);
    // 2: interrupted: video and both tracks with headers that still say 0.
    write(folder / "seg_0002.mkv", "v2");
    // 803 bytes are 100 whole frames and 3 bytes over, so this track also needs its tail cut.
    write_crashed_wav(folder / "seg_0002.sys.wav", 803);
    write_crashed_wav(folder / "seg_0002.mic.wav", 800);
    // 3: killed right at the start: its track holds only a header.
    write(folder / "seg_0003.mkv", "v3");
    write_crashed_wav(folder / "seg_0003.mic.wav", 0);

    FakeCommandRunner runner;
    // Gives the muxed file a readable probe answer; without one it would be taken for a broken
    // file and built again.
    runner.probe_answers["seg_0001.mp4"] = test::probe_json(1, 5);
    std::string concat_seen;
    runner.on_run = [&](FakeCommandRunner::Call const& call) {
        // Read during the join because the list is deleted together with the session folder before
        // the test could look at it.
        concat_seen = read_all(folder / "concat.txt");
        // The output path is the last argument; recovery expects to find a file there afterwards.
        write(call.args.back(), "joined");
        return true;
    };
    FakeMuxer muxer;
    auto output = recover_session_dir(folder, { "/usr/bin/ffmpeg", runner, muxer, true });
    ASSERT_TRUE(output) << app_error_text(output.error());
    EXPECT_EQ(*output, recordings / "Aula_recuperada.mp4");
    EXPECT_EQ(read_all(*output), "joined");
    // The session goes away only because the recovery succeeded; compare the session without video
    // further down.
    EXPECT_FALSE(std::filesystem::exists(folder));

    // Only segment 2 is muxed: segment 1 already has a good file and segment 3 has no sound to
    // add.
    ASSERT_EQ(muxer.calls.size(), 1u);
    EXPECT_EQ(muxer.calls[0].video, folder / "seg_0002.mkv");
    EXPECT_EQ(muxer.calls[0].system_wav, folder / "seg_0002.sys.wav");
    EXPECT_EQ(muxer.calls[0].mic_wav, folder / "seg_0002.mic.wav");
    // Both values come from the manifest.
    EXPECT_TRUE(muxer.calls[0].separate_tracks);
    EXPECT_EQ(muxer.calls[0].offset_ms, 60);
    EXPECT_EQ(muxer.calls[0].output, folder / "seg_0002.mp4");
    // Joined in segment order, each in its best form: the existing mux, the new mux, and the bare
    // video for segment 3.
    EXPECT_EQ(concat_seen, "file '" + (folder / "seg_0001.mp4").string() + "'\nfile '" + (folder / "seg_0002.mp4").string()
            + "'\nfile '" + (folder / "seg_0003.mkv").string() + "'\n");
}

TEST_F(RecordingsFixture, RepairsTheTracksBeforeMuxingAndFallsBackOnFailure)
{
    auto folder = session(".vlk-sessao-20250131-142501");
    write(folder / "seg_0001.mkv", "v1");
    write_crashed_wav(folder / "seg_0001.sys.wav", 803);
    // A muxed file the crash cut short: ffprobe can't read it, so the segment is rebuilt.
    write(folder / "seg_0002.mkv", "v2");
    write(folder / "seg_0002.mp4", "partial");
    write_crashed_wav(folder / "seg_0002.sys.wav", 16);

    FakeCommandRunner runner;
    runner.on_run = [&](FakeCommandRunner::Call const& call) {
        write(call.args.back(), "joined");
        return true;
    };
    FakeMuxer muxer;
    std::vector<std::string> headers_seen;
    // Every mux fails from here on, yet the recovery below must succeed: a segment whose sound
    // cannot be added is still joined as video.
    muxer.error = "o FFmpeg não conseguiu montar o MP4 do trecho";
    auto output = recover_session_dir(folder, { "/usr/bin/ffmpeg", runner, muxer, false });
    ASSERT_TRUE(output) << app_error_text(output.error());
    EXPECT_EQ(*output, recordings / "Gravacao_recuperada.mp4");
    // Two calls show that the unreadable seg_0002.mp4 was not reused.
    ASSERT_EQ(muxer.calls.size(), 2u);
    EXPECT_EQ(muxer.calls[1].video, folder / "seg_0002.mkv");
    // With no manifest, the tracks are mixed and no offset is applied.
    EXPECT_FALSE(muxer.calls[0].separate_tracks);
    EXPECT_EQ(muxer.calls[0].offset_ms, 0);
}

// A link planted under the name a segment's mux writes to first must not make FFmpeg write through it.
TEST_F(RecordingsFixture, PlantedPartialFileLinkIsNotWrittenThrough)
{
    auto folder = session(".vlk-sessao-20250131-142501");
    write(folder / "seg_0001.mkv", "v1");
    write_crashed_wav(folder / "seg_0001.sys.wav", 800);
    write(dir / "precious", "keep");
    std::filesystem::create_symlink(dir / "precious", folder / "seg_0001.mp4.part");

    // Shared because FfmpegMuxer keeps a pointer to the runner, while recovery takes the same
    // object by reference.
    auto runner = std::make_shared<FakeCommandRunner>();
    runner->probe_answers["seg_0001.mkv"] = "0.000000\n";
    // The real muxer, since the name of the partial file is its own choice and FakeMuxer would
    // never touch the link.
    FfmpegMuxer muxer("/usr/bin/ffmpeg", "/usr/bin/ffprobe", runner);
    auto output = recover_session_dir(folder, { "/usr/bin/ffmpeg", *runner, muxer, true });
    ASSERT_TRUE(output) << app_error_text(output.error());
    // Writing to the .part name without first removing what is there would have replaced this
    // text.
    EXPECT_EQ(read_all(dir / "precious"), "keep");
}

// Two interrupted sessions planned under the same name are recovered to the same "_recuperada" name;
// recovering both at once must still give each its own file.
TEST_F(RecordingsFixture, RecoveriesOfSessionsWithOneNameDoNotMix)
{
    std::string const ids[] = { ".vlk-sessao-20250131-142501", ".vlk-sessao-20250201-090000" };
    for (auto const& id : ids) {
        auto folder = session(id);
        write(folder / "sessao.json", manifest_text((recordings / "Aula.mp4").string()));
        write(folder / "seg_0001.mkv", id);
    }
    auto commands = std::make_shared<FakeCommandRunner>();
    // Atomic because both recoveries call on_run from their own threads.
    std::atomic<int> joining { 0 };
    commands->on_run = [&](FakeCommandRunner::Call const& call) {
        // FFmpeg opens its output first and writes it as it reads; the other recovery gets a moment
        // to reach its own join meanwhile.
        std::ofstream out(call.args.back(), std::ios::binary);
        ++joining;
        // Waits at most 1 s (100 times 10 ms) for the other join, so the two overlap when they
        // can, and the test still ends if one recovery only starts after the other.
        for (int i = 0; i < 100 && joining.load() < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        auto list = std::find(call.args.begin(), call.args.end(), "-i");
        // Copies the concat list into the output. Its paths contain the session folder's name, so
        // each result shows which session it was made from.
        out << read_all(*(list + 1));
        return true;
    };
    auto clock = std::make_shared<test::FakeClock>();
    CaptureService service { "/usr/bin/ffmpeg", std::make_shared<PreviewSlot>(),
        CaptureParts { std::make_shared<test::FakeFfmpegRunner>(clock.get()), std::make_shared<test::FakeAudioRecorder>(),
            std::make_shared<test::FakeSegmentMuxer>(), clock, commands } };

    // Each thread fills only its own slot and the slots are read after both joins, so no lock is
    // needed.
    std::optional<Result<std::filesystem::path>> results[2];
    std::thread first([&] { results[0] = recover_session(service, recordings, ids[0]); });
    std::thread second([&] { results[1] = recover_session(service, recordings, ids[1]); });
    first.join();
    second.join();
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(*results[i]) << app_error_text(results[i]->error());
        // Had both recoveries written to one file, at least one of these ids would be absent.
        EXPECT_NE(read_all(**results[i]).find(ids[i]), std::string::npos) << read_all(**results[i]);
    }
    EXPECT_NE(**results[0], **results[1]);
}

TEST_F(RecordingsFixture, RepairedHeadersAreWhatTheMuxerSees)
{
    auto folder = session(".vlk-sessao-20250131-142501");
    write(folder / "seg_0001.mkv", "v1");
    write_crashed_wav(folder / "seg_0001.sys.wav", 803);
    FakeCommandRunner runner;
    // Reads the header during the mux call, as the session folder and its WAV are gone once
    // recovery returns.
    class HeaderReadingMuxer final : public SegmentMuxer {
    public:
        mutable std::string header;
        std::optional<std::string> mux_segment_audio(std::filesystem::path const&, std::optional<std::filesystem::path> const& system_wav,
            std::optional<std::filesystem::path> const&, bool, std::int32_t, std::filesystem::path const& output) const override
        {
            header = read_all(*system_wav).substr(0, 44);
            write(output, "muxed");
            return std::nullopt;
        }
    } muxer;
    ASSERT_TRUE(recover_session_dir(folder, { "/usr/bin/ffmpeg", runner, muxer, true }));
    // The 803 bytes written were cut to 800 before the mux. Muxing first would have shown the
    // muxer a header announcing no data.
    EXPECT_EQ(muxer.header, header_text(800));
}

TEST_F(RecordingsFixture, SessionWithoutVideoIsNotRecoverable)
{
    auto folder = session(".vlk-sessao-20250131-142501");
    write(folder / "sessao.json", manifest_text((recordings / "Aula.mp4").string()));
    // Sound alone is not enough: a segment counts only if it has video.
    write_crashed_wav(folder / "seg_0001.sys.wav", 800);
    FakeCommandRunner runner;
    FakeMuxer muxer;
    auto output = recover_session_dir(folder, { "/usr/bin/ffmpeg", runner, muxer, true });
    ASSERT_FALSE(output);
    EXPECT_EQ(app_error_text(output.error()), "Esta sessão não tem nenhum trecho de vídeo aproveitável.");
    // A recovery that fails must leave the session on disk, since it holds the only copy of the
    // recording.
    EXPECT_TRUE(std::filesystem::exists(folder / "sessao.json"));
    EXPECT_TRUE(runner.runs.empty());
}

TEST_F(RecordingsFixture, OneOperationPerSessionAtATime)
{
    auto folder = session(".vlk-sessao-20250131-142501");
    {
        // The claim lasts as long as this object, so the inner block marks exactly how long the
        // session is taken.
        auto first = SessionClaim::claim(folder);
        ASSERT_TRUE(first);
        // Another spelling of the same folder is the same session.
        auto second = SessionClaim::claim(recordings / "." / ".vlk-sessao-20250131-142501");
        ASSERT_FALSE(second);
        EXPECT_EQ(app_error_text(second.error()), "Esta sessão ainda está em andamento.");
        // Claims are per session: another folder can be claimed while the first one is held.
        EXPECT_TRUE(SessionClaim::claim(session(".vlk-sessao-20250131-142502")));
    }
    // Works again because the end of the block released the claim; the refused second attempt must
    // not have left one behind.
    EXPECT_TRUE(SessionClaim::claim(folder));
}

TEST_F(RecordingsFixture, DiscardRemovesTheFolderButNotWhatItLinksTo)
{
    auto folder = session(".vlk-sessao-20250131-142501");
    write(dir / "precious", "keep");
    write(folder / "seg_0001.mkv", "v");
    std::filesystem::create_symlink(dir / "precious", folder / "seg_0002.mkv");
    // Points to the parent of everything in this test, so a removal that followed links would
    // delete the recordings folder and the precious file too.
    std::filesystem::create_directory_symlink(dir.path(), folder / "up");
    ASSERT_TRUE(discard_session_dir(folder));
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_EQ(read_all(dir / "precious"), "keep");
    // Discarding a folder that is already gone is reported as an error, not as success.
    auto again = discard_session_dir(folder);
    ASSERT_FALSE(again);
    EXPECT_EQ(app_error_text(again.error()), "Sessão não encontrada.");
}

}
}
