// The segment worker: jobs in order, and drain() waits also for the job that is running.

#include <QtTest>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "record/segment_worker.h"

class TestSegmentWorker final : public QObject
{
    Q_OBJECT

private slots:
    void drainWaitsForTheRunningJob()
    {
        SegmentWorker worker;
        std::mutex lock;
        std::condition_variable wake;
        bool started = false;
        bool release = false;
        std::atomic<bool> finished{false};
        worker.post([&] {
            std::unique_lock<std::mutex> guard(lock);
            started = true;
            wake.notify_all();
            wake.wait(guard, [&] { return release; });
            guard.unlock();
            finished.store(true);
        });
        {
            std::unique_lock<std::mutex> guard(lock);
            QVERIFY(wake.wait_for(guard, std::chrono::seconds(10), [&] { return started; }));
        }
        // The job is running and nothing is queued: drain must still wait for it.
        std::atomic<bool> drained{false};
        bool finishedWhenDrained = false;
        std::thread drainer([&] {
            worker.drain();
            finishedWhenDrained = finished.load();
            drained.store(true);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const bool drainedEarly = drained.load();
        {
            std::lock_guard<std::mutex> guard(lock);
            release = true;
        }
        wake.notify_all();
        drainer.join();
        QVERIFY(!drainedEarly);
        QVERIFY(finishedWhenDrained);
        QCOMPARE(worker.pending(), 0);
    }

    void jobsRunInOrderAndDrainCoversAll()
    {
        SegmentWorker worker;
        std::vector<int> order;
        std::mutex lock;
        for (int i = 0; i < 20; ++i)
            worker.post([&, i] {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                std::lock_guard<std::mutex> guard(lock);
                order.push_back(i);
            });
        worker.drain();
        std::lock_guard<std::mutex> guard(lock);
        QCOMPARE(int(order.size()), 20);
        for (int i = 0; i < 20; ++i)
            QCOMPARE(order[std::size_t(i)], i);
    }
};

QTEST_GUILESS_MAIN(TestSegmentWorker)
#include "tst_segment_worker.moc"
