#pragma once
// The clock that the engine and the lab read. Production code uses the system clock; tests install
// a ManualClock and move time by hand, so that nothing waits for real seconds.
#include "platform/DateTime.h"
#include "platform/WakeEpoch.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <memory>
#include <thread>

namespace platform {

class Clock {
public:
    virtual ~Clock() = default;
    virtual TDateTime now() const = 0;            // local clock time
    virtual qint64 monotonicMs() const = 0;       // for intervals and deadlines
    virtual void sleepMs(qint64 ms) = 0;
    // Blocks until monotonicMs() has reached target (a slow host waits this way, so that a
    // ManualClock releases it when a test, or a sleeping waiter, moves time on).
    virtual void waitUntilMs(qint64 target) = 0;
    // The same, ending early once cancelled holds; whoever sets it calls wakeWaiters() afterwards.
    // True when the time has come, false when cancelled.
    // The base form tests both every millisecond of real time.
    virtual bool waitUntilMsUnless(qint64 target, const std::atomic<bool> &cancelled);
    virtual void wakeWaiters() {}
    // The thread is blocked in waitUntilMs for a time that has not come yet. A clock whose time
    // moves by itself answers false; on a manual clock it tells whoever moves time that it may.
    virtual bool waitsForTime(std::thread::id thread) const { return false; }

    // The clock in force for the whole process (the system clock unless a test installed another).
    static Clock &current();
    static void install(std::shared_ptr<Clock> clock);   // nullptr restores the system clock
};

class SystemClock final : public Clock {
public:
    TDateTime now() const override;
    qint64 monotonicMs() const override;
    void sleepMs(qint64 ms) override;
    void waitUntilMs(qint64 target) override;
    bool waitUntilMsUnless(qint64 target, const std::atomic<bool> &cancelled) override;
    void wakeWaiters() override;

private:
    WakeEpoch m_wake;
};

// Time stands still until advance() moves it; sleepMs() moves it by the time slept, at once.
class ManualClock final : public Clock {
public:
    explicit ManualClock(TDateTime start = encodeDateTime(2026, 1, 5, 9, 0, 0, 0));
    TDateTime now() const override;
    qint64 monotonicMs() const override { return m_elapsedMs.load(); }
    void sleepMs(qint64 ms) override { advance(ms); }
    void waitUntilMs(qint64 target) override;
    bool waitUntilMsUnless(qint64 target, const std::atomic<bool> &cancelled) override;
    void wakeWaiters() override;
    bool waitsForTime(std::thread::id thread) const override;
    int blockedWaiters() const;   // threads that waitsForTime() holds for
    void advance(qint64 ms);

private:
    const TDateTime m_start;
    std::atomic<qint64> m_elapsedMs{0};
    mutable std::mutex m_waitMutex;
    std::multimap<std::thread::id, qint64> m_waiting;   // the threads in waitUntilMs, with their targets
    std::condition_variable m_moved;
};

} // namespace platform
