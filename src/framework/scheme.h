#pragma once

// Custom URI schemes ("vlk-preview", "vlk-media"): the pages reach them as `{scheme}://localhost/{path}`.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkar::framework {

class AppHandle;

using Headers = std::vector<std::pair<std::string, std::string>>;

/// The value of a header by name, compared without letter case; the first one wins.
std::optional<std::string_view> find_header(Headers const& headers, std::string_view name);

struct SchemeRequest {
    std::string method { "GET" };
    /// The whole address as the page asked for it ("vlk-media://localhost/v%2FAula%201.mp4?x=1").
    std::string uri;
    /// The path part, still percent-encoded, with its leading "/" ("/v%2FAula%201.mp4"); no query, no fragment.
    std::string path;
    Headers headers;
    /// Label of the window whose page made the request (empty when unknown).
    std::string window_label;

    std::optional<std::string_view> header(std::string_view name) const { return find_header(headers, name); }
};

struct SchemeResponse {
    int status { 200 };
    /// Including "Content-Type"; a response without one is sent as "application/octet-stream".
    Headers headers;
    /// The body bytes.
    std::string body;
};

namespace detail {
struct SchemeReplyState;
}

/// Sends the one answer of an asynchronous scheme request, from any thread. Only the first respond counts. A
/// request whose last responder copy goes away unanswered is answered with status 500, so no page load hangs.
class SchemeResponder {
public:
    explicit SchemeResponder(std::shared_ptr<detail::SchemeReplyState> state);
    void respond(SchemeResponse response) const;
    bool answered() const;

private:
    std::shared_ptr<detail::SchemeReplyState> m_state;
};

/// Runs on the main thread and answers at once.
using SyncSchemeHandler = std::function<SchemeResponse(AppHandle const& app, SchemeRequest const& request)>;
/// Runs on the main thread and must return quickly; answers later through the responder, from any thread.
using AsyncSchemeHandler
    = std::function<void(AppHandle const& app, SchemeRequest const& request, SchemeResponder responder)>;

}
