// The page bridge: the script every page of ours gets before its own, the handling of its messages (key check,
// the built-in commands and their grant, the program's handler) and the delivery of events.

#include "core/json_read.h"
#include "core/utf8.h"
#include "framework/assets.h"
#include "framework/detail.h"

#include <fmt/format.h>

#include <algorithm>

namespace velkar::framework::detail {

namespace {

using Json = nlohmann::ordered_json;

std::string dump(Json const& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Kept small and free of page-visible secrets: the key lives only in this closure, and the channel is taken
// before any page script could replace it. Injected into the top frame only.
constexpr std::string_view BRIDGE_SCRIPT = R"JS((function () {
  'use strict';
  if (window.top !== window || window.__velkar) return;
  var KEY = %KEY%;
  // The window's label on the document element, before the page's own markup: a stylesheet can then
  // tell the windows apart from the first paint on (the page document is the same in every window).
  (function nameWindow(label) {
    if (document.documentElement) return document.documentElement.setAttribute('data-vlk-window', label);
    new MutationObserver(function (_, observer) {
      if (!document.documentElement) return;
      document.documentElement.setAttribute('data-vlk-window', label);
      observer.disconnect();
    }).observe(document, { childList: true });
  })(%LABEL%);
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.vlk;
  var post = channel ? channel.postMessage.bind(channel) : null;
  var parse = JSON.parse, stringify = JSON.stringify;
  var callbacks = new Map();
  var nextCallback = 1;

  function call(command, args) {
    if (!post) return Promise.reject('canal do Velkar indisponível');
    var message = { key: KEY, cmd: String(command) };
    try {
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
        var view = args instanceof ArrayBuffer ? new Uint8Array(args)
          : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
        message.bytes = Array.prototype.slice.call(view);
      } else {
        message.args = stringify(args === undefined ? {} : args);
      }
    } catch (e) {
      return Promise.reject(String(e));
    }
    return post(stringify(message)).then(function (reply) {
      var r = parse(reply);
      if (r.ok) return r.value;
      throw r.error;
    });
  }

  function listen(event, handler) {
    var id = nextCallback++;
    callbacks.set(id, handler);
    return call('plugin:event|listen', { event: String(event), target: { kind: 'Any' }, handler: id })
      .then(function (eventId) {
        var done = false;
        return function unlisten() {
          if (done) return;
          done = true;
          callbacks.delete(id);
          call('plugin:event|unlisten', { event: String(event), eventId: eventId }).catch(function () {});
        };
      }, function (error) {
        callbacks.delete(id);
        throw error;
      });
  }

  // One delivery may carry several listeners of a page: a handler that throws must not keep the
  // next from its event. The error is thrown again on its own, as an uncaught one.
  function dispatch(handlerId, message) {
    var handler = callbacks.get(handlerId);
    if (!handler) return;
    try {
      handler(message.payload);
    } catch (error) {
      setTimeout(function () { throw error; });
    }
  }

  function startDragging() {
    return call('plugin:window|start_dragging', {});
  }

  // A press directly on a marked element (not on a child of it, not on a button) moves the window; a double
  // click there toggles maximising.
  window.addEventListener('mousedown', function (e) {
    if (e.button !== 0) return;
    var t = e.target;
    if (!t || !t.hasAttribute || !t.hasAttribute('data-drag-region')) return;
    if (t.closest && t.closest('button')) return;
    e.preventDefault();
    if (e.detail === 2) call('plugin:window|internal_toggle_maximize', {}).catch(function () {});
    else startDragging().catch(function () {});
  }, true);

  var api = {};
  Object.defineProperty(api, 'invoke', { value: call });
  Object.defineProperty(api, 'listen', { value: listen });
  Object.defineProperty(api, 'startDragging', { value: startDragging });
  Object.defineProperty(api, 'mediaBase', { value: %MEDIA_BASE%, enumerable: true });
  Object.defineProperty(api, '__dispatch', { value: dispatch });
  Object.freeze(api);
  Object.defineProperty(window, '__velkar', { value: api, enumerable: false, configurable: false, writable: false });
})();
)JS";

void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

bool same_key(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string not_found(std::string_view command) { return fmt::format("Command {} not found", utf8::excerpt(command)); }

}

std::string AppCore::bridge_script(WindowCore const& window)
{
    std::string base;
    {
        std::scoped_lock lock(media_mutex);
        base = media_base;
    }
    std::string script(BRIDGE_SCRIPT);
    replace_all(script, "%KEY%", dump(Json(ipc_key)));
    replace_all(script, "%LABEL%", dump(Json(window.label)));
    replace_all(script, "%MEDIA_BASE%", base.empty() ? "undefined" : dump(Json(base)));
    return script;
}

std::string AppCore::document_policy()
{
    std::string policy = context.config.csp;
    std::string origin;
    {
        std::scoped_lock lock(media_mutex);
        origin = media_origin;
    }
    if (!origin.empty()) {
        // The loopback origin is known only at run time; it joins the end of media-src.
        auto at = policy.find("media-src");
        if (at != std::string::npos) {
            auto end = policy.find(';', at);
            policy.insert(end == std::string::npos ? policy.size() : end, " " + origin);
        }
    }
    return framework::document_policy(policy, context.assets);
}

