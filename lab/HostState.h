#pragma once
// What a simulated host knows of itself and its machines while it runs: the truth behind every
// namespace it serves. Its host's mutex guards it; the lab's clock moves it.
#include "lab/Jobs.h"
#include "lab/LabDescription.h"

#include "platform/Clock.h"

#include <QHash>

#include <functional>
#include <map>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace lab {

using ClockSource = std::function<platform::Clock &()>;

class DiskTable;
class FileSystem;
class ProcessTable;
class Registry;
class VirtualDiskFiles;

// What a machine is configured with; methods that change a machine's settings change it.
struct MachineConfiguration {
    int processors = 1;
    uint64_t memoryMB = 1024;     // startup memory; with dynamic memory the most it may take
    bool dynamicMemory = false;
    uint32_t processorWeight = 100;
    uint64_t processorReservation = 0;       // in thousandths of the machine's processors
    uint64_t processorLimit = 100000;
    // Set once a client changes memory with dynamic memory on; none: derived from memoryMB.
    std::optional<uint64_t> startupMB, minimumMB;
    std::vector<uint16_t> bootOrder{1, 2, 3, 0};   // floppy, CD, IDE, network
    bool numLock = false;
};

// A state change under way: the machine shows the transitional code until endMono, then target.
struct StateTransition {
    MachineState target = MachineState::Off;
    uint16_t requested = 0;       // RequestedState as the client sent it
    uint16_t v1Code = 0;          // EnabledState meanwhile, per namespace version
    uint16_t v2Code = 0;
    int64_t endMono = 0;
    bool restart = false;         // reboot or reset: the machine's time on begins again
};

// A port of one of the host's virtual switches. The host makes one for each connection of a
// machine's adapter that it manages itself (owner set: the port goes with the connection); the
// switch management service makes the others, which stay until a client deletes them. The ports
// of the host's own internal and external interfaces are not among them.
struct SwitchPortState {
    QString switchGuid;      // the switch's Name
    QString name;            // the port's Name
    QString elementName;
    QString hostResource;    // v2: the path the port's host-side allocation connects; empty: none
    QString ownerMachine, ownerAdapter;   // the adapter whose connection the host made it for
    bool owned() const { return !ownerAdapter.isEmpty(); }
};

// A host virtual adapter (Msvm_InternalEthernetPort) that a client of the 2008 generation's switch
// management service made, and the switch port its LAN endpoint is connected to.
struct HostInterfaceState {
    QString name;            // the Name given at creation; the DeviceID is "Microsoft:" and it
    QString elementName;
    QString connectedPort;   // Name of the switch port; empty: not connected
};

class MachineRuntime {
public:
    MachineRuntime(MachineDescription description, int64_t startMonoMs, const QDateTime &startLocal);

    const MachineDescription &description() const { return m_description; }
    // What clients change of it: its name and notes, its snapshots' names and notes.
    MachineDescription &description() { return m_description; }
    MachineState state() const { return m_state; }
    bool isOn() const { return m_state == MachineState::Running || m_state == MachineState::Paused; }
    const SnapshotDescription *snapshot(const QString &id) const;
    // OperationalStatus of the heartbeat service as the guest reports it; nullopt: no heartbeat
    // service. Set through HostState::setHeartbeat.
    std::optional<uint16_t> heartbeat() const { return m_heartbeat; }
    // Whether the host lists a heartbeat component for the machine now.
    bool hasHeartbeatComponent() const { return isOn() && m_heartbeat.has_value(); }
    // OperationalStatus[0] of that component: what the guest reports, Paused (15) while paused.
    std::optional<uint16_t> heartbeatStatus() const;

