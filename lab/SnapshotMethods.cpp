#include "lab/SnapshotMethods.h"

#include "lab/MachineSnapshots.h"
#include "lab/MethodReturnCodes.h"
#include "wmi/SWbemObjectPath.h"

namespace lab {

namespace {

QString keyOf(const wmi::Value &path, const QString &cls, const QString &key)
{
    if (path.isNull())
        return QString();
    const wmi::SWbemObjectPath parsed = wmi::SWbemObjectPath::fromText(path.toString());
    if (parsed.Class().compare(cls, Qt::CaseInsensitive) != 0)
        return QString();
    for (const wmi::ObjectPath::Key &k : parsed.Keys())
        if (k.name.compare(key, Qt::CaseInsensitive) == 0)
            return k.value;
    return QString();
}

MachineRuntime *machineOf(const HostState &host, const wmi::Value &path)
{
    const QString name = keyOf(path, QStringLiteral("Msvm_ComputerSystem"), QStringLiteral("Name"));
    return name.isEmpty() ? nullptr : host.machine(name);
}

// The snapshot a setting-data reference names (a machine's own settings name none).
std::pair<MachineRuntime *, const SnapshotDescription *> snapshotOf(const HostState &host, const wmi::Value &path)
{
    const QString id = keyOf(path, QStringLiteral("Msvm_VirtualSystemSettingData"), QStringLiteral("InstanceID"));
    if (!id.startsWith(QLatin1String("Microsoft:")))
        return {nullptr, nullptr};
    return host.snapshotOwner(id.mid(10));
}

void answerWithJob(MethodCall &call, HostState &host, const MachineRuntime &machine, const QString &kind)
{
    JobRequest request;
    request.machineId = machine.description().id;
    request.kind = kind;
    const JobPtr job = host.startJob(request);
    call.setOutput(QStringLiteral("Job"),
                   wmi::Value::reference(QStringLiteral("\\\\%1\\%2:%3").arg(call.repository.server(), call.repository.nameSpace(),
                                                                             concreteJobRelPath(job->instanceId()))));
    call.setReturnValue(kReturnJobStarted);
}

} // namespace

void bindSnapshotMethods(Repository &repository, HostState &host, VirtualizationVersion version)
{
    if (version != VirtualizationVersion::V1)
        return;
    HostState *h = &host;
    const QString service = QStringLiteral("Msvm_VirtualSystemManagementService");
    repository.bindMethod(service, QStringLiteral("CreateVirtualSystemSnapshot"), [h](MethodCall &call) {
        MachineRuntime *machine = machineOf(*h, call.input(QStringLiteral("SourceSystem")));
        if (!machine) {
            call.setReturnValue(kReturnInvalidParameter);
            return;
        }
        if (machine->transition()) {
            call.setReturnValue(kReturnInvalidState);
            return;
        }
        const QString id = takeSnapshot(*h, *machine);
        call.setOutput(QStringLiteral("SnapshotSettingData"),
                       wmi::Value::reference(QStringLiteral("\\\\%1\\%2:Msvm_VirtualSystemSettingData.InstanceID=\"%3\"")
                                                 .arg(call.repository.server(), call.repository.nameSpace(), settingDataInstanceId(id))));
        answerWithJob(call, *h, *machine, QStringLiteral("Taking Snapshot"));
    });
    for (const bool tree : {false, true}) {
        const QString method = tree ? QStringLiteral("RemoveVirtualSystemSnapshotTree") : QStringLiteral("RemoveVirtualSystemSnapshot");
        repository.bindMethod(service, method, [h, tree](MethodCall &call) {
            const auto [machine, snapshot] = snapshotOf(*h, call.input(QStringLiteral("SnapshotSettingData")));
            if (!machine || !snapshot) {
                call.setReturnValue(kReturnInvalidParameter);
                return;
            }
            removeSnapshot(*h, *machine, snapshot->id, tree);
            answerWithJob(call, *h, *machine, QStringLiteral("Removing Snapshot"));
        });
    }
    repository.bindMethod(service, QStringLiteral("ApplyVirtualSystemSnapshot"), [h](MethodCall &call) {
        MachineRuntime *machine = machineOf(*h, call.input(QStringLiteral("ComputerSystem")));
        const auto [owner, snapshot] = snapshotOf(*h, call.input(QStringLiteral("SnapshotSettingData")));
        if (!machine || !snapshot || owner != machine) {
            call.setReturnValue(kReturnInvalidParameter);
            return;
        }
        if (!canApplySnapshot(*machine, snapshot->id)) {
            call.setReturnValue(kReturnInvalidState);
            return;
        }
        applySnapshot(*h, *machine, snapshot->id);
        answerWithJob(call, *h, *machine, QStringLiteral("Restoring"));
    });
}

} // namespace lab
