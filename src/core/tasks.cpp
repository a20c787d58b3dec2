#include "core/tasks.h"

#include <deque>
#include <thread>

namespace velkar::tasks {

std::string detail::describe_exception(std::exception_ptr const& error)
{
    try {
        std::rethrow_exception(error);
    } catch (std::exception const& e) {
        return e.what();
    } catch (...) {
        return "exceção desconhecida";
    }
}

struct ThreadPool::State {
    std::string name;
    std::size_t keep_alive;
    std::size_t max_threads;
    std::chrono::milliseconds idle;

    mutable std::mutex mutex;
    std::condition_variable work_cv;
    std::condition_variable exit_cv;
    std::deque<std::function<void()>> jobs; // Guarded by mutex.
    std::size_t threads { 0 }; // Guarded by mutex.
    std::size_t idle_threads { 0 }; // Guarded by mutex.
    bool stopping { false }; // Guarded by mutex.
};

namespace {

    void worker_loop(std::shared_ptr<ThreadPool::State> const& state);

}

ThreadPool::ThreadPool(
    std::string name, std::size_t keep_alive_threads, std::size_t max_threads, std::chrono::milliseconds idle)
    : m_state(std::make_shared<State>())
{
    m_state->name = std::move(name);
    m_state->keep_alive = keep_alive_threads;
    m_state->max_threads = max_threads < 1 ? 1 : max_threads;
    m_state->idle = idle;
}

ThreadPool::~ThreadPool() { stop(); }

bool ThreadPool::post(std::function<void()> job)
{
    auto& s = *m_state;
    bool start_thread = false;
    {
        std::scoped_lock lock(s.mutex);
        if (s.stopping)
            return false;
        s.jobs.push_back(std::move(job));
        // A new thread only when no idle worker can take the job, up to the limit; the rest wait in the queue.
        if (s.idle_threads < s.jobs.size() && s.threads < s.max_threads) {
            ++s.threads;
            start_thread = true;
        }
    }
    if (start_thread) {
        try {
            std::thread([state = m_state] { worker_loop(state); }).detach();
        } catch (std::system_error const&) {
            std::scoped_lock lock(s.mutex);
            --s.threads;
            // With no thread at all the job would wait for ever; leave it queued only if a worker exists.
            if (s.threads == 0) {
                s.jobs.pop_back();
                return false;
            }
        }
    } else {
        s.work_cv.notify_one();
    }
    return true;
}

void ThreadPool::stop()
{
    auto& s = *m_state;
    std::deque<std::function<void()>> dropped;
    {
        std::unique_lock lock(s.mutex);
        s.stopping = true;
        dropped.swap(s.jobs);
        s.work_cv.notify_all();
        s.exit_cv.wait(lock, [&] { return s.threads == 0; });
    }
    // Destroyed outside the lock: a dropped job may report its cancellation to whoever waits for it.
    dropped.clear();
}

std::size_t ThreadPool::thread_count() const
{
    std::scoped_lock lock(m_state->mutex);
    return m_state->threads;
}

namespace {

    void worker_loop(std::shared_ptr<ThreadPool::State> const& state)
    {
        auto& s = *state;
        std::unique_lock lock(s.mutex);
        while (true) {
            if (s.jobs.empty() && !s.stopping) {
                ++s.idle_threads;
                bool woke = s.work_cv.wait_for(lock, s.idle, [&] { return s.stopping || !s.jobs.empty(); });
                --s.idle_threads;
                if (!woke && s.threads > s.keep_alive)
                    break;
                if (!woke)
                    continue;
            }
            if (s.stopping)
                break;
            auto job = std::move(s.jobs.front());
            s.jobs.pop_front();
            lock.unlock();
            job();
            job = nullptr;
            lock.lock();
        }
        --s.threads;
        s.exit_cv.notify_all();
    }

}

Runtime::Runtime(std::size_t async_workers, std::size_t max_blocking_threads)
    : m_async("async", async_workers, std::max<std::size_t>(async_workers, 64))
    , m_blocking("blocking", 0, max_blocking_threads)
{
}

void Runtime::stop()
{
    m_async.stop();
    m_blocking.stop();
}

Runtime& runtime()
{
    // Never destroyed: a worker may be inside a long wait when the process exits.
    static Runtime* instance = new Runtime();
    return *instance;
}

}
