#include "lab/DeviceMethods.h"

#include "lab/MachineResources.h"
#include "lab/MethodReturnCodes.h"

#include "wmi/CimXml.h"
#include "wmi/ObjectPath.h"
#include "wmi/ValueText.h"
#include "wmi/WbemError.h"

#include <QUuid>

namespace lab {

namespace {

using wmi::Value;

struct KindText {
    DeviceKind kind;
    const char *subType;   // the tail both versions share
};
const KindText kKindTexts[] = {
    {DeviceKind::IdeController, "Emulated IDE Controller"},
    {DeviceKind::ScsiController, "Synthetic SCSI Controller"},
    {DeviceKind::HardDiskDrive, "Synthetic Disk Drive"},
    {DeviceKind::DvdDrive, "Synthetic DVD Drive"},
    {DeviceKind::HardDisk, "Virtual Hard Disk"},
    {DeviceKind::DvdMedia, "Virtual CD/DVD Disk"},
    {DeviceKind::SyntheticAdapter, "Synthetic Ethernet Port"},
    {DeviceKind::EmulatedAdapter, "Emulated Ethernet Port"},
};

// What a host offers as the default of each kind: class, ResourceType and subtype per version.
struct Template {
    DeviceKind kind;
    const char *classV1;
    const char *classV2;
    uint16_t typeV1;
    uint16_t typeV2;
    const char *subTypeV1;
    const char *subTypeV2;
    const char *guid;
};
const Template kTemplates[] = {
    {DeviceKind::IdeController, "Msvm_ResourceAllocationSettingData", "Msvm_ResourceAllocationSettingData", 5, 5,
     "Microsoft Emulated IDE Controller", "Microsoft:Hyper-V:Emulated IDE Controller", "83F8638B-8DCA-4152-9EDA-2CA8B33039B4"},
    {DeviceKind::ScsiController, "Msvm_ResourceAllocationSettingData", "Msvm_ResourceAllocationSettingData", 6, 6,
     "Microsoft Synthetic SCSI Controller", "Microsoft:Hyper-V:Synthetic SCSI Controller", "D422512D-2BF2-4752-809D-7B82B5FCB1B4"},
    {DeviceKind::HardDiskDrive, "Msvm_ResourceAllocationSettingData", "Msvm_ResourceAllocationSettingData", 22, 17,
     "Microsoft Synthetic Disk Drive", "Microsoft:Hyper-V:Synthetic Disk Drive", "6E9F5F0E-0C88-4C4F-9F6E-2C7E2C5B3A11"},
    {DeviceKind::DvdDrive, "Msvm_ResourceAllocationSettingData", "Msvm_ResourceAllocationSettingData", 16, 16,
     "Microsoft Synthetic DVD Drive", "Microsoft:Hyper-V:Synthetic DVD Drive", "D33A1B6A-8F5B-4D3A-9B2B-3C1F7E0A4C22"},
    {DeviceKind::HardDisk, "Msvm_ResourceAllocationSettingData", "Msvm_StorageAllocationSettingData", 21, 31,
     "Microsoft Virtual Hard Disk", "Microsoft:Hyper-V:Virtual Hard Disk", "70BB60D2-A9D3-46AA-B654-3DE53004B4F8"},
    {DeviceKind::DvdMedia, "Msvm_ResourceAllocationSettingData", "Msvm_StorageAllocationSettingData", 21, 16,
     "Microsoft Virtual CD/DVD Disk", "Microsoft:Hyper-V:Virtual CD/DVD Disk", "BE4E6C2F-2B6E-4B0D-8C3E-5A7F1D9E6B33"},
    {DeviceKind::SyntheticAdapter, "Msvm_SyntheticEthernetPortSettingData", "Msvm_SyntheticEthernetPortSettingData", 10, 10,
     "Microsoft Synthetic Ethernet Port", "Microsoft:Hyper-V:Synthetic Ethernet Port", "6C09BB55-D683-4DA0-8931-C9BF705F6480"},
    {DeviceKind::EmulatedAdapter, "Msvm_EmulatedEthernetPortSettingData", "Msvm_EmulatedEthernetPortSettingData", 10, 10,
     "Microsoft Emulated Ethernet Port", "Microsoft:Hyper-V:Emulated Ethernet Port", "8F1D2C7A-5E3B-4A9C-B2D1-6E4F0A8C7D44"},
};

bool isController(DeviceKind k) { return k == DeviceKind::IdeController || k == DeviceKind::ScsiController; }
bool isDrive(DeviceKind k) { return k == DeviceKind::HardDiskDrive || k == DeviceKind::DvdDrive; }
bool isMedium(DeviceKind k) { return k == DeviceKind::HardDisk || k == DeviceKind::DvdMedia; }
bool isAdapter(DeviceKind k) { return k == DeviceKind::SyntheticAdapter || k == DeviceKind::EmulatedAdapter; }

QString textOf(const wmi::ObjectData &o, const QString &name)
{
    const wmi::PropertyData *p = o.property(name);
    if (!p || p->value.isNull())
        return QString();
    if (p->value.isArray())
        return p->value.elements().empty() ? QString() : p->value.elements().front().toString();
    if (p->value.type() == wmi::CimType::String || p->value.type() == wmi::CimType::Reference)
        return p->value.toString();
    return wmi::VariantToText(p->value);
}

// "Microsoft:<owner>\<device>" split at its first backslash.
std::pair<QString, QString> splitInstanceId(const QString &instanceId)
{
    static const QString prefix = QStringLiteral("Microsoft:");
    if (!instanceId.startsWith(prefix, Qt::CaseInsensitive))
        return {};
    const QString rest = instanceId.mid(prefix.size());
    const qsizetype slash = rest.indexOf(QLatin1Char('\\'));
    if (slash < 0)
        return {};
    return {rest.left(slash), rest.mid(slash + 1)};
}

QString classOf(DeviceKind kind, VirtualizationVersion v)
{
    for (const Template &t : kTemplates)
        if (t.kind == kind)
            return QLatin1String(v == VirtualizationVersion::V1 ? t.classV1 : t.classV2);
    return QString();
}

QString settingPath(const Repository &repo, const QString &className, const QString &instanceId)
{
    wmi::ObjectData d;
    d.className = className;
    d.server = repo.server();
    d.nameSpace = repo.nameSpace();
    d.properties = {{QStringLiteral("InstanceID"), Value::string(instanceId)}};
    d.relPath = wmi::ObjectPath::relPathOf(d, {QStringLiteral("InstanceID")});
    return d.path();
}

// The InstanceID of the instance a path names in the repository; empty when none.
QString instanceIdAt(const Repository &repo, const QString &path)
{
    const std::optional<InstanceId> id = path.isEmpty() ? std::nullopt : repo.find(path);
    if (!id)
        return QString();
    return textOf(repo.stored(*id), QStringLiteral("InstanceID"));
}

struct Refused {
    uint32_t code;
};

// A new device of the machine from an embedded settings instance.
DeviceDescription deviceFrom(const Repository &repo, const MachineRuntime &machine, const QString &text,
                             VirtualizationVersion v)
{
    wmi::ObjectData o;
    try {
        o = wmi::objectFromCimXml(text);
    } catch (const wmi::WbemError &) {
        throw Refused{kReturnInvalidParameter};
    }
    const std::optional<DeviceKind> kind = deviceKindOfSubType(textOf(o, QStringLiteral("ResourceSubType")));
    if (!kind || o.className.compare(classOf(*kind, v), Qt::CaseInsensitive) != 0)
        throw Refused{kReturnInvalidParameter};
    DeviceDescription d;
    d.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    d.kind = *kind;
    const QString elementName = textOf(o, QStringLiteral("ElementName"));
    if (isAdapter(*kind))
        d.elementName = elementName;
    if (isDrive(*kind) || isMedium(*kind)) {
        const auto [owner, parent] = splitInstanceId(instanceIdAt(repo, textOf(o, QStringLiteral("Parent"))));
        if (owner.compare(machine.description().id, Qt::CaseInsensitive) != 0)
            throw Refused{kReturnInvalidParameter};
        d.parent = parent;
    }
    if (isDrive(*kind)) {
        bool ok = false;
        d.address = textOf(o, v == VirtualizationVersion::V1 ? QStringLiteral("Address") : QStringLiteral("AddressOnParent")).toInt(&ok);
        if (!ok)
            throw Refused{kReturnInvalidParameter};
    }
    if (isMedium(*kind)) {
        d.path = textOf(o, v == VirtualizationVersion::V1 ? QStringLiteral("Connection") : QStringLiteral("HostResource"));
        if (d.path.isEmpty())
            throw Refused{kReturnInvalidParameter};
    }
    return d;
}

MachineRuntime *machineAt(const Repository &repo, HostState &host, const QString &path, VirtualizationVersion v)
{
    const std::optional<InstanceId> id = path.isEmpty() ? std::nullopt : repo.find(path);
    if (!id)
        return nullptr;
    const wmi::ObjectData &o = repo.stored(*id);
    // v1 names the machine's system; v2 its current settings or, as hosts take too, its system.
    const bool system = repo.schema().isA(o.className, QStringLiteral("Msvm_ComputerSystem"));
    if (v == VirtualizationVersion::V1 && !system)
        return nullptr;
    const QString name = system ? textOf(o, QStringLiteral("Name"))
                                : textOf(o, QStringLiteral("InstanceID")).section(QLatin1Char(':'), 1);
    return host.machine(name);
}

QStringList texts(const Value &value)
{
    QStringList list;
    if (value.isArray()) {
        for (const Value &e : value.elements())
            list << e.toString();
    } else if (!value.isNull()) {
        list << value.toString();
    }
    return list;
}

void addDevices(MethodCall &call, HostState &host, VirtualizationVersion v, MachineRuntime *machine, const QStringList &settings,
                const QString &resultName)
{
    if (!machine || settings.isEmpty()) {
        call.setReturnValue(kReturnInvalidParameter);
        return;
    }
    std::vector<DeviceDescription> added;
    std::vector<DeviceDescription> devices = machine->devices();
    try {
        for (const QString &text : settings) {
            DeviceDescription d = deviceFrom(call.repository, *machine, text, v);
            if (!deviceRefusal(devices, d).isEmpty())
                throw Refused{kReturnInvalidParameter};
            if (!hotAddRefusal(*machine, d.kind).isEmpty())
                throw Refused{kReturnInvalidState};
            if (d.kind == DeviceKind::ScsiController)
                d.address = int(std::count_if(devices.begin(), devices.end(),
                                              [](const DeviceDescription &e) { return e.kind == DeviceKind::ScsiController; }));
            devices.push_back(d);
            added.push_back(d);
        }
    } catch (const Refused &refused) {
        call.setReturnValue(refused.code);
        return;
    }
    machine->devices() = std::move(devices);
    host.noteDeviceSettingsChanged();
    std::vector<Value> paths;
    for (const DeviceDescription &d : added)
        paths.push_back(Value::reference(settingPath(call.repository, classOf(d.kind, v), deviceInstanceId(machine->description().id, d.id))));
    call.setOutput(resultName, Value::array(wmi::CimType::Reference, std::move(paths)));
    call.setReturnValue(kReturnCompleted);
}

// Removes the devices the paths name, all of one machine. A device with something still below it
// is in use and stays.
bool removeDevices(MethodCall &call, HostState &host, MachineRuntime *machine, const QStringList &paths, QString *machineId)
{
    std::vector<QString> ids;
    for (const QString &path : paths) {
        const auto [owner, device] = splitInstanceId(instanceIdAt(call.repository, path));
        MachineRuntime *m = host.machine(owner);
        if (!m || (machine && m != machine) || !deviceByInstanceId(*m, deviceInstanceId(owner, device))) {
            call.setReturnValue(kReturnInvalidParameter);
            return false;
        }
        machine = m;
        ids.push_back(device);
    }
    if (!machine) {
        call.setReturnValue(kReturnInvalidParameter);
        return false;
    }
    std::vector<DeviceDescription> &devices = machine->devices();
    for (const QString &id : ids) {
        if (deviceSubtree(devices, id).size() > 1) {
            call.setReturnValue(kReturnInvalidState);
            return false;
        }
    }
    for (const QString &id : ids)
        host.dropAdapterPorts(machine->description().id, id);
    for (const QString &id : ids)
        devices.erase(std::remove_if(devices.begin(), devices.end(),
                                     [&](const DeviceDescription &d) { return d.id.compare(id, Qt::CaseInsensitive) == 0; }),
                      devices.end());
    host.noteDeviceSettingsChanged();
    *machineId = machine->description().id;
    return true;
}

} // namespace

std::optional<DeviceKind> deviceKindOfSubType(const QString &subType)
{
    for (const KindText &k : kKindTexts)
        if (subType.endsWith(QLatin1String(k.subType), Qt::CaseInsensitive))
            return k.kind;
    return std::nullopt;
}

const DeviceDescription *deviceByInstanceId(const MachineRuntime &machine, const QString &instanceId)
{
    const auto [owner, device] = splitInstanceId(instanceId);
    if (owner.compare(machine.description().id, Qt::CaseInsensitive) != 0)
        return nullptr;
    for (const DeviceDescription &d : machine.description().devices)
        if (d.id.compare(device, Qt::CaseInsensitive) == 0)
            return &d;
    return nullptr;
}

QStringList deviceSubtree(const std::vector<DeviceDescription> &devices, const QString &deviceId)
{
    QStringList ids;
    for (const DeviceDescription &d : devices)
        if (d.parent.compare(deviceId, Qt::CaseInsensitive) == 0)
            ids << deviceSubtree(devices, d.id);
    ids << deviceId;
    return ids;
}

QString deviceRefusal(const std::vector<DeviceDescription> &devices, const DeviceDescription &device)
{
    if (device.kind == DeviceKind::IdeController)
        return QStringLiteral("A machine's IDE controllers cannot be added or removed.");
    if (device.kind == DeviceKind::ScsiController) {
        const auto n = std::count_if(devices.begin(), devices.end(), [](const DeviceDescription &d) { return d.kind == DeviceKind::ScsiController; });
        return n >= 4 ? QStringLiteral("The machine has the most SCSI controllers it can have.") : QString();
    }
    if (isAdapter(device.kind)) {
        const auto n = std::count_if(devices.begin(), devices.end(), [&](const DeviceDescription &d) { return d.kind == device.kind; });
        const int most = device.kind == DeviceKind::SyntheticAdapter ? 8 : 4;
        return n >= most ? QStringLiteral("The machine has the most network adapters of that kind it can have.") : QString();
    }
    const DeviceDescription *parent = nullptr;
    for (const DeviceDescription &d : devices)
        if (d.id.compare(device.parent, Qt::CaseInsensitive) == 0)
            parent = &d;
    if (!parent)
        return QStringLiteral("The device's parent does not exist.");
    if (isDrive(device.kind)) {
        if (!isController(parent->kind) || (device.kind == DeviceKind::DvdDrive && parent->kind != DeviceKind::IdeController))
            return QStringLiteral("The controller does not take a drive of that kind.");
        const int most = parent->kind == DeviceKind::IdeController ? 1 : 63;
        if (device.address < 0 || device.address > most)
            return QStringLiteral("The location %1 does not exist on the controller.").arg(device.address);
        for (const DeviceDescription &d : devices)
            if (d.parent.compare(parent->id, Qt::CaseInsensitive) == 0 && d.address == device.address)
                return QStringLiteral("The location %1 of the controller is already in use.").arg(device.address);
        return QString();
    }
    const DeviceKind drive = device.kind == DeviceKind::HardDisk ? DeviceKind::HardDiskDrive : DeviceKind::DvdDrive;
    if (parent->kind != drive)
        return QStringLiteral("The drive does not take a medium of that kind.");
    for (const DeviceDescription &d : devices)
        if (d.parent.compare(parent->id, Qt::CaseInsensitive) == 0)
            return QStringLiteral("The drive already holds a medium.");
    return QString();
}

QString hotAddRefusal(const MachineRuntime &machine, DeviceKind kind)
{
    // Hosts take network adapters only while the machine is off (before Windows Server 2016,
    // later than any host the lab serves).
    if (isAdapter(kind) && (machine.state() != MachineState::Off || machine.transition()))
        return QStringLiteral("The operation cannot be performed while the object is in its current state.");
    return QString();
}

void addResourceDefault(Repository &repo, const QString &settingClass, const QString &guid, uint16_t resourceType,
                        const QString &resourceSubType, const PropertyValues &more)
{
    PropertyValues p = {
        {QStringLiteral("InstanceID"), Value::string(QStringLiteral("Microsoft:Definition\\%1\\Default").arg(guid))},
        {QStringLiteral("Caption"), Value::string(QStringLiteral("Default Settings"))},
        {QStringLiteral("ElementName"), Value::string(QStringLiteral("Default Settings"))},
        {QStringLiteral("ResourceType"), Value::uint16(resourceType)},
        {QStringLiteral("ResourceSubType"), Value::string(resourceSubType)},
        {QStringLiteral("PoolID"), Value::string(QString())},
        {QStringLiteral("VirtualQuantity"), Value::uint64(1)},
    };
    p.insert(p.end(), more.begin(), more.end());
    const InstanceId setting = repo.add(settingClass, p);
    const InstanceId capabilities = repo.add(QStringLiteral("Msvm_AllocationCapabilities"), {
        {QStringLiteral("InstanceID"), Value::string(QStringLiteral("Microsoft:%1").arg(guid))},
        {QStringLiteral("ElementName"), Value::string(resourceSubType)},
        {QStringLiteral("ResourceType"), Value::uint16(resourceType)},
        {QStringLiteral("ResourceSubType"), Value::string(resourceSubType)},
    });
    repo.add(QStringLiteral("Msvm_SettingsDefineCapabilities"), {
        {QStringLiteral("GroupComponent"), Value::reference(repo.path(capabilities))},
        {QStringLiteral("PartComponent"), Value::reference(repo.path(setting))},
        {QStringLiteral("ValueRole"), Value::uint16(0)},
        {QStringLiteral("ValueRange"), Value::uint16(0)},
    });
}

void addResourceDefaults(Repository &repo, VirtualizationVersion v)
{
    const bool v1 = v == VirtualizationVersion::V1;
    for (const Template &t : kTemplates) {
        PropertyValues more;
        if (t.kind == DeviceKind::SyntheticAdapter || t.kind == DeviceKind::EmulatedAdapter)
            more.push_back({QStringLiteral("StaticMacAddress"), Value::boolean(false)});
        addResourceDefault(repo, QLatin1String(v1 ? t.classV1 : t.classV2), QLatin1String(t.guid), v1 ? t.typeV1 : t.typeV2,
                           QLatin1String(v1 ? t.subTypeV1 : t.subTypeV2), more);
    }
}

void bindDeviceMethods(Repository &repo, HostState &host, VirtualizationVersion v)
{
    HostState *h = &host;
    const QString service = QStringLiteral("Msvm_VirtualSystemManagementService");
    if (v == VirtualizationVersion::V1) {
        repo.bindMethod(service, QStringLiteral("AddVirtualSystemResources"), [h, v](MethodCall &call) {
            MachineRuntime *machine = machineAt(call.repository, *h, call.input(QStringLiteral("TargetSystem")).toString(), v);
            addDevices(call, *h, v, machine, texts(call.input(QStringLiteral("ResourceSettingData"))), QStringLiteral("NewResources"));
        });
        repo.bindMethod(service, QStringLiteral("RemoveVirtualSystemResources"), [h, v](MethodCall &call) {
            MachineRuntime *machine = machineAt(call.repository, *h, call.input(QStringLiteral("TargetSystem")).toString(), v);
            QString machineId;
            if (!machine) {
                call.setReturnValue(kReturnInvalidParameter);
                return;
            }
            if (removeDevices(call, *h, machine, texts(call.input(QStringLiteral("ResourceSettingData"))), &machineId))
                call.setReturnValue(kReturnCompleted);
        });
        return;
    }
    repo.bindMethod(service, QStringLiteral("AddResourceSettings"), [h, v](MethodCall &call) {
        MachineRuntime *machine = machineAt(call.repository, *h, call.input(QStringLiteral("AffectedConfiguration")).toString(), v);
        addDevices(call, *h, v, machine, texts(call.input(QStringLiteral("ResourceSettings"))), QStringLiteral("ResultingResourceSettings"));
    });
    // v2 answers a removal with a job; the devices leave its lists at once.
    repo.bindMethod(service, QStringLiteral("RemoveResourceSettings"), [h](MethodCall &call) {
        QString machineId;
        if (!removeDevices(call, *h, nullptr, texts(call.input(QStringLiteral("ResourceSettings"))), &machineId))
            return;
        JobRequest request;
        request.machineId = machineId;
        request.kind = QStringLiteral("Removing Resource Settings");
        request.queuedMs = 0;
        request.startingMs = 50;
        request.runningMs = 200;
        const JobPtr job = h->startJob(request);
        call.setOutput(QStringLiteral("Job"), Value::reference(QStringLiteral("\\\\%1\\%2:%3").arg(call.repository.server(),
                                                                                             call.repository.nameSpace(),
                                                                                             concreteJobRelPath(job->instanceId()))));
        call.setReturnValue(kReturnJobStarted);
    });
}

} // namespace lab
