#pragma once

// One worker thread that runs jobs one at a time, in the order they were posted. The recording engine's
// commands, tray and hotkey actions all go through one of these, so a quick Start then Stop can never
// overtake each other, and none of them waits on the UI thread.

#include <condition_variable>
#include <deque>
#include <functional>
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
    void run();

    std::function<void(std::string const&)> m_on_failure;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs; // Guarded by m_mutex.
    bool m_stopping { false }; // Guarded by m_mutex.
    std::thread m_thread;
};

}
