// A device added to a machine: by WMI from a copy of the host's default settings of its kind, or,
// for the six kinds a 2012 host adds through its Hyper-V cmdlets, by a PowerShell line started on
// the host. The caller learns the new device by re-reading the machine's devices (LastAdded).
#include "engine/core/DeviceItem.h"
#include "engine/core/HostWmiConnection.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/PowerShellLine.h"
#include "engine/core/PropertyBag.h"
#include "engine/core/VMList.h"
#include "engine/core/VirtualMachineItem.h"
#include "engine/vmconfig/DeviceWrites.h"

#include <optional>

namespace {

constexpr int kPowerShellWaitSeconds = 10;
// With this ReturnValue the method's output names a job, and the addition may still be under way
// when the call returns.
constexpr qint64 kJobStarted = 4096;

enum class PsKind { HardDiskDrive, VirtualHardDisk, DvdDrive, DvdMedium, NetworkAdapter, LegacyNetworkAdapter };

// Both texts must match exactly, case included. The type alone does not decide: "31" is a hard
// disk image or a DVD image depending on the subtype. No match gives nullopt, which sends the
// device down the WMI path.
std::optional<PsKind> powerShellKind(const QString &type, const QString &subType)
{
    struct Pair {
        const char *type, *subType;
        PsKind kind;
    };
    static const Pair pairs[] = {
        {"17", "Synthetic Disk Drive", PsKind::HardDiskDrive},
        {"31", "Virtual Hard Disk", PsKind::VirtualHardDisk},
        {"16", "Synthetic DVD Drive", PsKind::DvdDrive},
        {"31", "Virtual CD/DVD Disk", PsKind::DvdMedium},
        {"10", "Synthetic Ethernet Port", PsKind::NetworkAdapter},
        {"10", "Emulated Ethernet Port", PsKind::LegacyNetworkAdapter},
    };
    for (const Pair &p : pairs)
        if (type == QLatin1String(p.type) && subType == QLatin1String(p.subType))
            return p.kind;
    return std::nullopt;
}

// Copies of the two parent texts needed later, taken under the inventory lock so that the parent
// item is not touched during the slow calls to the host.
struct ParentInfo {
    QString instanceID;
    QString resourceSubType;
};

// The command line of a PowerShell kind; nullopt when the bag or the parent lacks what it needs
// (a drive's location must be a whole number).
std::optional<QString> commandLineOf(PsKind kind, const QString &machine, const std::optional<ParentInfo> &parent,
                                     const TPropertyBag *bag)
{
    // A missing bag and a missing key both give nullopt, so the cases below need only one test for
    // either.
    auto entry = [bag](const char *name) -> std::optional<QVariant> {
        const int i = bag ? bag->IndexOf(QLatin1String(name)) : -1;
        if (i < 0)
            return std::nullopt;
        return bag->Objects(i).Value;
    };
    switch (kind) {
    case PsKind::NetworkAdapter:
        return PowerShellCommandLine("Get-VM -Id %1 | Add-VMNetworkAdapter", {machine});
    case PsKind::LegacyNetworkAdapter:
        return PowerShellCommandLine("Get-VM -Id %1 | Add-VMNetworkAdapter -IsLegacy $true", {machine});
    case PsKind::HardDiskDrive:
    case PsKind::DvdDrive: {
        const std::optional<QVariant> address = entry("AddressOnParent");
        if (!parent || !address)
            return std::nullopt;
        bool ok = false;
        // Spaces around the number are allowed: " 1 " gives 1, while an empty text or "1.5" clears
        // ok and no command line is built.
        const qint64 location = address->toString().trimmed().toLongLong(&ok);
        if (!ok)
            return std::nullopt;
        if (kind == PsKind::DvdDrive)
            return PowerShellCommandLine("Get-VM -Id %1 | Get-VMIdeController | Where-Object {$_.Id -eq %2} | "
                                         "Add-VMDvdDrive -ControllerLocation %3",
                                         {machine, parent->instanceID, location});
        // The parent's subtype picks the cmdlet that finds the controller: one containing
        // "Emulated IDE" is looked up among the IDE controllers, anything else among the SCSI
        // controllers.
        if (parent->resourceSubType.contains(QLatin1String("Emulated IDE")))
            return PowerShellCommandLine("Get-VM -Id %1 | Get-VMIdeController | Where-Object {$_.Id -eq %2} | "
                                         "Add-VMHardDiskDrive -ControllerLocation %3",
                                         {machine, parent->instanceID, location});
        return PowerShellCommandLine("Get-VM -Id %1 | Get-VMScsiController | Where-Object {$_.Id -eq %2} | "
                                     "Add-VMHardDiskDrive -ControllerLocation %3",
                                     {machine, parent->instanceID, location});
    }
    case PsKind::VirtualHardDisk:
    case PsKind::DvdMedium: {
        // A medium goes into a drive that already exists, so the parent here is the drive and not
        // the controller. The image path comes from the bag entry that the WMI path would write as
        // a property.
        const std::optional<QVariant> path = entry("HostResource");
        if (!parent || !path)
            return std::nullopt;
        if (kind == PsKind::VirtualHardDisk)
            return PowerShellCommandLine("Get-VM -Id %1 | Get-VMHardDiskDrive | Where-Object {$_.Id -eq %2} | "
                                         "Set-VMHardDiskDrive -Path %3",
                                         {machine, parent->instanceID, path->toString()});
        return PowerShellCommandLine("Get-VM -Id %1 | Get-VMDvdDrive | Where-Object {$_.Id -eq %2} | Set-VMDvdDrive -Path %3",
                                     {machine, parent->instanceID, path->toString()});
    }
    }
    return std::nullopt;
}

// Tells SetPropertyFromVariant which properties take an array. HostResource is one only from the
// 2012 generation on; the other two are on both generations.
bool isArrayProperty(const QString &name, bool v2)
{
    return name == QLatin1String("Connection") || name == QLatin1String("VirtualSystemIdentifiers")
        || (v2 && name == QLatin1String("HostResource"));
}

} // namespace

