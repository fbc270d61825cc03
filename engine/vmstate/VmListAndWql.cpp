// The machine list of a host and the WQL text helpers.
#include "engine/core/HyperV_Manager.h"

namespace {
const QString kAllMachinesRequest = QStringLiteral("0,1,2,3,4,100,101,102,103,104,105,106,109,110,111,112,113");
}

bool THyperV_Manager::GetVirtualMachinesInt(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer,
                                            const QString &AMachineName, bool ClearOld)
{
    // The whole host is read every time, whatever machine was named.
    return GetVMSummaryInformationInt(wmiServices, QString(), AServer, QStringLiteral("3"), kAllMachinesRequest,
                                      nullptr);
}

QString THyperV_Manager::StringAsWQLString(const QString &ASource)
{
    QString result;
    result.reserve(ASource.size() + 8);
    for (const QChar c : ASource) {
        if (c == u'\\' || c == u'"')
            result += u'\\';
        result += c;
    }
    return result;
}

QString THyperV_Manager::StringAsWQLLikeString(const QString &ASource)
{
    // LIKE has no escape character: a wildcard or an opening bracket matches itself as the only
    // member of a set.
    QString pattern;
    pattern.reserve(ASource.size() + 8);
    for (const QChar c : ASource) {
        if (c == u'%' || c == u'_' || c == u'[') {
            pattern += u'[';
            pattern += c;
            pattern += u']';
        } else {
            pattern += c;
        }
    }
    return StringAsWQLString(pattern);
}

QString THyperV_Manager::ExtractInstanceID(const QString &ASource)
{
    const qsizetype start = ASource.indexOf(QLatin1String("Microsoft:"));
    if (start < 0)
        return QString();
    QString result;
    // The last character (the closing quote of the key) is never copied; of a run of backslashes
    // only the last one before another character stays.
    for (qsizetype i = start; i + 1 < ASource.size(); ++i) {
        if (ASource[i] == u'\\' && ASource[i + 1] == u'\\')
            continue;
        result += ASource[i];
    }
    return result;
}

QString THyperV_Manager::ExtractVMIDFromInstanceID(const QString &ASource)
{
    const qsizetype slash = ASource.indexOf(u'\\');
    return slash < 0 ? ASource : ASource.left(slash);
}
