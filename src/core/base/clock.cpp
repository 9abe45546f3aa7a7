#include "clock.h"

#include <thread>

#include "util.h"

void StopFlag::set()
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_set.store(true, std::memory_order_release);
    }
    m_wake.notify_all();
}

void StopFlag::clear()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_set.store(false, std::memory_order_release);
}

Clock::TimePoint Clock::now() const
{
    return std::chrono::steady_clock::now();
}

QDateTime Clock::currentDateTime() const
{
    return QDateTime::currentDateTime();
}

QString Clock::currentTimeText() const
{
    return formatDateTime(currentDateTime(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

bool Clock::sleep(Duration duration, const StopFlag *stop) const
{
    const Duration real = realDuration(duration);
    if (!stop) {
        if (real > Duration::zero())
            std::this_thread::sleep_for(real);
        return true;
    }
    std::unique_lock<std::mutex> lock(stop->m_mutex);
    return !stop->m_wake.wait_for(lock, real, [stop] { return stop->m_set.load(std::memory_order_acquire); });
}

namespace {

std::mutex g_instanceLock;

std::shared_ptr<const Clock> &instanceSlot()
{
    static std::shared_ptr<const Clock> clock = std::make_shared<Clock>();
    return clock;
}

} // namespace

std::shared_ptr<const Clock> Clock::instance()
{
    std::lock_guard<std::mutex> guard(g_instanceLock);
    return instanceSlot();
}

void Clock::setInstance(std::shared_ptr<const Clock> clock)
{
    std::lock_guard<std::mutex> guard(g_instanceLock);
    instanceSlot() = clock ? std::move(clock) : std::make_shared<Clock>();
}

FastClock::FastClock(double factor)
    : m_factor(factor > 0 ? factor : 1.0), m_realStart(std::chrono::steady_clock::now()),
      m_wallStart(QDateTime::currentDateTime())
{}

Clock::Duration FastClock::scaledSinceStart() const
{
    const auto real = std::chrono::steady_clock::now() - m_realStart;
    return std::chrono::duration_cast<Duration>(
        std::chrono::duration<double, Duration::period>(static_cast<double>(real.count()) * m_factor));
}

Clock::TimePoint FastClock::now() const
{
    return m_realStart + scaledSinceStart();
}

QDateTime FastClock::currentDateTime() const
{
    return m_wallStart.addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(scaledSinceStart()).count());
}

Clock::Duration FastClock::realDuration(Duration duration) const
{
    m_sleeps.fetch_add(1);
    return std::chrono::duration_cast<Duration>(
        std::chrono::duration<double, Duration::period>(static_cast<double>(duration.count()) / m_factor));
}
