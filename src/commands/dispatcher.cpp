#include "commands/dispatcher.h"
#include "commands/app_state.h"
#include "commands/shell_commands.h"
#include "core/utf8.h"
#include "framework/app.h"

#include <fmt/format.h>

namespace velkar::commands {

AppError invalid_args(std::string_view command, std::string_view key, std::string_view detail)
{
    return AppError::invalid(fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail));
}

std::string command_not_found_text(std::string_view command)
{
    return fmt::format("Command {} not found", utf8::excerpt(command));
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
    if (m_payload->is_object()) {
        auto found = m_payload->find(key);
        if (found != m_payload->end())
            return &*found;
    }
    return fail(invalid_args(m_command, key, fmt::format("command {} missing required key {}", m_command, key)));
}

ShellServices const& Invocation::shell() const
{
    static ShellServices const none;
    return m_env->shell ? *m_env->shell : none;
}

Result<AppState*> Invocation::state() const
{
    AppState* state = nullptr;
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
    for (auto const& row : m_table) {
        if (row.name == name)
            return &row;
    }
    return nullptr;
}

bool Dispatcher::dispatch(Request request) const
{
    auto const* row = find(request.command);
    if (!row)
        return false;
    Invocation call(std::move(request.command), std::move(request.payload), m_env, std::move(request.app),
        std::move(request.payload_error));
    if (row->mode == Mode::Sync) {
        request.reply(row->body(call));
        return true;
    }
    // The task owns the whole call and reads its arguments only when it runs.
    m_spawn(
        [body = row->body, call = std::move(call), reply = std::move(request.reply)]() mutable { reply(body(call)); });
    return true;
}

}