    int64_t onTimeMs(int64_t nowMono) const;
    QDateTime timeOfLastStateChange() const { return m_stateChanged; }
    // Percent of its processors the machine uses in the second that nowMono falls in.
    uint16_t processorLoad(int64_t nowMono) const;
    // The last 100 one-second samples, oldest first.
    std::vector<uint16_t> processorLoadHistory(int64_t nowMono) const;
    // Memory the machine holds, in MB; 0 when off. With dynamic memory (dynamic: the machine has
    // it and the host serves it) the running guest's demand moves with the clock and the host
    // gives it a 20% buffer, up to memoryMB.
    uint64_t memoryUsageMB(int64_t nowMono, bool dynamic) const;
    // What the guest asks for, in MB, while it runs with dynamic memory.
    uint64_t memoryDemandMB(int64_t nowMono) const;
    uint32_t processId() const;

    // What each snapshot captured when it was taken (none for a snapshot of the lab file).
    struct Captured {
        MachineConfiguration configuration;
        MachineState state = MachineState::Off;
    };
    std::map<QString, Captured> &captured() { return m_captured; }

    MachineConfiguration &configuration() { return m_configuration; }
    const MachineConfiguration &configuration() const { return m_configuration; }
    const std::optional<StateTransition> &transition() const { return m_transition; }
    // The machine's devices as they are now; whatever changes them calls
    // HostState::noteDeviceSettingsChanged().
    std::vector<DeviceDescription> &devices() { return m_description.devices; }

private:
    uint16_t loadAt(int64_t second) const;

    friend class HostState;

    MachineDescription m_description;
    MachineState m_state;
    std::optional<uint16_t> m_heartbeat;
    int64_t m_onTimeAtMark = 0;   // ms on at m_markMono
    int64_t m_markMono = 0;
    QDateTime m_stateChanged;
    MachineConfiguration m_configuration;
    std::optional<StateTransition> m_transition;
    std::map<QString, Captured> m_captured;   // upper-case snapshot id
};

class HostState {
public:
    HostState(HostDescription description, QString computerName, ClockSource clock);

    const HostDescription &description() const { return m_description; }
    // The NetBIOS name, upper case, as __SERVER and the host's own objects carry it.
    QString computerName() const { return m_computerName; }
    QString dnsHostName() const { return m_dnsHostName; }
    platform::Clock &clock() const { return m_clock(); }
    int64_t nowMono() const { return clock().monotonicMs(); }
    QDateTime nowLocal() const;          // the host's clock, with its offset
    QDateTime lastBootUpTime() const { return m_bootTime; }

    std::vector<std::unique_ptr<MachineRuntime>> &machines() { return m_machines; }
    const std::vector<std::unique_ptr<MachineRuntime>> &machines() const { return m_machines; }
    MachineRuntime *machine(const QString &id) const;   // by Name (GUID), case-insensitive
    // The machine that has the snapshot, and the snapshot; {nullptr, nullptr} when none has it.
    std::pair<MachineRuntime *, const SnapshotDescription *> snapshotOwner(const QString &snapshotId) const;
    // The cluster's moves and online/offline: a machine leaves this host (nullptr when it has no
    // such machine), another arrives, one is turned on or off from now on the clock.
    std::unique_ptr<MachineRuntime> releaseMachine(const QString &id);
    void adoptMachine(std::unique_ptr<MachineRuntime> machine);
    bool switchMachine(const QString &id, MachineState state);
    // DefineSystem and DestroySystem (MachineLifecycle.cpp): a new machine, off, as a new Hyper-V
    // machine is (two emulated IDE controllers, one processor, 512 MB), with its folder and
    // configuration file; a machine gone with its settings and snapshots, its disk files kept.
    // The namespaces list the change from their next use on (takeMachinesChanged).
    MachineRuntime &defineMachine(const QString &elementName, const QString &dataRoot, const QString &notes);
    bool destroyMachine(const QString &id);
    bool takeMachinesChanged() { return std::exchange(m_machinesChanged, false); }

    // The folders Msvm_VirtualSystemManagementServiceSettingData reports.
    QString defaultExternalDataRoot() const;
    QString defaultVirtualHardDiskPath() const;
    // New folders (none: unchanged), in force from atMono on (the end of the job that sets them).
    void setServiceFolders(std::optional<QString> externalDataRoot, std::optional<QString> virtualHardDiskPath,
                           int64_t atMono);

