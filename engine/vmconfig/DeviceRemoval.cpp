// A device removed from a machine with everything below it: a controller's drives lose their
// media first, then the drives go, then the controller. An adapter's switch port goes once the
// adapter is gone. The blocking form hands its worker the device's InstanceID, never the item.
#include "engine/core/AsciiCase.h"
#include "engine/core/CommaText.h"
#include "engine/core/DeviceItem.h"
#include "engine/core/HostWmiConnection.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/SwitchPortItem.h"
#include "engine/core/VMList.h"
#include "engine/core/VirtualMachineItem.h"
#include "engine/vmconfig/ConfigWrite.h"
#include "engine/vmconfig/DeviceWrites.h"

namespace {

// These two classes hold their switch port in the Connection property, which RemoveDeviceInt reads
// to remove the port later.
bool isAdapterClass(const QString &c)
{
    return c == QLatin1String("Msvm_SyntheticEthernetPortSettingData") || c == QLatin1String("Msvm_EmulatedEthernetPortSettingData");
}

} // namespace

// Works from the bottom up by calling itself: for a controller it first removes each drive, and on
// a 2012 host the call for a drive first removes its medium. True means that the host accepted the
// removal of the device itself; false may still leave some of its children gone.
bool THyperV_Manager::RemoveDeviceInt(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer,
                                      const QString &AMachineName, THyperVDeviceItem *Recource,
                                      const QString &RecourceDefClass, const QString &RecourceID)
{
    if (!AServer || AServer->Status() != ssConnected || !IsDeviceSettingsClass(RecourceDefClass))
        return false;
    const bool v2 = AServer->ServerVersion() >= wmi2012;
    TVirtualMachineItem *machine = nullptr;
    // The machine item may be destroyed once the lock is released, so the pointer is kept with its
    // serial and both are checked before it is used again.
    uint64_t machineSerial = 0;
    QString instanceID = RecourceID;
    {
        InventoryLock lock;
        machine = AServer->VMList()->ItemByName(AMachineName);
        if (machine)
            machineSerial = machine->ItemSerial;
        // An explicit identifier wins over the item. The nested calls rely on this, passing a null
        // item and the child's InstanceID.
        if (instanceID.isEmpty() && Recource)
            instanceID = Recource->FInstanceID;
    }

    bool result = false;
    try {
        THostWmiConnection services(wmiServices, *AServer);
        wmi::SWbemServices *connection = &*services;
        const wmi::SWbemObject service =
            LastObjectOf(*services, QStringLiteral("SELECT * FROM Msvm_VirtualSystemManagementService"));
        const wmi::SWbemObject system =
            LastObjectOf(*services, QStringLiteral("SELECT * FROM Msvm_ComputerSystem WHERE Name = ") + WqlQuoted(AMachineName));
        const QString deviceClass = DeviceSettingsClass(RecourceDefClass);
        wmi::SWbemObject device;
        QString portPath;
        bool childrenGone = true;
        for (const wmi::SWbemObject d : services->ExecQuery(QStringLiteral("SELECT * FROM ") + deviceClass
                                                                + QStringLiteral(" WHERE InstanceID = ") + WqlQuoted(instanceID),
                                                            QStringLiteral("WQL"), 48)) {
            device = d;
            try {
                if (isAdapterClass(RecourceDefClass)) {
                    // The port path has to be read now, since the adapter's settings are gone
                    // after the removal. An adapter skips the search for children, so childrenGone
                    // stays true for it.
                    portPath = wmi::VariantToText(d.Properties_().Item(QStringLiteral("Connection")).Value());
                    continue;
                }
                const QString parentKey = WqlQuoted(d.Path_().Path());
                // The identifiers are collected first and the removals start after the query has
                // been read to its end, so the enumeration does not run over objects that are
                // being deleted.
                QStringList children;
                for (const wmi::SWbemObject c : services->ExecQuery(
                         QStringLiteral("SELECT * FROM Msvm_ResourceAllocationSettingData WHERE Parent = ") + parentKey,
                         QStringLiteral("WQL"), 48))
                    children << wmi::VariantToText(c.Properties_().Item(QStringLiteral("InstanceID")).Value());
                // The first failure stops the rest: with children A, B and C, if B cannot be
                // removed, A is gone, C is not tried and the parent stays.
                for (const QString &child : children)
                    childrenGone = childrenGone && RemoveDeviceInt(connection, AServer, AMachineName, nullptr, QString(), child);
                // The 2008 generation has no storage allocations.
                if (v2 && childrenGone) {
                    // Media are a class of their own, which the query above does not return. The
                    // class name is passed on so that the nested call looks for the medium there.
                    QStringList media;
                    for (const wmi::SWbemObject c : services->ExecQuery(
                             QStringLiteral("SELECT * FROM Msvm_StorageAllocationSettingData WHERE Parent = ") + parentKey,
                             QStringLiteral("WQL"), 48))
                        media << wmi::VariantToText(c.Properties_().Item(QStringLiteral("InstanceID")).Value());
                    for (const QString &medium : media)
                        childrenGone = childrenGone
                                       && RemoveDeviceInt(connection, AServer, AMachineName, nullptr,
                                                          QStringLiteral("Msvm_StorageAllocationSettingData"), medium);
                }
            } catch (...) {
                // A failed query leaves it unknown whether children remain, so it counts as if one
                // did and the device is kept.
                childrenGone = false;
            }
        }
        // A parent whose children could not all be removed stays.
        if (device && service && childrenGone) {
            const QString method = v2 ? QStringLiteral("RemoveResourceSettings") : QStringLiteral("RemoveVirtualSystemResources");
            const wmi::SWbemObject in = service.Methods_().Item(method).InParameters().SpawnInstance_();
            // Removal names the device by its object path, where an addition sends the whole
            // instance as text.
            in.Properties_().Item(v2 ? QStringLiteral("ResourceSettings") : QStringLiteral("ResourceSettingData"))
                .SetValue(QStringList{device.Path_().Path()});
            // Only the older method takes the machine as a parameter.
            if (!v2 && system)
                in.Properties_().Item(QStringLiteral("TargetSystem")).SetValue(system.Path_().Path());
            // Waits for the host's job, in nested calls too, so a child is reported gone before
            // its parent's removal is sent.
            result = HostAccepted(*services, service.ExecMethod_(method, in), ConfigJobWaitMs(WMILocatorTimeOutMilliSec()));
        }
        // The adapter is gone: now its port may go.
        if (result)
            RemoveSwitchPortAt(*this, *connection, *AServer, portPath);
    } catch (...) {
        // Connection, query or method failure: what was done on the host stays done.
    }

    {
        InventoryLock lock;
        // The flag is cleared whether or not the removal succeeded, because some children may be
        // gone even when the device stayed.
        if (machine && VirtualMachineCollection()->Holds(machine, machineSerial))
            machine->GotDevices = false;
    }
    return result;
}

