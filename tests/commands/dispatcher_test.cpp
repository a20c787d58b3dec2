/*
 * Tests the command dispatcher: how a name finds its table row, how a body reads its arguments,
 * and how the reply comes back in each mode. Small tables of echoing, failing and throwing bodies
 * stand for the commands, and the spawner given to each dispatcher decides whether a job is held,
 * run or dropped. An accepted request is expected to be answered even if its body throws or its
 * job is dropped unrun, while an unknown name is reported by the return value alone. The last test
 * checks the application's own table.
 */
#include "commands/dispatcher.h"
#include "commands/app_state.h"
#include "core/tasks.h"
#include "logging.h"
#include "support/memory_sink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace velkar::commands {
namespace {

    // Bodies that echo what they read, so a test sees exactly which value an argument reader produced.
    Result<ordered_json> read_u32_arg(Invocation& call) { return ordered_json(TRY(call.u32("percent"))); }
    // Integers are read as floating point too, so 80 is echoed as 80.0.
    Result<ordered_json> read_number_arg(Invocation& call) { return ordered_json(TRY(call.number("height"))); }
    // Takes only true and false; the number 1 is refused, not converted.
    Result<ordered_json> read_bool_arg(Invocation& call) { return ordered_json(TRY(call.boolean("muted"))); }
    Result<ordered_json> read_text_arg(Invocation& call) { return ordered_json(TRY(call.text("which"))); }
    // TRY returns at the first failure, so the order of these reads decides which error is
    // answered. With an empty object the reply is about track, and percent is not looked at.
    Result<ordered_json> read_two_args(Invocation& call)
    {
        auto track = TRY(call.text("track"));
        auto percent = TRY(call.u32("percent"));
        return ordered_json { { "track", track }, { "percent", percent } };
    }
    Result<ordered_json> failing_body(Invocation&) { return fail(AppError::io("disco cheio")); }
    Result<ordered_json> no_state_body(Invocation& call)
    {
        // The harness uses an environment in which no state is set, so this returns the error and
        // the null below is not reached.
        TRY(call.state());
        return nullptr;
    }

    // Leaves by exception, not by an error result. It is registered below once for each mode, so
    // that the conversion into a reply is checked on all three paths.
    Result<ordered_json> throwing_body(Invocation&) { throw std::runtime_error("disco sumiu"); }

    // Bodies are plain function pointers without captures, so whatever a body needs must come
    // through the Invocation or from a global.
    constexpr CommandRow TEST_TABLE[] = {
        { "set_audio_gain", Mode::Sync, &read_u32_arg },
        { "panel_set_height", Mode::Async, &read_number_arg },
        { "set_mic_muted", Mode::Sync, &read_bool_arg },
        { "open_folder", Mode::Sync, &read_text_arg },
        { "two_args", Mode::Sync, &read_two_args },
        { "failing", Mode::Sync, &failing_body },
        { "needs_state", Mode::Sync, &no_state_body },
        { "throws_sync", Mode::Sync, &throwing_body },
        { "throws_async", Mode::Async, &throwing_body },
        { "throws_engine", Mode::Engine, &throwing_body },
    };

    struct Harness {
        // Holds async jobs until call() runs them. Declared before the dispatcher because the
        // dispatcher's spawner writes to it, and so it is also destroyed after it.
        std::vector<std::function<void()>> spawned;
        // The spawner captures this, so a Harness has to stay where it was built.
        Dispatcher dispatcher { TEST_TABLE, std::make_shared<CommandEnv>(),
            [this](std::function<void()> job) { spawned.push_back(std::move(job)); } };

        // Dispatches and runs any spawned task; answers the reply (error text prefixed with "error: ").
        std::optional<std::string> call(std::string const& command, std::optional<ordered_json> payload)
        {
            std::optional<std::string> answer;
            // Captures the local answer by reference. That holds because the jobs are run and
            // cleared below, before this function returns.
            Request request { command, std::move(payload), nullptr, [&](Result<ordered_json> result) {
                                 answer = result ? result->dump() : "error: " + app_error_text(result.error());
                             } };
            bool handled = dispatcher.dispatch(std::move(request));
            // Runs the jobs after dispatch has returned, as a worker might. A sync command leaves
            // the list empty and has already answered.
            for (auto& job : spawned)
                job();
            // Destroys the jobs, and the requests they hold, while answer still exists. A request
            // dropped without a reply calls its callback at that point.
            spawned.clear();
            // An empty result also comes out if a request is accepted but not answered, so
            // comparing with an expected text covers both.
            if (!handled)
                return std::nullopt;
            return answer;
        }
    };

