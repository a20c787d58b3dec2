#pragma once

// The IPC dispatcher: one table of named commands, the argument readers every command body uses, and the
// dispatch itself (synchronous bodies inside the call, the others on a worker that answers later).
//
// Adding a command: write its body as
//     Result<ordered_json> my_command(Invocation& call);
// in your own module (read arguments with call.text("key"), call.u32("key"), ... in the order the page sends
// them, return the reply or an AppError), then add ONE row to the table in src/commands/command_table.cpp:
//     {"my_command", Mode::Sync, &my_module::my_command},
// The mode says where the body runs. The framework calls the dispatcher on the UI thread, so:
// - Mode::Sync runs inside the call, on the UI thread: only for bodies that never wait (no child, network,
//   disk beyond a settings read, nor a lock that someone holds across one).
// - Mode::Async runs on a task worker; it may block, and its result is the reply.
// - Mode::Engine runs on the recording engine's serial worker (AppState::engine), one body at a time in the
//   order the calls came, behind the tray's and the shortcuts' actions: every command that starts, pauses,
//   resumes or stops the recording, so a quick Start then Stop can never overtake each other.
// Every call is answered: a body that throws, or work that is dropped before it runs, answers an internal
// failure sentence ("Falha interna: ...") and leaves an error line in the log.

#include "core/error.h"
#include "core/json_read.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace velkar::framework {
class AppHandle;
}

namespace velkar::library_commands {
struct LibraryServices;
}

namespace velkar::commands {

using nlohmann::ordered_json;

struct AppState;
struct ShellServices;
class Invocation;

enum class Mode { Sync, Async, Engine };

/// A command body. Its value is the reply (JSON null for "no result"); its error's display text is the reply text.
using CommandBody = Result<ordered_json> (*)(Invocation& call);

struct CommandRow {
    std::string_view name;
    Mode mode;
    CommandBody body;
};

/// The program's command table, one row per command (src/commands/command_table.cpp).
std::span<CommandRow const> command_table();

// ---- Argument readers -------------------------------------------------------------------------------------------
// Values are read by the program's strict JSON readers (core/json_read.h): text, u32 (a JSON integer from 0 to
// 4294967295; fractions, exponents, negatives and larger numbers refused), number (any JSON number as f64),
// bool. A structured argument passes its own reader `ReadResult<T>(ordered_json const&)` to Invocation::arg.

template <typename T> using ReadResult = json::ReadResult<T>;

/// "invalid args `{key}` for command `{command}`: {detail}", as an Invalid error (the page shows it unchanged).
AppError invalid_args(std::string_view command, std::string_view key, std::string_view detail);
/// The framework's answer to an unknown command name: "Command {} not found".
std::string command_not_found_text(std::string_view command);
/// The reply of a body that threw: "Falha interna: o comando {} parou com um erro inesperado ({})."
AppError body_threw_error(std::string_view command, std::string_view description);
/// The reply of a call whose work was dropped unrun, or ended without answering:
/// "Falha interna: o comando {} terminou sem resposta."
AppError unanswered_error(std::string_view command);

// ---- What a command body sees ------------------------------------------------------------------------------------

/// What the dispatcher hands every body besides the page's arguments. Shared by all calls; never changes after
/// setup fills it.
struct CommandEnv {
    /// Where the AppState comes from; unset: the application's managed state. Null while setup has not
    /// registered it yet.
    std::function<AppState*()> state;
    /// The OS facilities of the shell commands (opener, reveal, free space, monitors, windows).
    std::shared_ptr<ShellServices const> shell;
    /// The library's and the editor's facilities (data folder, FFmpeg, clipboard, events, the export state);
    /// unset: the platform's, shared by every call.
    std::shared_ptr<library_commands::LibraryServices const> library {};
};

/// One call of one command: its name, its payload and the environment.
class Invocation {
public:
    /// `payload_error`: why the page's argument text could not be read, when it could not (payload empty).
    Invocation(std::string command, std::optional<ordered_json> payload, std::shared_ptr<CommandEnv const> env,
        std::shared_ptr<framework::AppHandle const> app = {}, std::string payload_error = {});

