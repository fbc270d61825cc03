#include "lab/CimTime.h"

namespace lab {

QString cimDateTime(const QDateTime &t)
{
    const int offset = t.offsetFromUtc() / 60;
    const QDateTime local = t.toOffsetFromUtc(t.offsetFromUtc());
    const QDate d = local.date();
    const QTime c = local.time();
    return QStringLiteral("%1%2%3%4%5%6.%7%8%9")
        .arg(d.year(), 4, 10, QLatin1Char('0'))
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.day(), 2, 10, QLatin1Char('0'))
        .arg(c.hour(), 2, 10, QLatin1Char('0'))
        .arg(c.minute(), 2, 10, QLatin1Char('0'))
        .arg(c.second(), 2, 10, QLatin1Char('0'))
        .arg(c.msec() * 1000, 6, 10, QLatin1Char('0'))
        .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(qAbs(offset), 3, 10, QLatin1Char('0'));
}

QString cimInterval(qint64 ms)
{
    const qint64 days = ms / 86400000;
    ms %= 86400000;
    return QStringLiteral("%1%2%3%4.%5:000")
        .arg(days, 8, 10, QLatin1Char('0'))
        .arg(ms / 3600000, 2, 10, QLatin1Char('0'))
        .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000 * 1000, 6, 10, QLatin1Char('0'));
}

} // namespace lab
