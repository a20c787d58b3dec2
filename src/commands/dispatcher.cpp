/*
 * Looks up a request's name in the command table, wraps the request in an Invocation and runs the
 * row's body where its mode says. Sync bodies reply before dispatch returns; the others move into
 * a job that goes to the engine queue or the spawner and replies through PendingReply. Bodies
 * reach their arguments and the AppState through the Invocation, which turns absent ones into
 * errors.
 */
#include "commands/dispatcher.h"
#include "commands/app_state.h"
#include "commands/shell_commands.h"
#include "core/serial_queue.h"
#include "core/tasks.h"
#include "core/utf8.h"
#include "framework/app.h"
#include "logging.h"

#include <fmt/format.h>

#include <exception>

namespace velkar::commands {

namespace {

    constexpr std::string_view LOG_TARGET = "velkar_lib::commands::dispatcher";

    // The one reply of a call that leaves the UI thread. Whatever becomes of the work, the page gets an answer:
    // when the last copy goes away unanswered (a worker dropped the job unrun, or the job ended without
    // replying), the destructor answers the internal failure.
    class PendingReply {
    public:
        PendingReply(std::string command, std::function<void(Result<ordered_json>)> reply)
            : m_command(std::move(command))
            , m_reply(std::move(reply))
        {
        }
        // A copy would bring a second destructor that answers the same call again, so the object
        // is shared by pointer instead.
        PendingReply(PendingReply const&) = delete;
        PendingReply& operator=(PendingReply const&) = delete;
        ~PendingReply()
        {
            if (!m_reply)
                return;
            log::error(LOG_TARGET, "o comando {} terminou sem resposta", m_command);
            m_reply(fail(unanswered_error(m_command)));
        }

        void send(Result<ordered_json> result)
        {
            // Empties m_reply before calling it, so a second send does nothing and the destructor
            // stays quiet even if the reply throws.
            if (auto reply = std::exchange(m_reply, nullptr))
                reply(std::move(result));
        }

    private:
        std::string m_command;
        std::function<void(Result<ordered_json>)> m_reply; // Empty once sent.
    };

    // A body's exception never crosses into the framework or a worker's loop: it becomes the reply.
    Result<ordered_json> run_body(CommandBody body, Invocation& call)
    {
        try {
            return body(call);
        } catch (...) {
            // The exception has no name in a catch-all, so its text is taken from
            // current_exception while the handler is still active.
            auto description = tasks::detail::describe_exception(std::current_exception());
            log::error(LOG_TARGET, "o comando {} lançou uma exceção: {}", call.command(), description);
            return fail(body_threw_error(call.command(), description));
        }
    }

}

AppError invalid_args(std::string_view command, std::string_view key, std::string_view detail)
{
    return AppError::invalid(fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail));
}

std::string command_not_found_text(std::string_view command)
{
    return fmt::format("Command {} not found", utf8::excerpt(command));
}

AppError body_threw_error(std::string_view command, std::string_view description)
{
    return AppError::invalid(
        fmt::format("Falha interna: o comando {} parou com um erro inesperado ({}).", command, description));
}

AppError unanswered_error(std::string_view command)
{
    return AppError::invalid(fmt::format("Falha interna: o comando {} terminou sem resposta.", command));
}

Invocation::Invocation(std::string command, std::optional<ordered_json> payload, std::shared_ptr<CommandEnv const> env,
    std::shared_ptr<framework::AppHandle const> app, std::string payload_error)
    : m_command(std::move(command))
    , m_payload(std::move(payload))
    , m_payload_error(std::move(payload_error))
    , m_env(std::move(env))
    , m_app(std::move(app))
{
}

Result<ordered_json const*> Invocation::raw(std::string_view key) const
{
    // An empty payload has two causes, and only a non-empty m_payload_error tells unreadable text
    // from a bytes payload, so this test comes first.
    if (!m_payload && !m_payload_error.empty()) {
        return fail(invalid_args(m_command, key,
            fmt::format("command {} expected a value for key {} but the IPC call's arguments are not valid JSON: {}",
                m_command, key, m_payload_error)));
    }
    if (!m_payload) {
        return fail(invalid_args(m_command, key,
            fmt::format(
                "command {} expected a value for key {} but the IPC call used a bytes payload", m_command, key)));
    }
    // Valid JSON that is not an object, such as an array, falls through to the missing-key error.
    // The pointer returned aims into m_payload, so it must not outlive this Invocation.
    if (m_payload->is_object()) {
        auto found = m_payload->find(key);
        if (found != m_payload->end())
            return &*found;
    }
    return fail(invalid_args(m_command, key, fmt::format("command {} missing required key {}", m_command, key)));
}

ShellServices const& Invocation::shell() const
{
    // Static, so the reference stays valid after the return when the environment has no shell.
    static ShellServices const none;
    return m_env->shell ? *m_env->shell : none;
}

Result<AppState*> Invocation::state() const
{
    AppState* state = nullptr;
    // A callback in the environment wins even when it returns null; the application is asked only
    // when no callback is set.
    if (m_env->state)
        state = m_env->state();
    else if (m_app)
        state = m_app->state<AppState>().get();
    if (!state)
        return fail(AppError::invalid(fmt::format("state not managed for command `{}`", m_command)));
    return state;
}

Dispatcher::Dispatcher(std::span<CommandRow const> table, std::shared_ptr<CommandEnv const> env, Spawner spawn)
    : m_table(table)
    , m_env(std::move(env))
    , m_spawn(std::move(spawn))
{
}

CommandRow const* Dispatcher::find(std::string_view name) const
{
    // The first match wins, so a second row with the same name would never run.
    for (auto const& row : m_table) {
        if (row.name == name)
            return &row;
    }
    return nullptr;
}

bool Dispatcher::dispatch(Request request) const
{
    // The lookup comes before the moves below, so an unknown name returns with the reply uncalled.
    auto const* row = find(request.command);
    if (!row)
        return false;
    Invocation call(std::move(request.command), std::move(request.payload), m_env, std::move(request.app),
        std::move(request.payload_error));
    if (row->mode == Mode::Sync) {
        // No PendingReply is needed here: run_body turns a thrown exception into a result, and the
        // reply follows in the same call.
        request.reply(run_body(row->body, call));
        return true;
    }
    // The job owns the whole call and reads its arguments only when it runs.
    auto reply = std::make_shared<PendingReply>(std::string(call.command()), std::move(request.reply));
    // Fetched now because the job below takes `call` away. When the state is not available, engine
    // stays null and the job goes to the spawner, without the queue's ordering.
    std::shared_ptr<tasks::SerialQueue> engine;
    if (row->mode == Mode::Engine) {
        if (auto state = call.state())
            engine = (*state)->engine;
    }
    // The spawner takes a std::function, which needs a copyable callable; holding the reply by
    // shared_ptr allows that although PendingReply cannot be copied. The lambda is mutable because
    // the body takes a non-const Invocation.
    auto job = [body = row->body, call = std::move(call), reply]() mutable { reply->send(run_body(body, call)); };
    reply.reset(); // From here the job holds the only copy: dropping it answers the call.
    if (engine)
        engine->post(std::move(job));
    else
        m_spawn(std::move(job));
    return true;
}

}
