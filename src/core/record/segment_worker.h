#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// The background thread of one recording task on which finished segments are remuxed and their
// entries completed while the capture goes on. Jobs run one after another in the order given, so
// that output names are taken in order and one task never runs two remuxes at once. The thread
// starts with the first job.
class SegmentWorker final
{
public:
    SegmentWorker() = default;
    SegmentWorker(const SegmentWorker &) = delete;
    SegmentWorker &operator=(const SegmentWorker &) = delete;
    // Runs what is queued, then ends the thread.
    ~SegmentWorker();

    void post(std::function<void()> job);
    // Waits until every job given so far has run.
    void drain();
    // Jobs given and not finished.
    int pending() const;

private:
    void loop();

    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_jobs;
    int m_running = 0;
    bool m_quit = false;
    std::thread m_thread;
};
