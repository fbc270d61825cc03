#include "platform/Clock.h"

#include <QDateTime>

#include <chrono>
#include <mutex>
#include <thread>

namespace platform {

namespace {
std::mutex g_clockMutex;
std::shared_ptr<Clock> g_clock;

Clock &systemClock()
{
    static SystemClock clock;
    return clock;
}
} // namespace

Clock &Clock::current()
{
    std::lock_guard lock(g_clockMutex);
    return g_clock ? *g_clock : systemClock();
}

void Clock::install(std::shared_ptr<Clock> clock)
{
    std::lock_guard lock(g_clockMutex);
    g_clock = std::move(clock);
}

bool Clock::waitUntilMsUnless(qint64 target, const std::atomic<bool> &cancelled)
{
    while (!cancelled.load()) {
        if (monotonicMs() >= target)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TDateTime SystemClock::now() const
{
    return localDateTimeOfUtcMs(QDateTime::currentMSecsSinceEpoch());
}

qint64 SystemClock::monotonicMs() const
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void SystemClock::sleepMs(qint64 ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void SystemClock::waitUntilMs(qint64 target)
{
    sleepMs(target - monotonicMs());
}

bool SystemClock::waitUntilMsUnless(qint64 target, const std::atomic<bool> &cancelled)
{
    for (;;) {
        if (cancelled.load())
            return false;
        const qint64 left = target - monotonicMs();
        if (left <= 0)
            return true;
        m_wake.sleepFor(std::chrono::milliseconds(left), cancelled);
    }
}

void SystemClock::wakeWaiters()
{
    m_wake.wakeAll();
}

ManualClock::ManualClock(TDateTime start) : m_start(start) {}

TDateTime ManualClock::now() const
{
    return incMilliSeconds(m_start, m_elapsedMs.load());
}

void ManualClock::advance(qint64 ms)
{
    if (ms <= 0)
        return;
    {
        std::lock_guard lock(m_waitMutex);
        m_elapsedMs.fetch_add(ms);
    }
    m_moved.notify_all();
}

void ManualClock::waitUntilMs(qint64 target)
{
    std::unique_lock lock(m_waitMutex);
    const auto waiting = m_waiting.emplace(std::this_thread::get_id(), target);
    m_moved.wait(lock, [&] { return m_elapsedMs.load() >= target; });
    m_waiting.erase(waiting);
}

bool ManualClock::waitUntilMsUnless(qint64 target, const std::atomic<bool> &cancelled)
{
    std::unique_lock lock(m_waitMutex);
    const auto waiting = m_waiting.emplace(std::this_thread::get_id(), target);
    m_moved.wait(lock, [&] { return m_elapsedMs.load() >= target || cancelled.load(); });
    m_waiting.erase(waiting);
    return m_elapsedMs.load() >= target;
}

void ManualClock::wakeWaiters()
{
    { std::lock_guard lock(m_waitMutex); }
    m_moved.notify_all();
}

// A waiter whose time has come counts no more, even before it has woken.
bool ManualClock::waitsForTime(std::thread::id thread) const
{
    std::lock_guard lock(m_waitMutex);
    const auto [first, last] = m_waiting.equal_range(thread);
    for (auto it = first; it != last; ++it)
        if (it->second > m_elapsedMs.load())
            return true;
    return false;
}

int ManualClock::blockedWaiters() const
{
    std::lock_guard lock(m_waitMutex);
    int count = 0;
    for (const auto &[thread, target] : m_waiting)
        count += target > m_elapsedMs.load() ? 1 : 0;
    return count;
}

} // namespace platform
