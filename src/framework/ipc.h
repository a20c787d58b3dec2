#pragma once

// What the page bridge hands the program for each call of `window.__velkar.invoke(command, args)`.
// The bridge has already checked the caller (top frame of our own page, with the per-run key) before a request
// exists; built-in "plugin:" commands are answered by the framework itself and never reach the handler.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velkar::framework {

class AppHandle;
class Window;

namespace detail {
struct AppCore;
struct ReplyState;
}

/// The largest page message the bridge reads (the call's name, arguments and key together). The biggest real
/// call, a settings patch or a long video description, is a few tens of KiB; anything above is refused before
/// it is parsed, with IPC_MESSAGE_TOO_LARGE.
inline constexpr std::size_t MAX_IPC_MESSAGE_BYTES = 1 << 20;
inline constexpr std::string_view IPC_MESSAGE_TOO_LARGE = "Chamada recusada: a mensagem da página passa de 1 MiB.";

/// Sends the one reply of an IPC call. Copyable (copies share the call); callable from any thread. Only the first
/// resolve/reject counts; later ones are ignored. A call whose last responder copy goes away unanswered is
/// rejected with "a chamada {command} terminou sem resposta", so a page never waits for ever.
class Responder {
public:
    explicit Responder(std::shared_ptr<detail::ReplyState> state);

    /// Answers a JSON value (compact; invalid UTF-8 in strings is replaced, never thrown on).
    void resolve(nlohmann::ordered_json const& value) const;
    /// Answers JSON text that is already serialised (must be one valid JSON value).
    void resolve_json(std::string json_text) const;
    /// Fails the call; the page's promise rejects with this text as a plain string.
    void reject(std::string error_text) const;
    /// True once a reply was sent.
    bool answered() const;

private:
    std::shared_ptr<detail::ReplyState> m_state;
};

/// One IPC call as the program's handler sees it. Copyable: an asynchronous command keeps the whole request.
struct InvokeRequest {
    std::string command;
    /// The argument payload as the page sent it: JSON text (an object for our pages), or empty when the call
    /// carried raw bytes (see `bytes`).
    std::string args_json;
    /// Set when the page passed an ArrayBuffer or typed array in place of an argument object.
    std::optional<std::string> bytes;
    /// Label of the calling window ("main", "painel", …).
    std::string window_label;
    Responder responder;
    /// The application the call belongs to (use app()).
    std::shared_ptr<detail::AppCore> core;

    /// The application handle (state, windows, events).
    AppHandle app() const;
    /// The calling window, if it still exists.
    std::optional<Window> window() const;
};

/// The program's IPC entry. Called on the main thread for every call of a program command. Returns true when the
/// command is known (the reply is then sent through the request's responder, now or later from any thread);
/// false for an unknown name: the framework then rejects the call with "Command {} not found".
using InvokeHandler = std::function<bool(InvokeRequest const& request)>;

}