bool THyperV_Manager::RemoveDeviceFromSetingsDataInt(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer,
                                                     const QString &AMachineName, const QString &AFilter, bool)
{
    if (!AServer || AServer->Status() != ssConnected)
        return false;
    QStringList names, values;
    for (const QString &entry : CommaTextToList(AFilter)) {
        // Splits at the first equals sign: "Parent=a=b" gives the name Parent and the value "a=b".
        // An entry without one asks for an empty value.
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        names << (eq < 0 ? entry : entry.left(eq));
        values << (eq < 0 ? QString() : entry.mid(eq + 1));
    }
    try {
        THostWmiConnection services(wmiServices, *AServer);
        wmi::SWbemServices *connection = &*services;
        // Matches are only noted during the query and removed after it, for the same reason as the
        // children in RemoveDeviceInt.
        QStringList matched;
        for (const wmi::SWbemObject o : services->ExecQuery(QStringLiteral("SELECT * FROM Msvm_ResourceAllocationSettingData"),
                                                            QStringLiteral("WQL"), 48)) {
            // Starts as false, so an empty filter matches no device and removes nothing.
            bool match = false;
            for (int i = 0; i < names.size(); ++i) {
                QString text;
                try {
                    text = wmi::VariantToText(o.Properties_().Item(names[i]).Value());
                } catch (...) {
                    continue;
                }
                // The comparisons are joined by "and": the first value that differs ends the loop
                // with no match.
                match = SameTextAZ(text, values[i]);
                if (!match)
                    break;
            }
            if (match)
                matched << wmi::VariantToText(o.Properties_().Item(QStringLiteral("InstanceID")).Value());
        }
        // A match may already be gone as the child of an earlier one, such as a drive below a
        // matched controller. Its query then finds nothing, the call returns false and the loop
        // goes on.
        for (const QString &id : matched)
            RemoveDeviceInt(connection, AServer, AMachineName, nullptr, QString(), id);
    } catch (...) {
    }
    return false;
}
