#pragma once
// A lab as its description file states it: hosts with their generation, credentials and faults,
// machines with their state and snapshots. Plain data; lab::Lab turns it into running hosts.
#include "lab/Generation.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace lab {

enum class MachineState { Running, Off, Saved, Paused };

struct SnapshotDescription {
    QString id;            // GUID, without braces
    QString elementName;
    QString parentId;      // empty for a root snapshot
    QString notes;
    QDateTime created;     // host-local clock time, with the host's offset
};

// A machine's virtual device as its resource allocation setting data shows it. Drives sit on a
// controller, media in a drive; a network adapter names the host's switch it is connected to.
enum class DeviceKind {
    IdeController, ScsiController, HardDiskDrive, DvdDrive, HardDisk, DvdMedia, SyntheticAdapter, EmulatedAdapter
};

struct DeviceDescription {
    QString id;              // the device's part of its InstanceID: a GUID in upper case, without braces
    DeviceKind kind = DeviceKind::IdeController;
    QString elementName;     // empty: the name the host gives that kind
    QString parent;          // drives: their controller's id; media: their drive's id; else empty
    int address = 0;         // controllers: their bus number; drives: their location on the controller
    QString path;            // media: the file on the host
    QString switchName;      // adapters: ElementName of the host's switch; empty: not connected
    QString switchPort;      // adapters: Name of the switch port the connection names; empty: the host gives it one
    bool connectionEnabled = true;   // adapters: whether the connection is enabled (root\virtualization\v2)
    QString macAddress;      // adapters: twelve hex digits; empty: derived from the id
};

struct MachineDescription {
    QString id;            // Msvm_ComputerSystem.Name: a GUID in upper case, without braces
    QString elementName;
    MachineState state = MachineState::Off;
    uint64_t memoryMB = 1024;      // with dynamic memory: the most it may take
    bool dynamicMemory = false;    // served from 2008 R2 SP1 on
    int processors = 1;
    QString notes;
    QString dataRoot;                   // the folder of its configuration; empty: the host's default
    QString guestOS;                    // empty: the guest reports none
    std::optional<uint16_t> heartbeat;  // OperationalStatus code; nullopt: no heartbeat service
    int64_t upTimeSeconds = 3600;       // running or paused: time on when the lab starts
    int cpuLoad = 5;                    // mean processor load in percent while running
    uint16_t healthState = 5;
    QDateTime created;
    std::vector<SnapshotDescription> snapshots;   // parents before children
    QString currentSnapshot;               // the snapshot the machine runs on; empty: none
    std::vector<DeviceDescription> devices;   // controllers before their drives, drives before media
};

enum class SwitchKind { Private, Internal, External };

struct SwitchDescription {
    QString id;              // the switch's Name: a GUID in lower case, without braces
    QString elementName;     // unique on its host
    SwitchKind kind = SwitchKind::Private;
    QString externalAdapter; // external: the physical adapter's name
    bool allowManagementOS = true;   // external: the host shares the adapter (an internal port too)
    QString notes;           // 2012 generation: the switch's notes
    // Made by a client of the 2008 generation's switch management service: its interfaces are the
    // host interfaces and adapter bindings that client made (HostState), not those of kind.
    bool builtByService = false;
};

// A physical network adapter of the host: an Msvm_ExternalEthernetPort in its virtualization
// namespace and a Win32_NetworkAdapterConfiguration in root\CIMV2.
struct PhysicalAdapterDescription {
    QString elementName;     // as the virtualization provider names it (the interface description)
    QString guid;            // "{...}" upper case: the configuration's SettingID
    QStringList addresses;   // IPv4 and IPv6 addresses
    QStringList masks;
    QStringList gateways;    // empty: the host reports no default gateway (null)
    QString macAddress;      // "00:15:5D:01:02:03"
    bool enabled = true;
};

// A host's disks, volumes and optical drives as root\CIMV2 lists them (lab/Disks.h).
struct VolumeDescription {
    QString letter;              // "E:"
    QString serial;              // VolumeSerialNumber, eight hex digits
    QString label;               // VolumeName
    QString fileSystem = QStringLiteral("NTFS");
    uint64_t sizeMB = 0;
    uint64_t freeMB = 0;
    int partition = 0;           // its partition's number on the disk
};

struct DiskChange {
    int64_t atSeconds = 0;       // after the lab started, on its clock
    std::optional<bool> plugged;
    QString volume;              // the serial of the volume to give a letter; empty: the disk's first
    QString letter;              // empty: no letter change
};

