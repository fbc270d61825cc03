/*
 * Copies one virtual machine's settings and device list out of the live inventory into a
 * TMachineFacts, and answers questions from that copy alone. ReadMachineFacts does the copying
 * under the inventory lock; the other functions take no lock, since they work on the copy or on
 * plain text. Devices form a tree through InstanceID and ParentID, which ChildrenOf walks for
 * FirstMediumOf and FreeLocations. Device pointers handed out point into the devices vector, so
 * they hold only while that TMachineFacts lives and its vector is unchanged.
 */
#include "dialogs/settings/SettingsFacts.h"

#include "engine/core/DeviceItem.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/SwitchItem.h"
#include "engine/core/VirtualMachineItem.h"

const TDeviceFacts *TMachineFacts::Device(const QString &AInstanceID) const
{
    // An empty ID means "no device", even if some entry has an empty InstanceID itself.
    if (AInstanceID.isEmpty())
        return nullptr;
    for (const TDeviceFacts &d : devices)
        if (d.InstanceID.compare(AInstanceID, Qt::CaseInsensitive) == 0)
            return &d;
    return nullptr;
}

std::vector<const TDeviceFacts *> TMachineFacts::ChildrenOf(const QString &AParentID) const
{
    std::vector<const TDeviceFacts *> children;
    // Top-level devices carry an empty ParentID, so without the empty test an empty AParentID
    // would return all of them as children.
    for (const TDeviceFacts &d : devices)
        if (!AParentID.isEmpty() && d.ParentID.compare(AParentID, Qt::CaseInsensitive) == 0)
            children.push_back(&d);
    return children;
}

const TDeviceFacts *TMachineFacts::FirstMediumOf(const QString &ADriveID) const
{
    // The list is temporary, but its pointers lead into devices, so the result outlives the loop.
    for (const TDeviceFacts *c : ChildrenOf(ADriveID))
        if (c->IsMedium())
            return c;
    return nullptr;
}

std::vector<const TDeviceFacts *> TMachineFacts::IdeControllers() const
{
    std::vector<const TDeviceFacts *> found;
    for (const TDeviceFacts &d : devices)
        if (d.ResourceSubType.contains(QLatin1String("Emulated IDE")))
            found.push_back(&d);
    return found;
}

std::vector<const TDeviceFacts *> TMachineFacts::ScsiControllers() const
{
    std::vector<const TDeviceFacts *> found;
    for (const TDeviceFacts &d : devices)
        if (d.ResourceSubType.contains(QLatin1String("SCSI Controller")))
            found.push_back(&d);
    return found;
}

// Three outcomes to tell apart: nullopt while the device list is being updated (try again later),
// found false when the machine is gone, found true with a full copy.
std::optional<TMachineFacts> ReadMachineFacts(THyperV_Manager &AManager, uint64_t AMachineSerial)
{
    // Held until return, because the machine, its devices and the host's switches are reached
    // through raw pointers.
    InventoryLock lock;
    TMachineFacts f;
    TVirtualMachineItem *m = AManager.VirtualMachineCollection()->ItemBySerial(AMachineSerial);
    if (!m)
        return f;   // found stays false: the machine is gone
    THyperVDeviceCollection *devices = m->HyperVDeviceCollection();
    if (devices->Updating)
        return std::nullopt;
    f.found = true;
    f.name = m->FName;
    f.elementName = m->FElementName;
    f.notes = m->FNotes;
    f.bootOrder = m->BootOrderAsString();
    f.numLock = m->FBIOSNumLock;
    f.dynamicMemory = m->FDynamicMemoryEnabled;
    f.externalDataRoot = m->FExternalDataRoot;
    f.startupMB = m->FMemoryVirtualQuantity;
    f.minimumMB = m->FMemoryReservation;
    f.maximumMB = m->FMemoryLimit;
    f.cpuCount = m->FCPUCount;
    f.cpuReservation = m->FCPUReservation;
    f.cpuLimit = m->FCPULimit;
    f.cpuWeight = m->FCPUWeight;
    f.enabledState = m->FEnabledState;
    f.wmiVersion = m->FwmiVersion;
    THyperVNWSwitchCollection *switches = m->Host() ? m->Host()->HyperVNWSwitchCollection() : nullptr;
    for (int i = 0; switches && i < switches->Count(); ++i)
        f.switches << switches->GetItem(i)->FElementName;
    for (int i = 0; i < devices->Count(); ++i) {
        const THyperVDeviceItem *d = devices->GetItem(i);
        TDeviceFacts c;
        c.InstanceID = d->FInstanceID;
        // The parent is resolved here and stored by its InstanceID, the key ChildrenOf compares.
        // If it can't be resolved, ParentID stays empty and the device counts as top-level.
        if (const THyperVDeviceItem *parent = d->FParent.isEmpty() ? nullptr : devices->GetParent(d))
            c.ParentID = parent->FInstanceID;
        c.ResourceSubType = d->FResourceSubType;
        c.ElementName = d->FElementName;
        c.Caption = d->FCaption;
        c.Description = d->FDescription;
        c.Address = d->FAddress;
        c.AddressOnParent = d->FAddressOnParent;
        c.Connection = d->FConnection;
        c.HostResource = d->FHostResource;
        c.StaticMacAddress = d->FStaticMacAddress;
        c.ResourceType = d->FResourceType;
        c.wmiVersion = d->FwmiVersion;
        // IsAdapter is asked of the copy, so this must come after its fields are filled.
        if (c.IsAdapter() && switches)
            if (const THyperVNWSwitchItem *s = switches->ItemByName(d->ConnectionAsSwitchName()))
                c.SwitchElementName = s->FElementName;
        f.devices.push_back(c);
    }
    return f;
}

