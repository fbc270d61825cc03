/*
 * Builds a host's live state from its description and works out what its machines show at a given
 * moment. Load, memory demand and time on are computed from the clock at each read, so nothing has
 * to tick between calls. The HostState constructor makes the machines and indexes them by
 * upper-case id; job starts and heartbeat changes find their machine through that index. Folder
 * changes are kept as a list that the readers replay against the clock. When one state replaces
 * another, keepRuntimeOf() makes the new one share the old one's tables.
 */
#include "lab/HostState.h"

#include "lab/Disks.h"
#include "lab/FileSystem.h"
#include "lab/Processes.h"
#include "lab/Registry.h"
#include "lab/VirtualDiskFiles.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace lab {

// The state and heartbeat are read from m_description, not from the parameter, which has been
// moved from by then; this relies on m_description being declared first.
MachineRuntime::MachineRuntime(MachineDescription description, int64_t startMonoMs, const QDateTime &startLocal)
    : m_description(std::move(description)), m_state(m_description.state), m_heartbeat(m_description.heartbeat),
      m_markMono(startMonoMs)
{
    m_configuration.processors = m_description.processors;
    m_configuration.memoryMB = m_description.memoryMB;
    m_configuration.dynamicMemory = m_description.dynamicMemory;
    if (isOn()) {
        // Time on is kept as an amount at a mark: 60 s of uptime at mark 5000 reads as 62000 ms
        // when the clock shows 7000.
        m_onTimeAtMark = m_description.upTimeSeconds * 1000;
        m_stateChanged = startLocal.addSecs(-m_description.upTimeSeconds);
    } else {
        // A machine that is not on has no uptime to count back from, so its last change is put one
        // hour before the start.
        m_stateChanged = startLocal.addSecs(-3600);
    }
}

const SnapshotDescription *MachineRuntime::snapshot(const QString &id) const
{
    for (const SnapshotDescription &s : m_description.snapshots) {
        if (s.id.compare(id, Qt::CaseInsensitive) == 0)
            return &s;
    }
    return nullptr;
}

int64_t MachineRuntime::onTimeMs(int64_t nowMono) const
{
    return isOn() ? m_onTimeAtMark + std::max<int64_t>(0, nowMono - m_markMono) : 0;
}

uint16_t MachineRuntime::loadAt(int64_t second) const
{
    // A slow wave around the machine's mean load with a little noise, the same for every reader.
    const uint32_t seed = qHash(m_description.id);
    // The id's hash shifts the wave, so machines with equal mean loads do not normally peak
    // together.
    const double phase = double(seed % 360) * M_PI / 180.0;
    const double wave = 0.5 * m_description.cpuLoad * std::sin(2.0 * M_PI * double(second) / 120.0 + phase);
    const int noise = int(qHash(qint64(second) ^ qint64(seed)) % 7) - 3;
    // With a mean of 40 the wave adds -20 to 20 and the noise -3 to 3, giving 17 to 63; the clamp
    // matters for means near 0 or 100.
    const int load = int(std::lround(m_description.cpuLoad + wave)) + noise;
    return uint16_t(std::clamp(load, 0, 100));
}

uint16_t MachineRuntime::processorLoad(int64_t nowMono) const
{
    return m_state == MachineState::Running ? loadAt(nowMono / 1000) : 0;
}

std::vector<uint16_t> MachineRuntime::processorLoadHistory(int64_t nowMono) const
{
    std::vector<uint16_t> history;
    const int64_t now = nowMono / 1000;
    // Both ends are included, which makes 100 samples. The present state decides for the whole
    // window, so a machine that is not running shows zeros throughout.
    for (int64_t s = now - 99; s <= now; ++s)
        history.push_back(m_state == MachineState::Running ? loadAt(s) : 0);
    return history;
}

std::optional<uint16_t> MachineRuntime::heartbeatStatus() const
{
    if (!hasHeartbeatComponent())
        return std::nullopt;
    // The check above guarantees that m_heartbeat holds a value here.
    return m_state == MachineState::Paused ? uint16_t(15) : *m_heartbeat;
}

uint64_t MachineRuntime::memoryDemandMB(int64_t nowMono) const
{
    // Between half and nine tenths of the most it may take, over ten minutes.
    const uint32_t seed = qHash(m_description.id);
    const double phase = double(seed % 360) * M_PI / 180.0;
    const double swing = 0.5 + 0.5 * std::sin(2.0 * M_PI * double(nowMono / 1000) / 600.0 + phase);
    // swing runs from 0 to 1, so a 2048 MB machine asks for 1024 to 1843 MB.
    return uint64_t(std::llround(double(m_configuration.memoryMB) * (0.5 + 0.4 * swing)));
}

uint64_t MachineRuntime::memoryUsageMB(int64_t nowMono, bool dynamic) const
{
    if (!isOn())
        return 0;
    if (!dynamic || m_state != MachineState::Running)
        return m_configuration.memoryMB;
    // Multiplying before dividing keeps the integer buffer exact to the MB: of 1000 MB, a demand
    // of 500 gives 600, while 900 would give 1080 and is capped at 1000.
    return std::min<uint64_t>(m_configuration.memoryMB, memoryDemandMB(nowMono) * 6 / 5);
}

uint32_t MachineRuntime::processId() const
{
    // Evaluated as (hash % 60000) * 4, so ids are multiples of 4 from 1000 to 240996 and stay the
    // same across restarts of the machine. Two machines can share one.
    return 1000 + qHash(m_description.id) % 60000 * 4;
}