    // The payload is kept as JSON text so that the parser decides the number type: 100 and 1e2
    // have the same value, but the second is read as floating point.
    struct ArgCase {
        std::string command;
        char const* payload; // JSON text; null for a bytes payload.
        std::string expected;
    };

    // GoogleTest finds this function through the argument's namespace and uses it to print a case.
    // Characters other than letters, digits, dot and minus become underscores, so the gain case
    // with 150 prints as set_audio_gain___percent__150_.
    void PrintTo(ArgCase const& c, std::ostream* out)
    {
        *out << c.command << "_";
        // The loop variable is unsigned because std::isalnum is undefined for negative values,
        // which a plain char may hold.
        for (unsigned char ch : std::string(c.payload ? c.payload : "bytes"))
            *out << (std::isalnum(ch) || ch == '.' || ch == '-' ? static_cast<char>(ch) : '_');
    }

    class DispatcherArguments : public testing::TestWithParam<ArgCase> { };

    TEST_P(DispatcherArguments, ReadsOrRefusesWithTheExactText)
    {
        auto const& c = GetParam();
        Harness harness;
        // Left empty for a null case payload, which is how a request with a bytes payload looks to
        // the dispatcher.
        std::optional<ordered_json> payload;
        if (c.payload)
            payload = ordered_json::parse(c.payload);
        EXPECT_EQ(harness.call(c.command, payload), c.expected);
    }

    // The texts separate two kinds of refusal. An integer outside the range, such as 4294967296,
    // one above the u32 maximum, is an invalid value; a fraction, a string or null is an invalid
    // type. An array payload is answered like an object without the key, while a bytes payload has
    // a text of its own.
    INSTANTIATE_TEST_SUITE_P(Table, DispatcherArguments,
        testing::Values(
            // u32: integers 0..4294967295 only.
            ArgCase { "set_audio_gain", R"({"percent":150})", "150" },
            ArgCase { "set_audio_gain", R"({"percent":0})", "0" },
            ArgCase { "set_audio_gain", R"({"percent":4294967295})", "4294967295" },
            ArgCase { "set_audio_gain", R"({"percent":150.5})",
                "error: invalid args `percent` for command `set_audio_gain`: invalid type: floating point `150.5`, "
                "expected u32" },
            ArgCase { "set_audio_gain", R"({"percent":-1})",
                "error: invalid args `percent` for command `set_audio_gain`: invalid value: integer `-1`, expected "
                "u32" },
            ArgCase { "set_audio_gain", R"({"percent":4294967296})",
                "error: invalid args `percent` for command `set_audio_gain`: invalid value: integer `4294967296`, "
                "expected u32" },
            ArgCase { "set_audio_gain", R"({"percent":1e2})",
                "error: invalid args `percent` for command `set_audio_gain`: invalid type: floating point `100.0`, "
                "expected u32" },
            ArgCase { "set_audio_gain", R"({"percent":"150"})",
                "error: invalid args `percent` for command `set_audio_gain`: invalid type: string \"150\", expected "
                "u32" },
            // number: any JSON number, as f64 (async: the error arrives from the task).
            ArgCase { "panel_set_height", R"({"height":80})", "80.0" },
            ArgCase { "panel_set_height", R"({"height":80.5})", "80.5" },
            ArgCase { "panel_set_height", R"({"height":null})",
                "error: invalid args `height` for command `panel_set_height`: invalid type: null, expected f64" },
            // bool.
            ArgCase { "set_mic_muted", R"({"muted":true})", "true" },
            ArgCase { "set_mic_muted", R"({"muted":1})",
                "error: invalid args `muted` for command `set_mic_muted`: invalid type: integer `1`, expected a "
                "boolean" },
            // text.
            ArgCase { "open_folder", R"({"which":"logs"})", "\"logs\"" },
            ArgCase { "open_folder", R"({"which":["logs"]})",
                "error: invalid args `which` for command `open_folder`: invalid type: sequence, expected a string" },
            // Missing keys, a payload that is no object, a bytes payload.
            ArgCase { "open_folder", R"({"other":1})",
                "error: invalid args `which` for command `open_folder`: command open_folder missing required key "
                "which" },
            ArgCase { "open_folder", R"([1,2])",
                "error: invalid args `which` for command `open_folder`: command open_folder missing required key "
                "which" },
            ArgCase { "open_folder", nullptr,
                "error: invalid args `which` for command `open_folder`: command open_folder expected a value for key "
                "which but the IPC call used a bytes payload" },
            // Arguments are read in order: the first that fails is the answer; unknown keys are ignored.
            ArgCase { "two_args", R"({})",
                "error: invalid args `track` for command `two_args`: command two_args missing required key track" },
            ArgCase { "two_args", R"({"track":"mic","percent":-5})",
                "error: invalid args `percent` for command `two_args`: invalid value: integer `-5`, expected u32" },
            ArgCase { "two_args", R"({"track":"mic","percent":5,"extra":true})", R"({"track":"mic","percent":5})" },
            // A body's own failure is its AppError's display text; no state registered yet is an error, not a crash.
            ArgCase { "failing", R"({})", "error: erro de arquivo: disco cheio" },
            ArgCase { "needs_state", R"({})", "error: state not managed for command `needs_state`" },
            // A body that throws answers, whichever way it runs (an engine row without an engine runs as async).
            ArgCase { "throws_sync", R"({})",
                "error: Falha interna: o comando throws_sync parou com um erro inesperado (disco sumiu)." },
            ArgCase { "throws_async", R"({})",
                "error: Falha interna: o comando throws_async parou com um erro inesperado (disco sumiu)." },
            ArgCase { "throws_engine", R"({})",
                "error: Falha interna: o comando throws_engine parou com um erro inesperado (disco sumiu)." }));

