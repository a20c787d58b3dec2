#pragma once

#include "core/error.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

namespace velkar {

/// A value behind a mutex. `lock()` gives a scoped handle; it fails with AppError::lock() once the
/// value has been marked poisoned (a holder failed half-way through an update).
template<typename T>
class Guarded {
public:
    class Handle {
    public:
        Handle(std::unique_lock<std::mutex> lock, T& value, Guarded& owner)
            : m_lock(std::move(lock))
            , m_value(&value)
            , m_owner(&owner)
        {
        }
        T& operator*() const { return *m_value; }
        T* operator->() const { return m_value; }
        /// Marks the value as left half-updated: every later lock() fails.
        void poison() const { m_owner->m_poisoned.store(true); }
        /// Releases the lock while waiting on `cv` until `ready(value)` holds, then holds it again. Whoever
        /// changes what `ready` reads notifies `cv`. The value may have been poisoned meanwhile.
        template<typename Ready>
        void wait(std::condition_variable& cv, Ready&& ready)
        {
            cv.wait(m_lock, [&] { return m_owner->m_poisoned.load() || ready(*m_value); });
        }

    private:
        std::unique_lock<std::mutex> m_lock;
        T* m_value;
        Guarded* m_owner;
    };

    Guarded() = default;
    explicit Guarded(T value)
        : m_value(std::move(value))
    {
    }
    Guarded(Guarded const&) = delete;
    Guarded& operator=(Guarded const&) = delete;

    Result<Handle> lock()
    {
        std::unique_lock guard(m_mutex);
        if (m_poisoned.load())
            return fail(AppError::lock());
        return Handle(std::move(guard), m_value, *this);
    }

    /// lock() without waiting: empty while another thread holds the value, or once it is poisoned.
    std::optional<Handle> try_lock()
    {
        std::unique_lock guard(m_mutex, std::try_to_lock);
        if (!guard.owns_lock() || m_poisoned.load())
            return std::nullopt;
        return Handle(std::move(guard), m_value, *this);
    }

    /// Runs `fn(value)` under the lock and returns its result wrapped in a Result.
    template<typename Fn>
    auto with(Fn&& fn) -> Result<std::invoke_result_t<Fn, T&>>
    {
        auto handle = lock();
        if (!handle)
            return fail(handle.error());
        if constexpr (std::is_void_v<std::invoke_result_t<Fn, T&>>) {
            fn(**handle);
            return {};
        } else {
            return fn(**handle);
        }
    }

    /// For tests: marks the value poisoned without holding the lock.
    void poison() { m_poisoned.store(true); }
    bool is_poisoned() const { return m_poisoned.load(); }

private:
    std::mutex m_mutex;
    T m_value {}; // Guarded by m_mutex.
    std::atomic<bool> m_poisoned { false };
};

}
