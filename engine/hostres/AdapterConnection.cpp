// A machine's network adapter connected to a virtual switch, or disconnected. On a 2012 host by its
// Hyper-V cmdlets: the line's exit is not reported back, so the adapter's port allocation is read
// afterwards and only a connection the host now lists counts. On the 2008 generation through a
// switch port of the adapter's own, made for the connection and named in the adapter's settings:
// a port that no adapter took is deleted again, and the port the adapter leaves goes with it.
#include "engine/core/HostWmiConnection.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/PowerShellLine.h"
#include "engine/core/SwitchItem.h"
#include "engine/core/SwitchPortItem.h"
#include "engine/vmconfig/ConfigWrite.h"
#include "engine/vmconfig/DeviceWrites.h"

namespace {

constexpr int kPowerShellWaitSeconds = 10;

// The 2008 generation's objects of one connection change.
struct V1Adapter {
    wmi::SWbemObject service, machine, adapter;
    QString previousPort;   // the path the adapter's Connection names now; empty: none
};

V1Adapter findV1Adapter(wmi::SWbemServices &services, const QString &MachineName, const QString &NetWorkCardClass,
                        const QString &NetCardInstanceID)
{
    V1Adapter found;
    found.service = LastObjectOf(services, QStringLiteral("SELECT * FROM Msvm_VirtualSystemManagementService"));
    found.machine = LastObjectOf(services, QStringLiteral("SELECT * FROM Msvm_ComputerSystem WHERE Name = ") + WqlQuoted(MachineName));
    found.adapter = LastObjectOf(services, QStringLiteral("SELECT * FROM ") + NetWorkCardClass + QStringLiteral(" WHERE InstanceID = ")
                                               + WqlQuoted(NetCardInstanceID));
    if (found.adapter) {
        const wmi::Value v = found.adapter.Properties_().Item(QStringLiteral("Connection")).Value();
        const QString text = v.isNull() ? QString() : wmi::VariantToText(v);
        found.previousPort = text == QLatin1String("NULL") ? QString() : text;
    }
    return found;
}

// ModifyVirtualSystemResources with the adapter's settings: Completed once the change completed (a
// job the host started followed to its end within the component's WMI time-out), Running when
// the host's job still runs at the end of that wait.
TJobEnd modifyAdapterOutcome(THyperV_Manager &manager, wmi::SWbemServices &services, const V1Adapter &a)
{
    const QString method = QStringLiteral("ModifyVirtualSystemResources");
    const wmi::SWbemObject in = a.service.Methods_().Item(method).InParameters().SpawnInstance_();
    in.Properties_().Item(QStringLiteral("ComputerSystem")).SetValue(a.machine.Path_().Path());
    in.Properties_().Item(QStringLiteral("ResourceSettingData")).SetValue(QStringList{a.adapter.GetText_(wmi::wbemObjectTextFormatCIMDTD20)});
    return HostOutcome(services, a.service.ExecMethod_(method, in), ConfigJobWaitMs(manager.WMILocatorTimeOutMilliSec()));
}

bool modifyAdapter(THyperV_Manager &manager, wmi::SWbemServices &services, const V1Adapter &a)
{
    return modifyAdapterOutcome(manager, services, a) == TJobEnd::Completed;
}

bool isAdapterClass(const QString &c)
{
    return c == QLatin1String("Msvm_SyntheticEthernetPortSettingData") || c == QLatin1String("Msvm_EmulatedEthernetPortSettingData");
}

// The switch path the adapter's enabled port allocation names; empty when it names none.
QString connectedSwitch(THyperVServerItem &AServer, const QString &adapterInstanceID)
{
    THostWmiConnection services(nullptr, AServer);
    QString hostResource;
    const QString wql = QStringLiteral("SELECT * FROM Msvm_EthernetPortAllocationSettingData WHERE EnabledState <> 3 AND InstanceID LIKE \"")
                        + THyperV_Manager::StringAsWQLLikeString(adapterInstanceID)
                        + QStringLiteral("%\"");
    for (const wmi::SWbemObject o : services->ExecQuery(wql, QStringLiteral("WQL"), 48)) {
        const wmi::Value v = o.Properties_().Item(QStringLiteral("HostResource")).Value();
        hostResource = v.isNull() ? QString() : wmi::VariantToText(v);
    }
    return hostResource;
}

// Runs the line; true once it ended within its wait.
bool ranToItsEnd(THyperVServerItem &AServer, const QString &line)
{
    const qint32 pid = AServer.CreateRemoteProcess(line);
    return AServer.WaitForRemoteProcess(pid, kPowerShellWaitSeconds, true) == 0;
}

} // namespace

