// The engine and interrupted-session commands as the pages call them: the real command table on an engine
// worker, a service whose FFmpeg runs are fakes, and the replies in their JSON form.

#include "capture/engine_fakes.h"
#include "capture/fake_command_runner.h"
#include "capture/finalize.h"
#include "capture/recovery.h"
#include "capture/service.h"
#include "commands/app_state.h"
#include "commands/shell_commands.h"
#include "core/fatal.h"
#include "core/serial_queue.h"
#include "settings/database.h"
#include "settings/store.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

namespace velkar::capture {
namespace {

using commands::ordered_json;
using test::FakeCommandRunner;

// Holds the first thread that passes until the test opens it; later passes go straight through.
class Gate {
public:
    void pass()
    {
        if (m_passed.exchange(true))
            return;
        m_entered.set_value();
        m_opened.wait();
    }
    bool wait_entered() { return m_entered_future.wait_for(std::chrono::seconds(30)) == std::future_status::ready; }
    void open()
    {
        if (!m_open.exchange(true))
            m_opener.set_value();
    }
    ~Gate() { open(); }

private:
    std::atomic<bool> m_passed { false };
    std::atomic<bool> m_open { false };
    std::promise<void> m_entered;
    std::future<void> m_entered_future = m_entered.get_future();
    std::promise<void> m_opener;
    std::shared_future<void> m_opened = m_opener.get_future().share();
};

class EngineCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto db = settings::open_shared_database(dir / "velkar.db");
        ASSERT_TRUE(db.has_value()) << app_error_text(db.error());
        state->db = *db;
        state->store = std::make_shared<settings::SettingsStore>(settings::SettingsStore { recordings.string(), *db });
        state->capture = service;
        state->engine = std::make_shared<tasks::SerialQueue>();
        std::filesystem::create_directories(recordings);
    }

    void TearDown() override
    {
        // Nothing of this fixture may run on the engine worker after it is gone.
        release_all();
        std::promise<void> drained;
        if (state->engine->post([&] { drained.set_value(); }))
            drained.get_future().wait_for(std::chrono::seconds(30));
    }

    // Runs a command of the real table as the program does (engine rows on the engine worker); the reply as
    // compact JSON, or "error: " and the text, once it came.
    std::future<std::string> call_later(std::string const& command, ordered_json payload = ordered_json::object())
    {
        auto env = std::make_shared<commands::CommandEnv>();
        env->state = [state = state] { return state.get(); };
        auto shell = std::make_shared<commands::ShellServices>();
        shell->reveal = [this](std::filesystem::path const& file) -> Result<void> {
            revealed.push_back(file);
            return {};
        };
        shell->monitors = [] {
            return Result<std::vector<platform::MonitorInfo>>(
                std::vector<platform::MonitorInfo> { { 0, "", 0, 0, 640, 480, 1.0 } });
        };
        env->shell = shell;
        commands::Dispatcher dispatcher(commands::command_table(), env, [](std::function<void()> job) { job(); });
        auto answer = std::make_shared<std::promise<std::string>>();
        auto future = answer->get_future();
        bool handled = dispatcher.dispatch({ command, std::move(payload), nullptr, [answer](Result<ordered_json> r) {
                                                answer->set_value(r ? r->dump() : "error: " + app_error_text(r.error()));
                                            } });
        if (!handled)
            answer->set_value("(not handled)");
        return future;
    }

