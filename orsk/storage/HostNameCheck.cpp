/*
 * Checks typed host names and RDP ports and returns a message for the first problem found, or an
 * empty text. Names are checked character by character; the structure of an address is not parsed.
 */
#include "orsk/storage/HostNameCheck.h"

namespace orsk {

namespace {

// Makes control characters visible in a message: 0x1B becomes "U+001B", while other characters
// appear as they are.
QString shown(QChar c)
{
    if (c.unicode() < 0x20 || c.unicode() == 0x7F)
        return QStringLiteral("U+%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper();
    return QString(c);
}

} // namespace

QString checkHostName(const QString &name, const QString &kind)
{
    if (name.isEmpty())
        return QStringLiteral("Enter the name or IP address of the %1.").arg(kind);
    for (const QChar c : name) {
        // Has to precede the control test: a tab belongs to both groups and is reported as a
        // blank.
        if (c.isSpace())
            return QStringLiteral("The %1 name \"%2\" holds a blank; a host name or IP address holds none.").arg(kind, name);
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return QStringLiteral("The %1 name holds the control character %2; a host name or IP address holds none.")
                .arg(kind, shown(c));
        if (c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QLatin1Char('`') || c == QChar(0x2018)
            || c == QChar(0x2019) || c == QChar(0x201C) || c == QChar(0x201D))
            return QStringLiteral("The %1 name \"%2\" holds a quote; a host name or IP address holds none.").arg(kind, name);
        // Letters and digits of any script (internationalised names), and the punctuation of
        // DNS names (- . _) and of IPv6 addresses (: % [ ]).
        const bool allowed = c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('.')
                             || c == QLatin1Char('_') || c == QLatin1Char(':') || c == QLatin1Char('%')
                             || c == QLatin1Char('[') || c == QLatin1Char(']');
        if (!allowed)
            return QStringLiteral("The %1 name \"%2\" holds the character \"%3\", which no host name or IP address holds.")
                .arg(kind, name, shown(c));
    }
    return QString();
}

QString checkRdpPort(const QString &port)
{
    // The limit of five characters keeps toInt within range: "99999" converts and is then refused
    // as too large. "00080" passes as 80, while "+80", an empty text and digits of other scripts
    // end up as 0 and are refused.
    bool digits = !port.isEmpty() && port.size() <= 5;
    for (const QChar c : port)
        digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    const int value = digits ? port.toInt() : 0;
    if (value < 1 || value > 65535)
        return QStringLiteral("The RDP port must be a number from 1 to 65535.");
    return QString();
}

} // namespace orsk