// Returns the ReturnValue of the WMI method, or -1 when no such value was obtained. The PowerShell
// path also returns -1, even after its process was started, so -1 alone does not prove that
// nothing was added. OutParam is assigned only after the WMI method has returned, and Job is
// filled only for a started job that could be fetched.
int THyperV_Manager::CreateNewDeviceInt(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer,
                                        const QString &AMachineName, THyperVDeviceItem *RecourceParent,
                                        const QString &ResourceType, const QString &ResourceSubType,
                                        TPropertyBag *NewValues, wmi::SWbemObject &OutParam, wmi::SWbemObject &Job,
                                        const QString &RecourceDefClass)
{
    // Both checks come before anything changes: an early -1 here leaves LastAdded and the caller's
    // bag as they were.
    if (!AServer || AServer->Status() != ssConnected)
        return -1;
    if (!IsDeviceSettingsClass(RecourceDefClass))
        return -1;
    const bool v2 = AServer->ServerVersion() >= wmi2012;
    std::optional<ParentInfo> parent;
    {
        // The lock covers only this block. It ends before the first call to the host, which may
        // take long.
        InventoryLock lock;
        // Cleared on both generations, so that a failed addition is never taken for an older device.
        if (TVirtualMachineItem *machine = AServer->VMList()->ItemByName(AMachineName))
            machine->HyperVDeviceCollection()->LastAdded = nullptr;
        if (RecourceParent)
            parent = ParentInfo{RecourceParent->FInstanceID, RecourceParent->FResourceSubType};
    }
    // The entry is taken out of the caller's own bag, so it is gone for the caller too. Left in,
    // it would be tried as a property of the new device.
    if (NewValues) {
        const int create = NewValues->IndexOf(QStringLiteral("Create"));
        if (create >= 0)
            NewValues->Delete(create);
    }

    // Older hosts skip this block, so the same six kinds go by WMI there.
    if (v2) {
        if (const std::optional<PsKind> kind = powerShellKind(ResourceType, ResourceSubType)) {
            const std::optional<QString> line = commandLineOf(*kind, AMachineName, parent, NewValues);
            if (!line)
                return -1;
            // The host's outcome is not learnt here: the caller re-reads the devices.
            try {
                // An exception from starting or waiting is swallowed and still ends in the return
                // below. Control does not fall through to WMI, which could add the device a second
                // time if the process had already started.
                const qint32 pid = AServer->CreateRemoteProcess(*line);
                AServer->WaitForRemoteProcess(pid, kPowerShellWaitSeconds, true);
            } catch (...) {
            }
            return -1;
        }
    }

    qint64 result = -1;
    try {
        THostWmiConnection services(wmiServices, *AServer);
        const wmi::SWbemObject service =
            LastObjectOf(*services, QStringLiteral("SELECT * FROM Msvm_VirtualSystemManagementService"));
        // The two generations want different targets: AddResourceSettings takes the machine's
        // settings object, AddVirtualSystemResources the computer system itself. AMachineName is
        // the machine's identifier in both queries, as it is for Get-VM -Id above.
        const wmi::SWbemObject target = LastObjectOf(
            *services, v2 ? QStringLiteral("SELECT * FROM MSVM_VirtualSystemSettingData WHERE ConfigurationID = ") + WqlQuoted(AMachineName)
                          : QStringLiteral("SELECT * FROM Msvm_ComputerSystem WHERE Name = ") + WqlQuoted(AMachineName));
        // Stays empty for a device without a parent, and then the Parent property keeps what the
        // copied default holds.
        wmi::SWbemObject parentObject;
        if (parent)
            parentObject = LastObjectOf(*services, QStringLiteral("SELECT * FROM Msvm_ResourceAllocationSettingData WHERE InstanceID = ")
                                                       + WqlQuoted(parent->instanceID));
        // The type must be equal, but the subtype may stand anywhere in the host's text. The last
        // condition limits the search to default instances, so that a device already in use does
        // not become the template.
        const QString templateQuery = QStringLiteral("SELECT * FROM ") + DeviceSettingsClass(RecourceDefClass)
                                      + QStringLiteral(" WHERE ResourceType = ") + WqlQuoted(ResourceType)
                                      + QStringLiteral(" AND ResourceSubType LIKE \"%")
                                      + THyperV_Manager::StringAsWQLLikeString(ResourceSubType)
                                      + QStringLiteral("%\" AND InstanceID LIKE \"%Default%\"");
        const wmi::SWbemObject defaults = LastObjectOf(*services, templateQuery, wmi::wbemFlagReturnImmediately);
        if (!service || !target || !defaults)
            return -1;
        // The bag's values go into a clone, leaving the fetched default as it was. The host sees
        // them only when the clone's text is sent.
        const wmi::SWbemObject copy = defaults.Clone_();
        const QString method = v2 ? QStringLiteral("AddResourceSettings") : QStringLiteral("AddVirtualSystemResources");
        const wmi::SWbemObject in = service.Methods_().Item(method).InParameters().SpawnInstance_();
        for (int i = 0; NewValues && i < NewValues->Count(); ++i) {
            try {
                const QString name = NewValues->Strings(i);
                SetPropertyFromVariant(copy.Properties_().Item(name), NewValues->Objects(i).Value, isArrayProperty(name, v2));
            } catch (...) {
                // A property the kind has not, or a value it does not take: the next entry still goes.
            }
        }
        // Set after the bag's entries, so the parent found on the host wins over a Parent entry in
        // the bag.
        if (parentObject)
            copy.Properties_().Item(QStringLiteral("Parent")).SetValue(parentObject.Path_().Path());
        // The method takes a list of embedded instances; this one holds a single device as CIM DTD
        // 2.0 text. Only the parameter names differ between the generations.
        in.Properties_().Item(v2 ? QStringLiteral("ResourceSettings") : QStringLiteral("ResourceSettingData"))
            .SetValue(QStringList{copy.GetText_(wmi::wbemObjectTextFormatCIMDTD20)});
        in.Properties_().Item(v2 ? QStringLiteral("AffectedConfiguration") : QStringLiteral("TargetSystem"))
            .SetValue(target.Path_().Path());
        // Emptied before the call, so that a job left in the caller's variable from an earlier
        // addition is not taken for this one.
        Job = wmi::SWbemObject();
        try {
            const wmi::SWbemObject out = service.ExecMethod_(method, in);
            OutParam = out;
            // 0 means done and 4096 means a job was started; other codes go to the caller
            // unchanged. The job is not waited for here.
            result = ReturnValueOf(out);
            if (result == kJobStarted) {
                try {
                    // When the job object cannot be fetched, the result stays 4096 with an empty
                    // Job: the host did start the work, so this must not turn into -1.
                    Job = services->Get(out.Properties_().Item(QStringLiteral("Job")).Value().toString());
                } catch (...) {
                    Job = wmi::SWbemObject();
                }
            }
        } catch (...) {
            result = -1;
        }
    } catch (...) {
        // Host, query or method failure: nothing was added by WMI.
    }
    return int(result);
}

bool THyperV_Manager::CreateNewDevice2Int(THyperVServerItem *, const QString &, THyperVDeviceItem *, const QString &,
                                          const QString &, TPropertyBag *)
{
    return false;
}
