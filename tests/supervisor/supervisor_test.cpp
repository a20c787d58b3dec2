// The supervisor's tick on the real capture service, its outside world played by recording hooks.

#include "audio/recorder.h"
#include "capture/engine_fakes.h"
#include "capture/fake_command_runner.h"
#include "capture/service.h"
#include "core/fatal.h"
#include "supervisor/supervisor.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <thread>
#include <fstream>

namespace velkar::supervisor {
namespace {

    using capture::RecordingState;
    using namespace std::chrono_literals;

    // The fixture joins a CaptureService built from fake parts to hooks that write down each call,
    // so a test ticks by hand and then reads the vectors and counters below. The window and area
    // hooks are left as they are by default; the tests that need them fill them in.
    class Supervisor : public testing::Test {
    protected:
        void SetUp() override
        {
            // The path is noted before the answer, so a test can check both which folder was asked
            // about and how often.
            hooks.disk_free = [this](std::filesystem::path const& path) {
                disk_asked.push_back(path);
                return free_bytes;
            };
            // Answers the fixture's settings as they stand at the call, so a test can change them
            // between two ticks and the next load sees it.
            hooks.load_settings = [this]() -> Result<settings::Settings> { return settings; };
            hooks.send_state = [this](capture::RecordingStatus const& s) { sent.push_back(s); };
            hooks.set_tooltip = [this](std::string const& t) { tooltips.push_back(t); };
            hooks.notify = [this](std::string const& title, std::string const& body) { notes.emplace_back(title, body); };
            hooks.finalize_in_background = [this] { ++finalizes; };
            hooks.finish_crashed_segment = [this] { ++crash_finishes; };
        }

        // Changes the state behind the supervisor's back, as a command would. The guard ends with
        // the function, so the session is free again when the tick runs.
        void set(RecordingState state)
        {
            auto session = MUST(service->session.lock());
            session->state = state;
        }

        // Puts the session in the middle of a recording of a known length. No segment start is
        // set, so no running segment adds to the given duration, and a test can sit exactly on a
        // limit. The session folder is only named here, not created on disk.
        void recording_with_plan(std::chrono::nanoseconds recorded)
        {
            auto session = MUST(service->session.lock());
            session->state = RecordingState::Recording;
            capture::CapturePlan plan;
            plan.session_dir = session_dir;
            session->plan = plan;
            session->recorded = recorded;
            // One segment already muxed to MP4 and one still in Matroska, the latter being the
            // current video.
            session->segments = { session_dir / "seg_0001.mp4", session_dir / "seg_0002.mkv" };
            session->segment_video = session_dir / "seg_0002.mkv";
        }

        // Runs ticks up to and including the next one that looks at the limits, and no further.
        // With a check on every 20th tick and 18 done, the loop runs the 19th and the last call
        // the 20th; with 20 done it runs 19 quiet ones and then the 40th. A test so gets exactly
        // one check per call.
        void tick_to_check()
        {
            while ((state.ticks + 1) % LIMIT_CHECK_EVERY != 0)
                supervisor_tick(state, *service, hooks);
            supervisor_tick(state, *service, hooks);
        }

        // Returns a copy taken under the session's lock, so the result can be compared after the
        // lock is gone.
        std::vector<std::string> warnings() { return MUST(service->session.lock())->warnings; }

