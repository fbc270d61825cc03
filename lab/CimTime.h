#pragma once
// CIM date-time texts as a host writes them: yyyymmddHHMMSS.mmmmmmsUUU, the clock time of the
// host with its UTC offset in minutes.
#include <QDateTime>
#include <QString>

namespace lab {

QString cimDateTime(const QDateTime &hostLocal);
// An interval: ddddddddHHMMSS.mmmmmm:000
QString cimInterval(qint64 milliseconds);

} // namespace lab
