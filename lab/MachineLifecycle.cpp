#include "lab/MachineLifecycle.h"

#include "lab/FileSystem.h"
#include "lab/MethodReturnCodes.h"
#include "wmi/CimXml.h"
#include "wmi/ObjectPath.h"
#include "wmi/SWbemObjectPath.h"
#include "wmi/WbemError.h"

#include <QUuid>

namespace lab {

namespace {

QString newGuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

struct Refusal {
    uint32_t code;
};

QString textOf(const wmi::ObjectData &o, const QString &name)
{
    const wmi::PropertyData *p = o.property(name);
    if (!p || p->value.isNull())
        return QString();
    if (p->value.isArray())
        return p->value.elements().empty() ? QString() : p->value.elements().front().toString();
    return p->value.toString();
}

// The settings a define names: the version's system settings class, with a name the host takes
// and, when given, a full path for the machine's folder.
struct Definition {
    QString elementName, dataRoot, notes;
};

Definition definitionOf(const wmi::Value &text, VirtualizationVersion v)
{
    if (text.isNull() || text.type() != wmi::CimType::String || text.isArray())
        throw Refusal{kReturnInvalidParameter};
    wmi::ObjectData o;
    try {
        o = wmi::objectFromCimXml(text.toString());
    } catch (const wmi::WbemError &) {
        throw Refusal{kReturnInvalidParameter};
    }
    const QString expected = v == VirtualizationVersion::V1 ? QStringLiteral("Msvm_VirtualSystemGlobalSettingData")
                                                            : QStringLiteral("Msvm_VirtualSystemSettingData");
    if (o.className.compare(expected, Qt::CaseInsensitive) != 0)
        throw Refusal{kReturnInvalidParameter};
    Definition d;
    d.elementName = textOf(o, QStringLiteral("ElementName"));
    d.dataRoot = textOf(o, v == VirtualizationVersion::V1 ? QStringLiteral("ExternalDataRoot")
                                                          : QStringLiteral("ConfigurationDataRoot"));
    d.notes = textOf(o, QStringLiteral("Notes"));
    // Hyper-V names a machine "New Virtual Machine" when none is given; a name it cannot keep in
    // its configuration (over 100 characters, control characters) is refused.
    if (d.elementName.trimmed().isEmpty())
        d.elementName = QStringLiteral("New Virtual Machine");
    if (d.elementName.size() > 100)
        throw Refusal{kReturnInvalidParameter};
    for (QChar c : d.elementName)
        if (c.unicode() < 0x20)
            throw Refusal{kReturnInvalidParameter};
    if (!d.dataRoot.isEmpty()) {
        const std::optional<QString> root = FileSystem::canonical(d.dataRoot);
        if (!root)
            throw Refusal{kReturnInvalidParameter};
        d.dataRoot = *root;
    }
    return d;
}

QString pathOf(const Repository &repo, const QString &relPath)
{
    return QStringLiteral("\\\\%1\\%2:%3").arg(repo.server(), repo.nameSpace(), relPath);
}

MachineRuntime *machineOf(const HostState &host, const wmi::Value &path)
{
    if (path.isNull())
        return nullptr;
    const std::optional<wmi::ObjectPath> parsed = wmi::ObjectPath::tryParse(path.toString());
    if (!parsed || parsed->className.compare(QLatin1String("Msvm_ComputerSystem"), Qt::CaseInsensitive) != 0)
        return nullptr;
    const wmi::ObjectPath::Key *name = parsed->key(QStringLiteral("Name"));
    return name ? host.machine(name->value) : nullptr;
}

void define(MethodCall &call, HostState &host, VirtualizationVersion v)
{
    const bool v1 = v == VirtualizationVersion::V1;
    try {
        const Definition d = definitionOf(call.input(v1 ? QStringLiteral("SystemSettingData") : QStringLiteral("SystemSettings")), v);
        // The lab makes machines from nothing; a reference to copy from is not served.
        const wmi::Value reference = call.input(v1 ? QStringLiteral("SourceSetting") : QStringLiteral("ReferenceConfiguration"));
        if (!reference.isNull())
            throw Refusal{kReturnNotSupported};
        const wmi::Value resources = call.input(v1 ? QStringLiteral("ResourceSettingData") : QStringLiteral("ResourceSettings"));
        if (!resources.isNull() && resources.isArray() && !resources.elements().empty())
            throw Refusal{kReturnNotSupported};
        MachineRuntime &m = host.defineMachine(d.elementName, d.dataRoot, d.notes);
        call.setOutput(v1 ? QStringLiteral("DefinedSystem") : QStringLiteral("ResultingSystem"),
                       wmi::Value::reference(pathOf(call.repository, computerSystemRelPath(m.description().id))));
        if (v1) {
            call.setReturnValue(kReturnCompleted);
            return;
        }
        // The 2012 generation answers with a job that has made the machine by the time it runs.
        JobRequest request;
        request.machineId = m.description().id;
        request.kind = QStringLiteral("Defining Virtual Machine");
        request.queuedMs = 0;
        request.startingMs = 50;
        request.runningMs = 200;
        const JobPtr job = host.startJob(request);
        call.setOutput(QStringLiteral("Job"), wmi::Value::reference(pathOf(call.repository, concreteJobRelPath(job->instanceId()))));
        call.setReturnValue(kReturnJobStarted);
    } catch (const Refusal &r) {
        call.setReturnValue(r.code);
    }
}

void destroy(MethodCall &call, HostState &host, VirtualizationVersion v)
{
    const bool v1 = v == VirtualizationVersion::V1;
    MachineRuntime *m = machineOf(host, call.input(v1 ? QStringLiteral("ComputerSystem") : QStringLiteral("AffectedSystem")));
    if (!m) {
        call.setReturnValue(kReturnInvalidParameter);
        return;
    }
    // Microsoft: the machine must be off or saved; one under way to another state is not yet either.
    const bool settled = !m->transition().has_value();
    if (!settled || (m->state() != MachineState::Off && m->state() != MachineState::Saved)) {
        call.setReturnValue(kReturnInvalidState);
        return;
    }
    JobRequest request;
    request.kind = QStringLiteral("Deleting Virtual Machine");
    request.queuedMs = 0;
    request.startingMs = 50;
    request.runningMs = 300;
    const JobPtr job = host.startJob(request);
    host.destroyMachine(m->description().id);
    call.setOutput(QStringLiteral("Job"), wmi::Value::reference(pathOf(call.repository, concreteJobRelPath(job->instanceId()))));
    call.setReturnValue(kReturnJobStarted);
}

} // namespace

MachineRuntime &HostState::defineMachine(const QString &elementName, const QString &dataRoot, const QString &notes)
{
    MachineDescription d;
    d.id = newGuid();
    d.elementName = elementName;
    d.state = MachineState::Off;
    d.memoryMB = 512;
    d.processors = 1;
    d.notes = notes;
    d.dataRoot = dataRoot;
    d.created = nowLocal();
    for (int bus = 0; bus < 2; ++bus) {
        DeviceDescription ide;
        ide.id = newGuid();
        ide.kind = DeviceKind::IdeController;
        ide.address = bus;
        d.devices.push_back(ide);
    }
    const QString root = dataRoot.isEmpty() ? defaultExternalDataRoot() : dataRoot;
    const QDateTime now = nowLocal();
    files().addFolder(root + QStringLiteral("\\Virtual Machines\\") + d.id, now);
    files().addFile(root + QStringLiteral("\\Virtual Machines\\") + d.id + QStringLiteral(".xml"), 29184, now);
    adoptMachine(std::make_unique<MachineRuntime>(std::move(d), nowMono(), now));
    m_machinesChanged = true;
    noteDeviceSettingsChanged();
    return *m_machines.back();
}

bool HostState::destroyMachine(const QString &id)
{
    std::unique_ptr<MachineRuntime> machine = releaseMachine(id);
    if (!machine)
        return false;
    // Its configuration goes; the disk files its drives used stay where they are.
    const QString root = machine->description().dataRoot.isEmpty() ? defaultExternalDataRoot() : machine->description().dataRoot;
    const QString config = root + QStringLiteral("\\Virtual Machines\\") + machine->description().id;
    files().remove(config + QStringLiteral(".xml"));
    files().remove(config);
    for (const SnapshotDescription &s : machine->description().snapshots)
        files().remove(root + QStringLiteral("\\Snapshots\\") + s.id + QStringLiteral(".xml"));
    m_machinesChanged = true;
    noteDeviceSettingsChanged();
    return true;
}

void bindMachineLifecycleMethods(Repository &repository, HostState &host, VirtualizationVersion version)
{
    HostState *h = &host;
    const QString service = QStringLiteral("Msvm_VirtualSystemManagementService");
    const bool v1 = version == VirtualizationVersion::V1;
    repository.bindMethod(service, v1 ? QStringLiteral("DefineVirtualSystem") : QStringLiteral("DefineSystem"),
                          [h, version](MethodCall &call) { define(call, *h, version); });
    repository.bindMethod(service, v1 ? QStringLiteral("DestroyVirtualSystem") : QStringLiteral("DestroySystem"),
                          [h, version](MethodCall &call) { destroy(call, *h, version); });
}

} // namespace lab