        // Members are initialised in the order written here: the session folder is built from this
        // directory, and the service below takes the clock, whose raw pointer also goes to the
        // runner.
        test::TempDir dir;
        std::filesystem::path session_dir = dir / ".vlk-sessao-20250131-142501";
        std::shared_ptr<capture::test::FakeClock> clock = std::make_shared<capture::test::FakeClock>();
        std::shared_ptr<capture::CaptureService> service = std::make_shared<capture::CaptureService>("/usr/bin/ffmpeg",
            std::make_shared<capture::PreviewSlot>(),
            capture::CaptureParts { std::make_shared<capture::test::FakeFfmpegRunner>(clock.get()),
                std::make_shared<capture::test::FakeAudioRecorder>(), std::make_shared<capture::test::FakeSegmentMuxer>(),
                clock, std::make_shared<capture::test::FakeCommandRunner>() });
        SupervisorHooks hooks;
        // Carried from tick to tick, holding the tick count. Each test has a new one, so its first
        // tick really is the first.
        SupervisorState state;
        settings::Settings settings = settings::default_settings();
        // Empty stands for free space that could not be found out.
        std::optional<std::uint64_t> free_bytes;
        std::vector<std::filesystem::path> disk_asked;
        std::vector<capture::RecordingStatus> sent;
        std::vector<std::string> tooltips;
        std::vector<std::pair<std::string, std::string>> notes;
        int finalizes { 0 };
        int crash_finishes { 0 };
    };

    TEST_F(Supervisor, TheFirstTickSendsAndSetsTheTooltipAndAnUnchangedIdleSendsNothingMore)
    {
        supervisor_tick(state, *service, hooks);
        EXPECT_EQ(sent.size(), 1u);
        EXPECT_EQ(tooltips, std::vector<std::string> { "Velkar" });
        EXPECT_TRUE(notes.empty());
        // Nothing has changed since the first tick, so neither the status nor the tooltip goes out
        // again.
        for (int i = 0; i < 3; ++i)
            supervisor_tick(state, *service, hooks);
        EXPECT_EQ(sent.size(), 1u);
        EXPECT_EQ(tooltips.size(), 1u);

        set(RecordingState::Recording);
        for (int i = 0; i < 3; ++i)
            supervisor_tick(state, *service, hooks);
        // One status from the idle start plus three from the recording ticks. The tooltip and the
        // notification follow changes only, so the same three ticks add one of each.
        EXPECT_EQ(sent.size(), 4u) << "every tick while recording";
        EXPECT_EQ(tooltips, (std::vector<std::string> { "Velkar", "Velkar — gravando" }));
        EXPECT_EQ(notes, (std::vector<std::pair<std::string, std::string>> {
                             { "Gravação iniciada", "O Velkar está gravando a tela." } }));

        // A pause would normally be announced; with notifications off only the tooltip may follow
        // it.
        settings.notifications = false;
        set(RecordingState::Paused);
        supervisor_tick(state, *service, hooks);
        EXPECT_EQ(tooltips.back(), "Velkar — gravação pausada");
        EXPECT_EQ(notes.size(), 1u) << "notifications off";
    }

    TEST_F(Supervisor, EveryChangeOfStateHasItsNotificationOrNone)
    {
        using S = RecordingState;
        // One change of state, with the path of the last saved file if there is one. An empty
        // title means that no notification is expected, and the body is then not looked at.
        struct Row {
            S before;
            S after;
            std::optional<std::string> last;
            std::optional<std::string> title;
            std::string body;
        };
        // The two rows from Finalizing to Idle differ only in the saved file: with "/v/Aula &
        // <1>.mp4" the body is the bare file name, its "&" and "<" left unescaped, and without a
        // path nothing is announced.
        for (auto const& row : std::vector<Row> {
                 { S::Idle, S::Recording, {}, "Gravação iniciada", "O Velkar está gravando a tela." },
                 { S::Error, S::Recording, {}, "Gravação iniciada", "O Velkar está gravando a tela." },
                 { S::Recording, S::Paused, {}, "Gravação pausada", "Use o atalho ou o ícone da bandeja para continuar." },
                 { S::Paused, S::Recording, {}, "Gravação retomada", "A gravação continua." },
                 { S::Finalizing, S::Idle, "/v/Aula & <1>.mp4", "Gravação salva", "Aula & <1>.mp4" },
                 { S::Finalizing, S::Idle, {}, {}, "" },
                 { S::Paused, S::Error, {}, "Erro na gravação", "Abra o Velkar para ver o que aconteceu." },
                 { S::Finalizing, S::Error, {}, "Erro na gravação", "Abra o Velkar para ver o que aconteceu." },
                 { S::Recording, S::Finalizing, {}, {}, "" },
                 { S::Paused, S::Finalizing, {}, {}, "" },
                 { S::Error, S::Idle, {}, {}, "" },
                 { S::Finalizing, S::Recording, {}, {}, "" },
             }) {
            auto note = notification_for(row.before, row.after, row.last);
            // This has to be an ASSERT: it ends the test on a mismatch, so the title dereferenced
            // below is known to exist.
            ASSERT_EQ(note.has_value(), row.title.has_value()) << capture::state_text(row.before) << "->" << capture::state_text(row.after);
            if (note) {
                EXPECT_EQ(note->first, *row.title);
                EXPECT_EQ(note->second, row.body);
            }
        }
        EXPECT_EQ(tooltip_for(S::Finalizing), "Velkar — salvando o vídeo");
        EXPECT_EQ(tooltip_for(S::Error), "Velkar");
    }

