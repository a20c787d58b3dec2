/*
 * Drives the recording service through start, pause, resume, segment muxing, failures and encoder
 * detection with fakes in place of FFmpeg, the audio recorder, the muxer and the clock. Engine
 * owns one service and keeps pointers to its fakes, so a test scripts an outcome on a fake, calls
 * the service, then checks the session, the fakes' call records and the recordings folder. That
 * folder is a real temporary directory, because session folders, manifests and name clashes are
 * checked on disk. Time in these recordings is the fake clock's, moved by the tests and by a
 * scripted child's start-up. Session state sits behind a lock, which tests take in short scopes
 * and release before calling the service again.
 */
#include "capture/service.h"
#include "capture/finalize_files.h"
#include "capture/recovery.h"
#include "settings/store.h"
#include "commands/recording_commands.h"

#include "capture/engine_fakes.h"
#include "capture/fake_command_runner.h"
#include "core/fatal.h"
#include "core/json_read.h"
#include "support/temp_dir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>

namespace velkar::capture {
namespace {

using namespace std::chrono_literals;
using test::FakeAudioRecorder;
using test::FakeClock;
using test::FakeFfmpegRunner;
using test::FakeSegmentMuxer;
using test::FfmpegScript;

// A file that cannot be opened reads as an empty string, so comparing with non-empty text also
// proves that the file is there.
std::string read_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The start-up time passes on the fake clock: it is how long the child takes to show its first
// image.
FfmpegScript starts_after(std::chrono::nanoseconds startup)
{
    FfmpegScript script;
    script.startup = startup;
    return script;
}

// Here the child is spawned and then fails to deliver its first image, so it counts as a spawn and
// has to be stopped. A program that cannot be run at all is scripted through the runner's
// spawn_error instead.
FfmpegScript fails_with(std::string text)
{
    FfmpegScript script;
    script.first_image_error = std::move(text);
    return script;
}

// Gives one row for each known encoder, in table order, with only the CPU ones working and none
// able to record 4K. Tests that need a hardware encoder or 4K put in a list of their own.
std::vector<EncoderInfo> cpu_encoders()
{
    std::vector<EncoderInfo> list;
    for (auto const& known : KNOWN_ENCODERS) {
        bool const cpu = known.vendor == "CPU";
        list.push_back({ std::string(known.name), std::string(known.vendor), known.codec, cpu, false });
    }
    return list;
}

// A service over fakes, with a recordings folder of its own.
struct Engine {
    // Sound is off by default, so a segment is just its .mkv and needs no mux; tests about audio
    // switch a source on before they start. Filling in the encoders matters too, since a start is
    // refused until detection has finished.
    Engine()
    {
        settings.output_dir = dir.path().string();
        settings.record_system_audio = false;
        settings.record_mic = false;
        set_encoders(cpu_encoders());
    }

    // The list is stored before the flag is raised, the same order the detection tests demand of
    // probe_encoders. An empty list with the flag raised means that no encoder works, which is a
    // different refusal from "not ready yet".
    void set_encoders(std::vector<EncoderInfo> list)
    {
        *MUST(service.encoders.lock()) = std::move(list);
        service.encoders_ready.store(true);
    }

    // Returns a fresh request that start_capture accepts with the default settings; tests change
    // their copy and call start_capture themselves, since start() always sends the unchanged one.
    RecordingRequest request(std::uint32_t fps = 30) const
    {
        return { MonitorSourceRequest { 0 }, fps, settings::Codec::H264, settings::Quality::Medium, true };
    }

    Result<void> start() { return start_capture(service, settings, request(), monitors); }

    std::string status_text() { return json::dump_compact(status_json(status_snapshot(service))); }
    // This and the two helpers below hold the session lock only until the end of the statement and
    // return copies. Call them outside any scope that already holds the session.
    RecordingState state() { return MUST(service.session.lock())->state; }
    std::vector<std::filesystem::path> segments() { return MUST(service.session.lock())->segments; }
    std::vector<std::string> warnings() { return MUST(service.session.lock())->warnings; }

