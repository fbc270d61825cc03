// Snapshots of a machine: take, remove, remove with the snapshots below, apply. A 2012-generation
// host gets a PowerShell command line, an older host the management service's method. Each yields
// True only when the host carried it out: the command ended in time, or the method completed
// (at once or through its job).
#include "engine/core/HostWmiConnection.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/PowerShellLine.h"
#include "engine/core/VirtualMachineItem.h"
#include "engine/core/VirtualSystemSettingData.h"
#include "engine/vmconfig/ConfigWrite.h"
#include "wmi/WbemScripting.h"

#include <QRegularExpression>

namespace {

// The limit for each snapshot command, taking, removing and applying alike; running past it makes
// the operation return false.
constexpr int kSnapshotCommandTimeOutS = 60;

// Names the operation once for both generations: SnapshotCommandLine maps it to a cmdlet,
// SnapshotMethod to a management service method. A new value needs a case in both switches.
enum class SnapshotAction { Remove, RemoveTree, Apply };

// What the call works on, copied when it starts: a poll may free the items meanwhile.
struct SnapshotIdentity {
    QString machineName;
    // The two generations identify a snapshot differently: an older host is queried by instanceId,
    // while a 2012-generation host's command compares configurationId with the snapshot's Id.
    QString instanceId;
    QString configurationId;
};

bool IsGuid(const QString &AText)
{
    // Hexadecimal digits in groups of 8-4-4-4-12, in either case, with optional braces. The
    // pattern is static, so it is built on the first call and reused.
    static const QRegularExpression guid(QStringLiteral(
        "^\\{?[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\}?$"));
    return guid.match(AText).hasMatch();
}

// Returns the text unchanged so that it can be used inside an expression, and throws when the
// pattern does not match; AWhat goes into the message to say which identifier was wrong.
QString RequireGuid(const QString &AText, const char *AWhat)
{
    if (!IsGuid(AText))
        throw EConfigValueError(QStringLiteral("The %1 is not a GUID.").arg(QLatin1String(AWhat)).toStdString());
    return AText;
}

// Both identifiers are checked before any command text is formed. The snapshot is picked by Id
// from the snapshots of the one machine, so an Id that belongs to another machine matches nothing
// and the last cmdlet receives no input.
QString SnapshotCommandLine(SnapshotAction AAction, const SnapshotIdentity &AId)
{
    const QString vm = RequireGuid(AId.machineName, "machine's identifier");
    const QString snapshot = RequireGuid(AId.configurationId, "snapshot's identifier");
    switch (AAction) {
    // Without -IncludeAllChildSnapshots only the chosen snapshot goes, and the ones below it stay.
    case SnapshotAction::Remove:
        return PowerShellCommandLine("Get-VM -ID %1 | Get-VMSnapshot | Where-Object {$_.Id -eq %2} | Remove-VMSnapshot",
                                     {vm, snapshot});
    case SnapshotAction::RemoveTree:
        return PowerShellCommandLine(
            "Get-VM -ID %1 | Get-VMSnapshot | Where-Object {$_.Id -eq %2} | Remove-VMSnapshot -IncludeAllChildSnapshots",
            {vm, snapshot});
    // Restore-VMSnapshot normally asks for confirmation; -Confirm:$false suppresses the prompt,
    // which nobody could answer in a process started on the host.
    case SnapshotAction::Apply:
        return PowerShellCommandLine(
            "Get-VM -ID %1 | Get-VMSnapshot | Where-Object {$_.Id -eq %2} | Restore-VMSnapshot -Confirm:$false",
            {vm, snapshot});
    }
    // Each enum value returns above; this line only gives the function a result for a value
    // outside the enum.
    return QString();
}

// Starts the command and answers whether it ended in time.
bool RunSnapshotCommand(const THyperVServerItem &AServer, const QString &ACommandLine)
{
    // The process id links the two calls. A wait result of 0 means the command ended in time, and
    // any other result becomes false.
    const qint32 pid = AServer.CreateRemoteProcess(ACommandLine);
    return AServer.WaitForRemoteProcess(pid, kSnapshotCommandTimeOutS, false) == 0;
}

// Turns an empty query result into an exception, so the callers can chain their lookups without
// testing each one; the first missing object skips the remaining steps of their try block.
wmi::SWbemObject Required(const wmi::SWbemObject &AObject)
{
    if (!AObject)
        throw EConfigObjectMissing("The host has no such machine or snapshot.");
    return AObject;
}

// For a virtual machine, Name in Msvm_ComputerSystem is its GUID, not the display name users see.
// The value is escaped because it stands between quotes in the query.
QString QueryByName(const QString &AName)
{
    return QStringLiteral("SELECT * FROM Msvm_ComputerSystem WHERE Name = \"") + THyperV_Manager::StringAsWQLString(AName)
           + QLatin1Char('"');
}

// InstanceIDs contain backslashes, which WQL reads as escapes, so the text has to go through
// StringAsWQLString to match. WQL class names ignore case, so this spelling finds
// Msvm_VirtualSystemSettingData.
QString QueryBySetting(const QString &AInstanceID)
{
    return QStringLiteral("SELECT * FROM Msvm_VirtualSystemsettingData WHERE InstanceID = \"")
           + THyperV_Manager::StringAsWQLString(AInstanceID) + QLatin1Char('"');
}

// The path for older hosts: finds the service and the snapshot's setting, fills the parameters of
// the method for AAction and waits for the host's answer. A missing object or a failed WMI call is
// caught and becomes false, unlike a bad identifier on the command line path, which throws to the
// caller.
bool SnapshotMethod(THyperV_Manager &AManager, wmi::SWbemServices *wmiServices, THyperVServerItem &AServer,
                    SnapshotAction AAction, const SnapshotIdentity &AId)
{
    try {
        THostWmiConnection services(wmiServices, AServer);
        const wmi::SWbemObject service =
            Required(LastObjectOf(*services, QStringLiteral("SELECT * FROM Msvm_VirtualSystemManagementService")));
        const wmi::SWbemObject setting = Required(LastObjectOf(*services, QueryBySetting(AId.instanceId)));
        QString method;
        switch (AAction) {
        case SnapshotAction::Remove:
            method = QStringLiteral("RemoveVirtualSystemSnapshot");
            break;
        case SnapshotAction::RemoveTree:
            method = QStringLiteral("RemoveVirtualSystemSnapshotTree");
            break;
        case SnapshotAction::Apply:
            method = QStringLiteral("ApplyVirtualSystemSnapshot");
            break;
        }
        // The parameter object is spawned from the chosen method's own definition, so the method
        // must be settled first.
        const wmi::SWbemObject in = service.Methods_().Item(method).InParameters().SpawnInstance_();
        // Only applying names a machine as well; the two removal methods take just the snapshot's
        // setting.
        if (AAction == SnapshotAction::Apply) {
            // The snapshot must be one of the machine the user chose.
            const QString owner = wmi::VariantToText(setting.Properties_().Item(QStringLiteral("SystemName")).Value());
            if (owner.compare(AId.machineName, Qt::CaseInsensitive) != 0)
                return false;
            const wmi::SWbemObject machine = Required(LastObjectOf(*services, QueryByName(owner)));
            in.Properties_().Item(QStringLiteral("ComputerSystem")).SetValue(wmi::Value::reference(machine.Path_().Path()));
        }
        // Passed as a reference to the setting's path, not as embedded object text, so the host
        // works on its own stored snapshot.
        in.Properties_().Item(QStringLiteral("SnapshotSettingData")).SetValue(wmi::Value::reference(setting.Path_().Path()));
        return HostAccepted(*services, service.ExecMethod_(method, in), ConfigJobWaitMs(AManager.WMILocatorTimeOutMilliSec()));
    } catch (const std::exception &) {
        return false;
    }
}

// The common route of removing, removing a tree and applying. A null item or a host that is not
// connected gives false before anything is sent. The identifiers are copied before the first host
// call, so AMachine and VSSItem are not read again once waiting begins. The server's version then
// selects the command line or the WMI method; wmiServices is used only by the latter.
bool ChangeSnapshot(THyperV_Manager &AManager, wmi::SWbemServices *wmiServices, TVirtualMachineItem *AMachine,
                    TVirtualSystemSettingDataItem *VSSItem, THyperVServerItem *AServer, SnapshotAction AAction)
{
    if (!AServer || AServer->Status() != ssConnected || !AMachine || !VSSItem)
        return false;
    const SnapshotIdentity id{AMachine->Name(), VSSItem->InstanceID(), VSSItem->ConfigurationID()};
    if (AServer->ServerVersion() >= wmi2012)
        return RunSnapshotCommand(*AServer, SnapshotCommandLine(AAction, id));
    return SnapshotMethod(AManager, wmiServices, *AServer, AAction, id);
}

} // namespace