    TEST_F(Supervisor, AnFfmpegThatEndedByItselfPutsTheRecordingInError)
    {
        {
            // The inner block drops the session's guard before the tick, which needs the session
            // itself.
            auto session = MUST(service->session.lock());
            session->state = RecordingState::Recording;
            session->recorded = 5s;
            session->segment_started = 1s;
            capture::test::FfmpegScript script;
            script.exit_code = -9;
            // The space at the end is deliberate input: the error text expected below ends without
            // it.
            script.tail = "Conversion failed! | x11grab: erro ";
            session->ffmpeg = std::make_unique<capture::test::FakeFfmpegProcess>(script, clock.get(), std::make_shared<int>(0));
        }
        // The open segment began at 1 s, so it adds 4 - 1 = 3 s to the 5 s already recorded, which
        // gives the 8 s expected below.
        clock->elapsed = 4s;
        supervisor_tick(state, *service, hooks);
        auto session = MUST(service->session.lock());
        EXPECT_EQ(session->state, RecordingState::Error);
        EXPECT_EQ(session->last_error, "O FFmpeg terminou inesperadamente (código -9). Conversion failed! | x11grab: erro");
        EXPECT_EQ(session->recorded, 8s);
        EXPECT_FALSE(session->segment_started.has_value());
        EXPECT_EQ(session->ffmpeg, nullptr);
        EXPECT_EQ(crash_finishes, 1);
        ASSERT_EQ(sent.size(), 1u);
        // The dead process must be noticed before the status is sent, or this would still say
        // Recording.
        EXPECT_EQ(sent[0].state, RecordingState::Error) << "the same tick reports it";
    }

    // The limits are, in order, the duration in seconds, the size in bytes, the free space below
    // which to warn, the critical free space, and whether reaching the critical level stops the
    // recording. Here 60 s recorded against a limit of 60 must already stop it.
    TEST_F(Supervisor, ADurationExactlyAtTheLimitStopsOnTheCheckingTick)
    {
        *MUST(service->limits.lock()) = capture::RecordingLimits { 60, 0, 0, 0, true };
        recording_with_plan(60s);
        // Stops two ticks short of the check; tick_to_check then runs the 19th and the 20th.
        for (int i = 0; i < 18; ++i)
            supervisor_tick(state, *service, hooks);
        EXPECT_EQ(finalizes, 0) << "limits are looked at on every 20th tick only";
        tick_to_check();
        EXPECT_EQ(finalizes, 1);
        EXPECT_EQ(warnings(), std::vector<std::string> { "Gravação encerrada: limite de duração de 1 min atingido." });
        // One question in twenty ticks, about the folder that holds the session folder.
        EXPECT_EQ(disk_asked, std::vector<std::filesystem::path> { dir.path() });
        EXPECT_EQ(capture::status_snapshot(*service).disk_free_mb, std::nullopt) << "free space unknown";
    }