    TEST(Dispatcher, UnknownNamesAreNotHandledAndNeverAnswered)
    {
        Harness harness;
        // Each name differs from a table row by case, a space, a cut or an addition, so only a
        // match of the whole name may count.
        for (std::string name : { "Set_audio_gain", "set_audio_gain ", " set_audio_gain", "set_audio",
                 "set_audio_gain_x", "SET_AUDIO_GAIN", "" }) {
            EXPECT_EQ(harness.call(name, ordered_json::object()), std::nullopt) << name;
        }
        // The text for an unknown name comes from a separate function; dispatch itself only
        // returns false.
        EXPECT_EQ(command_not_found_text("Set_audio_gain"), "Command Set_audio_gain not found");
    }

    TEST(Dispatcher, SyncRepliesInsideTheCallAsyncOnlyWhenItsTaskRuns)
    {
        // Uses its own dispatcher instead of the Harness, which would run the job before the state
        // between dispatch and run could be checked.
        std::vector<std::function<void()>> spawned;
        Dispatcher dispatcher(TEST_TABLE, std::make_shared<CommandEnv>(),
            [&](std::function<void()> job) { spawned.push_back(std::move(job)); });

        std::optional<std::string> sync_answer;
        ASSERT_TRUE(dispatcher.dispatch({ "set_mic_muted", ordered_json { { "muted", false } }, nullptr,
            [&](Result<ordered_json> r) { sync_answer = r->dump(); } }));
        EXPECT_EQ(sync_answer, "false");
        // A sync row does not go through the spawner at all.
        EXPECT_TRUE(spawned.empty());

        // The task holds the whole request: the payload is read when it runs, after dispatch has returned.
        std::optional<std::string> async_answer;
        ASSERT_TRUE(dispatcher.dispatch({ "panel_set_height", ordered_json { { "height", 120 } }, nullptr,
            [&](Result<ordered_json> r) { async_answer = r ? r->dump() : app_error_text(r.error()); } }));
        // The request was accepted, but its reply waits for the job.
        EXPECT_EQ(async_answer, std::nullopt);
        ASSERT_EQ(spawned.size(), 1u);
        spawned.front()();
        EXPECT_EQ(async_answer, "120.0");
    }