HostState::HostState(HostDescription description, QString computerName, ClockSource clock)
    : m_description(std::move(description)), m_clock(std::move(clock))
{
    const QString name = computerName.isEmpty() ? m_description.name : computerName;
    m_computerName = netBiosName(name);
    m_dnsHostName = name.section(QLatin1Char('.'), 0, 0);
    const QDateTime start = nowLocal();
    m_bootTime = start.addSecs(-m_description.upTimeSeconds);
    const int64_t mono = nowMono();
    m_registry = Registry::forHost(m_description, m_computerName, m_dnsHostName);
    m_processes = std::make_shared<ProcessTable>();
    m_disks = std::make_shared<DiskTable>(m_description, mono);
    m_defaultExternalDataRoot = m_description.defaultExternalDataRoot;
    m_defaultVirtualHardDiskPath = m_description.defaultVirtualHardDiskPath;
    m_machines.reserve(m_description.machines.size());
    for (const MachineDescription &m : m_description.machines) {
        m_machines.push_back(std::make_unique<MachineRuntime>(m, mono, start));
        MachineRuntime *runtime = m_machines.back().get();
        // The index holds raw pointers to the heap objects, which stay put when m_machines grows.
        m_byId.insert(m.id.toUpper(), runtime);
        // Iterates the runtime's own copy of the snapshots, since the index keeps their addresses;
        // reallocating that vector leaves the entries dangling.
        for (const SnapshotDescription &snap : runtime->description().snapshots)
            m_bySnapshot.insert(snap.id.toUpper(), {runtime, &snap});
        portsForAdapters(*runtime);
    }
    m_files = std::make_shared<FileSystem>();
    seedFileSystem(*m_files, *this);
    m_diskFiles = std::make_shared<VirtualDiskFiles>(*this);
}

QDateTime HostState::nowLocal() const
{
    const QDateTime here = platform::fromDateTime(clock().now());
    // Keeps the instant and changes only the offset it is expressed in, whatever the time zone of
    // the computer running the lab.
    return here.toUTC().toOffsetFromUtc(m_description.utcOffsetMinutes * 60);
}

MachineRuntime *HostState::machine(const QString &id) const
{
    return m_byId.value(id.toUpper(), nullptr);
}

std::pair<MachineRuntime *, const SnapshotDescription *> HostState::snapshotOwner(const QString &snapshotId) const
{
    return m_bySnapshot.value(snapshotId.toUpper(), {nullptr, nullptr});
}

JobPtr HostState::startJob(JobRequest request)
{
    QString elementName;
    if (!request.machineId.isEmpty()) {
        const MachineRuntime *m = machine(request.machineId);
        if (!m)
            return nullptr;
        // Replaces the caller's spelling of the id with the machine's own, as the lookup ignores
        // case.
        request.machineId = m->description().id;
        elementName = m->description().elementName;
    }
    m_jobs.expire(nowMono());
    return m_jobs.start(m_computerName, std::move(request), elementName, nowMono(), nowLocal());
}

QString HostState::defaultExternalDataRoot() const
{
    QString folder = m_defaultExternalDataRoot;
    // The last change made that is already in force wins, even over one with a later atMono. With
    // A from 500 and B from 900, a read at 700 gives A.
    for (const FolderChange &c : m_folderChanges) {
        if (c.externalDataRoot && nowMono() >= c.atMono)
            folder = *c.externalDataRoot;
    }
    return folder;
}

QString HostState::defaultVirtualHardDiskPath() const
{
    QString folder = m_defaultVirtualHardDiskPath;
    for (const FolderChange &c : m_folderChanges) {
        if (c.virtualHardDiskPath && nowMono() >= c.atMono)
            folder = *c.virtualHardDiskPath;
    }
    return folder;
}

void HostState::setServiceFolders(std::optional<QString> externalDataRoot, std::optional<QString> virtualHardDiskPath,
                                  int64_t atMono)
{
    m_folderChanges.push_back({std::move(externalDataRoot), std::move(virtualHardDiskPath), atMono});
}

bool HostState::setHeartbeat(const QString &machineId, std::optional<uint16_t> status)
{
    MachineRuntime *m = machine(machineId);
    if (!m)
        return false;
    // Only gaining or losing the service changes the set of devices; a new status on an existing
    // one leaves the revision alone.
    if (m->m_heartbeat.has_value() != status.has_value())
        ++m_devicesRevision;
    m->m_heartbeat = status;
    return true;
}

// Replaces the tables the constructor has just made. They are shared with the previous state, not
// copied, so the rename reaches both. Machines, jobs and switch ports are not carried over.
void HostState::keepRuntimeOf(const HostState &previous)
{
    m_registry = previous.m_registry;
    m_registry->renameComputer(m_computerName, m_dnsHostName);
    m_processes = previous.m_processes;
    m_processes->forgetInstances();
    m_folderChanges = previous.m_folderChanges;
    m_disks = previous.m_disks;
    m_disks->forgetInstances();
    m_files = previous.m_files;
    m_files->forgetInstances();
    m_diskFiles = previous.m_diskFiles;
    // These files were created with a reference to the previous state, so they must be pointed at
    // this one.
    m_diskFiles->bind(*this);
}

QString HostState::netBiosName(const QString &name)
{
    // Takes the first label, then at most 15 characters: "virtualization-node1.lab" becomes
    // "VIRTUALIZATION-".
    return name.section(QLatin1Char('.'), 0, 0).left(15).toUpper();
}

} // namespace lab
