#pragma once

// The loopback listener for recorded video: the web engine cannot play video from a custom scheme, so the
// pages' <video> elements load "http://127.0.0.1:{port}/{token}/v%2F{name}" instead. Only this machine can
// connect; the per-run token as the first path segment and the Host check keep other local pages and
// DNS-rebinding pages out. It runs the media handler's decisions (media.h) and reads ranges by the same rules as
// the scheme, but answers each range, and a request without one, whole and streamed from the file: WebKitGTK's
// player refuses the capped answer without a range and stalls on seeks after a capped open range.
//
// Strangers on this machine can connect too. One thread reads every connection's request head without blocking,
// with a deadline for the whole head; only a head with the right Host and token gets a serving thread, so
// connections that send nothing or trickle bytes cannot keep the pages' player waiting. Bodies go out with
// sendfile.
//
// The wire is a small HTTP/1.1 of our own (keep-alive, GET and HEAD) rather than a general server library: the
// range rules are the program's, and a library that applies its own ranges and 416 answers before our handler
// runs would serve different bytes from the scheme.

#include "core/error.h"
#include "library/media.h"

#include <cstdint>
#include <memory>
#include <string>

namespace velkar::library {

class MediaServer {
public:
    /// Listens on 127.0.0.1 with a port the system picks and a fresh token. Io when the socket cannot be had.
    static Result<std::unique_ptr<MediaServer>> start(MediaFolders folders);
    /// Stops accepting, ends the open connections and waits for their threads.
    ~MediaServer();
    MediaServer(MediaServer const&) = delete;
    MediaServer& operator=(MediaServer const&) = delete;

    std::uint16_t port() const;
    /// 32 lower-case hex digits, drawn from the system's random source.
    std::string const& token() const;
    /// "http://127.0.0.1:{port}": what the page policy's media-src allows.
    std::string origin() const;
    /// "http://127.0.0.1:{port}/{token}/": what the pages put an encoded media path behind.
    std::string base_url() const;

    struct State;

private:
    explicit MediaServer(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

}
