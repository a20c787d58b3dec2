#pragma once

// Google's token endpoint and the YouTube upload API's session endpoint as a cpp-httplib server on 127.0.0.1.
// Answers are scripted per request (a queue; when it is empty, the default answer), and every request is
// recorded. The sign-in's browser is the scripted opener of the test, not this server.

#include "youtube/oauth.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace velkar::test {

struct FakeAnswer {
    int status { 200 };
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay { 0 };
    std::string content_type { "application/json" };
};

struct RecordedRequest {
    std::string method;
    std::string path;
    /// The query string's parameters and the form fields, decoded.
    std::multimap<std::string, std::string> params;
    /// Header names as httplib keeps them (sorted, any case).
    std::multimap<std::string, std::string> headers;
    std::string body;
};

class FakeGoogle {
public:
    FakeGoogle();
    ~FakeGoogle();
    FakeGoogle(FakeGoogle const&) = delete;
    FakeGoogle& operator=(FakeGoogle const&) = delete;

    /// "http://127.0.0.1:PORT".
    std::string base() const;
    /// auth, token and upload on this server; the other addresses are Google's.
    youtube::GoogleEndpoints endpoints() const;

    /// Answers for the next token requests, in order; when none is left: {"access_token": ACCESS_TOKEN, ...}.
    void script_token(std::vector<FakeAnswer> answers);
    /// Answers for the next session requests; when none is left: 200 with Location = upload_location.
    void script_session(std::vector<FakeAnswer> answers);
    void set_upload_location(std::string location);
    /// Decides a token answer from the request instead of the script (e.g. the PKCE check).
    void on_token(std::function<FakeAnswer(RecordedRequest const&)> handler);

    std::vector<RecordedRequest> token_requests() const;
    std::vector<RecordedRequest> session_requests() const;
    /// Requests to any other path (redirect targets).
    std::vector<RecordedRequest> other_requests() const;

    static constexpr char const ACCESS_TOKEN[] = "ya29.fake-access-token-Q7";

private:
    FakeAnswer next(std::deque<FakeAnswer>& queue, FakeAnswer fallback);

    std::unique_ptr<httplib::Server> m_server;
    int m_port { 0 };
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::deque<FakeAnswer> m_token_script; // Guarded by m_mutex.
    std::deque<FakeAnswer> m_session_script; // Guarded by m_mutex.
    std::function<FakeAnswer(RecordedRequest const&)> m_token_handler; // Guarded by m_mutex.
    std::string m_upload_location; // Guarded by m_mutex.
    std::vector<RecordedRequest> m_token_requests; // Guarded by m_mutex.
    std::vector<RecordedRequest> m_session_requests; // Guarded by m_mutex.
    std::vector<RecordedRequest> m_other_requests; // Guarded by m_mutex.
};

}
