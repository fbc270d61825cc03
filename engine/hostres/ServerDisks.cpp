// The host's physical disks and volumes from root\CIMV2, each volume linked to the disk that
// holds it.
#include "engine/core/HostWmiConnection.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/ServerDisksItem.h"
#include "platform/Clock.h"
#include "wmi/WbemScripting.h"

#include <QSet>

#include <functional>
#include <vector>

namespace {

// Refreshes the disk and volume collections of a server in place. Tables of copy steps pair a WMI
// property with a field; readRow fetches the texts of a row from the host without the inventory
// lock, and storeRow writes them to the item under it. GetServerDisks runs this for disks, then
// volumes, then links each volume to its disk through the partition associations, and last removes
// the volumes that were not found. The order matters, since the linking step searches the items
// stored by the steps before it.
constexpr double kBytesPerGiB = 1073741824.0;
constexpr int kFlags = wmi::wbemFlagReturnImmediately | wmi::wbemFlagForwardOnly;

// Text that is not a number counts as 0, so a property without a value does not stop the row.
double numberOf(const QString &text)
{
    bool isNumber = false;
    const double value = text.toDouble(&isNumber);
    return isNumber ? value : 0;
}

// One copy step of a row: the property it reads and where the text goes.
template <class Item>
struct Copy {
    const char *property;
    std::function<void(Item &, const QString &)> store;
};

// The helpers take a pointer to a member, so a table line names its field directly and the
// compiler checks that the field's type fits the conversion.
template <class Item>
Copy<Item> text(const char *property, QString Item::*field)
{
    return {property, [field](Item &item, const QString &t) { item.*field = t; }};
}
template <class Item>
Copy<Item> integer(const char *property, qint32 Item::*field)
{
    return {property, [field](Item &item, const QString &t) { item.*field = wmi::TextToInt(t, 0); }};
}
// The divisor changes the unit on the way in: a Size of 500107862016 bytes divided by 1073741824
// is stored as about 465.76 GiB. Without one the host's number is kept.
template <class Item>
Copy<Item> real(const char *property, double Item::*field, double divisor = 1)
{
    return {property, [field, divisor](Item &item, const QString &t) { item.*field = numberOf(t) / divisor; }};
}

using Disk = TServerPhysicalDisksItem;
using Volume = TServerLogicalDisksItem;

// Built once, at the first call, and shared by later ones. Position counts: readRow and storeRow
// match text and step by index, and since reading stops at the first failure, properties further
// down are the ones lost.
const std::vector<Copy<Disk>> &diskCopies()
{
    static const std::vector<Copy<Disk>> copies = {
        text("Caption", &Disk::FCaption), text("Description", &Disk::FDescription), text("DeviceID", &Disk::FDeviceID),
        text("FirmwareRevision", &Disk::FFirmwareRevision), text("InterfaceType", &Disk::FInterfaceType),
        text("Manufacturer", &Disk::FManufacturer), text("MediaLoaded", &Disk::FMediaLoaded),
        text("MediaType", &Disk::FMediaType), text("Model", &Disk::FModel), text("Name", &Disk::FName),
        text("NeedsCleaning", &Disk::FNeedsCleaning), text("PNPDeviceID", &Disk::FPNPDeviceID),
        text("SerialNumber", &Disk::FSerialNumber), text("Signature", &Disk::FSignature), text("Status", &Disk::FStatus),
        text("StatusInfo", &Disk::FStatusInfo), integer("Index", &Disk::FDIndex),
        integer("NumberOfMediaSupported", &Disk::FNumberOfMediaSupported), integer("Partitions", &Disk::FPartitions),
        integer("SCSIBus", &Disk::FSCSIBus), integer("SCSILogicalUnit", &Disk::FSCSILogicalUnit),
        integer("SCSIPort", &Disk::FSCSIPort), integer("SCSITargetId", &Disk::FSCSITargetId),
        real("BytesPerSector", &Disk::FBytesPerSector), real("MaxBlockSize", &Disk::FMaxBlockSize),
        real("MaxMediaSize", &Disk::FMaxMediaSize), real("MinBlockSize", &Disk::FMinBlockSize),
        real("SectorsPerTrack", &Disk::FSectorsPerTrack), real("TotalCylinders", &Disk::FTotalCylinders),
        real("TotalHeads", &Disk::FTotalHeads), real("TotalSectors", &Disk::FTotalSectors),
        real("TotalTracks", &Disk::FTotalTracks), real("TracksPerCylinder", &Disk::FTracksPerCylinder),
        real("Size", &Disk::FSize, kBytesPerGiB),
    };
    return copies;
}

// The same kind of table for volumes. FreeSpace and Size are both stored in GiB, so they can be
// compared directly.
const std::vector<Copy<Volume>> &volumeCopies()
{
    static const std::vector<Copy<Volume>> copies = {
        text("Caption", &Volume::FCaption), text("Compressed", &Volume::FCompressed),
        text("Description", &Volume::FDescription), text("DeviceID", &Volume::FDeviceID),
        text("FileSystem", &Volume::FFileSystem), text("Name", &Volume::FName),
        text("SupportsDiskQuotas", &Volume::FSupportsDiskQuotas),
        text("SupportsFileBasedCompression", &Volume::FSupportsFileBasedCompression),
        text("VolumeName", &Volume::FVolumeName), text("VolumeSerialNumber", &Volume::FVolumeSerialNumber),
        integer("DriveType", &Volume::FDriveType), integer("MediaType", &Volume::FMediaType),
        real("FreeSpace", &Volume::FFreeSpace, kBytesPerGiB), real("Size", &Volume::FSize, kBytesPerGiB),
    };
    return copies;
}

QString propertyText(const wmi::SWbemObject &row, const char *property)
{
    return wmi::VariantToText(row.Properties_().Item(QLatin1String(property)).Value());
}

// A row's texts in the order of its copy steps, up to the first that cannot be read: those read
// before a failure are still stored.
template <class Item>
std::vector<QString> readRow(const wmi::SWbemObject &row, const std::vector<Copy<Item>> &copies)
{
    std::vector<QString> texts;
    try {
        for (const Copy<Item> &c : copies)
            texts.push_back(propertyText(row, c.property));
    } catch (...) {
    }
    return texts;
}

// Must be given the table that readRow used for these texts, as they are matched by index.
template <class Item>
void storeRow(Item &item, const std::vector<Copy<Item>> &copies, const std::vector<QString> &texts)
{
    // Bounded by the texts, which may be fewer than the steps. Fields beyond a failed read keep
    // the value of an earlier pass.
    for (size_t i = 0; i < texts.size(); ++i)
        copies[i].store(item, texts[i]);
}

// Removes the closing quote of a key taken from an object path: E:" becomes E:. Empty text is
// returned as it is.
QString withoutLast(const QString &text)
{
    return text.isEmpty() ? text : text.left(text.size() - 1);
}

// The text after the first occurrence of marker; empty when it does not occur.
QString after(const QString &text, const QString &marker)
{
    const qsizetype at = text.indexOf(marker);
    return at < 0 ? QString() : text.mid(at + marker.size());
}

} // namespace

