#include "core/serial_queue.h"

#include "core/tasks.h"

#include <exception>

namespace velkar::tasks {

SerialQueue::SerialQueue(std::function<void(std::string const&)> on_failure)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->on_failure = std::move(on_failure);
    // The thread holds the queue's state itself: a job may drop the last owner of the queue, which is then
    // destroyed on this very thread while the loop still has to look at the state once more.
    m_thread = std::thread([shared = m_shared] { run(*shared); });
    m_thread_id = m_thread.get_id();
}

SerialQueue::~SerialQueue()
{
    {
        std::scoped_lock lock(m_shared->mutex);
        m_shared->stopping = true;
    }
    m_shared->wake.notify_all();
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
    }
}

bool SerialQueue::post(std::function<void()> job)
{
    {
        std::scoped_lock lock(m_shared->mutex);
        if (m_shared->stopping)
            return false;
        m_shared->jobs.push_back(std::move(job));
    }
    m_shared->wake.notify_one();
    return true;
}

bool SerialQueue::on_queue_thread() const { return std::this_thread::get_id() == m_thread_id; }

void SerialQueue::run(Shared& shared)
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(shared.mutex);
            shared.wake.wait(lock, [&] { return shared.stopping || !shared.jobs.empty(); });
            if (shared.jobs.empty())
                return;
            job = std::move(shared.jobs.front());
            shared.jobs.pop_front();
        }
        try {
            job();
        } catch (...) {
            if (shared.on_failure)
                shared.on_failure(detail::describe_exception(std::current_exception()));
        }
    }
}

}
