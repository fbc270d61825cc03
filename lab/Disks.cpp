/*
 * Holds the disks, volumes and optical drives of a simulated host and publishes them as WMI
 * storage instances in a Repository, next to a plain list of its processors. DiskTable is the
 * state behind the storage part: timed changes and direct calls both end in setPlugged or
 * setLetter, which edit the descriptions and raise m_revision when something really changed. The
 * repository lags behind until syncInstances runs, which takes the changes now due, compares
 * revisions and, on a difference, replaces the instances it made before. A repository filled
 * afresh has to go through populateDisks, so that instance ids from an earlier filling are not
 * used on it.
 */
#include "lab/Disks.h"

#include "lab/Host.h"
#include "lab/HostState.h"
#include "lab/PerfCounters.h"
#include "lab/Repository.h"

#include <QHash>

#include <algorithm>

namespace lab {

namespace {

using wmi::Value;

// The 64-bit type matters: a size in MB times kMiB is then computed in 64 bits, so disks beyond 4
// GB do not wrap.
constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kSectorsPerTrack = 63;
constexpr uint64_t kTracksPerCylinder = 255;
// With the two constants above this makes a cylinder of 255 * 63 * 512 = 8225280 bytes, the step
// to which rebuild rounds disk sizes.
constexpr uint64_t kBytesPerSector = 512;

Value text(const QString &s) { return Value::string(s); }
// A null that still carries the string type, used where a serial number, label or file system is
// absent.
Value noText() { return Value::null(wmi::CimType::String); }

// Pads to eight digits, so 0x1A2B becomes "00001A2B".
QString hex8(uint32_t v)
{
    return QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0')).toUpper();
}

// The default storage of a host that its lab file does not describe: one system disk with C:.
std::vector<DiskDescription> defaultDisks(const HostDescription &host)
{
    DiskDescription disk;
    disk.index = 0;
    disk.model = QStringLiteral("Msft Virtual Disk SCSI Disk Device");
    disk.serialNumber = QString();
    disk.sizeMB = 127 * 1024;
    VolumeDescription c;
    c.letter = QStringLiteral("C:");
    // The name is lowered and the seed fixed, so "LAB1" and "lab1" give the same volume serial and
    // the serial does not depend on a per-process random seed.
    c.serial = hex8(uint32_t(qHash(host.name.toLower(), 7)));
    // In numbers: the disk has 130048 MB, C: gets 129698 MB, and a third of that, 43232 MB, is
    // free.
    c.sizeMB = disk.sizeMB - 350;
    c.freeMB = c.sizeMB / 3;
    c.partition = 1;
    disk.volumes.push_back(c);
    return {disk};
}

// An id given in the description wins; otherwise one is built from the interface type. It must
// come out the same on each call, because rebuild calls it twice for a disk, once for PNPDeviceID
// and once as the input of Signature.
QString pnpDeviceID(const DiskDescription &d)
{
    if (!d.pnpDeviceID.isEmpty())
        return d.pnpDeviceID;
    // Without a serial number the index is multiplied modulo 2^32 to get a distinct one, for
    // example index 1 gives "9E3779B1". Both texts go into a single arg call, which substitutes
    // them in one pass, so a "%1" inside a model name is not taken for a placeholder.
    if (d.interfaceType == QLatin1String("USB")) {
        QString product = d.model.toUpper();
        product.replace(QLatin1Char(' '), QLatin1Char('_'));
        return QStringLiteral("USBSTOR\\DISK&VEN_GENERIC&PROD_%1&REV_1.00\\%2&0")
            .arg(product.left(16), d.serialNumber.isEmpty() ? hex8(uint32_t(d.index) * 2654435761u) : d.serialNumber);
    }
    return QStringLiteral("SCSI\\DISK&VEN_MSFT&PROD_VIRTUAL_DISK\\000%1").arg(d.index);
}

// Decides whether a volume reports disk quotas and file compression as supported.
bool ntfs(const QString &fileSystem)
{
    return fileSystem.compare(QLatin1String("NTFS"), Qt::CaseInsensitive) == 0;
}

} // namespace

// An empty disk list means the default disk. Optical drives differ: an absent list gives one empty
// D: drive, while a list that is present but empty gives a host without any. The initializer of
// m_nextChange reads m_disks, so m_disks has to be declared before it in the class.
DiskTable::DiskTable(const HostDescription &host, int64_t startMono)
    : m_disks(host.disks.empty() ? defaultDisks(host) : host.disks),
      m_opticalDrives(host.opticalDrives ? *host.opticalDrives
                                         : std::vector<OpticalDriveDescription>{{QStringLiteral("D:"), {}, {}, 0}}),
      m_startMono(startMono), m_nextChange(m_disks.size(), 0)
{
    // m_nextChange is matched to m_disks by position. Sorting here is harmless because all its
    // counters are still 0; reordering the disks later would hand a disk the progress of another.
    std::sort(m_disks.begin(), m_disks.end(), [](const DiskDescription &a, const DiskDescription &b) { return a.index < b.index; });
}

// Brings the disks up to the given time. Times are milliseconds and atSeconds counts from
// m_startMono: with a start of 5000, a change at 10 seconds is due from 15000 on. Calling it again
// with the same time does nothing more.
void DiskTable::applyDue(int64_t nowMono)
{
    for (size_t i = 0; i < m_disks.size(); ++i) {
        DiskDescription &disk = m_disks[i];
        // Changes are taken in list order and the first one not yet due ends the loop, so an entry
        // with an earlier time placed behind it waits too.
        while (m_nextChange[i] < disk.changes.size()
               && m_startMono + disk.changes[m_nextChange[i]].atSeconds * 1000 <= nowMono) {
            // The counter moves past the change as it is taken, so it is applied once and a later
            // manual change is not undone by it on the next call.
            const DiskChange &change = disk.changes[m_nextChange[i]++];
            if (change.plugged)
                setPlugged(disk.index, *change.plugged);
            // One change can both plug the disk and set a letter. Without a volume serial the
            // letter goes to the first volume of this disk; with one, setLetter searches the
            // volumes of all disks.
            if (!change.letter.isEmpty() && !disk.volumes.empty())
                setLetter(change.volume.isEmpty() ? disk.volumes.front().serial : change.volume, change.letter);
        }
    }
}

// Returns whether a disk with that index exists, not whether its state changed. Plugging in a disk
// that is already plugged returns true and leaves the revision alone, which spares a rebuild.
bool DiskTable::setPlugged(int diskIndex, bool plugged)
{
    for (DiskDescription &disk : m_disks) {
        if (disk.index != diskIndex)
            continue;
        if (disk.plugged != plugged) {
            disk.plugged = plugged;
            ++m_revision;
        }
        return true;
    }
    return false;
}

// Applies due changes itself, so the answer fits nowMono even if no sync ran before. The
// repository is not touched; the raised revision stays behind for the next syncInstances to
// notice. Unplugged and removable disks and volumes without a letter are left out.
QStringList DiskTable::fixedVolumeLetters(int64_t nowMono)
{
    applyDue(nowMono);
    QStringList letters;
    for (const DiskDescription &disk : m_disks)
        if (disk.plugged && !disk.removable)
            for (const VolumeDescription &volume : disk.volumes)
                if (!volume.letter.isEmpty())
                    letters << volume.letter.toUpper();
    return letters;
}

// Finds the volume by serial in any case, on unplugged disks as well, and stops at the first
// match. The letter is stored in upper case, so setting "e:" on a volume that has "E:" counts as
// no change. False means that no volume has the serial.
bool DiskTable::setLetter(const QString &volumeSerial, const QString &letter)
{
    for (DiskDescription &disk : m_disks)
        for (VolumeDescription &volume : disk.volumes)
            if (volume.serial.compare(volumeSerial, Qt::CaseInsensitive) == 0) {
                if (volume.letter != letter.toUpper()) {
                    volume.letter = letter.toUpper();
                    ++m_revision;
                }
                return true;
            }
    return false;
}

// Drops the ids without removing the instances. This is for a repository whose contents were
// replaced: its address may be the same as before, so the pointer comparison in syncInstances
// could not tell, and old ids might then be removed from the new contents.
void DiskTable::forgetInstances()
{
    m_instances.clear();
    m_synced = nullptr;
}

void DiskTable::syncInstances(Repository &repo, const HostState &host)
{
    // Has to come before the revision check, since a change falling due now is what raises
    // m_revision.
    applyDue(host.nowMono());
    // The remembered ids belong to the previous repository and mean nothing in this one, so they
    // are forgotten here and not passed to remove.
    if (m_synced != &repo) {
        m_instances.clear();
        m_synced = &repo;
        m_syncedRevision = 0;
    }
    if (m_syncedRevision == m_revision)
        return;
    // The instances are replaced as a whole, not patched: a new letter alters the keys of the
    // logical disk and the paths in its association.
    for (const InstanceId id : m_instances)
        repo.remove(id);
    // rebuild appends to this list, so ids already removed must be gone from it first.
    m_instances.clear();
    rebuild(repo, host);
    m_syncedRevision = m_revision;
}

// Adds instances for the plugged disks and the optical drives, and expects that those of the
// previous run are already removed.
void DiskTable::rebuild(Repository &repo, const HostState &host)
{
    const QString system = host.computerName();
    // Everything made here goes through add, which notes the id for the next sync. An instance
    // added to the repository directly would outlive its disk and be doubled by the next rebuild.
    auto add = [&](const QString &cls, PropertyValues values) {
        const InstanceId id = repo.add(cls, values);
        m_instances.push_back(id);
        return id;
    };
    // Appends the properties that the device classes share. The association further down skips it,
    // as it is identified by its two references.
    auto device = [&](PropertyValues values, const char *cls) {
        values.push_back({QStringLiteral("CreationClassName"), text(QLatin1String(cls))});
        values.push_back({QStringLiteral("SystemCreationClassName"), text(QStringLiteral("Win32_ComputerSystem"))});
        values.push_back({QStringLiteral("SystemName"), text(system)});
        values.push_back({QStringLiteral("Status"), text(QStringLiteral("OK"))});
        return values;
    };

    for (const DiskDescription &disk : m_disks) {
        if (!disk.plugged)
            continue;
        // Windows reports the size the geometry gives, a little below the disk's own.
        const uint64_t cylinders = disk.sizeMB * kMiB / (kTracksPerCylinder * kSectorsPerTrack * kBytesPerSector);
        // The default disk of 130048 MB has 136365211648 bytes, which holds 16578 whole cylinders,
        // so Size comes out as 136358691840. Tracks and sectors derive from the rounded cylinders,
        // which keeps the geometry figures and Size consistent with one another.
        const uint64_t tracks = cylinders * kTracksPerCylinder;
        const uint64_t sectors = tracks * kSectorsPerTrack;
        const QString deviceID = QStringLiteral("\\\\.\\PHYSICALDRIVE%1").arg(disk.index);
        const bool usb = disk.interfaceType == QLatin1String("USB");
        // The two lists run in parallel, the text at a position describing the number at the same
        // position, so they have to grow together.
        std::vector<Value> capabilities{Value::uint16(3), Value::uint16(4)};
        std::vector<Value> descriptions{text(QStringLiteral("Random Access")), text(QStringLiteral("Supports Writing"))};
        if (disk.removable) {
            capabilities.push_back(Value::uint16(7));
            descriptions.push_back(text(QStringLiteral("Supports Removable Media")));
        }
        add(QStringLiteral("Win32_DiskDrive"), device({
            {QStringLiteral("DeviceID"), text(deviceID)},
            {QStringLiteral("Name"), text(deviceID)},
            {QStringLiteral("Caption"), text(disk.model)},
            {QStringLiteral("Model"), text(disk.model)},
            {QStringLiteral("Description"), text(QStringLiteral("Disk drive"))},
            {QStringLiteral("Manufacturer"), text(QStringLiteral("(Standard disk drives)"))},
            {QStringLiteral("Index"), Value::uint32(uint32_t(disk.index))},
            {QStringLiteral("InterfaceType"), text(disk.interfaceType)},
            {QStringLiteral("PNPDeviceID"), text(pnpDeviceID(disk))},
            {QStringLiteral("SerialNumber"), disk.serialNumber.isEmpty() ? noText() : text(disk.serialNumber)},
            {QStringLiteral("Signature"), Value::uint32(uint32_t(qHash(pnpDeviceID(disk), 3)))},
            {QStringLiteral("FirmwareRevision"), text(usb ? QStringLiteral("1014") : QStringLiteral("1.0 "))},
            {QStringLiteral("MediaLoaded"), Value::boolean(true)},
            {QStringLiteral("MediaType"), text(disk.removable ? QStringLiteral("Removable Media") : QStringLiteral("Fixed hard disk media"))},
            {QStringLiteral("Capabilities"), Value::array(wmi::CimType::UInt16, capabilities)},
            {QStringLiteral("CapabilityDescriptions"), Value::array(wmi::CimType::String, descriptions)},
            {QStringLiteral("ConfigManagerErrorCode"), Value::uint32(0)},
            {QStringLiteral("Partitions"), Value::uint32(uint32_t(disk.volumes.size()))},
            {QStringLiteral("BytesPerSector"), Value::uint32(kBytesPerSector)},
            {QStringLiteral("SectorsPerTrack"), Value::uint32(kSectorsPerTrack)},
            {QStringLiteral("TracksPerCylinder"), Value::uint32(kTracksPerCylinder)},
            {QStringLiteral("TotalHeads"), Value::uint32(kTracksPerCylinder)},
            {QStringLiteral("TotalCylinders"), Value::uint64(cylinders)},
            {QStringLiteral("TotalTracks"), Value::uint64(tracks)},
            {QStringLiteral("TotalSectors"), Value::uint64(sectors)},
            {QStringLiteral("Size"), Value::uint64(sectors * kBytesPerSector)},
            {QStringLiteral("SCSIBus"), Value::uint32(0)},
            {QStringLiteral("SCSILogicalUnit"), Value::uint16(0)},
            {QStringLiteral("SCSIPort"), Value::uint16(usb ? 0 : 2)},
            {QStringLiteral("SCSITargetId"), Value::uint16(uint16_t(usb ? 0 : disk.index))},
        }, "Win32_DiskDrive"));

        // Partitions start at 1 MiB and follow one another without gaps in the order of the volume
        // list.
        uint64_t offset = kMiB;
        for (const VolumeDescription &v : disk.volumes) {
            const QString partitionID = QStringLiteral("Disk #%1, Partition #%2").arg(disk.index).arg(v.partition);
            const bool boot = disk.index == 0 && v.letter == QLatin1String("C:");
            // The id is kept because the association below needs the path of this instance.
            const InstanceId partition = add(QStringLiteral("Win32_DiskPartition"), device({
                {QStringLiteral("DeviceID"), text(partitionID)},
                {QStringLiteral("Name"), text(partitionID)},
                {QStringLiteral("Caption"), text(partitionID)},
                {QStringLiteral("Description"), text(QStringLiteral("Installable File System"))},
                {QStringLiteral("Type"), text(QStringLiteral("Installable File System"))},
                {QStringLiteral("DiskIndex"), Value::uint32(uint32_t(disk.index))},
                {QStringLiteral("Index"), Value::uint32(uint32_t(v.partition))},
                {QStringLiteral("BlockSize"), Value::uint64(kBytesPerSector)},
                {QStringLiteral("NumberOfBlocks"), Value::uint64(v.sizeMB * kMiB / kBytesPerSector)},
                {QStringLiteral("Size"), Value::uint64(v.sizeMB * kMiB)},
                {QStringLiteral("StartingOffset"), Value::uint64(offset)},
                {QStringLiteral("Bootable"), Value::boolean(boot)},
                {QStringLiteral("BootPartition"), Value::boolean(boot)},
                {QStringLiteral("PrimaryPartition"), Value::boolean(true)},
            }, "Win32_DiskPartition"));
            const InstanceId volume = add(QStringLiteral("Win32_LogicalDisk"), device({
                {QStringLiteral("DeviceID"), text(v.letter)},
                {QStringLiteral("Name"), text(v.letter)},
                {QStringLiteral("Caption"), text(v.letter)},
                {QStringLiteral("Description"), text(disk.removable ? QStringLiteral("Removable Disk") : QStringLiteral("Local Fixed Disk"))},
                {QStringLiteral("DriveType"), Value::uint32(disk.removable ? 2 : 3)},
                {QStringLiteral("MediaType"), disk.removable ? Value::null(wmi::CimType::UInt32) : Value::uint32(12)},
                {QStringLiteral("FileSystem"), text(v.fileSystem)},
                {QStringLiteral("Size"), Value::uint64(v.sizeMB * kMiB)},
                {QStringLiteral("FreeSpace"), Value::uint64(v.freeMB * kMiB)},
                {QStringLiteral("VolumeName"), text(v.label)},
                {QStringLiteral("VolumeSerialNumber"), text(v.serial)},
                {QStringLiteral("Compressed"), Value::boolean(false)},
                {QStringLiteral("MaximumComponentLength"), Value::uint32(255)},
                {QStringLiteral("SupportsDiskQuotas"), Value::boolean(ntfs(v.fileSystem))},
                {QStringLiteral("SupportsFileBasedCompression"), Value::boolean(ntfs(v.fileSystem))},
                {QStringLiteral("QuotasDisabled"), Value::boolean(true)},
            }, "Win32_LogicalDisk"));
            // Links volume and partition, and comes after both because repo.path needs their ids.
            // The ending address is the last byte inside the partition: the default C: runs from
            // 1048576 to 135999258623.
            add(QStringLiteral("Win32_LogicalDiskToPartition"), {
                {QStringLiteral("Antecedent"), Value::reference(repo.path(partition))},
                {QStringLiteral("Dependent"), Value::reference(repo.path(volume))},
                {QStringLiteral("StartingAddress"), Value::uint64(offset)},
                {QStringLiteral("EndingAddress"), Value::uint64(offset + v.sizeMB * kMiB - 1)},
            });
            // Moves on only after the partition and its association have both used the same start.
            offset += v.sizeMB * kMiB;
        }
    }

    // Numbers the drives in their DeviceID, which would otherwise be identical for all of them.
    int n = 0;
    for (const OpticalDriveDescription &d : m_opticalDrives) {
        // The label alone decides whether a medium is present. A serial or size given without a
        // label is not reported; those properties are null then.
        const bool loaded = !d.mediaLabel.isEmpty();
        const QString caption = QStringLiteral("Msft Virtual CD/ROM ATA Device");
        add(QStringLiteral("Win32_CDROMDrive"), device({
            {QStringLiteral("DeviceID"), text(QStringLiteral("IDE\\CDROMMSFT_VIRTUAL_CD/ROM_____________________1.0_____\\5&CD1B2A3&0&1.0.%1").arg(n++))},
            {QStringLiteral("Drive"), text(d.drive)},
            {QStringLiteral("Id"), text(d.drive)},
            {QStringLiteral("Name"), text(caption)},
            {QStringLiteral("Caption"), text(caption)},
            {QStringLiteral("Description"), text(QStringLiteral("CD-ROM Drive"))},
            {QStringLiteral("Manufacturer"), text(QStringLiteral("(Standard CD-ROM drives)"))},
            {QStringLiteral("MediaType"), text(QStringLiteral("DVD-ROM"))},
            {QStringLiteral("MediaLoaded"), Value::boolean(loaded)},
            {QStringLiteral("VolumeName"), loaded ? text(d.mediaLabel) : noText()},
            {QStringLiteral("VolumeSerialNumber"), loaded ? text(d.mediaSerial) : noText()},
            {QStringLiteral("Size"), loaded ? Value::uint64(d.mediaSizeMB * kMiB) : Value::null(wmi::CimType::UInt64)},
        }, "Win32_CDROMDrive"));
        // Each optical drive also appears as a logical disk, with or without a medium. A loaded
        // one reports zero free space, an empty one null.
        add(QStringLiteral("Win32_LogicalDisk"), device({
            {QStringLiteral("DeviceID"), text(d.drive)},
            {QStringLiteral("Name"), text(d.drive)},
            {QStringLiteral("Caption"), text(d.drive)},
            {QStringLiteral("Description"), text(QStringLiteral("CD-ROM Disc"))},
            {QStringLiteral("DriveType"), Value::uint32(5)},
            {QStringLiteral("MediaType"), Value::uint32(11)},
            {QStringLiteral("FileSystem"), loaded ? text(QStringLiteral("UDF")) : noText()},
            {QStringLiteral("Size"), loaded ? Value::uint64(d.mediaSizeMB * kMiB) : Value::null(wmi::CimType::UInt64)},
            {QStringLiteral("FreeSpace"), loaded ? Value::uint64(0) : Value::null(wmi::CimType::UInt64)},
            {QStringLiteral("VolumeName"), loaded ? text(d.mediaLabel) : noText()},
            {QStringLiteral("VolumeSerialNumber"), loaded ? text(d.mediaSerial) : noText()},
        }, "Win32_LogicalDisk"));
    }
}

// For a repository that is being filled: forgetting first makes syncInstances treat it as one it
// has not seen.
void populateDisks(Repository &repo, HostState &host)
{
    host.disks().forgetInstances();
    host.disks().syncInstances(repo, host);
}

void populateProcessors(Repository &repo, const HostState &host)
{
    const HostDescription &d = host.description();
    const int packages = numaNodes(d);
    for (int p = 0; p < packages; ++p) {
        // The remainder is spread over the first packages, one each: 10 logical processors on 4
        // packages give 3, 3, 2 and 2. The division sits inside the loop, so a package count of 0
        // adds nothing and does not divide by zero. Cores are half of the logical count rounded
        // down, but at least 1.
        const int logical = d.logicalProcessors / packages + (p < d.logicalProcessors % packages ? 1 : 0);
        const QString name = QStringLiteral("Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz");
        repo.add(QStringLiteral("Win32_Processor"), {
            {QStringLiteral("DeviceID"), text(QStringLiteral("CPU%1").arg(p))},
            {QStringLiteral("Name"), text(name)},
            {QStringLiteral("Caption"), text(QStringLiteral("Intel64 Family 6 Model 79 Stepping 1"))},
            {QStringLiteral("Description"), text(QStringLiteral("Intel64 Family 6 Model 79 Stepping 1"))},
            {QStringLiteral("Manufacturer"), text(QStringLiteral("GenuineIntel"))},
            {QStringLiteral("SocketDesignation"), text(QStringLiteral("CPU%1").arg(p + 1))},
            {QStringLiteral("ProcessorId"), text(QStringLiteral("BFEBFBFF000406F1"))},
            {QStringLiteral("NumberOfLogicalProcessors"), Value::uint32(uint32_t(logical))},
            {QStringLiteral("NumberOfCores"), Value::uint32(uint32_t(std::max(1, logical / 2)))},
            {QStringLiteral("AddressWidth"), Value::uint16(64)},
            {QStringLiteral("DataWidth"), Value::uint16(64)},
            {QStringLiteral("Architecture"), Value::uint16(9)},
            {QStringLiteral("ProcessorType"), Value::uint16(3)},
            {QStringLiteral("MaxClockSpeed"), Value::uint32(2400)},
            {QStringLiteral("CurrentClockSpeed"), Value::uint32(2400)},
            {QStringLiteral("L2CacheSize"), Value::uint32(3584)},
            {QStringLiteral("L3CacheSize"), Value::uint32(35840)},
            {QStringLiteral("CreationClassName"), text(QStringLiteral("Win32_Processor"))},
            {QStringLiteral("SystemCreationClassName"), text(QStringLiteral("Win32_ComputerSystem"))},
            {QStringLiteral("SystemName"), text(host.computerName())},
            {QStringLiteral("Status"), text(QStringLiteral("OK"))},
        });
    }
}

// Changes the state alone; the repository shows it after the next syncInstances. False means that
// the host has no disk with that index.
bool setDiskPlugged(Host &host, int diskIndex, bool plugged)
{
    return host.withState([&](HostState &s) { return s.disks().setPlugged(diskIndex, plugged); });
}

// Works like setDiskPlugged, with false for an unknown volume serial. An empty letter takes the
// volume's letter away.
bool setVolumeLetter(Host &host, const QString &volumeSerial, const QString &letter)
{
    return host.withState([&](HostState &s) { return s.disks().setLetter(volumeSerial, letter); });
}

} // namespace lab
