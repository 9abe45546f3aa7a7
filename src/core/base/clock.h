#pragma once

#include <QDateTime>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

// A stop request that a sleeping thread wakes up for at once. Set from any thread.
class StopFlag final
{
public:
    StopFlag() = default;
    StopFlag(const StopFlag &) = delete;
    StopFlag &operator=(const StopFlag &) = delete;

    void set();
    void clear();
    bool isSet() const { return m_set.load(std::memory_order_acquire); }

private:
    friend class Clock;
    std::atomic<bool> m_set{false};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_wake;
};

// The one source of time for the recording engine and the updater: every sleep and every reading
// of the clock goes through it, so tests can run a clock that goes faster than the real one.
class Clock
{
public:
    using Duration = std::chrono::steady_clock::duration;
    using TimePoint = std::chrono::steady_clock::time_point;

    Clock() = default;
    virtual ~Clock() = default;
    Clock(const Clock &) = delete;
    Clock &operator=(const Clock &) = delete;

    // Monotonic time, for intervals.
    virtual TimePoint now() const;
    // Local wall-clock time, for the texts that are shown and stored.
    virtual QDateTime currentDateTime() const;
    // "yyyy-MM-dd HH:mm:ss" of currentDateTime().
    QString currentTimeText() const;

    // Sleeps for `duration` of this clock's time. With a stop flag it returns early, at once,
    // when the flag is or becomes set; the result is false then.
    bool sleep(Duration duration, const StopFlag *stop = nullptr) const;

    static double seconds(Duration duration) { return std::chrono::duration<double>(duration).count(); }

    // The clock everything uses unless it is handed another one: the real one, or what a test
    // put in its place.
    static std::shared_ptr<const Clock> instance();
    static void setInstance(std::shared_ptr<const Clock> clock);

protected:
    // How long `duration` of this clock's time lasts in real time.
    virtual Duration realDuration(Duration duration) const { return duration; }
};

// A clock that runs `factor` times faster than the real one, from the moment it is made: a
// one-second sleep lasts 1/factor s, and now() and currentDateTime() advance accordingly.
class FastClock final : public Clock
{
public:
    explicit FastClock(double factor);

    TimePoint now() const override;
    QDateTime currentDateTime() const override;
    double factor() const { return m_factor; }
    // How many sleeps were started on this clock: lets a test wait for ticks to pass.
    long long sleepCount() const { return m_sleeps.load(); }

protected:
    Duration realDuration(Duration duration) const override;

private:
    Duration scaledSinceStart() const;

    const double m_factor;
    const TimePoint m_realStart;
    const QDateTime m_wallStart;
    mutable std::atomic<long long> m_sleeps{0};
};