    std::string call(std::string const& command, ordered_json payload = ordered_json::object())
    {
        auto answer = call_later(command, std::move(payload));
        if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
            return "(no answer)";
        return answer.get();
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
    std::shared_ptr<test::FakeSegmentMuxer> muxer = std::make_shared<test::FakeSegmentMuxer>();
    std::shared_ptr<CaptureService> service = std::make_shared<CaptureService>("/usr/bin/ffmpeg", std::make_shared<PreviewSlot>(),
        CaptureParts { std::make_shared<test::FakeFfmpegRunner>(clock.get()), std::make_shared<test::FakeAudioRecorder>(),
            muxer, clock, runner });
    std::shared_ptr<commands::AppState> state = std::make_shared<commands::AppState>();
    std::vector<std::filesystem::path> revealed;

    // A recording started through the command, with the system sound (so each segment has a mux).
    void start_recording()
    {
        *MUST(service->encoders.lock()) = { { "libx264", "CPU", settings::Codec::H264, true, false } };
        service->encoders_ready.store(true);
        ordered_json request { { "request",
            { { "source", { { "kind", "monitor" }, { "index", 0 } } }, { "fps", 30 }, { "codec", "h264" },
                { "quality", "medium" }, { "cursor", true } } } };
        ASSERT_EQ(call("start_recording", request), "null");
    }

    struct TimedStatus {
        ordered_json status;
        std::chrono::milliseconds took;
    };
    // recording_state as the page asks for it, timed; none when it is still waiting after 10 s (it would be
    // waiting for the engine).
    std::optional<TimedStatus> timed_status()
    {
        auto asked = std::async(std::launch::async, [this] {
            auto const before = std::chrono::steady_clock::now();
            auto answer = call_later("recording_state");
            auto text = answer.get();
            auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
            return TimedStatus { ordered_json::parse(text), took };
        });
        if (asked.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            release_all();
            return std::nullopt;
        }
        return asked.get();
    }

    void release_all()
    {
        mux_gate.open();
        join_gate.open();
    }

    Gate mux_gate;
    Gate join_gate;
};

TEST_F(EngineCommands, StatusAnswersAtOnceWhileAStopStopsFfmpegMuxesAndJoins)
{
    start_recording();
    muxer->on_mux = [this](std::filesystem::path const& output) {
        mux_gate.pass();
        std::ofstream(output, std::ios::binary) << "muxed";
    };
    runner->on_run = [this](FakeCommandRunner::Call const& call) {
        join_gate.pass();
        std::ofstream(call.args.back(), std::ios::binary) << "joined";
        return true;
    };
    auto stopped = call_later("stop_recording");

    // The running segment's sound is being joined in: the stop holds no lock meanwhile.
    ASSERT_TRUE(mux_gate.wait_entered());
    auto during_mux = timed_status();
    ASSERT_TRUE(during_mux) << "recording_state waited for the segment's mux";
    EXPECT_EQ(during_mux->status["state"], "finalizing");
    EXPECT_LT(during_mux->took.count(), 50);
    mux_gate.open();

    // The segments are being joined.
    ASSERT_TRUE(join_gate.wait_entered());
    auto during_join = timed_status();
    ASSERT_TRUE(during_join) << "recording_state waited for the join";
    EXPECT_EQ(during_join->status["state"], "finalizing");
    EXPECT_EQ(during_join->status["segmentCount"], 1);
    EXPECT_LT(during_join->took.count(), 50);
    // A second stop meanwhile waits its turn, then finds nothing left to finalize.
    auto again = call_later("stop_recording");
    join_gate.open();

    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(stopped.get(), "null");
    ASSERT_EQ(again.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(again.get(), "error: Não há gravação para finalizar.");
    auto status = ordered_json::parse(call("recording_state"));
    EXPECT_EQ(status["state"], "idle");
    EXPECT_TRUE(status["lastOutput"].is_string());
}

TEST_F(EngineCommands, PauseShowsAtOnceAndCallsSentMeanwhileKeepTheirOrder)
{
    start_recording();
    clock->advance(std::chrono::seconds(3));
    muxer->on_mux = [this](std::filesystem::path const& output) {
        mux_gate.pass();
        std::ofstream(output, std::ios::binary) << "muxed";
    };
    auto paused = call_later("pause_recording");
    ASSERT_TRUE(mux_gate.wait_entered());

    // Paused from the press on: the time no longer counts while FFmpeg stops and the sound is muxed.
    auto during = timed_status();
    ASSERT_TRUE(during) << "recording_state waited for the pause";
    EXPECT_EQ(during->status["state"], "paused");
    EXPECT_EQ(during->status["elapsedMs"], 3000);
    EXPECT_LT(during->took.count(), 50);

    // A resume and a stop sent now wait their turn on the engine worker, in order, and neither is refused.
    auto resumed = call_later("resume_recording");
    auto stopped = call_later("stop_recording");
    EXPECT_EQ(resumed.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    mux_gate.open();
    ASSERT_EQ(paused.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(paused.get(), "null");
    ASSERT_EQ(resumed.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(resumed.get(), "null");
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(stopped.get(), "null");
    EXPECT_EQ(ordered_json::parse(call("recording_state"))["state"], "idle");
    EXPECT_EQ(muxer->calls.size(), 2u); // one mux per segment
}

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

// The supervisor and the exit stop the engine from threads of their own, outside the engine worker: a stop
// that comes while a pause is stopping FFmpeg waits for it, then finalizes what was recorded.
TEST_F(EngineCommands, AStopFromAnotherThreadWaitsForThePauseUnderWay)
{
    start_recording();
    muxer->on_mux = [this](std::filesystem::path const& output) {
        mux_gate.pass();
        std::ofstream(output, std::ios::binary) << "muxed";
    };
    auto paused = std::async(std::launch::async, [this] { return pause_capture(*service); });
    ASSERT_TRUE(mux_gate.wait_entered());
    auto stopped = std::async(std::launch::async, [this] { return stop_and_finalize(*service); });
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_EQ(status_snapshot(*service).state, RecordingState::Paused);
    mux_gate.open();

    ASSERT_TRUE(paused.get().has_value());
    auto output = stopped.get();
    ASSERT_TRUE(output.has_value()) << app_error_text(output.error());
    auto status = status_snapshot(*service);
    EXPECT_EQ(status.state, RecordingState::Idle);
    EXPECT_EQ(status.last_output, output->string());
    // The stop found the pause's work done: no segment of its own to stop, nothing muxed twice.
    EXPECT_EQ(muxer->calls.size(), 1u);
}

}
}