    // Sorted because directory iteration has no fixed order. Only the top level is listed, and
    // hidden names such as the session folders are included.
    std::vector<std::string> folder_entries() const
    {
        std::vector<std::string> names;
        for (auto const& entry : std::filesystem::directory_iterator(dir.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Members are built in this order and destroyed in reverse. The folder comes first so that it
    // outlives the service, and the clock comes before the runner, which is given a plain pointer
    // to it.
    velkar::test::TempDir dir;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<FakeFfmpegRunner> runner = std::make_shared<FakeFfmpegRunner>(clock.get());
    std::shared_ptr<FakeAudioRecorder> recorder = std::make_shared<FakeAudioRecorder>();
    std::shared_ptr<FakeSegmentMuxer> muxer = std::make_shared<FakeSegmentMuxer>();
    std::shared_ptr<PreviewSlot> slot = std::make_shared<PreviewSlot>();
    // The last part is null: there is no command runner, so tests that expect a silent file after
    // a failed mux put one into the session.
    CaptureService service { "/usr/bin/ffmpeg", slot, CaptureParts { runner, recorder, muxer, clock, nullptr } };
    settings::Settings settings = settings::default_settings();
    // The one monitor has index 0, so request() finds it and a request for monitor 3 is refused.
    std::vector<MonitorInfo> monitors { { 0, "screen", 0, 0, 640, 480, 1.0 } };
};

TEST(RecordingStatus, BeforeAnyRecording)
{
    // The text is compared whole, which fixes the key order and the nulls: with no output, error
    // or disk reading yet, those keys are still present.
    Engine engine;
    EXPECT_EQ(engine.status_text(),
        R"({"state":"idle","elapsedMs":0,"segmentCount":0,"lastOutput":null,"error":null,"warnings":[],"diskFreeMb":null})");
}

TEST(RecordingStatus, PoisonedStateLockReportsError)
{
    Engine engine;
    *MUST(engine.service.last_output.lock()) = "/rec/a.mp4";
    // After this the session cannot be read, yet status must still answer. It reports the error
    // state with zeros, and it can still give the last output because that value has a lock of its
    // own. Pausing returns the same sentence as an ordinary error.
    engine.service.session.poison();
    EXPECT_EQ(engine.status_text(),
        R"({"state":"error","elapsedMs":0,"segmentCount":0,"lastOutput":"/rec/a.mp4","error":"estado interno bloqueado","warnings":[],"diskFreeMb":null})");
    EXPECT_EQ(app_error_text(pause_capture(engine.service).error()), "estado interno bloqueado");
}

TEST(PauseResume, RefusedOutsideTheirState)
{
    struct Case {
        RecordingState state;
        bool pause_ok;
        bool resume_ok;
    };
    // Pausing is accepted only while recording and resuming only while paused. Every other pairing
    // must come back as a refusal with its own sentence.
    Case const cases[] = {
        { RecordingState::Idle, false, false },
        { RecordingState::Recording, true, false },
        { RecordingState::Paused, false, true },
        { RecordingState::Finalizing, false, false },
        { RecordingState::Error, false, false },
    };
    for (auto const& c : cases) {
        Engine engine;
        {
            // The state is written by hand, with no segment running, and the inner scope gives the
            // lock back before pause_capture needs it. The plan has to be there because a
            // successful resume starts a new segment from it.
            auto session = MUST(engine.service.session.lock());
            session->state = c.state;
            CapturePlan plan;
            plan.session_dir = engine.dir.path();
            plan.source = MonitorSource { 0, { 0, 0, 640, 480 } };
            session->plan = plan;
        }
        auto paused = pause_capture(engine.service);
        EXPECT_EQ(paused.has_value(), c.pause_ok) << state_text(c.state);
        if (!c.pause_ok) {
            EXPECT_EQ(app_error_text(paused.error()), "Só é possível pausar durante a gravação.");
        }
        // An accepted pause has just changed the state to Paused, so the case's state is put back;
        // otherwise the Recording row would test resuming from Paused.
        MUST(engine.service.session.lock())->state = c.state;
        auto resumed = resume_capture(engine.service);
        EXPECT_EQ(resumed.has_value(), c.resume_ok) << state_text(c.state);
        if (!c.resume_ok) {
            EXPECT_EQ(app_error_text(resumed.error()), "Só é possível continuar uma gravação pausada.");
        }
    }
}

TEST(PauseResume, ElapsedStopsWhilePausedAndCountsFromTheFirstFrame)
{
    Engine engine;
    // The first child takes its first frame 250 ms after its spawn and shows it 450 ms later; the
    // second never tells, so its time counts from its first image.
    auto first = starts_after(700ms);
    first.first_frame = 250ms;
    // One script is used for each spawn, in order: the first serves start, the second serves
    // resume.
    engine.runner->scripts = { first, starts_after(400ms) };
    ASSERT_TRUE(engine.start().has_value());
    EXPECT_EQ(engine.state(), RecordingState::Recording);
    EXPECT_EQ(status_snapshot(engine.service).elapsed_ms, 450u); // the child's start-up is not recorded
    // The first segment already counted 700 - 250 = 450 ms when start returned, and 450 + 2050
    // makes 2500.
    engine.clock->advance(2'050ms);
    EXPECT_EQ(status_snapshot(engine.service).elapsed_ms, 2500u);

    ASSERT_TRUE(pause_capture(engine.service).has_value());
    EXPECT_EQ(*engine.runner->stops, 1);
    // Ten seconds of pause must add nothing to the total.
    engine.clock->advance(10s);
    EXPECT_EQ(status_snapshot(engine.service).state, RecordingState::Paused);
    EXPECT_EQ(status_snapshot(engine.service).elapsed_ms, 2500u);

    ASSERT_TRUE(resume_capture(engine.service).has_value());
    // The clock moved 400 ms while the second child started, but that child reported no first
    // frame, so counting begins at its first image. The total is still 2500 here and 2500 + 1250 =
    // 3750 below.
    EXPECT_EQ(status_snapshot(engine.service).elapsed_ms, 2500u);
    engine.clock->advance(1'250ms);
    EXPECT_EQ(status_snapshot(engine.service).elapsed_ms, 3750u);
    ASSERT_TRUE(pause_capture(engine.service).has_value());

    auto const dir = engine.dir.path() / ".vlk-sessao-20250131-142501";
    // Each resume opens a new numbered file in the same session folder; without sound the segments
    // stay .mkv.
    EXPECT_EQ(engine.segments(), (std::vector<std::filesystem::path> { dir / "seg_0001.mkv", dir / "seg_0002.mkv" }));
    EXPECT_EQ(status_snapshot(engine.service).segment_count, 2u);
}

TEST(PauseResume, FailedResumeKeepsTheSegmentsInError)
{
    Engine engine;
    // The first child starts at once, and the second, the one resume spawns, never shows an image.
    engine.runner->scripts = { starts_after(0ms), fails_with("o FFmpeg saiu com código 1. boom") };
    ASSERT_TRUE(engine.start().has_value());
    ASSERT_TRUE(pause_capture(engine.service).has_value());
    auto resumed = resume_capture(engine.service);
    ASSERT_FALSE(resumed.has_value());
    std::string const text = "Não foi possível iniciar a captura: o FFmpeg saiu com código 1. boom";
    EXPECT_EQ(app_error_text(resumed.error()), text);
    auto status = status_snapshot(engine.service);
    // Unlike a failed start, which goes back to Idle, a failed resume ends in Error: the session
    // already holds recorded segments and must keep them. The status carries the same sentence as
    // the returned error.
    EXPECT_EQ(status.state, RecordingState::Error);
    EXPECT_EQ(status.error, text);
    EXPECT_EQ(status.segment_count, 1u);
    // The failed child was stopped, and the next attempt would reuse number 2.
    EXPECT_EQ(*engine.runner->stops, 2);
}

TEST(StartCapture, RefusalsInOrderCreateNothing)
{
    struct Case {
        char const* name;
        std::function<void(Engine&, RecordingRequest&)> setup;
        std::string error;
    };
    // Some rows break two rules at once to show which check comes first. The AVI row also has a
    // bitrate of 1 kbps, yet the codec is what is reported. The "probe not ready" row asks for
    // H.265 with an empty list, yet the answer is to wait, not that H.265 is unavailable. "no
    // h264" empties the list but leaves detection marked as finished, so there the empty list
    // itself is the reason.
    Case const cases[] = {
        { "fps 25", [](Engine&, RecordingRequest& r) { r.fps = 25; }, "FPS inválido (25)." },
        { "avi h265 before bitrate",
            [](Engine& e, RecordingRequest& r) {
                e.settings.container = settings::Container::Avi;
                e.settings.custom_bitrate_kbps = 1;
                r.codec = settings::Codec::H265;
                r.quality = settings::Quality::Custom;
            },
            "O formato AVI só aceita o codec H.264." },
        { "bitrate 499",
            [](Engine& e, RecordingRequest& r) {
                e.settings.custom_bitrate_kbps = 499;
                r.quality = settings::Quality::Custom;
            },
            "O bitrate personalizado deve ficar entre 500 e 100000 kbps." },
        { "bitrate 100001",
            [](Engine& e, RecordingRequest& r) {
                e.settings.custom_bitrate_kbps = 100001;
                r.quality = settings::Quality::Custom;
            },
            "O bitrate personalizado deve ficar entre 500 e 100000 kbps." },
        { "source", [](Engine&, RecordingRequest& r) { r.source = MonitorSourceRequest { 3 }; }, "Monitor 3 não encontrado." },
        { "probe not ready",
            [](Engine& e, RecordingRequest& r) {
                MUST(e.service.encoders.lock())->clear();
                e.service.encoders_ready.store(false);
                r.codec = settings::Codec::H265;
            },
            "Ainda estou detectando os encoders de vídeo (leva alguns segundos depois de abrir o app). Tente de "
            "novo em instantes." },
        { "no h264",
            [](Engine& e, RecordingRequest&) { e.set_encoders({}); },
            "Nenhum encoder de vídeo disponível neste computador. Atualize o driver da placa de vídeo." },
        { "no h265",
            [](Engine& e, RecordingRequest& r) {
                e.set_encoders({ { "libx264", "CPU", settings::Codec::H264, true, true } });
                r.codec = settings::Codec::H265;
            },
            "Este computador não tem placa de vídeo compatível com H.265. Escolha o codec H.264 (grava usando o "
            "processador) ou atualize o driver da placa de vídeo." },
        { "4k", [](Engine& e, RecordingRequest&) { e.settings.resolution = settings::Resolution::P2160; },
            "O encoder libx264 não consegue gravar em 4K neste computador. Escolha 1440p ou menos." },
    };
    for (auto const& c : cases) {
        Engine engine;
        // The setup changes this copy of the request and the engine's settings, and both are then
        // passed to start_capture.
        auto request = engine.request();
        c.setup(engine, request);
        auto started = start_capture(engine.service, engine.settings, request, engine.monitors);
        ASSERT_FALSE(started.has_value()) << c.name;
        EXPECT_EQ(app_error_text(started.error()), c.error) << c.name;
        // A refusal must come before any side effect: no session folder, no FFmpeg process and no
        // recording limits stored.
        EXPECT_TRUE(engine.folder_entries().empty()) << c.name;
        EXPECT_TRUE(engine.runner->spawns.empty()) << c.name;
        EXPECT_FALSE(MUST(engine.service.limits.lock())->has_value()) << c.name;
    }
}

TEST(StartCapture, BitrateBoundsAcceptedAndPreferredEncoderUsed)
{
    // Both ends of the range are accepted; the refusal table covers 499 and 100001, one step
    // outside each.
    for (std::uint32_t kbps : { 500u, 100000u }) {
        Engine engine;
        engine.settings.custom_bitrate_kbps = kbps;
        auto request = engine.request();
        request.quality = settings::Quality::Custom;
        EXPECT_TRUE(start_capture(engine.service, engine.settings, request, engine.monitors).has_value()) << kbps;
    }
    Engine engine;
    engine.settings.custom_bitrate_kbps = 5; // not looked at for "high"
    // The preference is the short name "qsv", and it must win over h264_nvenc, which also works
    // and stands first in the list.
    engine.settings.preferred_encoder = "qsv";
    engine.set_encoders({ { "h264_nvenc", "NVIDIA", settings::Codec::H264, true, false },
        { "h264_qsv", "Intel", settings::Codec::H264, true, false } });
    auto request = engine.request();
    request.quality = settings::Quality::High;
    ASSERT_TRUE(start_capture(engine.service, engine.settings, request, engine.monitors).has_value());
    EXPECT_EQ(MUST(engine.service.session.lock())->plan->encoder, "h264_qsv");
    // The first dereference goes through the lock guard and the second through the optional. The
    // whole request is kept, not just its source.
    EXPECT_EQ(**MUST(engine.service.current_source.lock()), request);
}

TEST(StartCapture, SessionFolderManifestAndOutputName)
{
    Engine engine;
    // Covers trimming of the outer spaces, the two placeholders, and a quote and a backslash that
    // are legal in a Linux file name but need escaping in JSON.
    engine.settings.file_name_pattern = "  Aula \"1\" \\ {date} {time}  ";
    engine.settings.separate_audio_tracks = true;
    engine.settings.audio_offset_ms = -40;
    engine.settings.max_duration_minutes = 2;
    engine.settings.max_size_mb = 3;
    // The plain name and its "_2" form are both taken before the start, so the output must become
    // "_3".
    std::ofstream(engine.dir / "Aula \"1\" \\ 2025-01-31 14-25-01.mp4") << "x";
    std::ofstream(engine.dir / "Aula \"1\" \\ 2025-01-31 14-25-01_2.mp4") << "x";
    ASSERT_TRUE(engine.start().has_value());

    auto const session_dir = engine.dir / ".vlk-sessao-20250131-142501";
    auto const output = engine.dir / "Aula \"1\" \\ 2025-01-31 14-25-01_3.mp4";
    EXPECT_EQ(MUST(engine.service.session.lock())->plan->output_path, output);
    // The manifest is compared byte for byte. The quote and backslash of the output name must
    // appear escaped in it, and the "_3" chosen above must already be there, since recovery works
    // from this file.
    EXPECT_EQ(read_file(session_dir / "sessao.json"),
        "{\n"
        "  \"version\": 1,\n"
        "  \"output_path\": \"" + engine.dir.path().string() + "/Aula \\\"1\\\" \\\\ 2025-01-31 14-25-01_3.mp4\",\n"
        "  \"container\": \"mp4\",\n"
        "  \"codec\": \"h264\",\n"
        "  \"separate_tracks\": true,\n"
        "  \"audio_offset_ms\": -40,\n"
        "  \"created\": \"2025-01-31 14:25:01\"\n"
        "}");
    // The user's limits are converted on the way: 2 minutes to 120 seconds and 3 MB to 3 * 1048576
    // = 3145728 bytes.
    EXPECT_EQ(**MUST(engine.service.limits.lock()),
        (RecordingLimits { 120, 3 * 1048576, 5120ull * 1048576, 512ull * 1048576, true }));
}

TEST(StartCapture, FolderTroubleIsAnIoError)
{
    // The recordings "folder" is a file: the session folder cannot be made, nothing starts.
    Engine engine;
    std::ofstream(engine.dir / "arquivo") << "x";
    engine.settings.output_dir = (engine.dir / "arquivo").string();
    auto started = engine.start();
    ASSERT_FALSE(started.has_value());
    // Only the kind of the error is checked, not its wording. The state must still be Idle, so a
    // later start is not refused as already recording.
    EXPECT_EQ(started.error().kind(), AppError::Kind::Io);
    EXPECT_TRUE(engine.runner->spawns.empty());
    EXPECT_EQ(engine.state(), RecordingState::Idle);
}

// Session folder names are predictable (the start time to the second). Links planted under the coming names
// once made the recording write its manifest, segments and list into the folder they pointed to.
TEST(StartCapture, EntriesAlreadyUnderTheSessionNamesAreNeverEntered)
{
    Engine engine;
    velkar::test::TempDir outside;
    std::ofstream(outside / "sessao.json") << "original";
    // Seconds 01 to 06 are all taken, each by something that must not be used: three links to a
    // real folder, a dangling link, an empty folder and a file. The first free name is therefore
    // second 07.
    auto const name = [&](int second) { return engine.dir / fmt::format(".vlk-sessao-20250131-1425{:02}", second); };
    for (int second = 1; second <= 3; ++second)
        std::filesystem::create_directory_symlink(outside.path(), name(second));
    // std::filesystem::exists follows links and answers false for this one, so a check made that
    // way would take the name for free.
    std::filesystem::create_symlink(outside / "nothing", name(4)); // dangling
    std::filesystem::create_directory(name(5));
    std::ofstream(name(6)) << "a file";

    ASSERT_TRUE(engine.start().has_value());
    EXPECT_EQ(engine.segments(), (std::vector<std::filesystem::path> { name(7) / "seg_0001.mkv" }));
    EXPECT_NE(read_file(name(7) / "sessao.json").find("\"output_path\""), std::string::npos);
    // The new session folder is open to its owner only.
    EXPECT_EQ(std::filesystem::status(name(7)).permissions(), std::filesystem::perms::owner_all);

    std::vector<std::string> outside_entries;
    for (auto const& entry : std::filesystem::directory_iterator(outside.path()))
        outside_entries.push_back(entry.path().filename().string());
    // The linked folder must have gained no entry, and its own sessao.json must keep its text
    // although it has the very name of the manifest.
    EXPECT_EQ(outside_entries, std::vector<std::string> { "sessao.json" });
    EXPECT_EQ(read_file(outside / "sessao.json"), "original");
    // Even an empty folder under a session name is passed over instead of being used.
    EXPECT_TRUE(std::filesystem::is_empty(name(5)));
    EXPECT_EQ(read_file(name(6)), "a file");
    EXPECT_FALSE(std::filesystem::exists(outside / "nothing"));
}

// Entries planted under the names of the coming seconds once blocked every start within their minute.
TEST(StartCapture, PlantedSessionNamesNeverBlockAStart)
{
    Engine engine;
    velkar::test::TempDir outside;
    // Gives the session name for the start time plus some seconds. tm_sec may go past 59 here:
    // timegm carries the excess into minutes and hours, and gmtime_r writes the corrected fields
    // back. For example, 14:25:01 plus 100 seconds gives 14:26:41.
    auto const name = [&](int later) {
        std::tm when = engine.clock->local;
        when.tm_sec += later;
        std::time_t const t = ::timegm(&when);
        ::gmtime_r(&t, &when);
        return engine.dir / session_dir_name(when);
    };
    // 100 names from the start second on, of every kind, with a gap after them and one more taken beyond it.
    for (int later = 0; later < 100; ++later) {
        // The four kinds take turns, so the search meets a folder, a file, a link to a folder and
        // a dangling link 25 times each.
        switch (later % 4) {
        case 0:
            std::filesystem::create_directory(name(later));
            break;
        case 1:
            std::ofstream(name(later)) << "a file";
            break;
        case 2:
            std::filesystem::create_directory_symlink(outside.path(), name(later));
            break;
        default:
            std::filesystem::create_symlink(outside / "nothing", name(later));
        }
    }
    // Leaves second 100 as a single gap between taken names, so the test shows that the first free
    // name is used.
    std::filesystem::create_directory(name(101));
    auto const before = engine.folder_entries();

    ASSERT_TRUE(engine.start().has_value());
    EXPECT_EQ(engine.segments(), (std::vector<std::filesystem::path> { name(100) / "seg_0001.mkv" }));
    EXPECT_EQ(name(100).filename(), ".vlk-sessao-20250131-142641");
    EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
    auto after = engine.folder_entries();
    // With the new session folder left out, the listing must equal the one from before, so no
    // planted entry was removed or renamed.
    std::erase(after, name(100).filename().string());
    EXPECT_EQ(after, before);
}

TEST(StartCapture, NoSessionNameLeftIsASentence)
{
    // The last minutes of year 9999, every second taken: the next name would not be a session's.
    Engine engine;
    // A reference, so these lines set the service's own clock. tm_year counts from 1900 and tm_mon
    // from 0, which makes 11 December.
    std::tm& start = engine.clock->local;
    start.tm_year = 9999 - 1900;
    start.tm_mon = 11;
    start.tm_mday = 31;
    start.tm_hour = 23;
    start.tm_min = 58;
    start.tm_sec = 0;
    // From 23:58:00, these 120 seconds end at 23:59:59. One second later the year would be 10000,
    // whose five digits no longer fit the session name's form, so the search has to give up with a
    // sentence and not go on.
    for (int later = 0; later < 120; ++later) {
        std::tm when = engine.clock->local;
        when.tm_sec += later;
        std::time_t const t = ::timegm(&when);
        ::gmtime_r(&t, &when);
        std::filesystem::create_directory(engine.dir / session_dir_name(when));
    }
    auto const before = engine.folder_entries();
    auto started = engine.start();
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(app_error_text(started.error()),
        "Não foi possível criar a pasta da sessão: todos os nomes possíveis já estão em uso na pasta das gravações.");
    EXPECT_TRUE(engine.runner->spawns.empty());
    EXPECT_EQ(engine.folder_entries(), before);
}

TEST(OutputName, PatternExpansionAndSafety)
{
    FakeClock clock;
    // Each placeholder is replaced wherever it occurs, so "{time}{time}" gives the time twice.
    // Colons are not used: the time is written with hyphens.
    EXPECT_EQ(output_file_name("Gravacao_{date}_{time}", clock.local), "Gravacao_2025-01-31_14-25-01");
    EXPECT_EQ(output_file_name("{time}{time}", clock.local), "14-25-0114-25-01");
    EXPECT_EQ(session_dir_name(clock.local), ".vlk-sessao-20250131-142501");
    // Slashes become underscores while dots stay, so the result is one file name and not a path.
    // ".." on its own would still mean the parent folder, so its dots are replaced too, and an
    // empty stem falls back to a fixed name.
    EXPECT_EQ(safe_output_stem("../../etc/x"), ".._.._etc_x");
    EXPECT_EQ(safe_output_stem(".."), "__");
    EXPECT_EQ(safe_output_stem(""), "Gravacao");
    EXPECT_EQ(safe_output_stem("Aula 1"), "Aula 1");
}

// A name taken meanwhile is followed by "{stem}_{n}"; two digits cover any real folder.
std::filesystem::path next_name_candidate(std::filesystem::path const& path)
{
    // The number goes between stem and extension, as in "a_99.mp4", so the extension is kept.
    return path.parent_path() / (path.stem().string() + "_99" + path.extension().string());
}

// A pattern the settings accept (120 characters at most) can hold far more bytes than a file name:
// the finished file and the recovered one must still be creatable.
TEST(StartCapture, LongPatternStillGivesNamesTheDiskAccepts)
{
    Engine engine;
    // Each of these characters takes three bytes in UTF-8, so 100 of them make 300 bytes, more
    // than the 255 that common Linux file systems allow in a name. In characters the pattern has
    // only 107 with " {date}", so the settings accept it.
    std::string pattern;
    for (int i = 0; i < 100; ++i)
        pattern += "\u8a9e";
    engine.settings.file_name_pattern = pattern + " {date}";
    ASSERT_TRUE(settings::validate_settings(engine.settings).has_value());
    ASSERT_TRUE(engine.start().has_value());

    auto const session_dir = engine.dir / ".vlk-sessao-20250131-142501";
    auto const output = MUST(engine.service.session.lock())->plan->output_path;
    // Shortening must keep the beginning of the user's name.
    EXPECT_TRUE(output.filename().string().starts_with("\u8a9e"));
    auto const recovered = MUST(recovery_output_path(session_dir, read_session_manifest(session_dir)));
    for (auto const& name : { output, next_name_candidate(output), recovered, next_name_candidate(recovered) }) {
        // The longest form is what counts: the numbered name plus the ending for an unfinished
        // file. Writing it to disk tests the real limit instead of a computed length, both for the
        // normal output and for the one recovery derives from the manifest.
        auto const part = part_path_for(name);
        auto made = write_new_file(part, "x");
        EXPECT_TRUE(made.has_value()) << part.filename().string() << ": " << app_error_text(made.error());
    }
}

TEST(StartCapture, RefusedStartLeavesTheRunningRecordingAlone)
{
    Engine engine;
    ASSERT_TRUE(engine.start().has_value());
    auto const session_dir = engine.dir / ".vlk-sessao-20250131-142501";
    auto const manifest = read_file(session_dir / "sessao.json");
    // Copied before the second start, to be compared afterwards. The disk figure and the preview
    // image set next are markers that a start resetting the service too early would wipe out.
    auto const limits = **MUST(engine.service.limits.lock());
    *MUST(engine.service.disk_free_mb.lock()) = 777;
    engine.slot->publish(std::make_shared<std::vector<std::uint8_t> const>(std::vector<std::uint8_t> { 1 }));

    // Same second, other settings: must change nothing.
    engine.settings.container = settings::Container::Avi;
    engine.settings.max_duration_minutes = 99;
    // Moves the clock on to second 02, so a session folder made by the refused start would show up
    // under a name of its own in the listing.
    engine.clock->local.tm_sec = 2;
    auto again = engine.start();
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(app_error_text(again.error()), "Já existe uma gravação em andamento.");
    EXPECT_EQ(read_file(session_dir / "sessao.json"), manifest);
    EXPECT_EQ(**MUST(engine.service.limits.lock()), limits);
    EXPECT_EQ(**MUST(engine.service.disk_free_mb.lock()), 777u);
    // The preview of the running recording must still be there; a refused start may not clear it.
    EXPECT_NE(engine.slot->current(), nullptr);
    EXPECT_EQ(engine.folder_entries(), (std::vector<std::string> { ".vlk-sessao-20250131-142501" }));
    EXPECT_EQ(engine.runner->spawns.size(), 1u);

    // Paused and error are no better.
    for (auto state : { RecordingState::Paused, RecordingState::Error }) {
        // A paused session and one in error both still hold their segments, so a new start is
        // refused there as well.
        MUST(engine.service.session.lock())->state = state;
        EXPECT_EQ(app_error_text(engine.start().error()), "Já existe uma gravação em andamento.");
    }
}

TEST(StartCapture, FailedFirstSegmentLeavesNothingAndReusesNumberOne)
{
    Engine engine;
    // Only the first spawn fails; the second start below finds the scripts used up and gets a
    // child that works.
    engine.runner->scripts = { fails_with("a captura não produziu imagem em 10s. x") };
    auto started = engine.start();
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(app_error_text(started.error()), "Não foi possível iniciar a captura: a captura não produziu imagem em 10s. x");
    // With nothing recorded there is nothing to keep: the state returns to Idle, the session
    // folder is removed and the remembered source is cleared.
    EXPECT_EQ(engine.state(), RecordingState::Idle);
    EXPECT_TRUE(engine.folder_entries().empty());
    EXPECT_FALSE(MUST(engine.service.current_source.lock())->has_value());

    ASSERT_TRUE(engine.start().has_value());
    // The failed attempt must not use up a number, so the next recording's first file is seg_0001
    // again, although two children were spawned.
    EXPECT_EQ(engine.segments().at(0).filename(), "seg_0001.mkv");
    EXPECT_EQ(engine.runner->spawns.size(), 2u);
}

TEST(Segments, AudioPathsMuxAndWarnings)
{
    Engine engine;
    engine.settings.record_mic = true; // microphone only
    engine.recorder->warnings = { "aviso do microfone" };
    // One entry for each mux, in order: the first works, the second fails, the third works. The
    // loop and the last pause end three segments, so all three are used.
    engine.muxer->failures = { std::nullopt, std::string("o FFmpeg não conseguiu montar o MP4 do trecho"), std::nullopt };
    ASSERT_TRUE(engine.start().has_value());
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(pause_capture(engine.service).has_value());
        ASSERT_TRUE(resume_capture(engine.service).has_value());
    }
    ASSERT_TRUE(pause_capture(engine.service).has_value());

    auto const dir = engine.dir / ".vlk-sessao-20250131-142501";
    ASSERT_EQ(engine.recorder->started.size(), 3u);
    // With only the microphone on, the recorder is asked for no system track, and the muxer is
    // given none either.
    EXPECT_FALSE(engine.recorder->started[0].system.has_value());
    EXPECT_EQ(engine.recorder->started[0].mic, dir / "seg_0001.mic.wav");
    EXPECT_EQ(engine.muxer->calls.at(1).video, dir / "seg_0002.mkv");
    EXPECT_FALSE(engine.muxer->calls.at(1).system_wav.has_value());
    // A muxed segment is replaced by its .mp4. The second keeps its .mkv: its mux failed and this
    // session has no command runner to make a silent file with. The picture is kept in both cases.
    EXPECT_EQ(engine.segments(),
        (std::vector<std::filesystem::path> { dir / "seg_0001.mp4", dir / "seg_0002.mkv", dir / "seg_0003.mp4" }));
    // The recorder's warning comes once for each segment, and the mux failure follows the warning
    // of the segment it belongs to.
    EXPECT_EQ(engine.warnings(),
        (std::vector<std::string> { "aviso do microfone", "aviso do microfone",
            "Não foi possível juntar o áudio de um trecho (o FFmpeg não conseguiu montar o MP4 do trecho); o vídeo foi "
            "mantido sem áudio.",
            "aviso do microfone" }));
    // With audio the time base goes into the graph.
    auto const& args = engine.runner->spawns.at(0);
    auto graph = std::find(args.begin(), args.end(), "-filter_complex") + 1;
    EXPECT_NE(graph->find("setpts=PTS-1700000000000000/(1000000*TB)"), std::string::npos);
}

TEST(Segments, FailedMuxFallsBackToSilentTracksOfTheSameLayout)
{
    Engine engine;
    // Shared with the session, so the test can read the recorded runs and change the answers later
    // on.
    auto commands = std::make_shared<test::FakeCommandRunner>();
    {
        // The session lock is held just for these two assignments and must be free again before
        // start_capture.
        auto session = MUST(engine.service.session.lock());
        session->commands = commands;
        session->ffmpeg_path = "/opt/ffmpeg";
    }
    engine.settings.record_system_audio = true;
    engine.settings.record_mic = true;
    engine.muxer->failures = { std::string("o FFmpeg não conseguiu montar o MP4 do trecho") };
    ASSERT_TRUE(engine.start().has_value());
    ASSERT_TRUE(pause_capture(engine.service).has_value());

    auto const dir = engine.dir / ".vlk-sessao-20250131-142501";
    EXPECT_EQ(engine.segments(), (std::vector<std::filesystem::path> { dir / "seg_0001.silent.mp4" }));
    EXPECT_EQ(engine.warnings().size(), 1u);
    ASSERT_EQ(commands->runs.size(), 1u);
    EXPECT_EQ(commands->runs[0].program, "/opt/ffmpeg");
    // The silent file needs the same tracks a successful mux would have given, here one mixed
    // track for both sources, so that it can be joined with the other segments. It is written
    // under a .part name first and renamed only once complete.
    EXPECT_EQ(commands->runs[0].args,
        silent_audio_args(dir / "seg_0001.mkv", true, true, false, dir / "seg_0001.silent.mp4.part"));
    EXPECT_TRUE(std::filesystem::exists(dir / "seg_0001.silent.mp4"));
    EXPECT_FALSE(std::filesystem::exists(dir / "seg_0001.silent.mp4.part"));
    // The silent file has a name of its own and never takes seg_0001.mp4, so recovery can tell it
    // from a segment muxed with its real sound.
    EXPECT_FALSE(std::filesystem::exists(dir / "seg_0001.mp4"));

    // When that fails too, the Matroska file stays and no partial file is left.
    commands->on_run = [](test::FakeCommandRunner::Call const& call) {
        // The last argument is the output path, so this acts like an FFmpeg that wrote half a file
        // and then failed. The leftover must be deleted and the picture kept as .mkv.
        std::ofstream(call.args.back()) << "half";
        return false;
    };
    // Replaces the list, so the next mux, that of segment 2, fails as well.
    engine.muxer->failures = { std::string("x") };
    ASSERT_TRUE(resume_capture(engine.service).has_value());
    ASSERT_TRUE(pause_capture(engine.service).has_value());
    EXPECT_EQ(engine.segments().back(), dir / "seg_0002.mkv");
    EXPECT_FALSE(std::filesystem::exists(dir / "seg_0002.silent.mp4.part"));
}

// The program is killed after a segment's mux failed and its silent stand-in was made: recovery must
// still mux that segment's intact sound, not join the stand-in.
TEST(Segments, SilentStandInLeavesTheSoundToRecovery)
{
    Engine engine;
    auto commands = std::make_shared<test::FakeCommandRunner>();
    {
        auto session = MUST(engine.service.session.lock());
        session->commands = commands;
        session->ffmpeg_path = "/opt/ffmpeg";
    }
    engine.settings.record_system_audio = true;
    engine.muxer->failures = { std::string("o FFmpeg não conseguiu montar o MP4 do trecho") };
    ASSERT_TRUE(engine.start().has_value());
    auto const dir = engine.dir / ".vlk-sessao-20250131-142501";
    // What FFmpeg and the recorder wrote meanwhile.
    std::ofstream(dir / "seg_0001.mkv") << "video";
    // Recovery has real files to find: the picture and, beside it, the system sound that was never
    // muxed.
    std::ofstream(dir / "seg_0001.sys.wav") << std::string(44 + 800, '\0');
    ASSERT_TRUE(pause_capture(engine.service).has_value());
    ASSERT_EQ(engine.segments().size(), 1u);
    // The path now in the segment list is the silent file; it must exist, or the test would not
    // show that recovery prefers the real sound.
    auto const stand_in = engine.segments()[0];
    ASSERT_TRUE(std::filesystem::exists(stand_in));

    // ... and then the program is gone. Every file there reads as a complete video to ffprobe.
    for (auto const* name : { "seg_0001.mkv", "seg_0001.mp4", "seg_0001.silent.mp4", "Gravacao_2025-01-31_14-25-01_recuperada.mp4.part" })
        commands->probe_answers[name] = test::probe_json(1, 1);
    // A muxer of its own for recovery, so that its calls do not mix with those of the recording.
    // on_mux writes the output file, because recovery goes on to work with what the mux leaves on
    // disk.
    FakeSegmentMuxer muxer;
    muxer.on_mux = [](std::filesystem::path const& output) { std::ofstream(output) << "muxed"; };
    auto recovered = recover_session_dir(dir, { "/opt/ffmpeg", *commands, muxer, true });
    ASSERT_TRUE(recovered) << app_error_text(recovered.error());
    // Exactly one mux, from the .mkv and the intact .sys.wav, although a complete silent .mp4 lies
    // in the same folder. The last command then joins the segments with FFmpeg's concat.
    ASSERT_EQ(muxer.calls.size(), 1u);
    EXPECT_EQ(muxer.calls[0].video, dir / "seg_0001.mkv");
    EXPECT_EQ(muxer.calls[0].system_wav, dir / "seg_0001.sys.wav");
    auto const& join = commands->runs.back().args;
    EXPECT_NE(std::find(join.begin(), join.end(), "concat"), join.end());
}

TEST(Segments, SilentAudioArgumentsFollowTheMuxLayout)
{
    // Collects the track titles only. The arguments starting with "handler_name=" repeat the same
    // text and are not matched, so each track is counted once.
    auto titles = [](std::vector<std::string> const& args) {
        std::vector<std::string> out;
        for (auto const& arg : args) {
            if (arg.starts_with("title="))
                out.push_back(arg.substr(6));
        }
        return out;
    };
    // The three flags are system sound, microphone and separate tracks. Both sources without
    // separation give one mixed track, with separation two, and a single source keeps its own
    // title.
    EXPECT_EQ(titles(silent_audio_args("v.mkv", true, true, false, "o")), (std::vector<std::string> { "Áudio" }));
    EXPECT_EQ(titles(silent_audio_args("v.mkv", true, true, true, "o")), (std::vector<std::string> { "Sistema", "Microfone" }));
    EXPECT_EQ(titles(silent_audio_args("v.mkv", false, true, false, "o")), (std::vector<std::string> { "Microfone" }));
    // anullsrc has no end, so "-shortest" is what stops the output with the picture. "-f mp4" is
    // spelled out because FFmpeg cannot tell the format from a name ending in .part. The video is
    // copied, not encoded again.
    EXPECT_EQ(silent_audio_args("/s/v.mkv", true, false, false, "/s/o.part"),
        (std::vector<std::string> { "-hide_banner", "-loglevel", "error", "-y", "-i", "/s/v.mkv", "-f", "lavfi", "-i",
            "anullsrc=r=48000:cl=stereo", "-map", "0:v", "-map", "1:a", "-metadata:s:a:0", "title=Sistema", "-metadata:s:a:0",
            "handler_name=Sistema", "-c:v", "copy", "-c:a", "aac", "-b:a", "192k", "-shortest", "-movflags", "+faststart",
            "-f", "mp4", "/s/o.part" }));
}

TEST(Segments, FailuresToStartStopTheAudioAndDropItsWarnings)
{
    Engine engine;
    engine.settings.record_system_audio = true;
    engine.recorder->warnings = { "perdido" };
    // Here the program itself cannot be run, so no child exists. The error comes back as it is,
    // without the "could not start the capture" text put before a missing first image.
    engine.runner->spawn_error = "Não foi possível executar o FFmpeg (/usr/bin/ffmpeg): No such file or directory";
    auto spawned = engine.start();
    ASSERT_FALSE(spawned.has_value());
    EXPECT_EQ(app_error_text(spawned.error()), *engine.runner->spawn_error);
    // The audio is started before FFmpeg, so a failed spawn has to end the recorder as well, and
    // that recorder's warnings are dropped with the attempt.
    EXPECT_EQ(*engine.recorder->finished, 1);
    EXPECT_TRUE(engine.warnings().empty());

    // The second half turns the failure round: FFmpeg would now start, but the recorder refuses.
    engine.runner->spawn_error.reset();
    engine.recorder->start_error = "Não foi possível criar o arquivo de áudio: disco cheio";
    auto audio = engine.start();
    ASSERT_FALSE(audio.has_value());
    EXPECT_EQ(app_error_text(audio.error()), "Não foi possível criar o arquivo de áudio: disco cheio");
    // The count of one is the failed attempt from above; the second start added none.
    EXPECT_EQ(engine.runner->spawns.size(), 1u); // no FFmpeg without its audio
}

TEST(Segments, WarningsSurviveTheEndOfTheRecording)
{
    Engine engine;
    ASSERT_TRUE(engine.start().has_value());
    {
        auto session = MUST(engine.service.session.lock());
        // Warnings are compared by their whole text: the repeated one is kept once, while "90 MB"
        // differs from "100 MB" and is added.
        push_warning_once(session->warnings, "Há pouco espaço em disco: restam 100 MB.");
        push_warning_once(session->warnings, "Há pouco espaço em disco: restam 100 MB.");
        push_warning_once(session->warnings, "Há pouco espaço em disco: restam 90 MB.");
        // Ends the recording step by step: take the running segment out of the session, end it,
        // record the result, then close the session. The lock is held throughout, so everything
        // here works on the session directly and not through Engine's helpers.
        auto running = detach_segment(*session);
        ASSERT_TRUE(running.has_value());
        record_ended_segment(*session, end_segment(segment_tools(*session), *session->plan, std::move(*running)));
        end_session(*session, std::nullopt);
    }
    auto status = status_snapshot(engine.service);
    EXPECT_EQ(status.state, RecordingState::Idle);
    // Closing without an error clears the segments but keeps the warnings, so they can still be
    // shown after the recording. They last until the next successful start, checked at the end.
    EXPECT_EQ(status.segment_count, 0u);
    EXPECT_EQ(status.warnings,
        (std::vector<std::string> { "Há pouco espaço em disco: restam 100 MB.", "Há pouco espaço em disco: restam 90 MB." }));
    {
        auto session = MUST(engine.service.session.lock());
        // Closing with a text leaves the session in Error instead of Idle.
        end_session(*session, std::string("Falha interna ao finalizar: x"));
        EXPECT_EQ(session->state, RecordingState::Error);
    }
    // Set by hand because a start is refused while the session is in Error.
    MUST(engine.service.session.lock())->state = RecordingState::Idle;
    ASSERT_TRUE(engine.start().has_value());
    EXPECT_TRUE(engine.warnings().empty());
}

TEST(AudioGain, ClampedAndTrackChecked)
{
    audio::AudioLevels levels;
    // A gain above the range is accepted and cut to 200, not refused; 35 lies inside it and is
    // stored as given.
    ASSERT_TRUE(recording_commands::apply_audio_gain(levels, "mic", 500).has_value());
    ASSERT_TRUE(recording_commands::apply_audio_gain(levels, "system", 35).has_value());
    EXPECT_EQ(levels.mic_gain.load(), 200u);
    EXPECT_EQ(levels.system_gain.load(), 35u);
    // Track names are matched exactly, so a capital letter is enough for a refusal, and the gain
    // stored before stays as it was.
    auto refused = recording_commands::apply_audio_gain(levels, "Mic", 10);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(app_error_text(refused.error()), "Faixa de áudio inválida.");
    EXPECT_EQ(levels.mic_gain.load(), 200u);
}

TEST(Clock, MicrosSince1970)
{
    // The arguments are seconds and nanoseconds. Nanoseconds are cut down to whole microseconds,
    // so 999 ns add nothing.
    EXPECT_EQ(micros_since_1970(0, 0), 0u);
    EXPECT_EQ(micros_since_1970(1, 999), 1'000'000u);
    EXPECT_EQ(micros_since_1970(1'700'000'000, 123'456'789), 1'700'000'000'123'456u);
    // This is one nanosecond before 1970. The result is unsigned, so times before 1970 must give 0
    // and not wrap round to a huge number; whole_millis below treats negative durations the same
    // way.
    EXPECT_EQ(micros_since_1970(-1, 999'999'999), 0u);
    EXPECT_EQ(micros_since_1970(-86400, 0), 0u);
    EXPECT_EQ(whole_millis(std::chrono::nanoseconds(2'999'999)), 2u);
    EXPECT_EQ(whole_millis(std::chrono::nanoseconds(-5)), 0u);
    SystemClock clock;
    // Reads the real clock, so it can only be checked against a moment already past; a result in
    // milliseconds or seconds would fall far below it.
    EXPECT_GT(clock.wall_clock_micros(), 1'700'000'000'000'000u);
}

TEST(EncoderProbe, ArgumentsOrderAndStoredList)
{
    test::FakeCommandRunner runner;
    // Only libx264 works, and not at 4K; MP3 works.
    runner.on_run = [](test::FakeCommandRunner::Call const& call) {
        // Decides by the arguments and not by a call count, since the order in which the encoder
        // tests arrive is not fixed.
        auto const& a = call.args;
        bool const x264 = std::find(a.begin(), a.end(), "libx264") != a.end();
        bool const uhd = std::find(a.begin(), a.end(), "color=c=black:s=3840x2160:r=30") != a.end();
        bool const mp3 = std::find(a.begin(), a.end(), "libmp3lame") != a.end();
        return (x264 && !uhd) || mp3;
    };
    Engine engine;
    // Engine filled the list when it was built, so it is put back to the state before detection.
    // Asking for the list then gives an empty one, not an error.
    MUST(engine.service.encoders.lock())->clear();
    engine.service.encoders_ready.store(false);
    EXPECT_EQ(json::dump_compact(encoders_json(snapshot_encoders(engine.service))), "[]");

    probe_encoders("/opt/ffmpeg", engine.service, runner);
    // Only an encoder that passed its basic test is tried at 4K, here libx264 alone, and its
    // failure there does not take away its "works".
    ASSERT_EQ(runner.runs.size(), 8u + 1u + 1u); // 8 basic tests, one 4K test, the MP3 test
    // The encoder tests run side by side, so only the MP3 test, which follows them, has a fixed place.
    auto run_with = [&](std::vector<std::string> const& args) {
        // Looks up a run by its complete arguments. When none matches, the fourth argument from
        // the end is the encoder's name, which makes the failure readable, and an empty call is
        // returned so the checks after it can still run.
        auto found = std::find_if(runner.runs.begin(), runner.runs.end(), [&](auto const& run) { return run.args == args; });
        EXPECT_NE(found, runner.runs.end()) << args.at(args.size() - 4);
        return found == runner.runs.end() ? test::FakeCommandRunner::Call {} : *found;
    };
    for (auto const& known : KNOWN_ENCODERS) {
        auto const basic = run_with(encoder_test_args(known.name));
        EXPECT_EQ(basic.program, "/opt/ffmpeg");
        EXPECT_EQ(basic.timeout, 10s);
    }
    EXPECT_EQ(encoder_test_args("h264_nvenc"),
        (std::vector<std::string> { "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "color=c=black:s=1280x720:r=30",
            "-frames:v", "10", "-vf", "format=nv12", "-c:v", "h264_nvenc", "-f", "null", "-" }));
    // The 4K test is given 15 seconds instead of 10.
    EXPECT_EQ(run_with(encoder_4k_test_args("libx264")).timeout, 15s);
    EXPECT_EQ(encoder_4k_test_args("libx264")[6], "color=c=black:s=3840x2160:r=30");
    EXPECT_EQ(runner.runs.back().args,
        (std::vector<std::string> { "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo",
            "-t", "0.2", "-c:a", "libmp3lame", "-f", "null", "-" }));
    EXPECT_EQ(runner.runs.back().timeout, 10s);

    EXPECT_TRUE(engine.service.encoders_ready.load());
    EXPECT_TRUE(*MUST(engine.service.mp3_available.lock()));
    // Encoders that failed are listed too, with works set to false, and in the table's order.
    // libx264 shows the mixed case: it works but does not support 4K.
    EXPECT_EQ(json::dump_compact(encoders_json(snapshot_encoders(engine.service))),
        R"([{"name":"h264_nvenc","codec":"h264","vendor":"NVIDIA","works":false,"supports4k":false},)"
        R"({"name":"h264_qsv","codec":"h264","vendor":"Intel","works":false,"supports4k":false},)"
        R"({"name":"h264_amf","codec":"h264","vendor":"AMD","works":false,"supports4k":false},)"
        R"({"name":"libx264","codec":"h264","vendor":"CPU","works":true,"supports4k":false},)"
        R"({"name":"hevc_nvenc","codec":"h265","vendor":"NVIDIA","works":false,"supports4k":false},)"
        R"({"name":"hevc_qsv","codec":"h265","vendor":"Intel","works":false,"supports4k":false},)"
        R"({"name":"hevc_amf","codec":"h265","vendor":"AMD","works":false,"supports4k":false},)"
        R"({"name":"libx265","codec":"h265","vendor":"CPU","works":false,"supports4k":false}])");
    // This text names only the encoders that work, unlike the full list above.
    EXPECT_EQ(working_encoders_text(snapshot_encoders(engine.service)), R"(["libx264"])");
    EXPECT_EQ(working_encoders_text({}), "[]");
    EXPECT_EQ(working_encoders_text({ { "h264_nvenc", "", settings::Codec::H264, true, true },
                  { "libx264", "", settings::Codec::H264, true, false } }),
        R"(["h264_nvenc", "libx264"])");
}

// The tests run side by side and end in any order; each row of the list is still its encoder's, and the list
// is there in full before anyone is told it is ready.
TEST(EncoderProbe, ResultsKeepTheTableOrderWhenTheTestsEndOutOfOrder)
{
    Engine engine;
    MUST(engine.service.encoders.lock())->clear();
    engine.service.encoders_ready.store(false);
    constexpr std::size_t COUNT = std::size(KNOWN_ENCODERS);
    // Finds the encoder a run is for by looking for a known name in its arguments; COUNT means
    // that none was found.
    auto row_of = [](std::vector<std::string> const& args) {
        for (std::size_t row = 0; row < COUNT; ++row)
            if (std::find(args.begin(), args.end(), KNOWN_ENCODERS[row].name) != args.end())
                return row;
        return COUNT;
    };

    // Guards started, basic_done and end_order, which the concurrent tests share. The two flags
    // below are atomic because they are written without this lock.
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t started = 0;
    std::vector<bool> basic_done(COUNT, false);
    std::vector<std::size_t> end_order;
    std::atomic<bool> ready_seen_early { false };
    std::atomic<bool> mp3_before_ready { false };
    test::FakeCommandRunner runner;
    runner.on_run = [&](test::FakeCommandRunner::Call const& call) {
        auto const& a = call.args;
        if (std::find(a.begin(), a.end(), "libmp3lame") != a.end()) {
            // The MP3 test must come before the ready flag is raised, otherwise someone told that
            // detection is finished could read a missing MP3 result.
            mp3_before_ready = !engine.service.encoders_ready.load();
            return false;
        }
        // While encoder tests are still running, neither the flag nor a partly filled list may be
        // visible.
        if (engine.service.encoders_ready.load() || !snapshot_encoders(engine.service).empty())
            ready_seen_early = true;
        std::size_t const row = row_of(a);
        bool const uhd = std::find(a.begin(), a.end(), "color=c=black:s=3840x2160:r=30") != a.end();
        // Every other encoder works; of those, every other one at 4K too.
        bool const works = row % 2 == 0;
        // The 4K runs leave before the counting, so started and end_order describe the basic tests
        // alone. Every multiple of 4 is also even, so the rows that pass at 4K are among the
        // working ones.
        if (uhd)
            return row % 4 == 0;
        // Forces the order of completion: the last row may end as soon as all tests have started,
        // and every other row waits for the one after it. The wait gives up after 10 seconds, so
        // tests run one at a time would end in the wrong order and fail, not hang.
        std::unique_lock lock(mutex);
        ++started;
        changed.notify_all();
        // All the basic tests are under way at once, and each ends only after the one below it in the table.
        changed.wait_for(lock, 10s, [&] { return started >= COUNT && (row + 1 == COUNT || basic_done[row + 1]); });
        // Marked under the lock and before the notification, so the row waiting for this one sees
        // it when it wakes.
        basic_done[row] = true;
        end_order.push_back(row);
        changed.notify_all();
        return works;
    };

    probe_encoders("/opt/ffmpeg", engine.service, runner);

    // With eight encoders this is 7, 6, 5 down to 0, the exact opposite of the table.
    std::vector<std::size_t> reversed(COUNT);
    for (std::size_t i = 0; i < COUNT; ++i)
        reversed[i] = COUNT - 1 - i;
    // Proves that the tests really ended in reverse; without it, the row checks below could pass
    // just because everything finished in table order.
    EXPECT_EQ(end_order, reversed);
    EXPECT_FALSE(ready_seen_early);
    EXPECT_FALSE(mp3_before_ready);
    EXPECT_TRUE(engine.service.encoders_ready.load());
    auto const list = snapshot_encoders(engine.service);
    ASSERT_EQ(list.size(), COUNT);
    for (std::size_t row = 0; row < COUNT; ++row) {
        SCOPED_TRACE(list[row].name);
        // Name, vendor and codec come from the table, while works and supports4k come from the
        // runs. A result stored by order of completion would land in the wrong row: row 0 works
        // and row 7 does not.
        EXPECT_EQ(list[row].name, KNOWN_ENCODERS[row].name);
        EXPECT_EQ(list[row].vendor, KNOWN_ENCODERS[row].vendor);
        EXPECT_EQ(list[row].codec, KNOWN_ENCODERS[row].codec);
        EXPECT_EQ(list[row].works, row % 2 == 0);
        EXPECT_EQ(list[row].supports4k, row % 4 == 0);
    }
    // One basic test per encoder, one 4K test per working one, and the MP3 test.
    EXPECT_EQ(runner.runs.size(), COUNT + COUNT / 2 + 1);
}

}
}
