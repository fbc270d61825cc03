#pragma once
// What the settings dialog knows of its machine: a copy of the machine's values and devices taken
// under the inventory lock, so that the window never holds an engine item across a wait. Devices
// are known by their InstanceID; each copy names its parent's InstanceID.
#include "engine/core/EngineTypes.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

class THyperV_Manager;
class THyperVServerItem;

struct TDeviceFacts {
    QString InstanceID, ParentID, ResourceSubType, ElementName, Caption, Description;
    QString Address, AddressOnParent, Connection, HostResource, StaticMacAddress;
    QString SwitchElementName;   // adapters: the switch they are connected to; empty when none
    qint32 ResourceType = 0;
    TWMIVersionType wmiVersion = wmi2008;

    bool v2() const { return wmiVersion >= wmi2012; }
    bool IsController() const { return ResourceSubType.contains(QLatin1String("Controller")); }
    bool IsDrive() const { return ResourceSubType.contains(QLatin1String("Drive")); }
    bool IsDvdDrive() const { return ResourceType == 16 || ResourceSubType.contains(QLatin1String("DVD Drive")); }
    bool IsMedium() const { return ResourceSubType.contains(QLatin1String("Virtual")); }
    bool IsAdapter() const { return ResourceSubType.contains(QLatin1String("Ethernet Port")); }
    bool IsLegacyAdapter() const { return ResourceSubType.contains(QLatin1String("Emulated Ethernet Port")); }
    // Where a drive sits on its controller, and the file or host drive a medium holds.
    QString Location() const { return v2() ? AddressOnParent : Address; }
    QString MediumPath() const { return v2() ? HostResource : Connection; }
};

struct TMachineFacts {
    bool found = false;
    QString name, elementName, notes, bootOrder, numLock, dynamicMemory, externalDataRoot;
    double startupMB = 0, minimumMB = 0, maximumMB = 0;
    qint32 cpuCount = 0, cpuReservation = 0, cpuLimit = 0, cpuWeight = 0;
    qint32 enabledState = 0;
    TWMIVersionType wmiVersion = wmi2008;
    std::vector<TDeviceFacts> devices;   // in the collection's order
    QStringList switches;                // the host's switches' ElementNames, in order

    bool IsOff() const { return enabledState == 3; }
    bool v2() const { return wmiVersion >= wmi2012; }
    const TDeviceFacts *Device(const QString &AInstanceID) const;
    std::vector<const TDeviceFacts *> ChildrenOf(const QString &AParentID) const;
    const TDeviceFacts *FirstMediumOf(const QString &ADriveID) const;
    // The emulated IDE controllers (first and second) and the SCSI controllers, in order.
    std::vector<const TDeviceFacts *> IdeControllers() const;
    std::vector<const TDeviceFacts *> ScsiControllers() const;
};

// The machine of that serial as the inventory holds it; nothing while a read of its devices is
// under way, since the collection is then half rebuilt.
std::optional<TMachineFacts> ReadMachineFacts(THyperV_Manager &AManager, uint64_t AMachineSerial);

// The locations of the controller that a drive can take: 0 to 63 on SCSI, 0 and 1 on IDE, less
// those its drives hold, except the place of ACurrentDisk itself when it sits on that controller.
QStringList FreeLocations(const TMachineFacts &AMachine, const QString &AControllerID, const QString &ACurrentDiskID);

// The pages, in the page control's order.
enum class TSettingsPage { AddHardware, Bios, Memory, Processor, Controller, Disk, Dvd, Adapter, LegacyAdapter };
// The page of a tree entry: by its device when it has one, by its text only for the fixed entries.
TSettingsPage PageForEntry(const QString &AText, const TDeviceFacts *ADevice);

// "00155D0A0B0C" shown as "00-15-5D-0A-0B-0C"; a shorter text completed with "0".
QString FormatMacAddress(const QString &AText);
QString StripMacDashes(const QString &AText);

// The boot devices' names ("Floppy", "CD/DVD", "IDE", "Network (Emulated)") and their codes.
int BootDeviceCode(const QString &AName);

// The name of a new adapter: "Network Adapter", or with the first number that no adapter has.
QString NewAdapterName(const TMachineFacts &AMachine);