// Starts from all slot numbers and strikes out those held by other drives. On an IDE controller
// with drives at 0 and 1, passing the drive at 1 as current gives just "1"; passing an empty ID
// gives an empty list.
QStringList FreeLocations(const TMachineFacts &AMachine, const QString &AControllerID, const QString &ACurrentDiskID)
{
    const TDeviceFacts *controller = AMachine.Device(AControllerID);
    if (!controller)
        return {};
    const int count = controller->ResourceSubType.contains(QLatin1String("SCSI")) ? 64 : 2;
    QStringList free;
    for (int i = 0; i < count; ++i)
        free << QString::number(i);
    for (const TDeviceFacts *d : AMachine.ChildrenOf(AControllerID)) {
        if (!d->IsDrive())
            continue;
        // The disk being edited keeps its own slot on offer.
        if (d->InstanceID.compare(ACurrentDiskID, Qt::CaseInsensitive) == 0 && !ACurrentDiskID.isEmpty())
            continue;
        // Slots are compared as text; which field holds the slot depends on the machine's version.
        free.removeAll(AMachine.v2() ? d->AddressOnParent : d->Address);
    }
    return free;
}

// A device decides the page by itself; AText counts only when ADevice is null.
TSettingsPage PageForEntry(const QString &AText, const TDeviceFacts *ADevice)
{
    if (ADevice) {
        if (ADevice->IsAdapter() || ADevice->ResourceType == 10)
            return ADevice->IsLegacyAdapter() ? TSettingsPage::LegacyAdapter : TSettingsPage::Adapter;
        if (ADevice->IsController())
            return TSettingsPage::Controller;
        // Must precede the IsDrive test, so that a device answering to both gets the Dvd page.
        if (ADevice->IsDvdDrive())
            return TSettingsPage::Dvd;
        if (ADevice->IsDrive())
            return TSettingsPage::Disk;
        return TSettingsPage::AddHardware;
    }
    if (AText == QLatin1String("Bios"))
        return TSettingsPage::Bios;
    if (AText == QLatin1String("Memory"))
        return TSettingsPage::Memory;
    if (AText == QLatin1String("Processor"))
        return TSettingsPage::Processor;
    if (AText.startsWith(QLatin1String("IDE Controller")))
        return TSettingsPage::Controller;
    return TSettingsPage::AddHardware;
}

QString StripMacDashes(const QString &AText)
{
    QString s = AText;
    return s.remove(QLatin1Char('-'));
}

// Gives 17 characters whatever the length of the input: "0015" becomes "00-15-00-00-00-00", and
// digits past the twelfth are cut. The digits themselves are not checked.
QString FormatMacAddress(const QString &AText)
{
    QString s = StripMacDashes(AText);
    while (s.size() < 17)
        s += QLatin1Char('0');
    // The positions count the dashes already inserted, so they must run in ascending order.
    for (const int at : {2, 5, 8, 11, 14})
        s.insert(at, QLatin1Char('-'));
    return s.left(17);
}

// The code is the name's position in the list, so the order matters: "CD/DVD" gives 1. An unknown
// name gives -1, and case counts.
int BootDeviceCode(const QString &AName)
{
    static const QStringList names{QStringLiteral("Floppy"), QStringLiteral("CD/DVD"), QStringLiteral("IDE"),
                                   QStringLiteral("Network (Emulated)")};
    return int(names.indexOf(AName));
}

QString NewAdapterName(const TMachineFacts &AMachine)
{
    const QString base = QStringLiteral("Network Adapter");
    auto taken = [&](const QString &name) {
        for (const TDeviceFacts &d : AMachine.devices)
            if (d.IsAdapter() && d.ElementName.compare(name, Qt::CaseInsensitive) == 0)
                return true;
        return false;
    };
    // Tries "Network Adapter", then "Network Adapter1", "Network Adapter2" and so on, ignoring
    // case; it ends because the device list is finite.
    QString name = base;
    for (int n = 1; taken(name); ++n)
        name = base + QString::number(n);
    return name;
}