    // Jobs: started by the host's methods (and by tests through Host::startJob). Returns nullptr
    // when the request names a machine the host does not have.
    JobPtr startJob(JobRequest request);
    // Drops the jobs whose time is up (the host's namespaces do so before each use).
    void expireJobs() { m_jobs.expire(nowMono()); }
    const std::vector<JobPtr> &jobs() const { return m_jobs.jobs(); }
    // A client ends a job that has not finished (kJobTerminated or kJobKilled); false otherwise.
    bool endJob(const QString &instanceId, uint16_t state, bool removeAtOnce = false)
    {
        return m_jobs.end(instanceId, state, nowMono(), removeAtOnce);
    }
    uint64_t jobsRevision() const { return m_jobs.revision(); }

    // Changes what a machine's guest reports of its heartbeat (nullopt: no heartbeat service).
    // False when the host has no such machine.
    bool setHeartbeat(const QString &machineId, std::optional<uint16_t> status);
    // Moves whenever the set of logical devices (heartbeat components) may have changed; whatever
    // turns a machine on or off calls noteDevicesChanged().
    uint64_t devicesRevision() const { return m_devicesRevision; }
    void noteDevicesChanged() { ++m_devicesRevision; }
    // Moves whenever a machine's devices (its resource allocation settings) were added or removed.
    uint64_t deviceSettingsRevision() const { return m_deviceSettingsRevision; }
    void noteDeviceSettingsChanged() { ++m_deviceSettingsRevision; }

    // Switch ports (SwitchPorts.cpp). A switch by its ElementName or Name (any case); nullptr when
    // the host has none.
    const SwitchDescription *switchNamed(const QString &elementName) const;
    const SwitchDescription *switchByGuid(const QString &switchGuid) const;
    QString switchGuidOf(const SwitchDescription &sw) const;
    const std::vector<SwitchPortState> &switchPorts() const { return m_switchPorts; }
    // The port of that Name on any switch (names are unique on a host); nullptr when none.
    const SwitchPortState *switchPort(const QString &name) const;
    // False when the name is in use or the switch is unknown.
    bool addSwitchPort(SwitchPortState port);
    // Deletes the port; the adapters connected through it are left unconnected.
    bool deleteSwitchPort(const QString &name);
    // Connects the adapter through a port the host makes for it on the switch (empty: none), as a
    // 2012 host does; the port it had made for the adapter before goes.
    void connectAdapterDynamically(MachineRuntime &machine, DeviceDescription &adapter, const QString &switchElementName);
    // Connects the adapter through an existing port (nullptr: disconnects it), as rootirtualization
    // does; no port is made or deleted, except the one the host had made for the adapter.
    void connectAdapterToPort(MachineRuntime &machine, DeviceDescription &adapter, const SwitchPortState *port);
    // Gives each connected adapter of the machine a port when it names none the host has.
    void portsForAdapters(MachineRuntime &machine);
    // The adapter is gone: the ports the host made for it go too.
    void dropAdapterPorts(const QString &machineId, const QString &adapterId);
    uint64_t switchPortsRevision() const { return m_switchPortsRevision; }

    // The switches as clients changed them (the lab file's at first). Whatever changes them, or
    // the host interfaces and bindings below, calls noteSwitchesChanged(), which moves
    // switchPortsRevision too.
    std::vector<SwitchDescription> &switches() { return m_description.switches; }
    void noteSwitchesChanged();
    // Removes the switch with its ports; its machines' adapters are left unconnected.
    bool removeSwitch(const QString &switchGuid);
    std::vector<HostInterfaceState> &hostInterfaces() { return m_hostInterfaces; }
    const std::vector<HostInterfaceState> &hostInterfaces() const { return m_hostInterfaces; }
    HostInterfaceState *hostInterface(const QString &name);
    // A physical adapter of the lab file by element name (any case); nullptr when none.
    const PhysicalAdapterDescription *physicalAdapter(const QString &elementName) const;
    // The switch port a 2008-generation SetupSwitch bound the adapter to; empty: none.
    QString adapterBinding(const QString &elementName) const;
    void setAdapterBinding(const QString &elementName, const QString &portName);   // empty: unbinds
    // Whether a switch uses the adapter: a lab-file or 2012 external switch, or a binding.
    bool adapterBound(const QString &elementName) const;