    // The log lines written while it lives.
    struct LogLines {
        // Members are initialized before the constructor body runs, so the writer exists here
        // although it is declared further down.
        LogLines() { log::install(writer, log::Filter::parse(std::nullopt)); }
        // Takes the writer out of the log again, so lines logged by later tests do not end up in
        // this list.
        ~LogLines() { log::install(nullptr, log::Filter::parse(std::nullopt)); }
        // Drains the writer first, so that lines logged just before the call are in the list.
        std::vector<std::string> const& read()
        {
            writer->drain();
            return *lines;
        }
        // Level and text must stand on the same line: the same message logged at another level
        // does not count.
        bool has(std::string_view text)
        {
            auto const& all = read();
            return std::any_of(all.begin(), all.end(), [&](std::string const& line) {
                return line.find(" ERROR ") != std::string::npos && line.find(text) != std::string::npos;
            });
        }
        // Shared with the sink, which adds lines while this object reads them. It must be declared
        // before the writer, whose sink is built from it.
        std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
        std::shared_ptr<log::Writer> writer
            = std::make_shared<log::Writer>(std::make_unique<test::MemorySink>(lines), log::system_now_us);
    };

    TEST(Dispatcher, AnAsyncBodyThatThrowsOnARealWorkerAnswersAndIsLogged)
    {
        // Declared before the runtime and so destroyed after it: the log stays installed until the
        // workers are gone.
        LogLines log;
        tasks::Runtime runtime(1, 1);
        Dispatcher dispatcher(TEST_TABLE, std::make_shared<CommandEnv>(),
            [&](std::function<void()> job) { runtime.spawn(std::move(job)); });
        // The reply is given on a worker thread, so it is handed to the test through a promise.
        std::promise<std::string> answer;
        ASSERT_TRUE(dispatcher.dispatch({ "throws_async", ordered_json::object(), nullptr,
            [&](Result<ordered_json> r) { answer.set_value(r ? r->dump() : app_error_text(r.error())); } }));
        auto future = answer.get_future();
        // The limit makes a lost reply fail the test instead of hanging it.
        ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(future.get(), "Falha interna: o comando throws_async parou com um erro inesperado (disco sumiu).");
        // Read right after the reply arrives, so the line has to be logged before the reply is
        // sent.
        EXPECT_TRUE(log.has("o comando throws_async lançou uma exceção: disco sumiu"));
    }

