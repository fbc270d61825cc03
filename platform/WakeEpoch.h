#pragma once
// A sleep that a wake-up of every sleeper ends early, for many threads sleeping on their own
// deadlines: each sleep is one futex wait on a shared counter, with no mutex for the sleepers to
// take in turn when they wake.
#include <atomic>
#include <chrono>

namespace platform {

class WakeEpoch {
public:
    // Sleeps at most `timeout`, less once cancelled is set and wakeAll() called after it. May end
    // early for no reason: the caller tests its deadline and the flag again.
    void sleepFor(std::chrono::nanoseconds timeout, const std::atomic<bool> &cancelled);
    void wakeAll();

private:
    std::atomic<int> m_epoch{0};
};

} // namespace platform
