// The Hyper-V cmdlets that list and change a machine's devices, with their object pipelines:
// Get-VM (with the machine cmdlets) writes machines, the Get-VM... cmdlets write the devices of the machines they read,
// Where-Object (there too) keeps the objects of an Id, and the Add-, Set-, Connect- and
// Disconnect- cmdlets change the devices they read. A device's Id is its InstanceID.
#include "lab/Cmdlets.h"
#include "lab/DeviceMethods.h"
#include "lab/MachineResources.h"

#include <QRegularExpression>
#include <QUuid>

namespace lab {

namespace {

using Type = PipelineObject::Type;

bool isSingleQuote(QChar c)
{
    return c == QLatin1Char('\'') || (c.unicode() >= 0x2018 && c.unicode() <= 0x201B);
}

// A single-quoted literal's text; nullopt for anything else.
std::optional<QString> literal(const QString &code)
{
    if (code.size() < 2 || !isSingleQuote(code.front()) || !isSingleQuote(code.back()))
        return std::nullopt;
    QString text;
    for (qsizetype i = 1; i + 1 < code.size(); ++i) {
        if (isSingleQuote(code[i])) {
            if (i + 2 >= code.size() || !isSingleQuote(code[i + 1]))
                return std::nullopt;
            ++i;
        }
        text += code[i];
    }
    return text;
}

QString newDeviceId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

std::vector<PipelineObject> input(const CmdletRun &run)
{
    return run.input;
}

DeviceDescription *deviceOf(HostState &host, const PipelineObject &o)
{
    MachineRuntime *machine = host.machine(o.machineId);
    if (!machine)
        return nullptr;
    for (DeviceDescription &d : machine->devices())
        if (deviceInstanceId(machine->description().id, d.id).compare(o.id, Qt::CaseInsensitive) == 0)
            return &d;
    return nullptr;
}

// Get-VMIdeController and the others: the devices of that type of every machine read.
std::function<bool(CmdletRun &)> devicesOfMachines(Type type, std::vector<DeviceKind> kinds)
{
    return [type, kinds](CmdletRun &run) {
        std::vector<PipelineObject> machines = input(run);
        // -VMName: the machines of that name (wildcards * and ?) instead of the pipeline's.
        if (const std::optional<QString> vmName = run.command.parameter(QStringLiteral("VMName"))) {
            const QRegularExpression pattern(QRegularExpression::wildcardToRegularExpression(*vmName),
                                             QRegularExpression::CaseInsensitiveOption);
            machines.clear();
            for (const auto &m : run.host.machines())
                if (pattern.match(m->description().elementName).hasMatch())
                    machines.push_back({Type::VM, m->description().id, m->description().id, {}, {}});
            if (machines.empty() && !vmName->contains(QLatin1Char('*')) && !vmName->contains(QLatin1Char('?'))) {
                run.error = QStringLiteral("Hyper-V was unable to find a virtual machine with name \"%1\".").arg(*vmName);
                return false;
            }
        }
        for (const PipelineObject &o : machines) {
            MachineRuntime *machine = o.type == Type::VM ? run.host.machine(o.machineId) : nullptr;
            if (!machine)
                continue;
            for (const DeviceDescription &d : machine->devices()) {
                if (std::find(kinds.begin(), kinds.end(), d.kind) == kinds.end())
                    continue;
                const SwitchDescription *sw = d.switchName.isEmpty() ? nullptr : run.host.switchNamed(d.switchName);
                run.output.push_back({type, o.machineId, deviceInstanceId(o.machineId, d.id), {},
                                      sw ? run.host.switchGuidOf(*sw) : QString()});
            }
        }
        return true;
    };
}

bool addDevice(CmdletRun &run, DeviceDescription d, MachineRuntime &machine)
{
    const QString refusal = deviceRefusal(machine.devices(), d);
    if (!refusal.isEmpty()) {
        run.error = refusal;
        return false;
    }
    machine.devices().push_back(std::move(d));
    run.host.noteDeviceSettingsChanged();
    return true;
}

std::optional<int> location(CmdletRun &run)
{
    const std::optional<QString> text = run.command.parameter(QStringLiteral("ControllerLocation"));
    bool ok = false;
    const int n = text ? text->toInt(&ok) : 0;
    if (text && !ok) {
        run.error = QStringLiteral("Cannot bind parameter 'ControllerLocation'. Cannot convert value \"%1\" to type \"System.Int32\".").arg(*text);
        return std::nullopt;
    }
    return n;
}

// Add-VMHardDiskDrive and Add-VMDvdDrive on the controllers read.
std::function<bool(CmdletRun &)> addDrive(DeviceKind drive)
{
    return [drive](CmdletRun &run) {
        const std::optional<int> at = location(run);
        if (!at)
            return false;
        bool ok = true;
        for (const PipelineObject &o : input(run)) {
            MachineRuntime *machine = run.host.machine(o.machineId);
            const DeviceDescription *controller = deviceOf(run.host, o);
            if (!machine || !controller)
                continue;
            DeviceDescription d;
            d.id = newDeviceId();
            d.kind = drive;
            d.parent = controller->id;
            d.address = *at;
            const QString driveId = d.id;
            if (!addDevice(run, std::move(d), *machine)) {
                ok = false;
                continue;
            }
            const std::optional<QString> path = run.command.parameter(QStringLiteral("Path"));
            if (path && !path->isEmpty()) {
                DeviceDescription medium;
                medium.id = newDeviceId();
                medium.kind = drive == DeviceKind::HardDiskDrive ? DeviceKind::HardDisk : DeviceKind::DvdMedia;
                medium.parent = driveId;
                medium.path = *path;
                ok = addDevice(run, std::move(medium), *machine) && ok;
            }
        }
        return ok;
    };
}

// Set-VMHardDiskDrive and Set-VMDvdDrive -Path: the drive's medium is the file now (an empty path
// empties a DVD drive).
std::function<bool(CmdletRun &)> setMedium(DeviceKind medium)
{
    return [medium](CmdletRun &run) {
        const std::optional<QString> path = run.command.parameter(QStringLiteral("Path"));
        if (!path)
            return true;
        bool ok = true;
        for (const PipelineObject &o : input(run)) {
            MachineRuntime *machine = run.host.machine(o.machineId);
            const DeviceDescription *drive = deviceOf(run.host, o);
            if (!machine || !drive)
                continue;
            const QString driveId = drive->id;
            std::vector<DeviceDescription> &devices = machine->devices();
            devices.erase(std::remove_if(devices.begin(), devices.end(),
                                         [&](const DeviceDescription &d) { return d.parent.compare(driveId, Qt::CaseInsensitive) == 0; }),
                          devices.end());
            run.host.noteDeviceSettingsChanged();
            if (path->isEmpty())
                continue;
            DeviceDescription d;
            d.id = newDeviceId();
            d.kind = medium;
            d.parent = driveId;
            d.path = *path;
            ok = addDevice(run, std::move(d), *machine) && ok;
        }
        return ok;
    };
}

bool isTrue(const QString &text)
{
    return text.compare(QLatin1String("$true"), Qt::CaseInsensitive) == 0 || text == QLatin1String("1");
}

const SwitchDescription *switchNamed(const HostState &host, const QString &name)
{
    for (const SwitchDescription &sw : host.description().switches)
        if (sw.elementName.compare(name, Qt::CaseInsensitive) == 0)
            return &sw;
    return nullptr;
}

bool addNetworkAdapter(CmdletRun &run)
{
    const std::optional<QString> legacy = run.command.parameter(QStringLiteral("IsLegacy"));
    const std::optional<QString> switchName = run.command.parameter(QStringLiteral("SwitchName"));
    if (switchName && !switchNamed(run.host, *switchName)) {
        run.error = QStringLiteral("Hyper-V was unable to find a virtual switch with name \"%1\".").arg(*switchName);
        return false;
    }
    bool ok = true;
    for (const PipelineObject &o : input(run)) {
        MachineRuntime *machine = o.type == Type::VM ? run.host.machine(o.machineId) : nullptr;
        if (!machine)
            continue;
        DeviceDescription d;
        d.id = newDeviceId();
        d.kind = legacy && isTrue(*legacy) ? DeviceKind::EmulatedAdapter : DeviceKind::SyntheticAdapter;
        d.elementName = run.command.parameter(QStringLiteral("Name")).value_or(QString());
        d.switchName = switchName.value_or(QString());
        if (const QString refusal = hotAddRefusal(*machine, d.kind); !refusal.isEmpty()) {
            run.error = QStringLiteral("Failed to add device '%1'. %2")
                            .arg(d.kind == DeviceKind::EmulatedAdapter ? QStringLiteral("Legacy Network Adapter") : QStringLiteral("Network Adapter"), refusal);
            ok = false;
            continue;
        }
        ok = addDevice(run, std::move(d), *machine) && ok;
        run.host.portsForAdapters(*machine);
    }
    return ok;
}

// Connect-VMNetworkAdapter -SwitchName, and Disconnect-VMNetworkAdapter (no switch).
std::function<bool(CmdletRun &)> connectAdapters(bool connect)
{
    return [connect](CmdletRun &run) {
        QString name;
        if (connect) {
            name = run.command.parameter(QStringLiteral("SwitchName")).value_or(QString());
            const SwitchDescription *sw = switchNamed(run.host, name);
            if (!sw) {
                run.error = QStringLiteral("Hyper-V was unable to find a virtual switch with name \"%1\".").arg(name);
                return false;
            }
            name = sw->elementName;
        }
        for (const PipelineObject &o : input(run)) {
            DeviceDescription *adapter = o.type == Type::NetworkAdapter ? deviceOf(run.host, o) : nullptr;
            if (MachineRuntime *machine = adapter ? run.host.machine(o.machineId) : nullptr)
                run.host.connectAdapterDynamically(*machine, *adapter, name);
        }
        return true;
    };
}

// The Hyper-V module comes with the 2012 generation; before it its cmdlets are unknown terms.
std::function<bool(CmdletRun &)> hyperV(std::function<bool(CmdletRun &)> cmdlet)
{
    return [cmdlet](CmdletRun &run) {
        if (!isAtLeast2012(run.host.description().generation) || run.host.description().generation == Generation::None) {
            run.error = QStringLiteral("The term '%1' is not recognized as the name of a cmdlet, function, script file, "
                                       "or operable program.").arg(run.command.name);
            return false;
        }
        return cmdlet(run);
    };
}

} // namespace

const std::vector<Cmdlet> &deviceCmdlets()
{
    static const std::vector<Cmdlet> cmdlets = {
        {QStringLiteral("Get-VMIdeController"), {}, hyperV(devicesOfMachines(Type::IdeController, {DeviceKind::IdeController}))},
        {QStringLiteral("Get-VMScsiController"), {}, hyperV(devicesOfMachines(Type::ScsiController, {DeviceKind::ScsiController}))},
        {QStringLiteral("Get-VMHardDiskDrive"), {}, hyperV(devicesOfMachines(Type::HardDiskDrive, {DeviceKind::HardDiskDrive}))},
        {QStringLiteral("Get-VMDvdDrive"), {}, hyperV(devicesOfMachines(Type::DvdDrive, {DeviceKind::DvdDrive}))},
        {QStringLiteral("Get-VMNetworkAdapter"), {},
         hyperV(devicesOfMachines(Type::NetworkAdapter, {DeviceKind::SyntheticAdapter, DeviceKind::EmulatedAdapter}))},
        {QStringLiteral("Add-VMHardDiskDrive"), {}, hyperV(addDrive(DeviceKind::HardDiskDrive))},
        {QStringLiteral("Add-VMDvdDrive"), {}, hyperV(addDrive(DeviceKind::DvdDrive))},
        {QStringLiteral("Set-VMHardDiskDrive"), {}, hyperV(setMedium(DeviceKind::HardDisk))},
        {QStringLiteral("Set-VMDvdDrive"), {}, hyperV(setMedium(DeviceKind::DvdMedia))},
        {QStringLiteral("Add-VMNetworkAdapter"), {}, hyperV(addNetworkAdapter)},
        {QStringLiteral("Connect-VMNetworkAdapter"), {}, hyperV(connectAdapters(true))},
        {QStringLiteral("Disconnect-VMNetworkAdapter"), {}, hyperV(connectAdapters(false))},
    };
    return cmdlets;
}

} // namespace lab
