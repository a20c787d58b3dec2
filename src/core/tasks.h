#pragma once

// The task runtime: a pool of async workers for command bodies, and a blocking pool for long waits (FFmpeg
// runs, probing, a sign-in that may wait 180 s). Both pools grow when every worker is busy, so one long job
// never starves the others, and shrink back after a while idle.
//
//     auto job = tasks::runtime().spawn_blocking([&] { return finalize(...); });
//     Result<...> r = ...;
//     auto joined = job.wait();           // std::expected<T, TaskFailure>
//     if (!joined) return fail(AppError::invalid("Falha interna ao finalizar: " + joined.error().description));
//
// A job's exception, or its cancellation when the pool stops first, lands in its Task only: whoever does not
// wait for the Task attaches on_ready() to hear of it, or nobody ever will.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace velkar::tasks {

/// Why a job gave no value: it threw, or the runtime stopped before it ran.
struct TaskFailure {
    std::string description;
    bool operator==(TaskFailure const&) const = default;
};

template <typename T> using Joined = std::expected<T, TaskFailure>;

namespace detail {

    template <typename T> struct SharedResult {
        std::mutex mutex;
        std::condition_variable ready_cv;
        std::optional<Joined<T>> result; // Guarded by mutex.
        std::function<void(Joined<T> const&)> on_ready; // Guarded by mutex.

        void set(Joined<T> value)
        {
            std::function<void(Joined<T> const&)> callback;
            {
                std::scoped_lock lock(mutex);
                result = std::move(value);
                callback = std::move(on_ready);
            }
            ready_cv.notify_all();
            if (callback)
                callback(*result);
        }
    };

    std::string describe_exception(std::exception_ptr const& error);

}

/// The handle of one job. Copyable; every copy sees the same result.
template <typename T> class Task {
public:
    explicit Task(std::shared_ptr<detail::SharedResult<T>> shared)
        : m_shared(std::move(shared))
    {
    }

    /// Blocks until the job has ended.
    Joined<T> wait() const
    {
        std::unique_lock lock(m_shared->mutex);
        m_shared->ready_cv.wait(lock, [&] { return m_shared->result.has_value(); });
        return *m_shared->result;
    }

    /// Waits at most `timeout`; nothing when the job is still running.
    template <typename Rep, typename Period>
    std::optional<Joined<T>> wait_for(std::chrono::duration<Rep, Period> timeout) const
    {
        std::unique_lock lock(m_shared->mutex);
        if (!m_shared->ready_cv.wait_for(lock, timeout, [&] { return m_shared->result.has_value(); }))
            return std::nullopt;
        return *m_shared->result;
    }

    bool is_ready() const
    {
        std::scoped_lock lock(m_shared->mutex);
        return m_shared->result.has_value();
    }

    /// Calls `callback(result)` once the job has ended: at once on this thread when it already has, else on the
    /// worker that ends it.
    void on_ready(std::function<void(Joined<T> const&)> callback) const
    {
        std::unique_lock lock(m_shared->mutex);
        if (!m_shared->result) {
            m_shared->on_ready = std::move(callback);
            return;
        }
        auto result = *m_shared->result;
        lock.unlock();
        callback(result);
    }

private:
    std::shared_ptr<detail::SharedResult<T>> m_shared;
};

/// Threads that start when every worker is busy (up to a limit) and end after `idle` without work.
class ThreadPool {
public:
    ThreadPool(std::string name, std::size_t keep_alive_threads, std::size_t max_threads,
        std::chrono::milliseconds idle = std::chrono::seconds(10));
    ~ThreadPool(); // Stops: jobs not yet started are dropped, running ones are waited for.
    ThreadPool(ThreadPool const&) = delete;
    ThreadPool& operator=(ThreadPool const&) = delete;

    /// Queues a job. False when the pool has stopped (the job is dropped unrun).
    bool post(std::function<void()> job);
    /// Ends the pool as the destructor does. Idempotent.
    void stop();
    /// Worker threads alive now.
    std::size_t thread_count() const;

    struct State; // Shared with the workers, which may outlive a stopped pool object briefly.

private:
    std::shared_ptr<State> m_state;
};

class Runtime {
public:
    Runtime(std::size_t async_workers = 4, std::size_t max_blocking_threads = 512);
    Runtime(Runtime const&) = delete;
    Runtime& operator=(Runtime const&) = delete;

    /// Runs a command body (or any short job) on an async worker.
    template <typename Fn> auto spawn(Fn&& fn) -> Task<std::invoke_result_t<std::decay_t<Fn>&>>
    {
        return submit(m_async, std::forward<Fn>(fn));
    }

    /// Runs a job that may block for long (child processes, network, disk) on the blocking pool.
    template <typename Fn> auto spawn_blocking(Fn&& fn) -> Task<std::invoke_result_t<std::decay_t<Fn>&>>
    {
        return submit(m_blocking, std::forward<Fn>(fn));
    }

    /// Stops both pools; jobs that have not started end with the failure "tarefa cancelada".
    void stop();

    ThreadPool& async_pool() { return m_async; }
    ThreadPool& blocking_pool() { return m_blocking; }

private:
    template <typename Fn> auto submit(ThreadPool& pool, Fn&& fn) -> Task<std::invoke_result_t<std::decay_t<Fn>&>>
    {
        using T = std::invoke_result_t<std::decay_t<Fn>&>;
        auto shared = std::make_shared<detail::SharedResult<T>>();
        // The job object owns a "cancel" path too: if the pool drops it unrun, its destructor reports that.
        struct Job {
            std::decay_t<Fn> fn;
            std::shared_ptr<detail::SharedResult<T>> shared;
            std::shared_ptr<bool> ran;
        };
        auto ran = std::shared_ptr<bool>(new bool(false), [shared](bool* flag) {
            if (!*flag)
                shared->set(std::unexpected(TaskFailure { "tarefa cancelada" }));
            delete flag;
        });
        auto job = std::make_shared<Job>(Job { std::forward<Fn>(fn), shared, std::move(ran) });
        pool.post([job] {
            *job->ran = true;
            try {
                if constexpr (std::is_void_v<T>) {
                    job->fn();
                    job->shared->set(Joined<T> {});
                } else {
                    job->shared->set(Joined<T>(job->fn()));
                }
            } catch (...) {
                job->shared->set(std::unexpected(TaskFailure { detail::describe_exception(std::current_exception()) }));
            }
        });
        return Task<T>(shared);
    }

    ThreadPool m_async;
    ThreadPool m_blocking;
};

/// The program's runtime, created on first use and never destroyed (its workers end with the process).
Runtime& runtime();

}