    std::string_view command() const { return m_command; }

    /// Page arguments, read by key. A missing key, a bytes payload, unreadable argument text or a value of the
    /// wrong type gives the
    /// "invalid args" error, which the body returns as is (`auto which = TRY(call.text("which"));`).
    Result<std::string> text(std::string_view key) const { return arg(key, json::read_text); }
    Result<std::uint32_t> u32(std::string_view key) const { return arg(key, json::read_u32); }
    Result<double> number(std::string_view key) const { return arg(key, json::read_f64); }
    Result<bool> boolean(std::string_view key) const { return arg(key, json::read_bool); }

    /// A structured argument: `reader(json) -> ReadResult<T>` (SettingsPatch, RecordingRequest, ...).
    template <typename Reader>
    auto arg(std::string_view key, Reader&& reader) const
        -> Result<typename std::invoke_result_t<Reader, ordered_json const&>::value_type>
    {
        auto value = TRY(raw(key));
        auto read = std::forward<Reader>(reader)(*value);
        if (!read)
            return fail(invalid_args(m_command, key, read.error()));
        return std::move(read).value();
    }

    /// The value under key, or the missing-key / bytes-payload error.
    Result<ordered_json const*> raw(std::string_view key) const;

    /// The managed AppState; an error while setup has not registered it.
    Result<AppState*> state() const;
    /// The application handle (windows, events, paths); never null in the running program, null in tests
    /// that need none.
    framework::AppHandle const* app() const { return m_app.get(); }
    /// The shell's facilities (all unset when the environment has none).
    ShellServices const& shell() const;
    CommandEnv const& env() const { return *m_env; }

private:
    std::string m_command;
    std::optional<ordered_json> m_payload; // Empty for a raw bytes payload or unreadable argument text.
    std::string m_payload_error; // Why the argument text could not be read; empty for a bytes payload.
    std::shared_ptr<CommandEnv const> m_env;
    std::shared_ptr<framework::AppHandle const> m_app;
};

// ---- Dispatch ----------------------------------------------------------------------------------------------------

/// One IPC request as the bridge hands it over, already authenticated.
struct Request {
    std::string command;
    /// The argument object; empty when the call carried a raw bytes payload.
    std::optional<ordered_json> payload;
    /// The application the call belongs to.
    std::shared_ptr<framework::AppHandle const> app;
    /// Sends the one reply. Called exactly once: inside dispatch() for a synchronous command, from the worker
    /// for the others (or where the dropped work is destroyed). Never called for an unknown command.
    std::function<void(Result<ordered_json>)> reply;
    /// Why the argument text could not be read (a short clean text) when that is why `payload` is empty; empty
    /// for a bytes payload.
    std::string payload_error {};
};

class Dispatcher {
public:
    /// Runs an asynchronous command's work somewhere off the calling thread. A spawner that cannot run the job
    /// only has to destroy it: the call is then answered with unanswered_error().
    using Spawner = std::function<void(std::function<void()>)>;

    Dispatcher(std::span<CommandRow const> table, std::shared_ptr<CommandEnv const> env, Spawner spawn);

    /// True when the name is a command: the reply is then sent through request.reply. False for any other
    /// name; the request is dropped unanswered and the caller answers command_not_found_text().
    /// A Mode::Engine row goes to the AppState's engine worker; before setup has registered one (and in
    /// tests that build none), it runs as an asynchronous row.
    bool dispatch(Request request) const;

    /// The row of a command name (whole text, byte for byte), or null.
    CommandRow const* find(std::string_view name) const;

private:
    std::span<CommandRow const> m_table;
    std::shared_ptr<CommandEnv const> m_env;
    Spawner m_spawn;
};

}
