/*
 * Reduces a switch to its values: with PrefixLength 12, "CONNECTHOST(a,b)" gives "a,b", which
 * splits into two.
 */
#include "orsk/SwitchArgs.h"

void SplitSwitchArgs(const QString &Text, QStringList &Values)
{
    Values = Text.split(QLatin1Char(','));
}

QString SwitchBody(const QString &SwitchText, int PrefixLength)
{
    QString body = SwitchText.mid(PrefixLength);
    if (body.endsWith(QLatin1Char(')')))
        body.chop(1);
    return body;
}
