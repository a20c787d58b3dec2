#pragma once

// One worker thread that runs jobs one at a time, in the order they were posted. The recording engine's
// commands, tray and hotkey actions all go through one of these, so a quick Start then Stop can never
// overtake each other, and none of them waits on the UI thread.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace velkar::tasks {

class SerialQueue {
public:
    /// `on_failure` hears the description of a job that threw (the queue goes on with the next job).
    explicit SerialQueue(std::function<void(std::string const&)> on_failure = {});
    /// Runs the jobs already posted, then ends the thread. Jobs posted meanwhile are dropped.
    ~SerialQueue();

    SerialQueue(SerialQueue const&) = delete;
    SerialQueue& operator=(SerialQueue const&) = delete;

    /// Queues a job behind every job posted before it. Never blocks on a running job. Returns false (and
    /// drops the job) once the queue is shutting down.
    bool post(std::function<void()> job);

    /// True on the queue's own thread (a job that posts to itself must not wait for the job it posted).
    bool on_queue_thread() const;

private:
    struct Shared {
        std::function<void(std::string const&)> on_failure;
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> jobs; // Guarded by mutex.
        bool stopping { false }; // Guarded by mutex.
    };

    static void run(Shared& shared);

    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
    std::thread::id m_thread_id;
};

}
