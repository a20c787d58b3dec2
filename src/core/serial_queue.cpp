#include "core/serial_queue.h"

#include "core/tasks.h"

#include <exception>

namespace velkar::tasks {

SerialQueue::SerialQueue(std::function<void(std::string const&)> on_failure)
    : m_on_failure(std::move(on_failure))
{
    m_thread = std::thread([this] { run(); });
}

SerialQueue::~SerialQueue()
{
    {
        std::scoped_lock lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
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
        std::scoped_lock lock(m_mutex);
        if (m_stopping)
            return false;
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
    return true;
}

bool SerialQueue::on_queue_thread() const { return std::this_thread::get_id() == m_thread.get_id(); }

void SerialQueue::run()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stopping || !m_jobs.empty(); });
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        try {
            job();
        } catch (...) {
            if (m_on_failure)
                m_on_failure(detail::describe_exception(std::current_exception()));
        }
    }
}

}
