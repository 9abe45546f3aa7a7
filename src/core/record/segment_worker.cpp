#include "segment_worker.h"

#include <exception>

#include "base/mylog.h"

SegmentWorker::~SegmentWorker()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_quit = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void SegmentWorker::post(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_jobs.push_back(std::move(job));
        if (!m_thread.joinable())
            m_thread = std::thread([this] { loop(); });
    }
    m_wake.notify_all();
}

void SegmentWorker::drain()
{
    std::unique_lock<std::mutex> lock(m_lock);
    m_idle.wait(lock, [this] { return m_jobs.empty() && m_running == 0; });
}

int SegmentWorker::pending() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<int>(m_jobs.size()) + m_running;
}

void SegmentWorker::loop()
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_wake.wait(lock, [this] { return m_quit || !m_jobs.empty(); });
        if (m_jobs.empty())
            return;
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        ++m_running;
        lock.unlock();
        try {
            job();
        } catch (const std::exception &e) {
            Logout("分段保存异常 {}", e.what());
        } catch (...) {
            Logout("分段保存异常");
        }
        lock.lock();
        --m_running;
        if (m_jobs.empty() && m_running == 0)
            m_idle.notify_all();
    }
}
