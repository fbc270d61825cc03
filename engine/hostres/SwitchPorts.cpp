// Switch ports of a host's virtual switches.
#include "engine/core/HostWmiConnection.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/vmconfig/DeviceWrites.h"

bool THyperV_Manager::RemoveSwitchPortInt(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer,
                                          const QString &SwitchPortName)
{
    if (!AServer || AServer->Status() != ssConnected)
        return false;
    bool removed = false;
    try {
        THostWmiConnection services(wmiServices, *AServer);
        const wmi::SWbemObject service =
            LastObjectOf(*services, QStringLiteral("SELECT * FROM Msvm_VirtualSwitchManagementService"));
        const wmi::SWbemObject port = LastObjectOf(
            *services, QStringLiteral("SELECT * FROM Msvm_SwitchPort WHERE Name = \"")
                           + THyperV_Manager::StringAsWQLString(SwitchPortName) + QLatin1Char('"'));
        if (!service || !port)
            return false;
        const wmi::SWbemObject in =
            service.Methods_().Item(QStringLiteral("DeleteSwitchPort")).InParameters().SpawnInstance_();
        in.Properties_().Item(QStringLiteral("SwitchPort")).SetValue(port.Path_().Path());
        const wmi::SWbemObject out = service.ExecMethod_(QStringLiteral("DeleteSwitchPort"), in);
        const qint64 code = ReturnValueOf(out);
        removed = code == 0;
        if (code == 4096) {
            const qint32 wait = WMILocatorTimeOutMilliSec();
            removed = HostJobCompleted(*services, out.Properties_().Item(QStringLiteral("Job")).Value().toString(),
                                       wait > 0 ? wait : 10000);
        }
        AServer->ResetPolls();
    } catch (...) {
        // A 2012 host has none of these classes: nothing to remove there.
    }
    return removed;
}
