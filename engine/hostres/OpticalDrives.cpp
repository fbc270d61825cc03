// The host's optical drives, offered as media of a virtual DVD drive.
#include "engine/core/HostWmiConnection.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "wmi/WbemScripting.h"

namespace {

// Name=Value lines: a name set again replaces its line; an empty value removes it.
void setValue(QStringList &lines, const QString &name, const QString &value)
{
    const QString prefix = name + QLatin1Char('=');
    qsizetype at = -1;
    for (qsizetype i = 0; i < lines.size() && at < 0; ++i)
        if (lines[i].startsWith(prefix, Qt::CaseInsensitive))
            at = i;
    if (value.isEmpty()) {
        if (at >= 0)
            lines.removeAt(at);
    } else if (at >= 0) {
        lines[at] = prefix + value;
    } else {
        lines << prefix + value;
    }
}

} // namespace

void THyperV_Manager::EnumeratePhysicalDVD(THyperVServerItem *AServer, QStringList &ResultStr)
{
    if (!AServer || AServer->Status() != ssConnected)
        return;
    ResultStr.clear();
    try {
        const wmi::SWbemServices services = ConnectHostWmi(*AServer, TWmiConnectOptions::Namespace(QStringLiteral("root\\CIMV2")));
        for (const wmi::SWbemObject drive :
             services.ExecQuery(QStringLiteral("SELECT * FROM Win32_CDROMDrive"), QStringLiteral("WQL"),
                                wmi::wbemFlagReturnImmediately | wmi::wbemFlagForwardOnly)) {
            try {
                setValue(ResultStr, wmi::VariantToText(drive.Properties_().Item(QStringLiteral("Drive")).Value()),
                         wmi::VariantToText(drive.Properties_().Item(QStringLiteral("DeviceID")).Value()));
            } catch (...) {
            }
        }
    } catch (...) {
        // The lines read so far stay.
    }
}