bool THyperV_Manager::CreateVirtualSystemSnapshotInt(wmi::SWbemServices *wmiServices, const QString &MachineName,
                                                     THyperVServerItem *AServer)
{
    if (!AServer || AServer->Status() != ssConnected)
        return false;
    // RequireGuid runs while the arguments are built, so a malformed machine identifier throws
    // before a process is started. That exception reaches the caller, because the try block below
    // covers only older hosts.
    if (AServer->ServerVersion() >= wmi2012)
        return RunSnapshotCommand(*AServer, PowerShellCommandLine("Get-VM -ID %1 | Checkpoint-VM",
                                                                  {RequireGuid(MachineName, "machine's identifier")}));
    try {
        THostWmiConnection services(wmiServices, *AServer);
        const wmi::SWbemObject service =
            Required(LastObjectOf(*services, QStringLiteral("SELECT * FROM Msvm_VirtualSystemManagementService")));
        const wmi::SWbemObject machine = Required(LastObjectOf(*services, QueryByName(MachineName)));
        const QString method = QStringLiteral("CreateVirtualSystemSnapshot");
        const wmi::SWbemObject in = service.Methods_().Item(method).InParameters().SpawnInstance_();
        // A new snapshot needs only the machine it is taken of, again given as a reference to its
        // path.
        in.Properties_().Item(QStringLiteral("SourceSystem")).SetValue(wmi::Value::reference(machine.Path_().Path()));
        return HostAccepted(*services, service.ExecMethod_(method, in), ConfigJobWaitMs(WMILocatorTimeOutMilliSec()));
    } catch (const std::exception &) {
        return false;
    }
}

