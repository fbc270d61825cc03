/*
 * Fills a WMI repository with the setting data of each machine on a host and keeps it in step as
 * machines change. populateMachineResources adds processor and memory settings, whose refresh
 * functions read the machine's current configuration, and passes each device to a Builder, which
 * turns it into one or two instances. The sync it returns compares the revisions kept in a shared
 * Live record with the host's; when one differs, it removes the instances recorded there and adds
 * new ones. Refreshes and sync hold plain pointers, so host and machines must outlive their use.
 */
#include "lab/MachineResources.h"

#include "lab/MachineStates.h"
#include "lab/SwitchIdentity.h"

#include <QUuid>

#include <map>
#include <memory>

namespace lab {

namespace {

using wmi::Value;

Value text(const QString &s) { return Value::string(s); }
Value u16(uint16_t v) { return Value::uint16(v); }
Value u64(uint64_t v) { return Value::uint64(v); }
Value texts(const QStringList &values)
{
    std::vector<Value> e;
    for (const QString &v : values)
        e.push_back(text(v));
    return Value::array(wmi::CimType::String, std::move(e));
}

// Writes only to a property the object already has. A name it lacks is skipped, not added, so a
// refresh can't give an instance new properties this way.
void set(wmi::ObjectData &o, const QString &name, Value value)
{
    if (wmi::PropertyData *p = o.property(name))
        p->value = std::move(value);
}

// Puts server and namespace before a relative path: on server HOST the result starts with
// \\HOST\root\virtualization\v2: when that is the repository's namespace.
QString fullPath(const Repository &repo, const QString &relPath)
{
    return QStringLiteral("\\\\%1\\%2:%3").arg(repo.server(), repo.nameSpace(), relPath);
}

bool servesDynamicMemory(Generation g)
{
    return g != Generation::W2008 && g != Generation::W2008R2;
}

// Compares without regard to case and returns the first match, or null when no switch has the
// name. The pointer leads into the description's own list, so it holds only while that list is
// unchanged.
const SwitchDescription *switchNamed(const HostDescription &host, const QString &elementName)
{
    for (const SwitchDescription &sw : host.switches)
        if (sw.elementName.compare(elementName, Qt::CaseInsensitive) == 0)
            return &sw;
    return nullptr;
}

// How a host shows each kind of device: class, ResourceType, ResourceSubType per version,
// ElementName and AllocationUnits.
struct KindInfo {
    DeviceKind kind;
    uint16_t resourceType;
    const char *subTypeV1;
    const char *subTypeV2;
    const char *elementName;
    const char *units;
};

// Both versions share a row and differ only in the subtype. A v2 disk or image doesn't keep the
// ResourceType given here: Builder::add replaces it.
const KindInfo kKinds[] = {
    {DeviceKind::IdeController, 5, "Microsoft Emulated IDE Controller", "Microsoft:Hyper-V:Emulated IDE Controller", "IDE Controller", "Controllers"},
    {DeviceKind::ScsiController, 6, "Microsoft Synthetic SCSI Controller", "Microsoft:Hyper-V:Synthetic SCSI Controller", "SCSI Controller", "Controllers"},
    {DeviceKind::HardDiskDrive, 22, "Microsoft Synthetic Disk Drive", "Microsoft:Hyper-V:Synthetic Disk Drive", "Hard Drive", "Disks"},
    {DeviceKind::DvdDrive, 16, "Microsoft Synthetic DVD Drive", "Microsoft:Hyper-V:Synthetic DVD Drive", "DVD Drive", "Disks"},
    {DeviceKind::HardDisk, 21, "Microsoft Virtual Hard Disk", "Microsoft:Hyper-V:Virtual Hard Disk", "Hard Disk Image", "Disks"},
    {DeviceKind::DvdMedia, 21, "Microsoft Virtual CD/DVD Disk", "Microsoft:Hyper-V:Virtual CD/DVD Disk", "ISO Disk Image", "Disks"},
    {DeviceKind::SyntheticAdapter, 10, "Microsoft Synthetic Ethernet Port", "Microsoft:Hyper-V:Synthetic Ethernet Port", "Network Adapter", "Ports"},
    {DeviceKind::EmulatedAdapter, 10, "Microsoft Emulated Ethernet Port", "Microsoft:Hyper-V:Emulated Ethernet Port", "Legacy Network Adapter", "Ports"},
};

// A kind without a row gets the first one, the IDE controller's. A new DeviceKind therefore needs
// its own row, or it is listed with a controller's type and names.
const KindInfo &infoOf(DeviceKind kind)
{
    for (const KindInfo &k : kKinds)
        if (k.kind == kind)
            return k;
    return kKinds[0];
}

// An address from the description is used in upper case. Otherwise the last six digits of the
// device id follow a fixed prefix: an id ending in 12ab34cd gives 00155DAB34CD. The same id gives
// the same address each time.
QString macOf(const DeviceDescription &d)
{
    if (!d.macAddress.isEmpty())
        return d.macAddress.toUpper();
    return QStringLiteral("00155D") + QString(d.id).remove(QLatin1Char('-')).right(6).toUpper();
}

// A version 5 UUID is a hash of namespace and name, so the same machine and tag give the same GUID
// on every run. The machine id is put in upper case first, so its spelling makes no difference;
// the tag's does.
QString derivedGuid(const QString &machineId, const QString &tag)
{
    // Part of every hash: another value here would change all derived device ids, and with them
    // the InstanceIDs and the addresses macOf makes.
    static const QUuid ns(QStringLiteral("{3e0c5f0a-6d3b-4f7e-9a41-2c9b1f0d7a11}"));
    return QUuid::createUuidV5(ns, machineId.toUpper() + QLatin1Char('/') + tag).toString(QUuid::WithoutBraces).toUpper();
}

// Lists the devices of one owner, in order. InstanceIDs are formed from owner, so the same device
// can appear once for the machine and once for each snapshot without two instances sharing a key.
struct Builder {
    Repository &repo;
    const HostState &host;
    const MachineDescription &machine;
    VirtualizationVersion version;
    QString owner;                            // whose settings: the machine's id, or a snapshot's
    std::map<QString, InstanceId> byDevice;   // device id -> the instance its children name as Parent
    std::vector<InstanceId> *added = nullptr;  // when given: every instance added, to remove them again

