// A machine's network adapter connected to a virtual switch, or disconnected, on a 2012 host by
// its Hyper-V cmdlets. The line's exit is not reported back, so the adapter's port allocation is
// read afterwards: only a connection the host now lists counts.
#include "engine/core/HostWmiConnection.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/PowerShellLine.h"
#include "engine/core/SwitchItem.h"
#include "engine/vmconfig/DeviceWrites.h"

namespace {

constexpr int kPowerShellWaitSeconds = 10;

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

bool THyperV_Manager::ConnectNWCardInt(wmi::SWbemServices *, THyperVServerItem *AServer, const QString &MachineName,
                                       const QString &NetWorkCardClass, const QString &NetCardInstanceID,
                                       const QString &SwitchName)
{
    if (!AServer || AServer->Status() != ssConnected || !isAdapterClass(NetWorkCardClass))
        return false;
    // The 2008 generation connects through a switch port of its own, which comes with the ports.
    if (AServer->ServerVersion() < wmi2012)
        return false;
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

bool THyperV_Manager::DisConnectNWCardInt(wmi::SWbemServices *, THyperVServerItem *AServer, const QString &MachineName,
                                          const QString &NetWorkCardClass, const QString &NetCardInstanceID)
{
    if (!AServer || AServer->Status() != ssConnected || !isAdapterClass(NetWorkCardClass))
        return false;
    if (AServer->ServerVersion() < wmi2012)
        return false;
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
