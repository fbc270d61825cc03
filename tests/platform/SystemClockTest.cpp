// The system clock's waits, which the polling threads sleep in between passes: a wait ends when
// its time has come, and a stop request with wakeWaiters ends every wait at once, however many
// threads wait, and however late in its wait a thread is told.
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

using platform::SystemClock;

TEST(SystemClockTest, AWaitEndsWhenItsTimeHasComeOrAtOnceWhenCancelled)
{
    SystemClock clock;
    std::atomic<bool> cancelled{false};
    const qint64 target = clock.monotonicMs() + 30;
    EXPECT_TRUE(clock.waitUntilMsUnless(target, cancelled));
    EXPECT_GE(clock.monotonicMs(), target);

    cancelled = true;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(clock.waitUntilMsUnless(clock.monotonicMs() + 60000, cancelled));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(SystemClockTest, WakeWaitersEndsTheWaitsOfEveryThreadThatWasTold)
{
    SystemClock clock;
    constexpr int kThreads = 64;
    std::atomic<bool> stop{false};
    std::atomic<int> ended{0}, cancelledEnds{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] {
            // A long wait: only the wake-up can end it within the test.
            if (!clock.waitUntilMsUnless(clock.monotonicMs() + 60000, stop))
                ++cancelledEnds;
            ++ended;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));   // most of them are waiting now
    const auto started = std::chrono::steady_clock::now();
    stop = true;
    clock.wakeWaiters();
    for (std::thread &t : threads)
        t.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(ended.load(), kThreads);
    EXPECT_EQ(cancelledEnds.load(), kThreads);
}

// The stop comes while the waiter is still on its way into the wait: a wake-up lost there would
// leave it asleep for the whole minute.
TEST(SystemClockTest, AStopThatComesAsTheWaitBeginsIsNotLost)
{
    SystemClock clock;
    const auto started = std::chrono::steady_clock::now();
    for (int round = 0; round < 500; ++round) {
        std::atomic<bool> stop{false};
        std::thread waiter([&] { clock.waitUntilMsUnless(clock.monotonicMs() + 60000, stop); });
        // A different moment of the waiter's way in each round.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(round % 100);
        while (std::chrono::steady_clock::now() < until) {
        }
        stop = true;
        clock.wakeWaiters();
        waiter.join();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}