struct DiskDescription {
    int index = 0;               // the disk number (Win32_DiskDrive.Index)
    QString model;
    QString interfaceType = QStringLiteral("SCSI");   // SCSI, IDE or USB
    QString serialNumber;
    QString pnpDeviceID;         // empty: made from the model and serial
    uint64_t sizeMB = 0;
    bool removable = false;
    bool plugged = true;         // when the lab starts
    std::vector<VolumeDescription> volumes;
    std::vector<DiskChange> changes;   // in time order
};

struct OpticalDriveDescription {
    QString drive;               // "D:"
    QString mediaLabel;          // empty: no disc loaded
    QString mediaSerial;
    uint64_t mediaSizeMB = 0;
};

// A file or folder of the lab file's "files" (lab/FileSystem.h has what a host adds itself).
struct FileDescription {
    QString path;                // full path, e.g. "C:\ISO\Windows.iso"
    bool folder = false;
    uint64_t sizeBytes = 0;
    QDateTime modified;          // host-local; invalid: the host's install date
    bool accessDenied = false;   // Delete, Rename and Copy answer 2 (access denied)
};

struct QueryFailure {
    int afterObjects = 0;
    QString className;     // empty: every query
};

// A time the host cannot be reached (no ping answer, every connection and call fails with "The RPC
// server is unavailable."), in seconds of the lab clock since the host was made. What the host
// holds stays as it was: the network is out, the host has not restarted.
struct OutageDescription {
    int64_t downAtSeconds = 0;
    std::optional<int64_t> upAtSeconds;   // none: it stays down
};

struct FaultDescription {
    bool down = false;
    std::vector<OutageDescription> outages;
    bool hang = false;
    int64_t slowMs = 0;
    std::optional<QueryFailure> queryFailure;
    bool registryWritesRefused = false;   // StdRegProv's writes answer "access denied"
};

struct RegistryKeyDescription {
    QString path;                                      // below HKEY_LOCAL_MACHINE
    std::vector<std::pair<QString, QString>> values;   // string values
};

struct HostDescription {
    QString name;            // the name clients use; "." for the local computer
    QString computerName;    // empty: the name (or, for ".", the local computer's name)
    QStringList aliases;     // further names the directory resolves (addresses, FQDNs)
    Generation generation = Generation::W2012R2;
    QString domain;          // DNS domain; empty: in a workgroup
    QString user, password;  // empty: every credential is accepted
    int utcOffsetMinutes = 0;
    uint64_t memoryMB = 65536;
    int logicalProcessors = 8;
    int64_t upTimeSeconds = 3 * 86400;
    QDateTime installDate;
    // The virtualization service's default folders for new machines and new virtual hard disks.
    QString defaultExternalDataRoot = QStringLiteral("C:\\ProgramData\\Microsoft\\Windows\\Hyper-V");
    QString defaultVirtualHardDiskPath = QStringLiteral("C:\\Users\\Public\\Documents\\Hyper-V\\Virtual Hard Disks");
    FaultDescription faults;
    std::vector<MachineDescription> machines;
    std::vector<SwitchDescription> switches;
    std::vector<PhysicalAdapterDescription> adapters;
    std::vector<RegistryKeyDescription> registry;
    std::vector<DiskDescription> disks;                 // empty: one system disk with C:
    std::optional<std::vector<OpticalDriveDescription>> opticalDrives;   // none given: one empty drive D:
    std::vector<FileDescription> files;
};

// A failover cluster of lab hosts. Its name answers ping and WMI through one of its nodes that is
// up; every virtual-machine resource names a machine of one of the nodes, which owns it.
struct ClusterDescription {
    QString name;            // the cluster's network name
    QString user, password;  // empty: every credential is accepted
    QStringList nodes;       // names of lab hosts, in the order the cluster lists them
    QStringList machines;    // Names (GUIDs) of the clustered machines
};

struct LabDescription {
    std::vector<HostDescription> hosts;
    std::vector<ClusterDescription> clusters;
};

// A lab file that cannot be used: the text names the file, the host and the field at fault.
class LabFileError : public std::runtime_error {
public:
    explicit LabFileError(const QString &text) : std::runtime_error(text.toStdString()), m_text(text) {}
    const QString &text() const { return m_text; }

private:
    QString m_text;
};

// Throws LabFileError.
LabDescription parseLabFile(const QByteArray &json, const QString &origin);

// count machines for a host of scale tests and benchmarks: the same for the same host name, with
// a mix of states, guests, loads and snapshot trees. Their GUIDs derive from the host's name.
std::vector<MachineDescription> generateMachines(const QString &hostName, int count, int utcOffsetMinutes = 0);

} // namespace lab
