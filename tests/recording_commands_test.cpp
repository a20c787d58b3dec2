/*
 * Drives the recording and audio commands by name and JSON payload, the way a caller of the
 * command table does, and compares the answers as text. The fixture keeps one application state
 * for the whole test, and each call builds a fresh dispatcher over it, so a start, pause and
 * resume see one another's effects. The fakes stand where FFmpeg, the audio recorder, the muxer
 * and the clock would be, and the FFmpeg fake records the arguments of each launch for the tests
 * to inspect.
 */
#include "commands/recording_commands.h"

#include "capture/engine_fakes.h"
#include "commands/app_state.h"
#include "commands/shell_commands.h"
#include "core/fatal.h"
#include "settings/database.h"
#include "settings/store.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace velkar::recording_commands {
namespace {

using commands::ordered_json;

// The real command table over a settings database, a fake FFmpeg and one 640x480 monitor.
class RecordingCommands : public testing::Test {
protected:
    void SetUp() override
    {
        auto db = MUST(settings::open_shared_database(m_dir / "velkar.db"));
        m_state = std::make_shared<commands::AppState>();
        m_state->db = db;
        // The store and the state share one database handle, and recordings are directed to a
        // folder inside the temp folder.
        m_state->store = std::make_shared<settings::SettingsStore>(settings::SettingsStore { (m_dir / "rec").string(), db });
        m_state->levels = std::make_shared<audio::AudioLevels>();
        // The tests keep m_runner as well, so they can see what the service launched. With a fake
        // clock the elapsed time can be compared exactly.
        m_state->capture = std::make_shared<capture::CaptureService>("ffmpeg", std::make_shared<capture::PreviewSlot>(),
            capture::CaptureParts { m_runner, std::make_shared<capture::test::FakeAudioRecorder>(),
                std::make_shared<capture::test::FakeSegmentMuxer>(), std::make_shared<capture::test::FakeClock>(), nullptr });
    }

    // Sends one command and returns its JSON result as text, or error: and the message. A command
    // that succeeds without a result gives null.
    std::string call(std::string const& command, ordered_json payload = ordered_json::object())
    {
        auto env = std::make_shared<commands::CommandEnv>();
        // The lambda holds its own shared pointer, so the state lives at least as long as the
        // environment that hands out the raw one.
        env->state = [state = m_state] { return state.get(); };
        auto shell = std::make_shared<commands::ShellServices>();
        shell->monitors = [] {
            return Result<std::vector<platform::MonitorInfo>>(
                std::vector<platform::MonitorInfo> { { 0, "", 0, 0, 640, 480, 1.0 } });
        };
        env->shell = shell;
        // The last argument runs each job at once on this thread, so the answer is in place when
        // dispatch returns and no waiting is needed.
        commands::Dispatcher dispatcher(commands::command_table(), env, [](std::function<void()> job) { job(); });
        // Stays as it is if the reply callback never runs, which tells a lost reply from a command
        // that was not handled.
        std::string answer = "(no answer)";
        bool handled = dispatcher.dispatch({ command, std::move(payload), nullptr, [&](Result<ordered_json> r) {
                                                answer = r ? r->dump() : "error: " + app_error_text(r.error());
                                            } });
        return handled ? answer : "(not handled)";
    }

    static ordered_json request(ordered_json source)
    {
        // The JSON library turns a list of pairs that start with a string into an object, so the
        // outer braces make an object with the single key request.
        return { { "request", { { "source", std::move(source) }, { "fps", 30 }, { "codec", "h264" }, { "quality", "medium" },
                                  { "cursor", true } } } };
    }

