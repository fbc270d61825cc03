#include "platform/DateTime.h"

#include <cmath>

namespace platform {

namespace {
const QDateTime &epoch()
{
    static const QDateTime e(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC);
    return e;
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