    TEST_F(Supervisor, LimitsOfZeroAreOffAndDurationWinsOverTheDisk)
    {
        // 10 MB lies below both the warning level and the critical level used here.
        free_bytes = 10ull << 20;
        *MUST(service->limits.lock()) = capture::RecordingLimits { 0, 0, 500ull << 20, 200ull << 20, true };
        // An hour is recorded while the duration limit is 0, so only the disk can be the reason
        // for the stop.
        recording_with_plan(3600s);
        tick_to_check();
        EXPECT_EQ(finalizes, 1);
        EXPECT_EQ(warnings(), std::vector<std::string> { "Gravação encerrada: espaço em disco abaixo de 200 MB." });
        EXPECT_EQ(capture::status_snapshot(*service).disk_free_mb, 10u);

        // The finalize hook only counts, so the session stays in Recording and the next check
        // finds it again under new limits. The warnings are cleared because each case compares the
        // whole list.
        MUST(service->session.lock())->warnings.clear();
        *MUST(service->limits.lock()) = capture::RecordingLimits { 60, 0, 500ull << 20, 200ull << 20, true };
        tick_to_check();
        EXPECT_EQ(warnings(), std::vector<std::string> { "Gravação encerrada: limite de duração de 1 min atingido." });

        // With the warn action the critical warning stands beside the reason.
        MUST(service->session.lock())->warnings.clear();
        *MUST(service->limits.lock()) = capture::RecordingLimits { 60, 0, 500ull << 20, 200ull << 20, false };
        tick_to_check();
        EXPECT_EQ(warnings(), (std::vector<std::string> { "Espaço em disco crítico: só restam 10 MB.",
                                  "Gravação encerrada: limite de duração de 1 min atingido." }));

        MUST(service->session.lock())->warnings.clear();
        // Between the two levels: under 500 MB, so a warning is due, but above 200 MB, so the
        // recording goes on.
        free_bytes = 300ull << 20;
        *MUST(service->limits.lock()) = capture::RecordingLimits { 0, 0, 500ull << 20, 200ull << 20, true };
        // The earlier cases have already raised the counter, so this one compares with its value
        // just before.
        int before = finalizes;
        tick_to_check();
        EXPECT_EQ(finalizes, before);
        EXPECT_EQ(warnings(), std::vector<std::string> { "Há pouco espaço em disco: restam 300 MB." });
    }

    // The limit measures what the recording takes on disk: a muxed segment keeps its Matroska file beside its MP4
    // until the end, and both count.
    TEST_F(Supervisor, TheSizeLimitCountsEveryMatroskaAndMp4EntryOfTheSessionFolder)
    {
        // Creates the session folder too, as the parent. The inner folder bears a matching
        // extension but must add nothing to the sum.
        std::filesystem::create_directories(session_dir / "sub.mkv");
        // The stream is a temporary, closed at the end of the statement, so the bytes are in the
        // file before the sizes are added up.
        auto write = [&](std::string const& name, std::size_t bytes) {
            std::ofstream(session_dir / name, std::ios::binary) << std::string(bytes, 'x');
        };
        write("seg_0001.mkv", 600);
        write("seg_0001.mp4", 650);
        write("seg_0001.sys.wav", 5000);
        write("seg_0002.mkv", 400);
        write("seg_0003.MKV", 900);
        write("seg_0003.mkv.part", 900);
        write("sessao.json", 100);
        // 600 + 650 + 400 = 1650. The WAV, the JSON, the ".part" file and the upper-case ".MKV"
        // stay out; a missing folder counts as 0 instead of failing.
        EXPECT_EQ(session_video_bytes(session_dir), 1650u);
        EXPECT_EQ(session_video_bytes(dir / "missing"), 0u);

        *MUST(service->limits.lock()) = capture::RecordingLimits { 0, 1650, 0, 0, true };
        recording_with_plan(10s);
        tick_to_check();
        EXPECT_EQ(finalizes, 1);
        // The text gives whole megabytes, so 1650 bytes read as 0 MB.
        EXPECT_EQ(warnings(), std::vector<std::string> { "Gravação encerrada: limite de tamanho de 0 MB atingido." });
        *MUST(service->limits.lock()) = capture::RecordingLimits { 0, 1651, 0, 0, true };
        tick_to_check();
        // A limit one byte above the total does not stop the recording, so the counter stays at 1.
        EXPECT_EQ(finalizes, 1);
    }