    TEST(Dispatcher, WorkDroppedUnrunStillAnswers)
    {
        LogLines log;
        // A one-thread pool kept busy, so the call's job is still queued when the pool stops and drops it.
        tasks::ThreadPool pool("test", 0, 1);
        std::promise<void> release;
        // Shared because the job is stored in a std::function, which needs a copyable callable; a
        // plain future cannot be copied.
        auto released = release.get_future().share();
        // Takes up the pool's single thread until release is set, which keeps the next job in the
        // queue.
        ASSERT_TRUE(pool.post([released] { released.wait(); }));
        Dispatcher dispatcher(TEST_TABLE, std::make_shared<CommandEnv>(),
            [&](std::function<void()> job) { pool.post(std::move(job)); });
        std::optional<std::string> answer;
        ASSERT_TRUE(dispatcher.dispatch({ "panel_set_height", ordered_json { { "height", 80 } }, nullptr,
            [&](Result<ordered_json> r) { answer = r ? r->dump() : app_error_text(r.error()); } }));
        EXPECT_EQ(answer, std::nullopt);
        // stop() is called while the first job is still blocked, so another thread has to release
        // it. The delay lets stop() begin first; if the job were released earlier, the queued one
        // could run and answer 80.0.
        std::thread releaser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            release.set_value();
        });
        pool.stop();
        releaser.join();
        // The body did not run. The reply is produced when the dropped job lets go of its request.
        EXPECT_EQ(answer, "Falha interna: o comando panel_set_height terminou sem resposta.");
        EXPECT_TRUE(log.has("o comando panel_set_height terminou sem resposta"));

        // A spawner that cannot run the job at all only has to let it go.
        answer.reset();
        // The job is destroyed with the spawner's parameter, so the reply is there as soon as
        // dispatch has returned.
        Dispatcher refusing(TEST_TABLE, std::make_shared<CommandEnv>(), [](std::function<void()>) { });
        ASSERT_TRUE(refusing.dispatch({ "panel_set_height", ordered_json { { "height", 80 } }, nullptr,
            [&](Result<ordered_json> r) { answer = r ? r->dump() : app_error_text(r.error()); } }));
        EXPECT_EQ(answer, "Falha interna: o comando panel_set_height terminou sem resposta.");
    }

    // Engine rows that note where and in which order they ran.
    struct EngineTrace {
        // Guards the two containers below, which the body fills on the engine worker and the test
        // reads on its own thread.
        std::mutex mutex;
        std::vector<std::string> order;
        // A set keeps one entry for each distinct thread, so a size of one shows that all calls
        // shared a worker.
        std::set<std::thread::id> threads;
    };
    // The body is a plain function and cannot capture the trace, so it is reached through this
    // pointer. It must be set before the first engine row is dispatched.
    EngineTrace* g_trace = nullptr;
    Result<ordered_json> traced_body(Invocation& call)
    {
        auto which = TRY(call.text("which"));
        // The first call is slow: a later one must still not overtake it.
        if (which == "1")
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Locked only after the sleep, so the lock does not hold back a later call. If calls ran
        // in parallel, 2 would be noted before 1.
        std::scoped_lock lock(g_trace->mutex);
        g_trace->order.push_back(which);
        g_trace->threads.insert(std::this_thread::get_id());
        return ordered_json(which);
    }
    constexpr CommandRow ENGINE_TABLE[] = { { "engine_row", Mode::Engine, &traced_body } };

    TEST(Dispatcher, EngineRowsRunOnTheEngineWorkerInTheOrderTheyCame)
    {
        EngineTrace trace;
        g_trace = &trace;
        AppState state;
        state.engine = std::make_shared<tasks::SerialQueue>();
        auto env = std::make_shared<CommandEnv>();
        // Hands out the address of the local state, which therefore has to outlive the calls made
        // through this environment.
        env->state = [&] { return &state; };
        std::vector<std::function<void()>> spawned;
        // Only records what it receives, so a job in the list means that an engine row went to the
        // async workers.
        Dispatcher dispatcher(ENGINE_TABLE, env, [&](std::function<void()> job) { spawned.push_back(std::move(job)); });

        std::vector<std::future<std::string>> answers;
        for (std::string which : { "1", "2", "3", "4" }) {
            // Held by shared pointer because the callback outlives this loop pass and a promise
            // itself cannot be copied.
            auto promise = std::make_shared<std::promise<std::string>>();
            answers.push_back(promise->get_future());
            ASSERT_TRUE(dispatcher.dispatch({ "engine_row", ordered_json { { "which", which } }, nullptr,
                [promise](Result<ordered_json> r) { promise->set_value(r ? r->dump() : app_error_text(r.error())); } }));
        }
        for (std::size_t i = 0; i < answers.size(); ++i) {
            ASSERT_EQ(answers[i].wait_for(std::chrono::seconds(10)), std::future_status::ready);
            // The reply is dumped JSON, so the text carries its quotes: answer 0 is "1" with the
            // quote marks included.
            EXPECT_EQ(answers[i].get(), fmt::format("\"{}\"", i + 1));
        }
        EXPECT_TRUE(spawned.empty()); // none went to the async workers
        std::scoped_lock lock(trace.mutex);
        EXPECT_EQ(trace.order, (std::vector<std::string> { "1", "2", "3", "4" }));
        ASSERT_EQ(trace.threads.size(), 1u);
        // The one thread must also not be the caller's, which rules out bodies run inside
        // dispatch.
        EXPECT_NE(*trace.threads.begin(), std::this_thread::get_id());
        // The trace is a local variable, so the global pointer is cleared before it goes away.
        g_trace = nullptr;
    }

    TEST(CommandTable, NamesAreUniqueSoNoRowShadowsAnother)
    {
        std::set<std::string_view> names;
        for (auto const& row : command_table()) {
            // insert reports false in second when the name is already in the set, which marks the
            // second of two equal rows.
            EXPECT_TRUE(names.insert(row.name).second) << row.name;
            // The body is called through this pointer, so a row without one could not be run.
            EXPECT_NE(row.body, nullptr) << row.name;
        }
    }

}
}
