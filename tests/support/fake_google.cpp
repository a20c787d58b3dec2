/*
 * Runs a local HTTP server that stands in for Google's token and upload endpoints. Each request is
 * recorded under one mutex, which the test's thread shares with the server's threads. The answer
 * comes from the queue scripted for that endpoint or, once it is empty, from a built-in success;
 * for tokens a handler, if set, goes before both. A test points its client at endpoints(), scripts
 * what it needs and then reads the recorded requests.
 */
#include "support/fake_google.h"

#include <httplib.h>

#include <cstdlib>

namespace velkar::test {

namespace {

    RecordedRequest record(httplib::Request const& request)
    {
        RecordedRequest recorded;
        recorded.method = request.method;
        recorded.path = request.path;
        for (auto const& [key, value] : request.params)
            recorded.params.emplace(key, value);
        for (auto const& [key, value] : request.headers)
            recorded.headers.emplace(key, value);
        recorded.body = request.body;
        return recorded;
    }

    void send(FakeAnswer const& answer, httplib::Response& response)
    {
        // Called with the mutex released, so a slow answer does not hold up other requests or the
        // test's own calls.
        if (answer.delay.count() > 0)
            std::this_thread::sleep_for(answer.delay);
        response.status = answer.status;
        for (auto const& [name, value] : answer.headers)
            response.set_header(name, value);
        response.set_content(answer.body, answer.content_type.c_str());
    }

}

FakeGoogle::FakeGoogle()
    : m_server(std::make_unique<httplib::Server>())
{
    m_server->Post("/token", [this](httplib::Request const& request, httplib::Response& response) {
        auto recorded = record(request);
        std::function<FakeAnswer(RecordedRequest const&)> handler;
        FakeAnswer answer;
        {
            std::scoped_lock lock(m_mutex);
            m_token_requests.push_back(recorded);
            // Copied under the lock but run after it, so the handler can itself call the methods
            // here that take the mutex. While one is set, the script is not used up.
            handler = m_token_handler;
            if (!handler)
            {
                FakeAnswer fallback;
                fallback.body = std::string("{\"access_token\":\"") + ACCESS_TOKEN
                    + "\",\"expires_in\":3599,\"token_type\":\"Bearer\"}";
                answer = next(m_token_script, fallback);
            }
        }
        if (handler)
            answer = handler(recorded);
        send(answer, response);
    });
    m_server->Post("/upload/youtube/v3/videos", [this](httplib::Request const& request, httplib::Response& response) {
        FakeAnswer answer;
        {
            std::scoped_lock lock(m_mutex);
            m_session_requests.push_back(record(request));
            FakeAnswer fallback;
            fallback.headers = { { "Location", m_upload_location } };
            answer = next(m_session_script, fallback);
        }
        send(answer, response);
    });
    auto other = [this](httplib::Request const& request, httplib::Response& response) {
        {
            std::scoped_lock lock(m_mutex);
            m_other_requests.push_back(record(request));
        }
        response.status = 404;
    };
    // The server tries handlers in the order they were added, so these catch-alls must come after
    // the two endpoints above.
    m_server->Get(".*", other);
    m_server->Post(".*", other);
    m_server->Put(".*", other);

    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        std::abort();
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // The constructor returns only once the server is running, so a test can send its first
    // request straight away.
    while (!m_server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Needs the port, hence this late. No endpoint is registered for this path, so an upload sent
    // there is recorded among the other requests and gets a 404.
    m_upload_location = base() + "/up/none";
}

FakeGoogle::~FakeGoogle()
{
    // Makes the listening call return; without it the join would wait forever.
    m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
}

std::string FakeGoogle::base() const { return "http://127.0.0.1:" + std::to_string(m_port); }

youtube::GoogleEndpoints FakeGoogle::endpoints() const
{
    auto endpoints = youtube::google_endpoints();
    endpoints.auth = base() + "/o/oauth2/v2/auth";
    endpoints.token = base() + "/token";
    endpoints.upload = base();
    return endpoints;
}

void FakeGoogle::script_token(std::vector<FakeAnswer> answers)
{
    std::scoped_lock lock(m_mutex);
    // Replaces answers left over from an earlier script instead of adding to them.
    m_token_script.assign(answers.begin(), answers.end());
}

void FakeGoogle::script_session(std::vector<FakeAnswer> answers)
{
    std::scoped_lock lock(m_mutex);
    m_session_script.assign(answers.begin(), answers.end());
}

void FakeGoogle::set_upload_location(std::string location)
{
    std::scoped_lock lock(m_mutex);
    m_upload_location = std::move(location);
}

void FakeGoogle::on_token(std::function<FakeAnswer(RecordedRequest const&)> handler)
{
    std::scoped_lock lock(m_mutex);
    m_token_handler = std::move(handler);
}

std::vector<RecordedRequest> FakeGoogle::token_requests() const
{
    std::scoped_lock lock(m_mutex);
    return m_token_requests;
}

std::vector<RecordedRequest> FakeGoogle::session_requests() const
{
    std::scoped_lock lock(m_mutex);
    return m_session_requests;
}

std::vector<RecordedRequest> FakeGoogle::other_requests() const
{
    std::scoped_lock lock(m_mutex);
    return m_other_requests;
}

// Takes answers in the order scripted, each one once. The caller must hold the mutex, since the
// queue changes here.
FakeAnswer FakeGoogle::next(std::deque<FakeAnswer>& queue, FakeAnswer fallback)
{
    if (queue.empty())
        return fallback;
    auto answer = std::move(queue.front());
    queue.pop_front();
    return answer;
}

}
