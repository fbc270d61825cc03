#pragma once
// A clock for benchmarks of many threads: lab time runs a fixed number of times faster than real
// time, and each thread sleeps on its own until its time comes, so no thread waits for another to
// move the clock (as a ManualClock's waiters do, all woken on one lock at each step).
#include "platform/Clock.h"
#include "platform/WakeEpoch.h"

#include <chrono>
#include <thread>

namespace bench {

class ScaledClock final : public platform::Clock {
public:
    explicit ScaledClock(double speed, platform::TDateTime start = platform::encodeDateTime(2026, 1, 5, 9, 0, 0, 0))
        : m_speed(speed), m_startUtcMs(platform::fromDateTime(start).toMSecsSinceEpoch()),
          m_origin(std::chrono::steady_clock::now())
    {
    }

    // Local time the way the system clock finds it, so that reading it costs what it costs there.
    platform::TDateTime now() const override { return platform::localDateTimeOfUtcMs(m_startUtcMs + monotonicMs()); }
    qint64 monotonicMs() const override
    {
        const auto real = std::chrono::steady_clock::now() - m_origin;
        return qint64(std::chrono::duration<double, std::milli>(real).count() * m_speed);
    }
    void sleepMs(qint64 ms) override
    {
        if (ms > 0)
            std::this_thread::sleep_for(realTime(ms));
    }
    void waitUntilMs(qint64 target) override { sleepMs(target - monotonicMs()); }
    bool waitUntilMsUnless(qint64 target, const std::atomic<bool> &cancelled) override
    {
        for (;;) {
            if (cancelled.load())
                return false;
            const qint64 left = target - monotonicMs();
            if (left <= 0)
                return true;
            m_wake.sleepFor(realTime(left), cancelled);
        }
    }
    void wakeWaiters() override { m_wake.wakeAll(); }
    double speed() const { return m_speed; }

private:
    std::chrono::microseconds realTime(qint64 labMs) const
    {
        return std::chrono::microseconds(qint64(double(labMs) * 1000.0 / m_speed) + 1);
    }

    const double m_speed;
    const qint64 m_startUtcMs;
    const std::chrono::steady_clock::time_point m_origin;
    platform::WakeEpoch m_wake;   // the system clock's sleep, so that a sleep costs what it costs there
};

} // namespace bench
