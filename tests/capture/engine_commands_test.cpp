// The stop and interrupted-session commands as the pages call them: the real command table, a service whose
// FFmpeg runs are fakes, and the replies in their JSON form.

#include "capture/engine_fakes.h"
#include "capture/fake_command_runner.h"
#include "capture/recovery.h"
#include "capture/service.h"
#include "commands/app_state.h"
#include "commands/shell_commands.h"
#include "core/fatal.h"
#include "settings/database.h"
#include "settings/store.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace velkar::capture {
namespace {

using commands::ordered_json;
using test::FakeCommandRunner;

class EngineCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto db = settings::open_shared_database(dir / "velkar.db");
        ASSERT_TRUE(db.has_value()) << app_error_text(db.error());
        state->db = *db;
        state->store = std::make_shared<settings::SettingsStore>(settings::SettingsStore { recordings.string(), *db });
        state->capture = service;
        std::filesystem::create_directories(recordings);
    }

    // Runs a command of the real table; the reply as compact JSON, or "error: " and the text.
    std::string call(std::string const& command, ordered_json payload = ordered_json::object())
    {
        auto env = std::make_shared<commands::CommandEnv>();
        env->state = [state = state] { return state.get(); };
        auto shell = std::make_shared<commands::ShellServices>();
        shell->reveal = [this](std::filesystem::path const& file) -> Result<void> {
            revealed.push_back(file);
            return {};
        };
        env->shell = shell;
        commands::Dispatcher dispatcher(commands::command_table(), env, [](std::function<void()> job) { job(); });
        std::string answer = "(no answer)";
        bool handled = dispatcher.dispatch({ command, std::move(payload), nullptr,
            [&](Result<ordered_json> r) { answer = r ? r->dump() : "error: " + app_error_text(r.error()); } });
        return handled ? answer : "(not handled)";
    }

    std::filesystem::path make_session(std::string const& id, std::vector<std::string> const& files)
    {
        auto folder = recordings / id;
        std::filesystem::create_directories(folder);
        for (auto const& file : files)
            std::ofstream(folder / file) << "video";
        return folder;
    }

    velkar::test::TempDir dir;
    std::filesystem::path recordings = dir / "Videos" / "Velkar";
    std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();
    std::shared_ptr<FakeCommandRunner> runner = std::make_shared<FakeCommandRunner>();
    std::shared_ptr<CaptureService> service = std::make_shared<CaptureService>("/usr/bin/ffmpeg", std::make_shared<PreviewSlot>(),
        CaptureParts { std::make_shared<test::FakeFfmpegRunner>(clock.get()), std::make_shared<test::FakeAudioRecorder>(),
            std::make_shared<test::FakeSegmentMuxer>(), clock, runner });
    std::shared_ptr<commands::AppState> state = std::make_shared<commands::AppState>();
    std::vector<std::filesystem::path> revealed;
};

TEST_F(EngineCommands, StopAnswersNullAndTheFinishedFileIsTheOneToReveal)
{
    EXPECT_EQ(call("reveal_last_recording"), "error: Ainda não há gravação para mostrar.");
    EXPECT_EQ(call("stop_recording"), "error: Não há gravação para finalizar.");

    auto session_dir = make_session(".vlk-sessao-20250131-142501", { "seg_0001.mp4", "seg_0002.mp4" });
    auto const output = recordings / "Gravacao_2025-01-31_14-25-01.mp4";
    {
        auto session = MUST(service->session.lock());
        session->state = RecordingState::Paused;
        session->segments = { session_dir / "seg_0001.mp4", session_dir / "seg_0002.mp4" };
        CapturePlan plan;
        plan.session_dir = session_dir;
        plan.output_path = output;
        session->plan = plan;
    }
    // The paused recording is nobody's interrupted session.
    EXPECT_EQ(call("list_orphan_sessions"), "[]");

    EXPECT_EQ(call("stop_recording"), "null");
    EXPECT_TRUE(std::filesystem::exists(output));
    EXPECT_FALSE(std::filesystem::exists(session_dir));
    auto status = ordered_json::parse(call("recording_state"));
    EXPECT_EQ(status["state"], "idle");
    EXPECT_EQ(status["lastOutput"], output.string());
    EXPECT_EQ(call("reveal_last_recording"), "null");
    EXPECT_EQ(revealed, std::vector<std::filesystem::path> { output });
    EXPECT_EQ(call("stop_recording"), "error: Não há gravação para finalizar.");
}

TEST_F(EngineCommands, InterruptedSessionsAreListedRecoveredAndDiscarded)
{
    make_session(".vlk-sessao-20250101-090000", { "seg_0001.mkv" });
    make_session(".vlk-sessao-20240101-090000", { "seg_0001.mkv", "seg_0002.mkv" });
    make_session(".vlk-sessao-20240601-090000", { "sessao.json" }); // nothing to recover: not listed

    EXPECT_EQ(call("list_orphan_sessions"),
        R"([{"id":".vlk-sessao-20240101-090000","segments":2,"sizeMb":0,"created":"","outputName":".vlk-sessao-20240101-090000"},)"
        R"({"id":".vlk-sessao-20250101-090000","segments":1,"sizeMb":0,"created":"","outputName":".vlk-sessao-20250101-090000"}])");

    EXPECT_EQ(call("recover_session", { { "id", 5 } }),
        "error: invalid args `id` for command `recover_session`: invalid type: integer `5`, expected a string");
    EXPECT_EQ(call("recover_session", { { "id", "../Velkar" } }), "error: Sessão inválida.");
    EXPECT_EQ(call("recover_session", { { "id", ".vlk-sessao-20240601-090000" } }),
        "error: Esta sessão não tem nenhum trecho de vídeo aproveitável.");

    auto const recovered = recordings / "Gravacao_recuperada.mp4";
    EXPECT_EQ(call("recover_session", { { "id", ".vlk-sessao-20240101-090000" } }), ordered_json(recovered.string()).dump());
    EXPECT_TRUE(std::filesystem::exists(recovered));
    EXPECT_EQ(call("reveal_last_recording"), "null");
    EXPECT_EQ(revealed, std::vector<std::filesystem::path> { recovered });

    EXPECT_EQ(call("discard_session", { { "id", ".vlk-sessao-20250101-090000" } }), "null");
    EXPECT_EQ(call("list_orphan_sessions"), "[]");
    EXPECT_EQ(call("recover_session", { { "id", ".vlk-sessao-20250101-090000" } }), "error: Sessão não encontrada.");
}

}
}