    TEST_F(Supervisor, TheControlBarAndCameraFollowTheRecording)
    {
        // Plays the set of open windows: creating and destroying change it, and the next tick sees
        // the result.
        std::set<std::string> windows;
        std::vector<std::string> done;
        hooks.window_exists = [&](std::string_view label) { return windows.contains(std::string(label)); };
        hooks.create_control_bar = [&] {
            windows.insert("controle");
            done.push_back("create controle");
        };
        hooks.destroy_window = [&](std::string_view label) {
            windows.erase(std::string(label));
            done.push_back("destroy " + std::string(label));
        };
        set(RecordingState::Recording);
        supervisor_tick(state, *service, hooks);
        // The camera is opened by the test and not through a hook; the supervisor is only expected
        // to close it.
        windows.insert("camera");
        set(RecordingState::Paused);
        supervisor_tick(state, *service, hooks);
        set(RecordingState::Finalizing);
        supervisor_tick(state, *service, hooks);
        // A second tick in Finalizing finds both windows gone and must not destroy them again.
        supervisor_tick(state, *service, hooks);
        EXPECT_EQ(done, (std::vector<std::string> { "create controle", "destroy controle", "destroy camera" }));
    }

    TEST_F(Supervisor, OurFloatingWindowsOverTheRecordedAreaAreToldOnceSoonAfterTheStart)
    {
        ScreenArea recorded { 0, 0, 1920, 1080 };
        std::optional<ScreenArea> bar = ScreenArea { 740, 16, 440, 56 };
        std::optional<ScreenArea> panel;
        std::vector<std::string> asked;
        hooks.capture_area = [&](capture::CaptureSource const& source) -> std::optional<ScreenArea> {
            EXPECT_TRUE(std::holds_alternative<capture::MonitorSource>(source));
            return recorded;
        };
        // Reads the bar and the panel at the time of the call, so the test can move them between
        // recordings; an empty area means there is no such window.
        hooks.floating_area = [&](std::string_view label) {
            asked.emplace_back(label);
            return label == "controle" ? bar : panel;
        };
        auto const bar_warning = "A barrinha de controle está sobre a área gravada e aparece no vídeo: neste sistema ela "
                                 "não pode ser escondida da captura. Arraste-a para fora da área gravada.";
        auto const panel_warning = "O painel de gravação está sobre a área gravada e aparece no vídeo: neste sistema ele "
                                   "não pode ser escondido da captura. Feche-o ou arraste-o para fora da área gravada.";

        // An idle tick first, so that the following one sees a recording begin.
        supervisor_tick(state, *service, hooks);
        recording_with_plan(0s);
        for (std::uint32_t i = 0; i < FLOATING_CHECK_AFTER; ++i)
            supervisor_tick(state, *service, hooks);
        EXPECT_TRUE(warnings().empty()) << "the bar is being placed, a panel that started it is closing";
        supervisor_tick(state, *service, hooks);
        EXPECT_EQ(warnings(), std::vector<std::string> { bar_warning });
        // The check has to come before the status is sent, or the warning would reach the
        // interface a tick late.
        EXPECT_EQ(sent.back().warnings, std::vector<std::string> { bar_warning }) << "in the status of that tick";
        for (int i = 0; i < 30; ++i)
            supervisor_tick(state, *service, hooks);
        EXPECT_EQ(asked, (std::vector<std::string> { "controle", "painel" })) << "once per recording";

        // The next recording: the bar dragged away, a panel left open over a region of the picture.
        set(RecordingState::Idle);
        // The tick in Idle ends the first recording for the supervisor, which makes the check due
        // again. The plan stays in the session, since set() touches only the state.
        supervisor_tick(state, *service, hooks);
        MUST(service->session.lock())->warnings.clear();
        // The recorded columns run from 0 to 1919, so a bar starting at 1920 touches the edge
        // without covering a pixel.
        bar = ScreenArea { 1920, 16, 440, 56 };
        panel = ScreenArea { 610, 24, 700, 68 };
        set(RecordingState::Recording);
        // The "<=" gives one tick more than FLOATING_CHECK_AFTER, the one that does the check.
        for (std::uint32_t i = 0; i <= FLOATING_CHECK_AFTER; ++i)
            supervisor_tick(state, *service, hooks);
        EXPECT_EQ(warnings(), std::vector<std::string> { panel_warning });

        // A pause right after the start still gets its check; an area that is unknown (the window has gone) none.
        auto paused_start = [&] {
            set(RecordingState::Idle);
            supervisor_tick(state, *service, hooks);
            MUST(service->session.lock())->warnings.clear();
            set(RecordingState::Recording);
            supervisor_tick(state, *service, hooks);
            set(RecordingState::Paused);
            // With the single recording tick above this again makes FLOATING_CHECK_AFTER + 1, so
            // the check falls due during the pause.
            for (std::uint32_t i = 0; i < FLOATING_CHECK_AFTER; ++i)
                supervisor_tick(state, *service, hooks);
            return warnings();
        };
        EXPECT_EQ(paused_start(), std::vector<std::string> { panel_warning });
        hooks.capture_area = [](capture::CaptureSource const&) { return std::optional<ScreenArea>(); };
        EXPECT_TRUE(paused_start().empty());
    }