void AppCore::handle_ipc_message(WindowCore& window, std::string_view message, std::shared_ptr<ReplyState> reply)
{
    assert_main_thread("handle_ipc_message");
    Responder responder(reply);
    // Refused unread: a page's message is never parsed past this size, whatever it holds.
    if (message.size() > MAX_IPC_MESSAGE_BYTES) {
        responder.reject(std::string(IPC_MESSAGE_TOO_LARGE));
        return;
    }
    auto read = json::parse_text(message);
    if (!read || !read->is_object()) {
        responder.reject("chamada recusada");
        return;
    }
    Json const& parsed = *read;
    auto key = parsed.find("key");
    if (key == parsed.end() || !key->is_string() || !same_key(key->get_ref<std::string const&>(), ipc_key)) {
        responder.reject("chamada recusada");
        return;
    }
    auto cmd = parsed.find("cmd");
    if (cmd == parsed.end() || !cmd->is_string()) {
        responder.reject("chamada recusada");
        return;
    }
    std::string command = cmd->get<std::string>();
    reply->command = utf8::excerpt(command);
    reply.reset();

    std::string args_json = "{}";
    std::optional<std::string> bytes;
    if (auto a = parsed.find("args"); a != parsed.end() && a->is_string()) {
        args_json = a->get<std::string>();
    } else if (auto b = parsed.find("bytes"); b != parsed.end() && b->is_array()) {
        bytes.emplace();
        for (auto const& v : *b)
            bytes->push_back(static_cast<char>(v.is_number_unsigned() ? v.get<unsigned>() & 0xFF : 0));
        args_json.clear();
    }

    if (command.starts_with("plugin:")) {
        auto const& grant = context.permissions;
        bool allowed = std::ranges::find(grant.windows, window.label) != grant.windows.end()
            && std::ranges::find(grant.commands, command) != grant.commands.end();
        if (!allowed) {
            responder.reject(fmt::format("{} not allowed on window \"{}\"", utf8::excerpt(command), window.label));
            return;
        }
        Json args = bytes ? Json() : json::parse_text(args_json).value_or(Json());
        if (command == "plugin:event|listen") {
            auto event = args.is_object() ? args.find("event") : args.end();
            auto handler = args.is_object() ? args.find("handler") : args.end();
            if (!args.is_object() || event == args.end() || !event->is_string() || handler == args.end()
                || !handler->is_number_unsigned()) {
                responder.reject("invalid args for command plugin:event|listen");
                return;
            }
            auto id = next_listener_id++;
            window.listeners[id] = event->get<std::string>() + '\n' + std::to_string(handler->get<std::uint64_t>());
            listeners_changed();
            responder.resolve(id);
            return;
        }
        if (command == "plugin:event|unlisten") {
            auto id = args.is_object() ? args.find("eventId") : args.end();
            if (!args.is_object() || id == args.end() || !id->is_number_unsigned()) {
                responder.reject("invalid args for command plugin:event|unlisten");
                return;
            }
            window.listeners.erase(id->get<std::uint64_t>());
            listeners_changed();
            responder.resolve(nullptr);
            return;
        }
        if (command == "plugin:window|start_dragging" || command == "plugin:window|internal_toggle_maximize") {
            if (!window.native) {
                responder.reject(window_gone(window.label));
                return;
            }
            auto done = command == "plugin:window|start_dragging" ? window.native->start_dragging()
                : window.read_snapshot().resizable               ? window.native->toggle_maximize()
                                                                  : Result<void> {};
            if (done)
                responder.resolve(nullptr);
            else
                responder.reject(app_error_text(done.error()));
            return;
        }
        responder.reject(not_found(command));
        return;
    }

    InvokeRequest request { command, std::move(args_json), std::move(bytes), window.label, responder,
        shared_from_this() };
    bool handled = handlers.invoke && handlers.invoke(request);
    if (!handled)
        responder.reject(not_found(command));
}

void AppCore::deliver_event(std::optional<std::string_view> label, std::string_view event, std::string const& payload)
{
    assert_main_thread("deliver_event");
    backend->on_emit(label, event, payload);
    for (auto const& window : all_windows()) {
        if (label && window->label != *label)
            continue;
        if (!window->native || window->destroyed)
            continue;
        // One script per window, a line per listener: each evaluation costs the page a round trip.
        std::string script;
        for (auto const& [id, entry] : window->listeners) {
            auto split = entry.find('\n');
            if (std::string_view(entry).substr(0, split) != event)
                continue;
            if (!script.empty())
                script += '\n';
            // Only serialised JSON goes into the script: the names and payload can never break out of it, nor
            // hold a line break of their own.
            script += fmt::format("window.__velkar&&window.__velkar.__dispatch({},{{\"event\":{},\"id\":{},\"payload\":{}}})",
                entry.substr(split + 1), dump(Json(std::string(event))), id, payload);
        }
        if (!script.empty())
            (void)window->native->eval(script);
    }
}

void AppCore::handle_scheme_request(std::string const& scheme, SchemeRequest request, SchemeResponder responder)
{
    assert_main_thread("handle_scheme_request");
    if (scheme == APP_SCHEME) {
        auto const* asset = resolve_asset(context.assets, request.path);
        if (!asset) {
            responder.respond({ 404, { { "Content-Type", "text/plain" } }, "não encontrado" });
            return;
        }
        auto body = decode_asset(*asset);
        if (!body) {
            responder.respond({ 500, { { "Content-Type", "text/plain" } }, app_error_text(body.error()) });
            return;
        }
        SchemeResponse response { 200, { { "Content-Type", std::string(asset->content_type) } }, std::move(*body) };
        if (asset->path == "/index.html" || asset->content_type.starts_with("text/html"))
            response.headers.emplace_back("Content-Security-Policy", document_policy());
        responder.respond(std::move(response));
        return;
    }
    auto app = handle();
    if (auto it = handlers.sync_schemes.find(scheme); it != handlers.sync_schemes.end()) {
        responder.respond(it->second(app, request));
        return;
    }
    if (auto it = handlers.async_schemes.find(scheme); it != handlers.async_schemes.end()) {
        it->second(app, request, responder);
        return;
    }
    responder.respond({ 404, { { "Content-Type", "text/plain" } }, "não encontrado" });
}

}