// With OnlyLogical the disk query is skipped, and the volumes are linked to the disks known from
// earlier passes. Items are updated rather than replaced, and disks are not removed here; only
// volumes are.
void THyperV_Manager::GetServerDisks(THyperVServerItem *AServer, bool OnlyLogical)
{
    if (!AServer || AServer->Status() != ssConnected)
        return;
    // Read once, so that the items touched in this pass carry the same LastPoll.
    const platform::TDateTime pass = platform::Clock::current().now();
    TServerPhysicalDisksCollection *disks = AServer->ServerPhysicalDisksCollection();
    TServerLogicalDisksCollection *volumes = AServer->ServerLogicalDisksCollection();
    // The volumes found again in this pass, by their key.
    QSet<QString> seen;
    try {
        const wmi::SWbemServices services = ConnectHostWmi(*AServer, TWmiConnectOptions::Namespace(QStringLiteral("root\\CIMV2")));

        if (!OnlyLogical) {
            for (const wmi::SWbemObject row : services.ExecQuery(QStringLiteral("SELECT * FROM Win32_DiskDrive"),
                                                                 QStringLiteral("WQL"), kFlags)) {
                QString key;
                // Without its key the row cannot be matched to an item, so it is skipped instead
                // of being added as a new disk.
                try {
                    key = propertyText(row, "PNPDeviceID");
                } catch (...) {
                    continue;
                }
                // The row is read in full before the lock is taken, because each read may have to
                // wait for the host. The lock lasts until the end of this turn of the loop.
                const std::vector<QString> texts = readRow(row, diskCopies());
                InventoryLock lock;
                // A known disk is found by its key and updated, which keeps the pointers that
                // volumes hold to it through SetPhysicalDisk. Only an unknown key adds an item.
                TServerPhysicalDisksItem *disk = disks->ItemByPNPDeviceID(key);
                if (!disk)
                    disk = disks->Add();
                disk->LastPoll = pass;
                storeRow(*disk, diskCopies(), texts);
            }
        }

        for (const wmi::SWbemObject row : services.ExecQuery(QStringLiteral("SELECT * FROM Win32_LogicalDisk"),
                                                             QStringLiteral("WQL"), kFlags)) {
            QString key;
            try {
                key = propertyText(row, "VolumeSerialNumber");
            } catch (...) {
                continue;
            }
            const std::vector<QString> texts = readRow(row, volumeCopies());
            InventoryLock lock;
            TServerLogicalDisksItem *volume = volumes->ItemByVolumeSerialNumber(key);
            if (!volume)
                volume = volumes->Add();
            volume->LastPoll = pass;
            storeRow(*volume, volumeCopies(), texts);
            // Recorded once the volume is stored; the removal at the end relies on this set.
            seen.insert(key);
        }

        for (const wmi::SWbemObject row : services.ExecQuery(QStringLiteral("SELECT * FROM Win32_LogicalDiskToPartition"),
                                                             QStringLiteral("WQL"), kFlags)) {
            QString antecedent, dependent;
            try {
                antecedent = propertyText(row, "Antecedent");
                dependent = propertyText(row, "Dependent");
            } catch (...) {
                continue;
            }
            // ...Win32_DiskPartition.DeviceID="Disk #1, Partition #0" and ...Win32_LogicalDisk.DeviceID="E:"
            const QString partition = after(antecedent, QStringLiteral("=\"Disk #"));
            // From the example above, partition holds 1, Partition #0" and the part before the
            // comma gives disk 1. Text that is not a number gives -1, as 0 is a real disk index.
            const qint32 diskIndex = wmi::TextToInt(partition.left(partition.indexOf(QStringLiteral(", "))), -1);
            // The text after the marker is 0" and loses its quote, which gives partition 0.
            const qint32 partitionIndex = wmi::TextToInt(withoutLast(after(partition, QStringLiteral(", Partition #"))), -1);
            // The dependent side leaves E:" after the marker, so the key is E:, the form in which
            // the volume's DeviceID was stored above.
            const QString deviceID = withoutLast(after(dependent, QStringLiteral(".DeviceID=\"")));

            InventoryLock lock;
            // The associations name a volume by its drive letter, not by the serial number used as
            // key above, hence the other lookup. If several rows name the same volume, the last
            // one read stays.
            TServerLogicalDisksItem *volume = volumes->ItemByDeviceID(deviceID);
            if (!volume)
                continue;
            volume->FDiskIndex = diskIndex;
            volume->FPartitionIndex = partitionIndex;
            // The link is set only when the disk is in the collection. The disk's key is copied
            // next to the pointer, so the volume also holds it as text.
            if (TServerPhysicalDisksItem *disk = disks->ItemByDiskIndex(diskIndex)) {
                volume->FPhysicalDiskPNPDeviceID = disk->FPNPDeviceID;
                volume->SetPhysicalDisk(disk);
            }
        }
    } catch (...) {
        // A failed connection or query keeps every volume: a failed pass never empties the list.
        return;
    }

    // Gone: the volumes this pass did not find again (a removed USB disk). Found by key rather than
    // by time, so that two passes within one tick of the clock still tell.
    InventoryLock lock;
    // Reached only when the three stages ran through without an exception. Counting down keeps the
    // indexes still to be visited valid after a Delete.
    for (int i = volumes->Count() - 1; i >= 0; --i)
        if (!seen.contains(volumes->GetItem(i)->FVolumeSerialNumber))
            volumes->Delete(i);
}