bool THyperV_Manager::ConnectNWCardInt(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer, const QString &MachineName,
                                       const QString &NetWorkCardClass, const QString &NetCardInstanceID,
                                       const QString &SwitchName)
{
    if (!AServer || AServer->Status() != ssConnected || !isAdapterClass(NetWorkCardClass))
        return false;
    if (AServer->ServerVersion() < wmi2012)
        return ConnectV1Adapter(wmiServices, AServer, MachineName, NetWorkCardClass, NetCardInstanceID, SwitchName);
    try {
        if (!ranToItsEnd(*AServer, PowerShellCommandLine("Get-VM -Id %1 | Get-VMNetworkAdapter | Where-Object {$_.Id -eq %2} | "
                                                         "Connect-VMNetworkAdapter -SwitchName %3",
                                                         {MachineName, NetCardInstanceID, SwitchName})))
            return false;
        const QString now = connectedSwitch(*AServer, NetCardInstanceID);
        if (now.isEmpty() || now == QLatin1String("NULL"))
            return false;
        InventoryLock lock;
        // Where the host's switches are known, the connection must name the one asked for.
        const THyperVNWSwitchItem *sw = AServer->HyperVNWSwitchCollection()->ItemByElementName(SwitchName);
        return !sw || now.contains(QStringLiteral("Name=\"") + sw->FName + QLatin1Char('"'), Qt::CaseInsensitive);
    } catch (...) {
        return false;
    }
}

bool THyperV_Manager::DisConnectNWCardInt(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer, const QString &MachineName,
                                          const QString &NetWorkCardClass, const QString &NetCardInstanceID)
{
    if (!AServer || AServer->Status() != ssConnected || !isAdapterClass(NetWorkCardClass))
        return false;
    if (AServer->ServerVersion() < wmi2012) {
        try {
            THostWmiConnection services(wmiServices, *AServer);
            V1Adapter a = findV1Adapter(*services, MachineName, NetWorkCardClass, NetCardInstanceID);
            if (!a.service || !a.machine || !a.adapter)
                return false;
            a.adapter.Properties_().Item(QStringLiteral("Connection")).SetValue(QStringList{QString()});
            if (!modifyAdapter(*this, *services, a))
                return false;
            RemoveSwitchPortAt(*this, *services, *AServer, a.previousPort);
            return true;
        } catch (...) {
            return false;
        }
    }
    try {
        if (!ranToItsEnd(*AServer, PowerShellCommandLine("Get-VM -Id %1 | Get-VMNetworkAdapter | Where-Object {$_.Id -eq %2} | "
                                                         "Disconnect-VMNetworkAdapter",
                                                         {MachineName, NetCardInstanceID})))
            return false;
        const QString now = connectedSwitch(*AServer, NetCardInstanceID);
        return now.isEmpty() || now == QLatin1String("NULL");
    } catch (...) {
        return false;
    }
}

bool THyperV_Manager::ConnectV1Adapter(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer, const QString &MachineName,
                                       const QString &NetWorkCardClass, const QString &NetCardInstanceID, const QString &SwitchName)
{
    QString portName;
    TJobEnd outcome = TJobEnd::Failed;
    THostWmiConnection services(wmiServices, *AServer);
    try {
        V1Adapter a = findV1Adapter(*services, MachineName, NetWorkCardClass, NetCardInstanceID);
        if (!a.service || !a.machine || !a.adapter)
            return false;
        portName = CreateGuid(true);
        if (!portName.isEmpty() && !CreateSwitchPortInt(&*services, AServer, SwitchName, portName, portName).isEmpty()) {
            const wmi::SWbemObject port =
                LastObjectOf(*services, QStringLiteral("SELECT * FROM Msvm_SwitchPort WHERE Name = ") + WqlQuoted(portName));
            if (port) {
                a.adapter.Properties_().Item(QStringLiteral("Connection")).SetValue(QStringList{port.Path_().Path()});
                outcome = modifyAdapterOutcome(*this, *services, a);
            }
        }
        if (outcome == TJobEnd::Completed) {
            AServer->ResetPolls();
            RemoveSwitchPortAt(*this, *services, *AServer, a.previousPort);
            return true;
        }
    } catch (...) {
    }
    // The host's job still runs: it may yet connect the adapter to the new port, which stays.
    if (outcome == TJobEnd::Running)
        return false;
    // No adapter took the new port: it goes again (a port that was never made is not found).
    if (!portName.isEmpty()) {
        try {
            RemoveSwitchPortInt(&*services, AServer, portName);
        } catch (...) {
            // No connection to the host: the port cannot be reached either.
        }
    }
    return false;
}
