#pragma once
// The date-time value of the system: days since 1899-12-30 00:00 as a double, the fraction being
// the time of day. The value 0 means "no time" wherever a stamp or a reading is missing.
#include <QDateTime>

namespace platform {

using TDateTime = double;

constexpr double kMilliSecondsPerDay = 86400000.0;

// Local clock time <-> date-time value. Invalid QDateTime gives 0.
TDateTime toDateTime(const QDateTime &local);
QDateTime fromDateTime(TDateTime value);   // in local time

// The local clock time of a UTC instant (milliseconds since 1970), the value toDateTime gives for
// it. The zone's offset is looked up once per second of UTC time, which is what makes it cheap
// enough for the clock that hundreds of polling threads read many times a pass.
TDateTime localDateTimeOfUtcMs(qint64 utcMs);

// Whole calendar fields (local clock time as written), as a Windows clock would encode them.
TDateTime encodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec);

inline TDateTime incMilliSeconds(TDateTime value, qint64 ms) { return value + double(ms) / kMilliSecondsPerDay; }
// Whole milliseconds from a to b (b - a), rounded to the nearest millisecond.
qint64 milliSecondsBetween(TDateTime a, TDateTime b);

} // namespace platform