    // Members are destroyed in reverse order, so the state and its database go before the folder
    // that holds the file.
    velkar::test::TempDir m_dir;
    std::shared_ptr<capture::test::FakeFfmpegRunner> m_runner = std::make_shared<capture::test::FakeFfmpegRunner>();
    std::shared_ptr<commands::AppState> m_state;
};

TEST_F(RecordingCommands, StateFollowsStartPauseResume)
{
    // Nothing has filled the encoder list or set encoders_ready yet, which is also why the start
    // below is refused.
    EXPECT_EQ(call("get_encoders"), "[]");
    EXPECT_EQ(call("start_recording", request({ { "kind", "monitor" }, { "index", 0 } })),
        "error: Ainda estou detectando os encoders de vídeo (leva alguns segundos depois de abrir o app). Tente de "
        "novo em instantes.");
    *MUST(m_state->capture->encoders.lock()) = { { "libx264", "CPU", settings::Codec::H264, true, false } };
    m_state->capture->encoders_ready.store(true);

    // The only monitor has index 0.
    EXPECT_EQ(call("start_recording", request({ { "kind", "monitor" }, { "index", 1 } })), "error: Monitor 1 não encontrado.");
    EXPECT_EQ(call("start_recording", request({ { "kind", "monitor" }, { "index", 0 } })), "null");
    EXPECT_EQ(call("recording_state"),
        R"({"state":"recording","elapsedMs":0,"segmentCount":1,"lastOutput":null,"error":null,"warnings":[],"diskFreeMb":null})");
    // The default settings record both tracks: the segment was given its audio paths.
    auto const& args = m_runner->spawns.at(0);
    auto graph = std::find(args.begin(), args.end(), "-filter_complex");
    // Has to be fatal, because the next check reads the argument after the flag.
    ASSERT_NE(graph, args.end());
    EXPECT_NE((graph + 1)->find(",setpts=PTS-"), std::string::npos);
    EXPECT_EQ(call("resume_recording"), "error: Só é possível continuar uma gravação pausada.");
    EXPECT_EQ(call("pause_recording"), "null");
    EXPECT_EQ(ordered_json::parse(call("recording_state"))["state"], "paused");
    // A refused command leaves the state alone: the recording is still paused, and the resume that
    // follows works.
    EXPECT_EQ(call("pause_recording"), "error: Só é possível pausar durante a gravação.");
    EXPECT_EQ(call("resume_recording"), "null");
    // Resuming opens a new segment, so the count goes from 1 to 2.
    EXPECT_EQ(ordered_json::parse(call("recording_state"))["segmentCount"], 2);
}

TEST_F(RecordingCommands, ArgumentsAreReadStrictly)
{
    auto missing = request({ { "kind", "monitor" }, { "index", 0 } });
    missing["request"].erase("cursor");
    EXPECT_EQ(call("start_recording", missing),
        "error: invalid args `request` for command `start_recording`: missing field `cursor`");
    // Encoder detection has not finished in this test, so getting this error and not the one about
    // encoders shows that the arguments are read first.
    EXPECT_EQ(call("start_recording", request({ { "kind", "screen" } })),
        "error: invalid args `request` for command `start_recording`: unknown variant `screen`, expected one of "
        "`monitor`, `window`, `region` at field `source`");
    // Neither request got as far as launching FFmpeg.
    EXPECT_TRUE(m_runner->spawns.empty());
}

TEST_F(RecordingCommands, GainAndMute)
{
    EXPECT_EQ(call("set_audio_gain", { { "track", "mic" }, { "percent", 500 } }), "null");
    EXPECT_EQ(call("set_audio_gain", { { "track", "system" }, { "percent", 80 } }), "null");
    // The 500 sent above was cut to the upper limit of 200, while 80 is within range and is kept.
    EXPECT_EQ(m_state->levels->mic_gain.load(), 200u);
    EXPECT_EQ(m_state->levels->system_gain.load(), 80u);
    // Track names are matched by exact case.
    EXPECT_EQ(call("set_audio_gain", { { "track", "Mic" }, { "percent", 10 } }), "error: Faixa de áudio inválida.");
    // A negative percent is refused, not raised to 0. Only the start is compared, so the reader's
    // own wording after it may change.
    EXPECT_TRUE(call("set_audio_gain", { { "track", "mic" }, { "percent", -1 } })
                    .starts_with("error: invalid args `percent` for command `set_audio_gain`: "));
    EXPECT_EQ(call("set_mic_muted", { { "muted", true } }), "null");
    EXPECT_TRUE(m_state->levels->mic_muted.load());
}

}
}
