// The engine's clock: a fast clock runs its seconds in a fraction of real time, and a sleep with
// a stop flag ends as soon as the flag is set, from any thread.

#include <QtTest>
#include <chrono>
#include <thread>

#include "base/clock.h"

using namespace std::chrono_literals;

class TestClock final : public QObject
{
    Q_OBJECT

private slots:
    void fastClockAdvancesByItsFactor()
    {
        FastClock clock(1000);
        const Clock::TimePoint t0 = clock.now();
        const QDateTime w0 = clock.currentDateTime();
        QVERIFY(clock.sleep(5s));
        // Five seconds of this clock passed (and not much more: the real sleep was 5 ms).
        const double elapsed = Clock::seconds(clock.now() - t0);
        QVERIFY2(elapsed >= 5.0, qPrintable(QString::number(elapsed)));
        QVERIFY(w0.msecsTo(clock.currentDateTime()) >= 5000);
        QCOMPARE(clock.sleepCount(), 1LL);
    }

    void stopWakesASleep()
    {
        const Clock clock;
        StopFlag stop;
        bool woke = true;
        std::thread sleeper([&] { woke = clock.sleep(std::chrono::hours(1), &stop); });
        std::this_thread::sleep_for(20ms);
        stop.set();
        sleeper.join();
        QVERIFY(!woke);
        // Once set, later sleeps do not start at all.
        QVERIFY(!clock.sleep(std::chrono::hours(1), &stop));
        stop.clear();
        QVERIFY(clock.sleep(1ms, &stop));
    }

    void instanceCanBeReplaced()
    {
        auto fast = std::make_shared<FastClock>(10);
        Clock::setInstance(fast);
        QCOMPARE(Clock::instance().get(), static_cast<const Clock *>(fast.get()));
        Clock::setInstance(nullptr);
        QVERIFY(Clock::instance().get() != fast.get());
        QVERIFY(Clock::instance());
    }
};

QTEST_GUILESS_MAIN(TestClock)
#include "tst_clock.moc"