bool THyperV_Manager::RemoveVirtualSystemSnapshotInt(wmi::SWbemServices *wmiServices, TVirtualMachineItem *AMachine,
                                                     TVirtualSystemSettingDataItem *VSSItem, THyperVServerItem *AServer)
{
    return ChangeSnapshot(*this, wmiServices, AMachine, VSSItem, AServer, SnapshotAction::Remove);
}

// Takes the snapshots below the chosen one as well, through a cmdlet switch on the 2012 generation
// and a separate method on older hosts.
bool THyperV_Manager::RemoveVirtualSystemSnapshotTreeInt(wmi::SWbemServices *wmiServices, TVirtualMachineItem *AMachine,
                                                         TVirtualSystemSettingDataItem *VSSItem,
                                                         THyperVServerItem *AServer)
{
    return ChangeSnapshot(*this, wmiServices, AMachine, VSSItem, AServer, SnapshotAction::RemoveTree);
}

// On an older host this also requires the setting's SystemName to match AMachine's Name, ignoring
// case; a mismatch returns false before the method is run.
bool THyperV_Manager::ApplyVirtualSystemSnapshotInt(wmi::SWbemServices *wmiServices, TVirtualMachineItem *AMachine,
                                                    TVirtualSystemSettingDataItem *VSSItem, THyperVServerItem *AServer)
{
    return ChangeSnapshot(*this, wmiServices, AMachine, VSSItem, AServer, SnapshotAction::Apply);
}
