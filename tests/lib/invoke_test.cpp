/*
 * Sends messages from a headless page through the invoke handler into a dispatcher with a two-row
 * command table, and checks the text that comes back. The fixture builds that chain in SetUp: the
 * dispatcher runs its jobs on the task runtime, the handler wraps the dispatcher, and the backend
 * plays the page. `call` blocks until the reply is there, so the tests read in sequence though an
 * async command runs on another thread. Launching has to come before the first call.
 */
#include "commands/shell_commands.h"
#include "core/tasks.h"
#include "framework/headless/headless_backend.h"
#include "lib.h"

#include <gtest/gtest.h>

#include <thread>

namespace velkar {
namespace {

    using commands::Invocation;
    using commands::Mode;
    using commands::ordered_json;

    // Tells the page both what it sent and where the command ran. TRY leaves the function with the
    // error if `text` is missing or not a string, so the lines below work on a readable value.
    Result<ordered_json> echo_on_worker(Invocation& call)
    {
        auto text = TRY(call.text("text"));
        // With no app attached the thread cannot be told, and the result is false. A true value
        // thus shows both that the app was passed along and that the call left the main thread.
        bool off_main = call.app() && !call.app()->is_main_thread();
        return ordered_json { { "text", text }, { "offMain", off_main } };
    }

    Result<ordered_json> refuse(Invocation&) { return fail(AppError::invalid("Pasta desconhecida.")); }

    // One row for each mode, so both ways through the dispatcher are used. The table has static
    // storage, so it outlives the dispatcher that is given it.
    constexpr commands::CommandRow TABLE[] = {
        { "echo_async", Mode::Async, &echo_on_worker },
        { "refuse", Mode::Sync, &refuse },
    };

    // A page in the headless desktop calling through the real bridge glue into a dispatcher.
    class InvokeHandler : public testing::Test {
    protected:
        void SetUp() override
        {
            // The last argument is how the dispatcher gets work off the calling thread: each job
            // is handed to the task runtime. A lambda that called `job()` directly would keep
            // async commands on the main thread and turn `offMain` false.
            auto dispatcher = std::make_shared<commands::Dispatcher const>(TABLE,
                make_command_env(std::make_shared<commands::ShellServices>()),
                [](std::function<void()> job) { tasks::runtime().spawn(std::move(job)); });
            framework::Context context;
            framework::WindowOptions main;
            // `call` invokes from the window with this label, so the two have to agree.
            main.label = "main";
            context.config.windows.push_back(main);
            framework::Builder builder;
            builder.invoke_handler(make_invoke_handler(dispatcher));
            auto built = builder.build(std::move(context), m_backend);
            ASSERT_TRUE(built.has_value()) << app_error_text(built.error());
            m_app.emplace(std::move(*built));
            m_backend->launch();
        }

        framework::headless::Reply call(std::string const& command, std::string const& args)
        {
            auto pending = m_backend->invoke("main", command, args);
            auto reply = pending->wait();
            EXPECT_TRUE(reply.has_value()) << command;
            return reply.value_or(framework::headless::Reply {});
        }

        std::shared_ptr<framework::headless::HeadlessBackend> m_backend
            = std::make_shared<framework::headless::HeadlessBackend>();
        std::optional<framework::App> m_app;
    };

    TEST_F(InvokeHandler, AsyncCommandsAnswerFromAWorker)
    {
        auto reply = call("echo_async", R"({"text":"olá"})");
        EXPECT_TRUE(reply.ok) << reply.error;
        // Compared as raw text, which also fixes the order of the keys and keeps the accented
        // letter unescaped.
        EXPECT_EQ(reply.value_json, R"({"text":"olá","offMain":true})");

        auto refused = call("echo_async", R"({"text":5})");
        EXPECT_FALSE(refused.ok);
        // The error names the argument, the command, the type that was found and the one expected.
        // `refuse` below, in contrast, passes on its own message without any prefix.
        EXPECT_EQ(refused.error,
            "invalid args `text` for command `echo_async`: invalid type: integer `5`, expected a string");
    }

    TEST_F(InvokeHandler, ErrorsReachThePageAsTheirPlainText)
    {
        auto refused = call("refuse", "{}");
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.error, "Pasta desconhecida.");

        auto unknown = call("Refuse", "{}");
        EXPECT_FALSE(unknown.ok);
        EXPECT_EQ(unknown.error, "Command Refuse not found");

        // An unknown name is repeated in the error, so its length and content matter. Of the
        // 100,000 letters the first 60 are kept and an ellipsis follows, which also drops the
        // right-to-left override at the end.
        auto hostile = call(std::string(100'000, 'x') + "\u202e", "{}");
        EXPECT_EQ(hostile.error, "Command " + std::string(60, 'x') + "… not found");
    }

    TEST_F(InvokeHandler, UnreadableArgumentTextIsNamedAsSuch)
    {
        // A lone brace is cut off right after the object opens. The command is found first, and
        // the parse error comes up when it asks for `text`, which is why the message names that
        // argument.
        auto refused = call("echo_async", "{");
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.error,
            "invalid args `text` for command `echo_async`: command echo_async expected a value for key text but the "
            "IPC call's arguments are not valid JSON: parse error at line 1, column 2: syntax error while parsing "
            "object key - unexpected end of input; expected string literal");
    }

    // 100k keys took 18 s to parse on the UI thread. A message that size is refused before it is read.
    TEST_F(InvokeHandler, OversizedMessagesAreRefusedUnread)
    {
        // The text grows to a little over a megabyte: 100,000 keys of 7 to 11 characters each,
        // with their quotes, commas and values. It is valid JSON with a good `text`, so the size
        // is the sole reason to refuse it.
        std::string args = "{\"text\":\"a\"";
        for (int i = 0; i < 100'000; ++i)
            args += ",\"k" + std::to_string(i) + "\":1";
        args += "}";
        auto refused = call("echo_async", args);
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.error, framework::IPC_MESSAGE_TOO_LARGE);

        // A long description (5000 characters of four-byte UTF-8) is far below the limit.
        std::string description;
        for (int i = 0; i < 5000; ++i)
            description += "😀";
        // `dump` leaves the characters as UTF-8, so the message is about 20,000 bytes long. This
        // guards against a limit set so low that it would refuse ordinary long texts.
        auto long_text = call("echo_async", ordered_json { { "text", description } }.dump());
        EXPECT_TRUE(long_text.ok) << long_text.error;
    }

}
}
