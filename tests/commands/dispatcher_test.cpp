#include "commands/dispatcher.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace velkar::commands {
namespace {

    // Bodies that echo what they read, so a test sees exactly which value an argument reader produced.
    Result<ordered_json> read_u32_arg(Invocation& call) { return ordered_json(TRY(call.u32("percent"))); }
    Result<ordered_json> read_number_arg(Invocation& call) { return ordered_json(TRY(call.number("height"))); }
    Result<ordered_json> read_bool_arg(Invocation& call) { return ordered_json(TRY(call.boolean("muted"))); }
    Result<ordered_json> read_text_arg(Invocation& call) { return ordered_json(TRY(call.text("which"))); }
    Result<ordered_json> read_two_args(Invocation& call)
    {
        auto track = TRY(call.text("track"));
        auto percent = TRY(call.u32("percent"));
        return ordered_json { { "track", track }, { "percent", percent } };
    }
    Result<ordered_json> failing_body(Invocation&) { return fail(AppError::io("disco cheio")); }
    Result<ordered_json> no_state_body(Invocation& call)
    {
        TRY(call.state());
        return nullptr;
    }

    constexpr CommandRow TEST_TABLE[] = {
        { "set_audio_gain", Mode::Sync, &read_u32_arg },
        { "panel_set_height", Mode::Async, &read_number_arg },
        { "set_mic_muted", Mode::Sync, &read_bool_arg },
        { "open_folder", Mode::Sync, &read_text_arg },
        { "two_args", Mode::Sync, &read_two_args },
        { "failing", Mode::Sync, &failing_body },
        { "needs_state", Mode::Sync, &no_state_body },
    };

    struct Harness {
        std::vector<std::function<void()>> spawned;
        Dispatcher dispatcher { TEST_TABLE, std::make_shared<CommandEnv>(),
            [this](std::function<void()> job) { spawned.push_back(std::move(job)); } };

        // Dispatches and runs any spawned task; answers the reply (error text prefixed with "error: ").
        std::optional<std::string> call(std::string const& command, std::optional<ordered_json> payload)
        {
            std::optional<std::string> answer;
            Request request { command, std::move(payload), nullptr, [&](Result<ordered_json> result) {
                                 answer = result ? result->dump() : "error: " + app_error_text(result.error());
                             } };
            bool handled = dispatcher.dispatch(std::move(request));
            for (auto& job : spawned)
                job();
            spawned.clear();
            if (!handled)
                return std::nullopt;
            return answer;
        }
    };

    struct ArgCase {
        std::string command;
        char const* payload; // JSON text; null for a bytes payload.
        std::string expected;
    };

    void PrintTo(ArgCase const& c, std::ostream* out)
    {
        *out << c.command << "_";
        for (unsigned char ch : std::string(c.payload ? c.payload : "bytes"))
            *out << (std::isalnum(ch) || ch == '.' || ch == '-' ? static_cast<char>(ch) : '_');
    }

    class DispatcherArguments : public testing::TestWithParam<ArgCase> { };

    TEST_P(DispatcherArguments, ReadsOrRefusesWithTheExactText)
    {
        auto const& c = GetParam();
        Harness harness;
        std::optional<ordered_json> payload;
        if (c.payload)
            payload = ordered_json::parse(c.payload);
        EXPECT_EQ(harness.call(c.command, payload), c.expected);
    }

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
            ArgCase { "needs_state", R"({})", "error: state not managed for command `needs_state`" }));

    TEST(Dispatcher, UnknownNamesAreNotHandledAndNeverAnswered)
    {
        Harness harness;
        for (std::string name : { "Set_audio_gain", "set_audio_gain ", " set_audio_gain", "set_audio",
                 "set_audio_gain_x", "SET_AUDIO_GAIN", "" }) {
            EXPECT_EQ(harness.call(name, ordered_json::object()), std::nullopt) << name;
        }
        EXPECT_EQ(command_not_found_text("Set_audio_gain"), "Command Set_audio_gain not found");
    }

    TEST(Dispatcher, SyncRepliesInsideTheCallAsyncOnlyWhenItsTaskRuns)
    {
        std::vector<std::function<void()>> spawned;
        Dispatcher dispatcher(TEST_TABLE, std::make_shared<CommandEnv>(),
            [&](std::function<void()> job) { spawned.push_back(std::move(job)); });

        std::optional<std::string> sync_answer;
        ASSERT_TRUE(dispatcher.dispatch({ "set_mic_muted", ordered_json { { "muted", false } }, nullptr,
            [&](Result<ordered_json> r) { sync_answer = r->dump(); } }));
        EXPECT_EQ(sync_answer, "false");
        EXPECT_TRUE(spawned.empty());

        // The task holds the whole request: the payload is read when it runs, after dispatch has returned.
        std::optional<std::string> async_answer;
        ASSERT_TRUE(dispatcher.dispatch({ "panel_set_height", ordered_json { { "height", 120 } }, nullptr,
            [&](Result<ordered_json> r) { async_answer = r ? r->dump() : app_error_text(r.error()); } }));
        EXPECT_EQ(async_answer, std::nullopt);
        ASSERT_EQ(spawned.size(), 1u);
        spawned.front()();
        EXPECT_EQ(async_answer, "120.0");
    }

    TEST(CommandTable, NamesAreUniqueSoNoRowShadowsAnother)
    {
        std::set<std::string_view> names;
        for (auto const& row : command_table()) {
            EXPECT_TRUE(names.insert(row.name).second) << row.name;
            EXPECT_NE(row.body, nullptr) << row.name;
        }
    }

}
}