    // Every instance Builder makes goes through here, so that added, when set, misses none. One
    // left out would survive the next rebuild in syncDeviceSettings and stand beside its
    // replacement.
    InstanceId put(const QString &className, const PropertyValues &p)
    {
        const InstanceId id = repo.add(className, p);
        if (added)
            added->push_back(id);
        return id;
    }

    bool v1() const { return version == VirtualizationVersion::V1; }

    // Builds the properties shared by all kinds. The order of the first five counts: add
    // overwrites ResourceType by its index, 4, so a new entry belongs after it.
    PropertyValues common(const DeviceDescription &d, const KindInfo &k, const QString &instanceId) const
    {
        PropertyValues p = {
            {QStringLiteral("InstanceID"), text(instanceId)},
            {QStringLiteral("Caption"), text(QString::fromLatin1(k.elementName))},
            {QStringLiteral("Description"), text(QStringLiteral("Settings for the %1.").arg(QString::fromLatin1(k.elementName)))},
            {QStringLiteral("ElementName"), text(d.elementName.isEmpty() ? QString::fromLatin1(k.elementName) : d.elementName)},
            {QStringLiteral("ResourceType"), u16(k.resourceType)},
            {QStringLiteral("ResourceSubType"), text(QString::fromLatin1(v1() ? k.subTypeV1 : k.subTypeV2))},
            {QStringLiteral("PoolID"), text(QString())},
            {QStringLiteral("ConsumerVisibility"), u16(3)},
            {QStringLiteral("AllocationUnits"), text(QString::fromLatin1(k.units))},
            {QStringLiteral("VirtualQuantity"), u64(1)},
            {QStringLiteral("Reservation"), u64(1)},
            {QStringLiteral("Limit"), u64(1)},
            {QStringLiteral("Weight"), Value::uint32(0)},
            {QStringLiteral("AutomaticAllocation"), Value::boolean(true)},
            {QStringLiteral("AutomaticDeallocation"), Value::boolean(true)},
        };
        // at() throws std::out_of_range when the parent has no entry yet, so a device must come
        // after its parent in the list. The lookup minds case: parent must be spelled exactly like
        // the parent's id.
        if (!d.parent.isEmpty())
            p.push_back({QStringLiteral("Parent"), text(repo.path(byDevice.at(d.parent)))});
        return p;
    }

