#pragma once
// A host's storage in root\CIMV2: Win32_DiskDrive per disk, Win32_DiskPartition per partition
// ("Disk #1, Partition #0"), Win32_LogicalDisk per volume and per optical drive, the association
// Win32_LogicalDiskToPartition with full reference paths as a host writes them, and
// Win32_CDROMDrive. Removable disks are plugged and unplugged, and volumes given another letter,
// on the lab's clock (the lab file's changes) or by a test; the instances follow before each call.
// Win32_Processor: one per processor package, each with its share of the logical processors.
#include "lab/LabDescription.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace lab {

class Host;
class HostState;
class Repository;

class DiskTable {
public:
    DiskTable(const HostDescription &host, int64_t startMono);

    // Applies the lab file's changes that are due, then brings the repository's instances in
    // step when anything changed since the last call (or the repository is another).
    void syncInstances(Repository &repository, const HostState &host);
    void forgetInstances();   // the repository was rebuilt without them

    // The drive letters ("C:") of the volumes on the host's fixed disks, as they stand at nowMono.
    QStringList fixedVolumeLetters(int64_t nowMono);

    // False when the host has no such disk / volume.
    bool setPlugged(int diskIndex, bool plugged);
    bool setLetter(const QString &volumeSerial, const QString &letter);

private:
    void applyDue(int64_t nowMono);
    void rebuild(Repository &repository, const HostState &host);

    std::vector<DiskDescription> m_disks;                 // with their current plugged state and letters
    std::vector<OpticalDriveDescription> m_opticalDrives;
    int64_t m_startMono;
    std::vector<size_t> m_nextChange;                     // per disk: its first change not yet applied
    uint64_t m_revision = 1;
    uint64_t m_syncedRevision = 0;
    const Repository *m_synced = nullptr;
    std::vector<size_t> m_instances;                      // InstanceIds this table added
};

void populateDisks(Repository &repository, HostState &host);
void populateProcessors(Repository &repository, const HostState &host);

// For tests: plug or unplug a disk, give a volume another letter. False when there is no such.
bool setDiskPlugged(Host &host, int diskIndex, bool plugged);
bool setVolumeLetter(Host &host, const QString &volumeSerial, const QString &letter);

} // namespace lab
