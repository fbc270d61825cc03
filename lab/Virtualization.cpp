#include "lab/Virtualization.h"

#include "lab/ValueArrays.h"
#include "lab/CimTime.h"
#include "lab/DeviceMethods.h"
#include "lab/JobMethods.h"
#include "lab/MachineConfigMethods.h"
#include "lab/MachineLifecycle.h"
#include "lab/MachineResources.h"
#include "lab/MachineStates.h"
#include "lab/SnapshotMethods.h"
#include "lab/SummaryInformation.h"
#include "lab/VirtualizationLive.h"

#include <QCryptographicHash>

#include <map>

namespace lab {

namespace {

using wmi::Value;

Value u16(uint16_t v) { return Value::uint16(v); }
Value text(const QString &s) { return Value::string(s); }
Value when(const QDateTime &t) { return Value::dateTime(cimDateTime(t)); }
Value ref(const QString &path) { return Value::reference(path); }

const QString kComputerSystem = QStringLiteral("Msvm_ComputerSystem");
const QString kSettingData = QStringLiteral("Msvm_VirtualSystemSettingData");

InstanceId addHostSystem(Repository &repo, const HostState &host, VirtualizationVersion v)
{
    PropertyValues p = {
        {QStringLiteral("Caption"), text(QStringLiteral("Hosting Computer System"))},
        {QStringLiteral("Description"), text(QStringLiteral("Microsoft Hosting Computer System"))},
        {QStringLiteral("ElementName"), text(host.computerName())},
        {QStringLiteral("InstallDate"), when(host.description().installDate)},
        {QStringLiteral("OperationalStatus"), u16Array({2})},
        {QStringLiteral("HealthState"), u16(5)},
        {QStringLiteral("EnabledState"), u16(2)},
        {QStringLiteral("RequestedState"), u16(12)},
        {QStringLiteral("EnabledDefault"), u16(2)},
        {QStringLiteral("CreationClassName"), text(kComputerSystem)},
        {QStringLiteral("Name"), text(host.computerName())},
        {QStringLiteral("NameFormat"), text(QStringLiteral("Other"))},
        {QStringLiteral("ResetCapability"), u16(1)},
    };
    if (v == VirtualizationVersion::V2)
        p.push_back({QStringLiteral("StatusDescriptions"), textArray({QStringLiteral("OK")})});
    return repo.add(kComputerSystem, p);
}

InstanceId addManagementService(Repository &repo, const HostState &host)
{
    const QString cls = QStringLiteral("Msvm_VirtualSystemManagementService");
    return repo.add(cls, {
        {QStringLiteral("Caption"), text(QStringLiteral("Hyper-V Virtual System Management Service"))},
        {QStringLiteral("Description"), text(QStringLiteral("Service for creating, deleting and managing virtual systems"))},
        {QStringLiteral("ElementName"), text(QStringLiteral("Hyper-V Virtual System Management Service"))},
        {QStringLiteral("OperationalStatus"), u16Array({2})},
        {QStringLiteral("HealthState"), u16(5)},
        {QStringLiteral("EnabledState"), u16(2)},
        {QStringLiteral("RequestedState"), u16(12)},
        {QStringLiteral("EnabledDefault"), u16(2)},
        {QStringLiteral("SystemCreationClassName"), text(kComputerSystem)},
        {QStringLiteral("SystemName"), text(host.computerName())},
        {QStringLiteral("CreationClassName"), text(cls)},
        {QStringLiteral("Name"), text(QStringLiteral("vmms"))},
        {QStringLiteral("StartMode"), text(QStringLiteral("Automatic"))},
        {QStringLiteral("Started"), Value::boolean(true)},
    });
}

// The MAC address range a host hands out: Microsoft's prefix, then two bytes of its own.
std::pair<QString, QString> macAddressRange(const QString &computerName)
{
    const QByteArray digest = QCryptographicHash::hash(computerName.toUtf8(), QCryptographicHash::Sha1);
    const QString prefix = QStringLiteral("00155D") + QString::fromLatin1(digest.left(2).toHex().toUpper());
    return {prefix + QStringLiteral("00"), prefix + QStringLiteral("FF")};
}

InstanceId addServiceSettings(Repository &repo, const HostState &host, VirtualizationVersion v)
{
    const bool v1 = v == VirtualizationVersion::V1;
    const QString name = v1 ? QStringLiteral("Virtual System Management Service") : QStringLiteral("Hyper-V Virtual System Management Service");
    const auto [minimumMac, maximumMac] = macAddressRange(host.computerName());
    PropertyValues p = {
        {QStringLiteral("InstanceID"), text(QStringLiteral("Microsoft:") + host.computerName())},
        {QStringLiteral("Caption"), text(name)},
        {QStringLiteral("Description"), text(QStringLiteral("Settings for the Virtual System Management Service"))},
        {QStringLiteral("ElementName"), text(name)},
        {QStringLiteral("PrimaryOwnerName"), text(QStringLiteral("Administrators"))},
        {QStringLiteral("PrimaryOwnerContact"), text(QString())},
        {QStringLiteral("MinimumMacAddress"), text(minimumMac)},
        {QStringLiteral("MaximumMacAddress"), text(maximumMac)},
        {QStringLiteral("NumaSpanningEnabled"), Value::boolean(true)},
    };
    if (v1)
        p.push_back({QStringLiteral("ScopeOfResidence"), text(QString())});
    else
        p.push_back({QStringLiteral("EnhancedSessionModeEnabled"), Value::boolean(false)});
    const HostState *h = &host;
    return repo.add(QStringLiteral("Msvm_VirtualSystemManagementServiceSettingData"), p, [h](wmi::ObjectData &o) {
        o.property(QStringLiteral("DefaultExternalDataRoot"))->value = text(h->defaultExternalDataRoot());
        o.property(QStringLiteral("DefaultVirtualHardDiskPath"))->value = text(h->defaultVirtualHardDiskPath());
    });
}

// v1 keeps what does not change with a snapshot apart, in the machine's global settings.
InstanceId addGlobalSettings(Repository &repo, const HostState &host, const MachineDescription &m)
{
    return repo.add(QStringLiteral("Msvm_VirtualSystemGlobalSettingData"), {
        {QStringLiteral("Caption"), text(QStringLiteral("Global Virtual Machine Settings"))},
        {QStringLiteral("Description"), text(QStringLiteral("Global settings for the virtual machine"))},
        {QStringLiteral("ElementName"), text(QStringLiteral("Global Virtual Machine Settings"))},
        {QStringLiteral("InstanceID"), text(QStringLiteral("Microsoft:%1\\Global").arg(m.id))},
        {QStringLiteral("SystemName"), text(m.id)},
        {QStringLiteral("SettingType"), u16(32768)},
        {QStringLiteral("VirtualSystemType"), u16(301)},
        {QStringLiteral("CreationTime"), when(m.created)},
        {QStringLiteral("ExternalDataRoot"), text(m.dataRoot.isEmpty() ? host.defaultExternalDataRoot() : m.dataRoot)},
        {QStringLiteral("SnapshotDataRoot"), text(m.dataRoot.isEmpty() ? host.defaultExternalDataRoot() : m.dataRoot)},
        {QStringLiteral("AutomaticStartupAction"), u16(1)},
        {QStringLiteral("AutomaticStartupActionDelay"), Value::dateTime(cimInterval(0))},
        {QStringLiteral("AutomaticShutdownAction"), u16(1)},
        {QStringLiteral("AutomaticRecoveryAction"), u16(1)},
        {QStringLiteral("ScopeOfResidence"), text(QString())},
        {QStringLiteral("AllowFullSCSICommandSet"), Value::boolean(false)},
    });
}

InstanceId addMachineSystem(Repository &repo, const HostState &host, const MachineRuntime &m, VirtualizationVersion v)
{
    PropertyValues p = {
        {QStringLiteral("Caption"), text(QStringLiteral("Virtual Machine"))},
        {QStringLiteral("Description"), text(QStringLiteral("Microsoft Virtual Machine"))},
        {QStringLiteral("ElementName"), text(m.description().elementName)},
        {QStringLiteral("InstallDate"), when(m.description().created)},
        {QStringLiteral("RequestedState"), u16(12)},
        {QStringLiteral("EnabledDefault"), u16(2)},
        {QStringLiteral("CreationClassName"), text(kComputerSystem)},
        {QStringLiteral("Name"), text(m.description().id)},
        {QStringLiteral("NameFormat"), text(QStringLiteral("Other"))},
        {QStringLiteral("ResetCapability"), u16(1)},
        {QStringLiteral("TimeOfLastConfigurationChange"), when(m.description().created)},
    };
    if (v == VirtualizationVersion::V2) {
        p.push_back({QStringLiteral("NumberOfNumaNodes"), u16(1)});
        p.push_back({QStringLiteral("ReplicationState"), u16(0)});
        p.push_back({QStringLiteral("ReplicationHealth"), u16(0)});
        p.push_back({QStringLiteral("ReplicationMode"), u16(0)});
    }
    const HostState *h = &host;
    const MachineRuntime *machine = &m;
    return repo.add(kComputerSystem, p, [h, machine, v](wmi::ObjectData &o) {
        const bool healthy = machine->description().healthState == 5;
        o.property(QStringLiteral("ElementName"))->value = text(machine->description().elementName);
        o.property(QStringLiteral("EnabledState"))->value = u16(reportedEnabledState(*machine, v));
        o.property(QStringLiteral("RequestedState"))->value = u16(reportedRequestedState(*machine));
        o.property(QStringLiteral("HealthState"))->value = u16(machine->description().healthState);
        o.property(QStringLiteral("OperationalStatus"))->value = u16Array({uint16_t(healthy ? 2 : 3)});
        o.property(QStringLiteral("StatusDescriptions"))->value =
            textArray({healthy ? QStringLiteral("Operating normally") : QStringLiteral("Degraded")});
        o.property(QStringLiteral("OnTimeInMilliseconds"))->value = Value::uint64(uint64_t(machine->onTimeMs(h->nowMono())));
        o.property(QStringLiteral("TimeOfLastStateChange"))->value = when(machine->timeOfLastStateChange());
        o.property(QStringLiteral("ProcessID"))->value =
            machine->isOn() ? Value::uint32(machine->processId()) : Value::null(wmi::CimType::UInt32);
    });
}

// Properties that a machine's current settings and its snapshots share.
PropertyValues commonSettings(const MachineDescription &m, const QString &guid, VirtualizationVersion v)
{
    PropertyValues p = {
        {QStringLiteral("InstanceID"), text(settingDataInstanceId(guid))},
        {QStringLiteral("BIOSGUID"), text(QLatin1Char('{') + m.id + QLatin1Char('}'))},
        {QStringLiteral("BIOSSerialNumber"), text(QStringLiteral("0000-0000-0000-0000-0000-0000-%1").arg(m.id.left(2)))},
        {QStringLiteral("BaseBoardSerialNumber"), text(QStringLiteral("0000-0000-0000-0000-0000-0000-%1").arg(m.id.left(2)))},
        {QStringLiteral("ChassisSerialNumber"), text(QStringLiteral("0000-0000-0000-0000-0000-0000-%1").arg(m.id.left(2)))},
        {QStringLiteral("ChassisAssetTag"), text(QStringLiteral("0000-0000-0000-0000-0000-0000-%1").arg(m.id.left(2)))},
        {QStringLiteral("BIOSNumLock"), Value::boolean(false)},
        {QStringLiteral("BootOrder"), u16Array({1, 2, 3, 0})},
    };
    if (v == VirtualizationVersion::V1) {
        p.push_back({QStringLiteral("Caption"), text(QStringLiteral("Virtual Machine"))});
        p.push_back({QStringLiteral("SystemName"), text(m.id)});
        p.push_back({QStringLiteral("VirtualSystemType"), u16(301)});
    } else {
        p.push_back({QStringLiteral("Caption"), text(QStringLiteral("Virtual Machine Settings"))});
        p.push_back({QStringLiteral("VirtualSystemIdentifier"), text(m.id)});
        const QString root = m.dataRoot.isEmpty() ? QStringLiteral("C:\\ProgramData\\Microsoft\\Windows\\Hyper-V") : m.dataRoot;
        p.push_back({QStringLiteral("ConfigurationID"), text(guid)});
        p.push_back({QStringLiteral("ConfigurationDataRoot"), text(root)});
        p.push_back({QStringLiteral("SnapshotDataRoot"), text(root)});
        p.push_back({QStringLiteral("SuspendDataRoot"), text(root)});
        p.push_back({QStringLiteral("SwapFileDataRoot"), text(root)});
        p.push_back({QStringLiteral("LogDataRoot"), text(root)});
        p.push_back({QStringLiteral("AutomaticStartupAction"), u16(3)});
        p.push_back({QStringLiteral("AutomaticShutdownAction"), u16(3)});
        p.push_back({QStringLiteral("AutomaticRecoveryAction"), u16(3)});
    }
    return p;
}

void setNotes(PropertyValues &p, const QString &notes, VirtualizationVersion v)
{
    p.push_back({QStringLiteral("Notes"), v == VirtualizationVersion::V1 ? text(notes) : textArray({notes})});
}

// The name and notes clients may change since the lab started.
void setLiveTexts(wmi::ObjectData &o, const QString &elementName, const QString &notes, VirtualizationVersion v)
{
    o.property(QStringLiteral("ElementName"))->value = text(elementName);
    o.property(QStringLiteral("Notes"))->value = v == VirtualizationVersion::V1 ? text(notes) : textArray({notes});
}

QString settingDataPath(const QString &server, const QString &nameSpace, const QString &guid)
{
    return QStringLiteral("\\\\%1\\%2:Msvm_VirtualSystemSettingData.InstanceID=\"%3\"").arg(server, nameSpace, settingDataInstanceId(guid));
}

// The instances of a machine's snapshots: their setting data and the associations of the tree.
std::vector<InstanceId> addSnapshotInstances(Repository &repo, const MachineRuntime &m, const QString &systemPath,
                                             const QString &settingsPath, VirtualizationVersion v)
{
    const bool v1 = v == VirtualizationVersion::V1;
    const MachineDescription &description = m.description();
    std::vector<InstanceId> added;
    auto add = [&](const QString &cls, const PropertyValues &p, Refresh refresh = {}) {
        added.push_back(repo.add(cls, p, std::move(refresh)));
        return added.back();
    };
    // Parents first, so that each child's Parent can name its parent's path.
    std::map<QString, InstanceId> snapshotIds;
    for (const SnapshotDescription &s : description.snapshots) {
        PropertyValues p = commonSettings(description, s.id, v);
        p.push_back({QStringLiteral("ElementName"), text(s.elementName)});
        p.push_back({QStringLiteral("CreationTime"), when(s.created)});
        setNotes(p, s.notes, v);
        if (v1)
            p.push_back({QStringLiteral("SettingType"), u16(5)});
        else
            p.push_back({QStringLiteral("VirtualSystemType"), text(QStringLiteral("Microsoft:Hyper-V:Snapshot:Realized"))});
        if (!s.parentId.isEmpty())
            p.push_back({QStringLiteral("Parent"), text(repo.path(snapshotIds.at(s.parentId)))});
        const QString snapshotId = s.id;
        snapshotIds[s.id] = add(kSettingData, p, [owner = &m, snapshotId, v](wmi::ObjectData &o) {
            if (const SnapshotDescription *live = owner->snapshot(snapshotId))
                setLiveTexts(o, live->elementName, live->notes, v);
        });
    }
    for (const SnapshotDescription &s : description.snapshots) {
        const QString snapshotPath = repo.path(snapshotIds.at(s.id));
        if (v1) {
            add(QStringLiteral("Msvm_ElementSettingData"),
                {{QStringLiteral("ManagedElement"), ref(systemPath)}, {QStringLiteral("SettingData"), ref(snapshotPath)},
                 {QStringLiteral("IsDefault"), u16(2)}, {QStringLiteral("IsCurrent"), u16(2)}, {QStringLiteral("IsNext"), u16(2)}});
        } else {
            add(QStringLiteral("Msvm_SnapshotOfVirtualSystem"),
                {{QStringLiteral("Antecedent"), ref(systemPath)}, {QStringLiteral("Dependent"), ref(snapshotPath)}});
        }
        if (!s.parentId.isEmpty()) {
            add(QStringLiteral("Msvm_ParentChildSettingData"),
                {{QStringLiteral("Antecedent"), ref(repo.path(snapshotIds.at(s.parentId)))}, {QStringLiteral("Dependent"), ref(snapshotPath)}});
        }
    }
    if (!description.currentSnapshot.isEmpty()) {
        const QString currentSnapshot = repo.path(snapshotIds.at(description.currentSnapshot));
        if (v1) {
            add(QStringLiteral("Msvm_PreviousSettingData"),
                {{QStringLiteral("ManagedElement"), ref(systemPath)}, {QStringLiteral("SettingData"), ref(currentSnapshot)}});
        } else {
            add(QStringLiteral("Msvm_MostCurrentSnapshotInBranch"),
                {{QStringLiteral("Antecedent"), ref(systemPath)}, {QStringLiteral("Dependent"), ref(currentSnapshot)}});
        }
        add(QStringLiteral("Msvm_ParentChildSettingData"),
            {{QStringLiteral("Antecedent"), ref(currentSnapshot)}, {QStringLiteral("Dependent"), ref(settingsPath)}});
    }
    return added;
}

struct SnapshotInstances {
    struct Machine {
        const MachineRuntime *runtime;
        QString systemPath, settingsPath;
        std::vector<InstanceId> instances;
    };
    std::vector<Machine> machines;
    uint64_t revision = 0;
};

} // namespace

uint16_t enabledState(MachineState state, VirtualizationVersion version)
{
    const bool v1 = version == VirtualizationVersion::V1;
    switch (state) {
    case MachineState::Running: return 2;
    case MachineState::Off: return 3;
    case MachineState::Paused: return v1 ? 32768 : 9;
    case MachineState::Saved: return v1 ? 32769 : 6;
    }
    return 0;
}

QString settingDataInstanceId(const QString &guid)
{
    return QStringLiteral("Microsoft:") + guid;
}

QString computerSystemRelPath(const QString &name)
{
    return QStringLiteral("Msvm_ComputerSystem.CreationClassName=\"Msvm_ComputerSystem\",Name=\"%1\"").arg(name);
}

QString concreteJobRelPath(const QString &instanceId)
{
    return QStringLiteral("Msvm_ConcreteJob.InstanceID=\"%1\"").arg(instanceId);
}

NamespaceSync populateVirtualization(Repository &repo, HostState &host, VirtualizationVersion v)
{
    const bool v1 = v == VirtualizationVersion::V1;
    const InstanceId hostSystem = addHostSystem(repo, host, v);
    const InstanceId service = addManagementService(repo, host);
    repo.add(QStringLiteral("Msvm_HostedService"),
             {{QStringLiteral("Antecedent"), ref(repo.path(hostSystem))}, {QStringLiteral("Dependent"), ref(repo.path(service))}});
    const InstanceId serviceSettings = addServiceSettings(repo, host, v);
    repo.add(QStringLiteral("Msvm_ElementSettingData"),
             {{QStringLiteral("ManagedElement"), ref(repo.path(service))}, {QStringLiteral("SettingData"), ref(repo.path(serviceSettings))},
              {QStringLiteral("IsDefault"), u16(1)}, {QStringLiteral("IsCurrent"), u16(1)}, {QStringLiteral("IsNext"), u16(1)}});

    auto snapshots = std::make_shared<SnapshotInstances>();
    for (const auto &machine : host.machines()) {
        const MachineRuntime &m = *machine;
        const MachineDescription &description = m.description();
        const InstanceId system = addMachineSystem(repo, host, m, v);

        const QString systemPath = repo.path(system);
        const QString settingsPath = settingDataPath(repo.server(), repo.nameSpace(), description.id);
        snapshots->machines.push_back({&m, systemPath, settingsPath, addSnapshotInstances(repo, m, systemPath, settingsPath, v)});

        PropertyValues current = commonSettings(description, description.id, v);
        current.push_back({QStringLiteral("ElementName"), text(description.elementName)});
        current.push_back({QStringLiteral("CreationTime"), when(description.created)});
        setNotes(current, description.notes, v);
        if (v1)
            current.push_back({QStringLiteral("SettingType"), u16(3)});
        else
            current.push_back({QStringLiteral("VirtualSystemType"), text(QStringLiteral("Microsoft:Hyper-V:System:Realized"))});
        const MachineRuntime *mp = &m;
        const QString server = repo.server(), nameSpace = repo.nameSpace();
        const InstanceId settings = repo.add(kSettingData, current, [mp, v, server, nameSpace](wmi::ObjectData &o) {
            const QString parent = mp->description().currentSnapshot;
            o.property(QStringLiteral("Parent"))->value =
                parent.isEmpty() ? Value::null(wmi::CimType::String) : text(settingDataPath(server, nameSpace, parent));
            setLiveTexts(o, mp->description().elementName, mp->description().notes, v);
            std::vector<Value> order;
            for (uint16_t device : mp->configuration().bootOrder)
                order.push_back(u16(device));
            o.property(QStringLiteral("BootOrder"))->value = Value::array(wmi::CimType::UInt16, std::move(order));
            o.property(QStringLiteral("BIOSNumLock"))->value = Value::boolean(mp->configuration().numLock);
            if (v == VirtualizationVersion::V2)
                o.property(QStringLiteral("IsSaved"))->value = Value::boolean(mp->state() == MachineState::Saved);
        });

        repo.add(QStringLiteral("Msvm_SettingsDefineState"),
                 {{QStringLiteral("ManagedElement"), ref(systemPath)}, {QStringLiteral("SettingData"), ref(repo.path(settings))}});
        if (v1) {
            const InstanceId global = addGlobalSettings(repo, host, description);
            repo.add(QStringLiteral("Msvm_ElementSettingData"),
                     {{QStringLiteral("ManagedElement"), ref(systemPath)}, {QStringLiteral("SettingData"), ref(repo.path(global))},
                      {QStringLiteral("IsDefault"), u16(2)}, {QStringLiteral("IsCurrent"), u16(1)}, {QStringLiteral("IsNext"), u16(1)}});
        }
    }
    snapshots->revision = host.snapshotsRevision();

    bindSummaryInformation(repo, host, v);
    bindJobMethods(repo, host, v);
    bindStateChanges(repo, host, v);
    bindMachineConfigMethods(repo, host, v);
    bindSnapshotMethods(repo, host, v);
    bindMachineLifecycleMethods(repo, host, v);
    bindDeviceMethods(repo, host, v);
    addResourceDefaults(repo, v);
    NamespaceSync resources = populateMachineResources(repo, host, v);
    NamespaceSync live = liveInstances(host, v);
    const HostState *h = &host;
    return [resources, live, snapshots, h, v](Repository &r) {
        resources(r);
        live(r);
        if (snapshots->revision == h->snapshotsRevision())
            return;
        // The snapshot tree changed: its instances are made again from the machines' snapshots.
        for (SnapshotInstances::Machine &m : snapshots->machines) {
            for (InstanceId id : m.instances)
                r.remove(id);
            m.instances = addSnapshotInstances(r, *m.runtime, m.systemPath, m.settingsPath, v);
        }
        snapshots->revision = h->snapshotsRevision();
    };
}

} // namespace lab