    // Adds the device's instance and records it in byDevice for the children that follow. On v2 a
    // network adapter adds a second instance, its port allocation.
    void add(const DeviceDescription &d)
    {
        const KindInfo &k = infoOf(d.kind);
        const QString id = deviceInstanceId(owner, d.id);
        PropertyValues p = common(d, k, id);
        // The machine's id even when owner is a snapshot: the instance's key tells the snapshot,
        // this value the machine it belongs to.
        const QString vsi = QLatin1Char('{') + machine.id + QLatin1Char('}');
        switch (d.kind) {
        case DeviceKind::IdeController:
        case DeviceKind::ScsiController:
        case DeviceKind::HardDiskDrive:
        case DeviceKind::DvdDrive: {
            const QString address = QString::number(d.address);
            // On v1, controllers and drives all give their number in Address. On v2 only the IDE
            // controller does; a drive gives it in AddressOnParent, and a SCSI controller shows it
            // in neither.
            if (d.kind == DeviceKind::IdeController || v1())
                p.push_back({QStringLiteral("Address"), text(address)});
            if (!v1() && (d.kind == DeviceKind::HardDiskDrive || d.kind == DeviceKind::DvdDrive))
                p.push_back({QStringLiteral("AddressOnParent"), text(address)});
            p.push_back({QStringLiteral("VirtualSystemIdentifiers"), texts({vsi})});
            byDevice[d.id] = put(QStringLiteral("Msvm_ResourceAllocationSettingData"), p);
            return;
        }
        case DeviceKind::HardDisk:
        case DeviceKind::DvdMedia:
            // v1 uses the same class for media as for drives and names the file in Connection. v2
            // uses a storage class and HostResource, and changes the table's type 21 to 16 for an
            // image or 31 for a disk.
            if (v1()) {
                p.push_back({QStringLiteral("Connection"), texts({d.path})});
                p.push_back({QStringLiteral("VirtualSystemIdentifiers"), texts({vsi})});
                byDevice[d.id] = put(QStringLiteral("Msvm_ResourceAllocationSettingData"), p);
            } else {
                // v2 files a virtual hard disk as a logical disk, an inserted image as a DVD.
                p[4].second = u16(d.kind == DeviceKind::DvdMedia ? 16 : 31);
                p.push_back({QStringLiteral("HostResource"), texts({d.path})});
                p.push_back({QStringLiteral("Access"), u16(d.kind == DeviceKind::DvdMedia ? 1 : 3)});
                p.push_back({QStringLiteral("HostExtentStartingAddress"), u64(0)});
                byDevice[d.id] = put(QStringLiteral("Msvm_StorageAllocationSettingData"), p);
            }
            return;
        case DeviceKind::SyntheticAdapter:
        case DeviceKind::EmulatedAdapter: {
            const bool synthetic = d.kind == DeviceKind::SyntheticAdapter;
            p.push_back({QStringLiteral("Address"), text(macOf(d))});
            // True only for an address the description gives. One that macOf made from the id is
            // reported as not static.
            p.push_back({QStringLiteral("StaticMacAddress"), Value::boolean(!d.macAddress.isEmpty())});
            if (synthetic)
                p.push_back({QStringLiteral("VirtualSystemIdentifiers"), texts({QLatin1Char('{') + d.id + QLatin1Char('}')})});
            // The switch is used for v2's HostResource, the port below for v1's Connection. A name
            // that matches no switch leaves sw null, just as an empty one does.
            const SwitchDescription *sw = d.switchName.isEmpty() ? nullptr : switchNamed(host.description(), d.switchName);
            const QString swGuid = sw ? switchGuid(host.description().name, *sw) : QString();
            // v1 names the port the adapter is connected through; a disconnected adapter names none.
            const SwitchPortState *port = d.switchPort.isEmpty() ? nullptr : host.switchPort(d.switchPort);
            if (v1()) {
                p.push_back({QStringLiteral("Connection"),
                             texts({port ? fullPath(repo, switchPortRelPath(port->switchGuid, port->name)) : QString()})});
            }
            // Added before the port allocation, whose Parent is this instance's path.
            const InstanceId adapter = put(synthetic ? QStringLiteral("Msvm_SyntheticEthernetPortSettingData")
                                                          : QStringLiteral("Msvm_EmulatedEthernetPortSettingData"), p);
            byDevice[d.id] = adapter;
            if (v1())
                return;
            // v2 keeps the connection apart, in the port allocation whose Parent is the adapter.
            PropertyValues c = {
                {QStringLiteral("InstanceID"), text(id + QStringLiteral("\\C"))},
                {QStringLiteral("Caption"), text(QStringLiteral("Ethernet Switch Port Settings"))},
                {QStringLiteral("Description"), text(QStringLiteral("Settings for the connection of an Ethernet port."))},
                {QStringLiteral("ElementName"), text(QStringLiteral("Dynamic Ethernet Switch Port"))},
                {QStringLiteral("ResourceType"), u16(33)},
                {QStringLiteral("ResourceSubType"), text(QStringLiteral("Microsoft:Hyper-V:Ethernet Connection"))},
                {QStringLiteral("PoolID"), text(QString())},
                {QStringLiteral("AllocationUnits"), text(QStringLiteral("Ports"))},
                {QStringLiteral("VirtualQuantity"), u64(1)},
                {QStringLiteral("Parent"), text(repo.path(adapter))},
                {QStringLiteral("EnabledState"), u16(d.connectionEnabled ? 2 : 3)},
            };
            // The port allocation is added with or without a switch. Only HostResource depends on
            // it, so an adapter without one still has its allocation, but no switch path in it.
            if (sw) {
                const QString relPath = QStringLiteral("Msvm_VirtualEthernetSwitch.CreationClassName=\"Msvm_VirtualEthernetSwitch\",Name=\"%1\"").arg(swGuid);
                c.push_back({QStringLiteral("HostResource"), texts({fullPath(repo, relPath)})});
            }
            // It has no device id of its own, so byDevice gets no entry for it. Going through put
            // still records it, and a rebuild removes it along with its adapter.
            put(QStringLiteral("Msvm_EthernetPortAllocationSettingData"), c);
            return;
        }
        }
    }
};

// Adds the two instances with their fixed properties; the amounts that follow the configuration
// are left to the refresh functions. Called once per machine at population, and not repeated by
// the sync.
void addProcessorAndMemorySettings(Repository &repo, const HostState &host, const MachineRuntime &m, VirtualizationVersion v)
{
    const bool v1 = v == VirtualizationVersion::V1;
    const QString id = m.description().id;
    // Captured by the refreshes, which run after this call has returned. The machine must stay at
    // this address as long as they can run.
    const MachineRuntime *machine = &m;
    repo.add(QStringLiteral("Msvm_ProcessorSettingData"), {
        {QStringLiteral("InstanceID"), text(QStringLiteral("Microsoft:%1\\%2\\0").arg(id, QLatin1String(kProcessorSettingGuid)))},
        {QStringLiteral("Caption"), text(QStringLiteral("Processor"))},
        {QStringLiteral("Description"), text(QStringLiteral("Settings for Microsoft Virtual Processor."))},
        {QStringLiteral("ElementName"), text(QStringLiteral("Processor"))},
        {QStringLiteral("ResourceType"), u16(3)},
        {QStringLiteral("ResourceSubType"), text(v1 ? QStringLiteral("Microsoft Processor") : QStringLiteral("Microsoft:Hyper-V:Processor"))},
        {QStringLiteral("PoolID"), text(QString())},
        {QStringLiteral("ConsumerVisibility"), u16(3)},
        {QStringLiteral("AllocationUnits"), text(QStringLiteral("Processor Cores"))},
        {QStringLiteral("AutomaticAllocation"), Value::boolean(true)},
        {QStringLiteral("AutomaticDeallocation"), Value::boolean(true)},
        {QStringLiteral("LimitCPUID"), Value::boolean(false)},
        {QStringLiteral("LimitProcessorFeatures"), Value::boolean(false)},
    }, [machine](wmi::ObjectData &o) {
        // Read when the refresh runs, so a changed configuration, such as one put back by
        // applySnapshot, shows without adding the instance anew.
        const MachineConfiguration &c = machine->configuration();
        set(o, QStringLiteral("VirtualQuantity"), u64(uint64_t(c.processors)));
        set(o, QStringLiteral("Reservation"), u64(c.processorReservation));
        set(o, QStringLiteral("Limit"), u64(c.processorLimit));
        set(o, QStringLiteral("Weight"), Value::uint32(c.processorWeight));
    });

    // Worked out once and captured by value: the refresh doesn't look at the host's generation
    // again.
    const bool dynamicServed = servesDynamicMemory(host.description().generation);
    repo.add(QStringLiteral("Msvm_MemorySettingData"), {
        {QStringLiteral("InstanceID"), text(QStringLiteral("Microsoft:%1\\%2").arg(id, QLatin1String(kMemorySettingGuid)))},
        {QStringLiteral("Caption"), text(QStringLiteral("Memory"))},
        {QStringLiteral("Description"), text(QStringLiteral("Settings for Microsoft Virtual Machine Memory."))},
        {QStringLiteral("ElementName"), text(QStringLiteral("Memory"))},
        {QStringLiteral("ResourceType"), u16(4)},
        {QStringLiteral("ResourceSubType"), text(v1 ? QStringLiteral("Microsoft Virtual Machine Memory") : QStringLiteral("Microsoft:Hyper-V:Memory"))},
        {QStringLiteral("PoolID"), text(QString())},
        {QStringLiteral("ConsumerVisibility"), u16(2)},
        {QStringLiteral("AllocationUnits"), text(QStringLiteral("MB"))},
        {QStringLiteral("AutomaticAllocation"), Value::boolean(true)},
        {QStringLiteral("AutomaticDeallocation"), Value::boolean(true)},
        {QStringLiteral("Weight"), Value::uint32(5000)},
    }, [machine, dynamicServed](wmi::ObjectData &o) {
        const MachineConfiguration &c = machine->configuration();
        // A configuration that asks for dynamic memory on a host that doesn't serve it counts as
        // fixed. With memoryMB 4096 and no startup or minimum given, a dynamic machine shows 2048,
        // 1024 and 4096; a fixed one shows 4096 three times.
        const bool dynamic = dynamicServed && c.dynamicMemory;
        // With dynamic memory: startup, minimum and maximum; without: the one size three times.
        set(o, QStringLiteral("VirtualQuantity"), u64(dynamic ? c.startupMB.value_or(c.memoryMB / 2) : c.memoryMB));
        set(o, QStringLiteral("Reservation"), u64(dynamic ? c.minimumMB.value_or(c.memoryMB / 4) : c.memoryMB));
        set(o, QStringLiteral("Limit"), u64(c.memoryMB));
        if (dynamicServed) {
            set(o, QStringLiteral("DynamicMemoryEnabled"), Value::boolean(dynamic));
            set(o, QStringLiteral("TargetMemoryBuffer"), Value::uint32(20));
            return;
        }
        // Before 2008 R2 SP1 the class has no dynamic memory at all.
        for (const QString &gone : {QStringLiteral("DynamicMemoryEnabled"), QStringLiteral("TargetMemoryBuffer")}) {
            // Erased rather than set to null, so the object doesn't carry the property at all.
            // Names are compared without case, as WMI treats them.
            auto &props = o.properties;
            props.erase(std::remove_if(props.begin(), props.end(),
                                       [&](const wmi::PropertyData &p) { return p.name.compare(gone, Qt::CaseInsensitive) == 0; }),
                        props.end());
        }
    });
}

// --- Instances that come and go with the machine's state -------------------------------------------

struct Live {
    // Empty until the first sync, which therefore goes through all machines: population itself
    // adds no processors or shutdown components.
    std::optional<uint64_t> devicesRevision;
    // Set at the end of population, when the settings are already listed, so the first sync
    // rebuilds them only if the host's revision has moved since.
    std::optional<uint64_t> settingsRevision;
    // Holds the settings of the present configuration only. Those listed for snapshots aren't
    // recorded, so the sync leaves them in place.
    std::map<QString, std::vector<InstanceId>> settings;   // by machine Name: its device settings
    struct Listed {
        int processors = 0;               // 0 while the machine is off
        bool shutdownComponent = false;
        std::vector<InstanceId> ids;      // processors, shutdown component, their associations
    };
    std::map<QString, Listed> byMachine;  // by machine Name
};

// Adds a device and, when the repository has the machine's computer system, the association that
// ties the two. Both go into ids, so that removing the listed instances leaves no association
// pointing to a device that is gone.
void addLogicalDevice(Repository &repo, std::vector<InstanceId> &ids, const QString &className, PropertyValues p,
                      const QString &machineId, Refresh refresh = {})
{
    const InstanceId device = repo.add(className, p, std::move(refresh));
    ids.push_back(device);
    if (const auto system = repo.find(computerSystemRelPath(machineId)))
        ids.push_back(repo.add(QStringLiteral("Msvm_SystemDevice"),
                               {{QStringLiteral("GroupComponent"), Value::reference(repo.path(*system))},
                                {QStringLiteral("PartComponent"), Value::reference(repo.path(device))}}));
}

// Builds what a machine shows only while it is on and returns every instance added, for
// syncOnDevices to keep and later remove.
std::vector<InstanceId> addOnDevices(Repository &repo, const HostState &host, const MachineRuntime &m)
{
    std::vector<InstanceId> ids;
    const QString id = m.description().id;
    const HostState *h = &host;
    const MachineRuntime *machine = &m;
    for (int i = 0; i < m.configuration().processors; ++i) {
        // Processors of one machine share all but the last part of the DeviceID, which is the
        // index: \0, \1 and so on.
        const QString deviceId = QStringLiteral("Microsoft:%1\\%2\\%3").arg(id, QLatin1String(kProcessorSettingGuid)).arg(i);
        addLogicalDevice(repo, ids, QStringLiteral("Msvm_Processor"), {
            {QStringLiteral("Caption"), text(QStringLiteral("Processor"))},
            {QStringLiteral("Description"), text(QStringLiteral("Microsoft Virtual Processor"))},
            {QStringLiteral("ElementName"), text(QStringLiteral("Processor %1").arg(i))},
            {QStringLiteral("Name"), text(id)},
            {QStringLiteral("SystemCreationClassName"), text(QStringLiteral("Msvm_ComputerSystem"))},
            {QStringLiteral("SystemName"), text(id)},
            {QStringLiteral("CreationClassName"), text(QStringLiteral("Msvm_Processor"))},
            {QStringLiteral("DeviceID"), text(deviceId)},
            {QStringLiteral("Role"), text(QStringLiteral("Virtual Processor"))},
            {QStringLiteral("HealthState"), u16(5)},
            {QStringLiteral("EnabledState"), u16(2)},
        }, id, [h, machine, i](wmi::ObjectData &o) {
            // Each processor carries its share of the machine's load, a little apart from the others.
            const int load = int(machine->processorLoad(h->nowMono()));
            // Even processors show more than the machine's load, odd ones less: at a load of 50,
            // processors 0 to 3 show 50, 49, 52 and 47. An idle machine shows 0 on all. The clamp
            // below matters near the ends: at load 2, processor 3 would come to -1.
            const int spread = load == 0 ? 0 : (i % 2 == 0 ? i : -i);
            set(o, QStringLiteral("LoadPercentage"), u16(uint16_t(std::clamp(load + spread, 0, 100))));
        });
    }
    if (hasShutdownComponent(m)) {
        addLogicalDevice(repo, ids, QStringLiteral("Msvm_ShutdownComponent"), {
            {QStringLiteral("Caption"), text(QStringLiteral("Shutdown"))},
            {QStringLiteral("Description"), text(QStringLiteral("Microsoft Shutdown Component"))},
            {QStringLiteral("ElementName"), text(QStringLiteral("Shutdown"))},
            {QStringLiteral("Name"), text(QStringLiteral("Shutdown"))},
            {QStringLiteral("SystemCreationClassName"), text(QStringLiteral("Msvm_ComputerSystem"))},
            {QStringLiteral("SystemName"), text(id)},
            {QStringLiteral("CreationClassName"), text(QStringLiteral("Msvm_ShutdownComponent"))},
            {QStringLiteral("DeviceID"), text(QStringLiteral("Microsoft:%1\\%2").arg(id, QLatin1String(kShutdownServiceGuid)))},
            {QStringLiteral("HealthState"), u16(5)},
            {QStringLiteral("EnabledState"), u16(2)},
            {QStringLiteral("OperationalStatus"), Value::array(wmi::CimType::UInt16, {u16(2)})},
        }, id);
    }
    return ids;
}

// Brings processors and shutdown components in line with the machines' states. An unchanged
// revision ends it at once, so it costs little when nothing has happened.
void syncOnDevices(Repository &repo, const HostState &host, Live &live)
{
    if (live.devicesRevision == host.devicesRevision())
        return;
    // Only the machines whose devices changed are listed anew.
    for (const auto &machine : host.machines()) {
        // An off machine counts as having 0 processors. That equals a fresh Listed, so a machine
        // not yet seen on is skipped below.
        const int processors = machine->isOn() ? machine->configuration().processors : 0;
        const bool shutdown = hasShutdownComponent(*machine);
        Live::Listed &listed = live.byMachine[machine->description().id];
        // Equal figures mean the listed instances still fit. A restart, for example, notes a
        // device change but leaves both as they were, so the same instances stay.
        if (listed.processors == processors && listed.shutdownComponent == shutdown)
            continue;
        // Must come before listed is overwritten, since it holds the only record of these ids.
        for (InstanceId id : listed.ids)
            repo.remove(id);
        listed = {processors, shutdown, machine->isOn() ? addOnDevices(repo, host, *machine) : std::vector<InstanceId>{}};
    }
    live.devicesRevision = host.devicesRevision();
}

// A machine whose devices were added or removed lists its device settings anew; their keys stay.
void syncDeviceSettings(Repository &repo, const HostState &host, VirtualizationVersion version, Live &live)
{
    if (live.settingsRevision == host.deviceSettingsRevision())
        return;
    // The revision doesn't tell which machine changed, so all of them are rebuilt. InstanceIDs
    // depend only on owner and device id, which is why the keys come out the same.
    for (const auto &machine : host.machines()) {
        const MachineDescription &description = machine->description();
        std::vector<InstanceId> &ids = live.settings[description.id];
        for (InstanceId id : ids)
            repo.remove(id);
        // Builder appends to this list. Without clearing, ids already removed would be removed
        // again at the next rebuild.
        ids.clear();
        // A new Builder starts with an empty byDevice, so children name the parents added in this
        // pass and not the ones just removed.
        Builder builder{repo, host, description, version, description.id, {}, &ids};
        for (const DeviceDescription &d : description.devices)
            builder.add(d);
    }
    live.settingsRevision = host.deviceSettingsRevision();
}

} // namespace

// The first part may also be a snapshot's id: Builder passes its owner here.
QString deviceInstanceId(const QString &machineId, const QString &deviceId)
{
    return QStringLiteral("Microsoft:%1\\%2").arg(machineId, deviceId);
}

// Parents are pushed before children, as Builder::add needs, and the indexes below rely on that
// order: 0 and 1 are the IDE controllers, 2 is the hard disk drive.
std::vector<DeviceDescription> defaultDevices(const MachineDescription &machine, const HostDescription &host)
{
    auto device = [&](const char *tag, DeviceKind kind, const QString &parent, int address) {
        DeviceDescription d;
        // The tag fixes the device's id. Renaming one gives the device a new id on every machine
        // and, for the adapter, a new derived network address.
        d.id = derivedGuid(machine.id, QLatin1String(tag));
        d.kind = kind;
        d.parent = parent;
        d.address = address;
        return d;
    };
    std::vector<DeviceDescription> devices;
    devices.push_back(device("ide0", DeviceKind::IdeController, {}, 0));
    devices.push_back(device("ide1", DeviceKind::IdeController, {}, 1));
    devices.push_back(device("disk-drive", DeviceKind::HardDiskDrive, devices[0].id, 0));
    DeviceDescription disk = device("disk", DeviceKind::HardDisk, devices[2].id, 0);
    const bool v2 = generationInfo(host.generation).servesV2;
    // With the folder D:\Disks and a machine named web, the path is D:\Disks\web.vhdx on a host
    // that serves v2, and D:\Disks\web.vhd on one that doesn't.
    disk.path = host.defaultVirtualHardDiskPath + QLatin1Char('\\') + machine.elementName + (v2 ? QStringLiteral(".vhdx") : QStringLiteral(".vhd"));
    devices.push_back(disk);
    devices.push_back(device("dvd-drive", DeviceKind::DvdDrive, devices[1].id, 0));
    DeviceDescription adapter = device("nic", DeviceKind::SyntheticAdapter, {}, 0);
    // Without a switch the name stays empty, and the adapter is listed as unconnected.
    if (!host.switches.empty())
        adapter.switchName = host.switches.front().elementName;
    devices.push_back(adapter);
    return devices;
}

NamespaceSync populateMachineResources(Repository &repo, HostState &host, VirtualizationVersion version)
{
    // Owned jointly with the returned sync, which needs it after this function has returned.
    auto live = std::make_shared<Live>();
    for (const auto &machine : host.machines()) {
        addProcessorAndMemorySettings(repo, host, *machine, version);
        const MachineDescription &description = machine->description();
        // Each snapshot keeps the devices as they were, under its own id.
        QStringList owners{description.id};
        for (const SnapshotDescription &snapshot : description.snapshots)
            owners << snapshot.id;
        for (const QString &owner : owners) {
            // Null for snapshots, so their instances aren't recorded for the rebuild.
            std::vector<InstanceId> *ids = owner == description.id ? &live->settings[description.id] : nullptr;
            Builder builder{repo, host, description, version, owner, {}, ids};
            for (const DeviceDescription &d : description.devices)
                builder.add(d);
        }
    }
    live->settingsRevision = host.deviceSettingsRevision();
    HostState *h = &host;
    return [h, live, version](Repository &r) {
        syncDeviceSettings(r, *h, version, *live);
        syncOnDevices(r, *h, *live);
    };
}

} // namespace lab
