#include "platform/Clock.h"
#include "platform/DateTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace platform;

TEST(DateTime, EncodesDaysSinceDelphiEpoch)
{
    EXPECT_DOUBLE_EQ(encodeDateTime(1899, 12, 30, 0, 0, 0, 0), 0.0);
    EXPECT_DOUBLE_EQ(encodeDateTime(1900, 1, 1, 12, 0, 0, 0), 2.5);
    EXPECT_EQ(encodeDateTime(2026, 2, 30, 0, 0, 0, 0), 0.0);  // no such day
}

TEST(DateTime, RoundTripsLocalClockTimeAsWritten)
{
    const QDateTime local(QDate(2026, 7, 1), QTime(13, 45, 10, 250), Qt::LocalTime);
    const TDateTime v = toDateTime(local);
    EXPECT_EQ(fromDateTime(v), local);
    EXPECT_EQ(milliSecondsBetween(incMilliSeconds(v, -65000), v), 65000);
}

TEST(ManualClock, MovesOnlyWhenTold)
{
    ManualClock clock;
    const TDateTime start = clock.now();
    EXPECT_EQ(clock.now(), start);
    clock.sleepMs(1500);
    clock.advance(500);
    EXPECT_EQ(milliSecondsBetween(start, clock.now()), 2000);
    EXPECT_EQ(clock.monotonicMs(), 2000);
}

TEST(ManualClock, WaiterIsReleasedWhenAnotherThreadMovesTime)
{
    ManualClock clock;
    std::atomic<bool> released{false};
    std::thread waiter([&] {
        clock.waitUntilMs(300);
        released = true;
    });
    clock.advance(100);
    clock.advance(250);
    waiter.join();
    EXPECT_TRUE(released);
}
