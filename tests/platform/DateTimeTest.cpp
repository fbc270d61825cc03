#include "platform/Clock.h"
#include "platform/DateTime.h"

#include <gtest/gtest.h>

#include <time.h>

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

// The clock's local time of a UTC instant, in zones given as POSIX rules (no zone files needed):
// whole and odd offsets, and both sides of each daylight-saving change, a second apart, so that an
// offset kept for the second before a change would show. (The offset is kept per second, so each
// case lies in a second of its own.)
TEST(DateTime, TheLocalTimeOfAUtcInstantFollowsItsZoneAcrossEachChange)
{
    struct Case {
        const char *zone;
        QDateTime utc;
        TDateTime local;
    };
    auto utc = [](int y, int mo, int d, int h, int mi, int s, int ms) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
    };
    const Case cases[] = {
        {"UTC0", utc(2026, 7, 1, 12, 0, 0, 0), encodeDateTime(2026, 7, 1, 12, 0, 0, 0)},
        {"<+0545>-5:45", utc(2026, 7, 1, 12, 0, 1, 500), encodeDateTime(2026, 7, 1, 17, 45, 1, 500)},
        {"CET-1CEST,M3.5.0,M10.5.0/3", utc(2026, 3, 29, 0, 59, 59, 999), encodeDateTime(2026, 3, 29, 1, 59, 59, 999)},
        {"CET-1CEST,M3.5.0,M10.5.0/3", utc(2026, 3, 29, 1, 0, 0, 0), encodeDateTime(2026, 3, 29, 3, 0, 0, 0)},
        {"CET-1CEST,M3.5.0,M10.5.0/3", utc(2026, 10, 25, 0, 59, 59, 0), encodeDateTime(2026, 10, 25, 2, 59, 59, 0)},
        {"CET-1CEST,M3.5.0,M10.5.0/3", utc(2026, 10, 25, 1, 0, 0, 1), encodeDateTime(2026, 10, 25, 2, 0, 0, 1)},
        {"NST3:30NDT,M3.2.0,M11.1.0", utc(2026, 3, 8, 5, 29, 59, 0), encodeDateTime(2026, 3, 8, 1, 59, 59, 0)},
        {"NST3:30NDT,M3.2.0,M11.1.0", utc(2026, 3, 8, 5, 30, 0, 0), encodeDateTime(2026, 3, 8, 3, 0, 0, 0)},
    };
    const QByteArray saved = qgetenv("TZ");
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    for (const Case &c : cases) {
        qputenv("TZ", c.zone);
        tzset();
        EXPECT_EQ(milliSecondsBetween(c.local, localDateTimeOfUtcMs(c.utc.toMSecsSinceEpoch())), 0)
            << c.zone << " at " << c.utc.toString(Qt::ISODateWithMs).toStdString();
    }
    if (hadZone)
        qputenv("TZ", saved);
    else
        qunsetenv("TZ");
    tzset();
}
