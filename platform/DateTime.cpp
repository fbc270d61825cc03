#include "platform/DateTime.h"

#include <atomic>
#include <cmath>

namespace platform {

namespace {
const QDateTime &epoch()
{
    static const QDateTime e(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC);
    return e;
}

constexpr qint64 kEpochToUnixMs = 25569LL * 86400000;   // 1899-12-30 to 1970-01-01

// One UTC second and the zone's offset in it, in one word so that a reader never sees the offset
// of another second. A zone changes its offset on a whole second, so the offset holds for all of
// it; a change of the system's zone shows from the next second.
constexpr int kOffsetBits = 20;
constexpr qint64 kOffsetBias = qint64(1) << (kOffsetBits - 1);   // offsets are within a day
std::atomic<uint64_t> g_offsetOfSecond{0};

qint64 offsetMsAt(qint64 utcMs)
{
    const qint64 second = utcMs >= 0 ? utcMs / 1000 : (utcMs - 999) / 1000;
    const uint64_t entry = g_offsetOfSecond.load(std::memory_order_relaxed);
    if (second > 0 && entry != 0 && qint64(entry >> kOffsetBits) == second)
        return (qint64(entry & ((uint64_t(1) << kOffsetBits) - 1)) - kOffsetBias) * 1000;
    const qint64 offset = QDateTime::fromMSecsSinceEpoch(second * 1000, Qt::LocalTime).offsetFromUtc();
    if (second > 0 && offset > -kOffsetBias && offset < kOffsetBias)
        g_offsetOfSecond.store((uint64_t(second) << kOffsetBits) | uint64_t(offset + kOffsetBias),
                               std::memory_order_relaxed);
    return offset * 1000;
}
} // namespace

TDateTime toDateTime(const QDateTime &local)
{
    if (!local.isValid())
        return 0;
    // Clock time as written, without zone conversion: the wall time is what a TDateTime holds.
    const QDateTime wall(local.date(), local.time(), Qt::UTC);
    return double(epoch().msecsTo(wall)) / kMilliSecondsPerDay;
}

TDateTime localDateTimeOfUtcMs(qint64 utcMs)
{
    return double(utcMs + offsetMsAt(utcMs) + kEpochToUnixMs) / kMilliSecondsPerDay;
}

QDateTime fromDateTime(TDateTime value)
{
    const QDateTime wall = epoch().addMSecs(qint64(std::llround(value * kMilliSecondsPerDay)));
    return QDateTime(wall.date(), wall.time(), Qt::LocalTime);
}

TDateTime encodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec)
{
    const QDate d(year, month, day);
    const QTime t(hour, minute, second, msec);
    if (!d.isValid() || !t.isValid())
        return 0;
    return double(epoch().msecsTo(QDateTime(d, t, Qt::UTC))) / kMilliSecondsPerDay;
}

qint64 milliSecondsBetween(TDateTime a, TDateTime b)
{
    return std::llround((b - a) * kMilliSecondsPerDay);
}

} // namespace platform