    TEST(SupervisorAreas, OverlapNeedsASharedPixel)
    {
        ScreenArea const monitor { 0, 0, 1920, 1080 };
        struct Case {
            ScreenArea other;
            bool overlaps;
        };
        // Right and bottom edges are exclusive. The area at 1919,1079 shares the monitor's last
        // pixel, while the one at -440 with a width of 440 ends at 0 and shares none. A width of 0
        // overlaps nothing, even inside the monitor.
        Case const cases[] = {
            { { 740, 16, 440, 56 }, true },
            { { 1919, 1079, 10, 10 }, true },
            { { 1920, 0, 440, 56 }, false },
            { { -440, 0, 440, 56 }, false },
            { { 0, 1080, 100, 100 }, false },
            { { 100, 100, 0, 50 }, false },
            { { -100, -100, 5000, 5000 }, true },
        };
        for (auto const& c : cases) {
            EXPECT_EQ(areas_overlap(monitor, c.other), c.overlaps) << c.other.x << "," << c.other.y;
            // The answer may not depend on which area comes first.
            EXPECT_EQ(areas_overlap(c.other, monitor), c.overlaps);
        }
    }

    TEST_F(Supervisor, TheLevelsPayloadTakesThePeaksAndWritesNullForWhatIsNotANumber)
    {
        audio::AudioLevels levels;
        audio::AudioLevels::store(levels.system_peak, 0.5f);
        // As a double, 0.1f is about 0.100000001; the payload must still show 0.1.
        audio::AudioLevels::store(levels.system_rms, 0.1f);
        // JSON has no way to write NaN as a number, so null is expected in its place.
        audio::AudioLevels::store(levels.mic_peak, std::nanf(""));
        audio::AudioLevels::store(levels.mic_rms, 0.25f);
        EXPECT_EQ(take_levels_payload(levels).dump(),
            R"({"mic":{"peak":null,"rms":0.25},"system":{"peak":0.5,"rms":0.1}})");
        // Taking the payload resets the peaks, even the one that was NaN, to 0, while the RMS
        // values stay until they are stored again.
        EXPECT_EQ(take_levels_payload(levels).dump(), R"({"mic":{"peak":0.0,"rms":0.25},"system":{"peak":0.0,"rms":0.1}})");
    }

}
}