    // State changes (MachineStates.cpp): a transition starts now and ends on the clock; the
    // host's namespaces settle the transitions whose time is up before each use.
    void beginTransition(MachineRuntime &machine, StateTransition transition);
    // Snapshots (MachineSnapshots.cpp): after a machine's snapshots changed, and the state an
    // applied snapshot leaves the machine in.
    void snapshotsChanged();
    uint64_t snapshotsRevision() const { return m_snapshotsRevision; }
    void restoreSnapshotState(MachineRuntime &machine, MachineState state);
    void settleMachines();

    // The registry StdRegProv serves and the processes Win32_Process runs.
    Registry &registry() { return *m_registry; }
    const Registry &registry() const { return *m_registry; }
    ProcessTable &processes() { return *m_processes; }
    const ProcessTable &processes() const { return *m_processes; }
    // The disks, volumes and optical drives root\CIMV2 lists.
    DiskTable &disks() { return *m_disks; }
    // The files and folders root\CIMV2 lists (lab/FileSystem.h).
    FileSystem &files() { return *m_files; }
    const FileSystem &files() const { return *m_files; }
    // The virtual hard disk files the image management service keeps (VirtualDiskFiles.h).
    VirtualDiskFiles &diskFiles() { return *m_diskFiles; }
    const VirtualDiskFiles &diskFiles() const { return *m_diskFiles; }
    // A renamed host keeps what its clients wrote and started.
    void keepRuntimeOf(const HostState &previous);

    static QString netBiosName(const QString &name);

private:
    HostDescription m_description;
    QString m_computerName;
    QString m_dnsHostName;
    ClockSource m_clock;
    QDateTime m_bootTime;
    std::vector<std::unique_ptr<MachineRuntime>> m_machines;
    // The earliest end of a state change under way: the calls before it have nothing to settle.
    int64_t m_nextSettleMono = std::numeric_limits<int64_t>::max();
    QHash<QString, MachineRuntime *> m_byId;   // upper-case Name
    QHash<QString, std::pair<MachineRuntime *, const SnapshotDescription *>> m_bySnapshot;   // upper-case id
    QString m_defaultExternalDataRoot;
    QString m_defaultVirtualHardDiskPath;
    struct FolderChange {
        std::optional<QString> externalDataRoot, virtualHardDiskPath;
        int64_t atMono = 0;
    };
    std::vector<FolderChange> m_folderChanges;   // in the order made
    JobTable m_jobs;
    uint64_t m_devicesRevision = 0;
    bool m_machinesChanged = false;
    uint64_t m_snapshotsRevision = 0;
    uint64_t m_deviceSettingsRevision = 0;
    std::vector<SwitchPortState> m_switchPorts;
    QHash<QString, size_t> m_switchPortIndex;   // upper-case Name -> place in m_switchPorts
    uint64_t m_switchPortsRevision = 0;
    void switchPortsChanged();
    std::vector<HostInterfaceState> m_hostInterfaces;
    std::map<QString, QString> m_adapterBindings;   // upper-case element name -> port Name
    std::shared_ptr<Registry> m_registry;
    std::shared_ptr<ProcessTable> m_processes;
    std::shared_ptr<DiskTable> m_disks;
    std::shared_ptr<FileSystem> m_files;
    std::shared_ptr<VirtualDiskFiles> m_diskFiles;
};

} // namespace lab
