/*
 * Imitates a handful of PowerShell cmdlets on the lab's own host model. Each handler reads the
 * command and input objects of a CmdletRun, may add to its output, and returns false with error
 * set when it fails. Get-VM turns machines into objects, and later stages that need the machine
 * look it up again by the machineId those objects carry, skipping one that is not found. An empty
 * snapshotId marks an object as a whole machine and a filled one as a snapshot, which is how the
 * changing cmdlets pick their targets. All but Where-Object first ask served whether the host
 * knows them.
 */
#include "lab/HyperVCmdlets.h"

#include "lab/MachineConfigMethods.h"
#include "lab/MachineSnapshots.h"

#include <QRegularExpression>
#include <QUuid>

namespace lab {

namespace {

// Gate for the Hyper-V cmdlets: on a host whose generation lacks them it sets the error an unknown
// command gives, and the caller returns at once without touching anything.
bool served(CmdletRun &run)
{
    if (isAtLeast2012(run.host.description().generation) && run.host.description().generation != Generation::None)
        return true;
    run.error = QStringLiteral("The term '%1' is not recognized as the name of a cmdlet, function, script file, or operable "
                               "program.").arg(run.command.name);
    return false;
}

// Compares parsed values, so braces and letter case make no difference. Text that is no GUID
// parses to null and matches nothing, not even the same text.
bool sameGuid(const QString &a, const QString &b)
{
    const QUuid x = QUuid::fromString(a), y = QUuid::fromString(b);
    return !x.isNull() && x == y;
}

bool getVm(CmdletRun &run)
{
    if (!served(run))
        return false;
    // Id wins over Name: once it is given, the name and the positional argument are never looked
    // at.
    if (const std::optional<QString> id = run.command.parameter(QStringLiteral("Id"))) {
        if (QUuid::fromString(*id).isNull()) {
            run.error = QStringLiteral("Cannot bind parameter 'Id'. Cannot convert value \"%1\" to type \"System.Guid\".").arg(*id);
            return false;
        }
        for (const auto &m : run.host.machines())
            if (sameGuid(m->description().id, *id))
                run.output.push_back({PipelineObject::Type::VM, m->description().id, m->description().id, {}});
        if (run.output.empty()) {
            run.error = QStringLiteral("Hyper-V was unable to find a virtual machine with id \"%1\".").arg(*id);
            return false;
        }
        return true;
    }
    // The name is matched whole and without regard to case; there are no wildcards. Several
    // machines with the same name are all returned.
    QString name = run.command.parameter(QStringLiteral("Name")).value_or(QString());
    if (name.isEmpty() && !run.command.positional().isEmpty())
        name = run.command.positional().first();
    for (const auto &m : run.host.machines())
        if (name.isEmpty() || m->description().elementName.compare(name, Qt::CaseInsensitive) == 0)
            run.output.push_back({PipelineObject::Type::VM, m->description().id, m->description().id, {}});
    // Finding nothing is an error only when a name was asked for. A plain Get-VM on a host without
    // machines succeeds with empty output.
    if (!name.isEmpty() && run.output.empty()) {
        run.error = QStringLiteral("Hyper-V was unable to find a virtual machine with name \"%1\".").arg(name);
        return false;
    }
    return true;
}

bool getVmSnapshot(CmdletRun &run)
{
    if (!served(run))
        return false;
    // Only the machineId of the input counts, so a snapshot object coming in yields all snapshots
    // of its machine, just as the machine object would.
    for (const PipelineObject &o : run.input) {
        if (const MachineRuntime *m = run.host.machine(o.machineId))
            for (const SnapshotDescription &s : m->description().snapshots)
                run.output.push_back({PipelineObject::Type::Snapshot, m->description().id, s.id, s.id});
    }
    return true;
}

// The one filter the lab evaluates: {$_.Id -eq 'text'}.
bool whereObject(CmdletRun &run)
{
    QString block = run.command.parameter(QStringLiteral("FilterScript")).value_or(QString());
    if (block.isEmpty() && !run.command.positional().isEmpty())
        block = run.command.positional().first();
    // Group 1 is the property, group 2 a single-quoted text in which '' stands for one quote,
    // group 3 a double-quoted text. The latter may hold no backtick or dollar sign, since
    // PowerShell would expand those and nothing here does.
    static const QRegularExpression idTest(
        QStringLiteral("^\\{\\s*\\$_\\.(Id|SwitchId)\\s+-eq\\s+(?:'((?:[^']|'')*)'|\"([^\"`$]*)\")\\s*\\}$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = idTest.match(block.trimmed());
    if (!m.hasMatch()) {
        run.error = QStringLiteral("The lab host evaluates no filter but {$_.Id -eq '...'} and {$_.SwitchId -eq '...'}: %1").arg(block);
        return false;
    }
    const bool bySwitch = m.captured(1).compare(QLatin1String("SwitchId"), Qt::CaseInsensitive) == 0;
    // Only single quotes need unescaping: 'a''b' becomes a'b. An empty '' falls through to group
    // 3, which is empty too, and then no object passes.
    const QString wanted = m.capturedLength(2) > 0 ? m.captured(2).replace(QLatin1String("''"), QLatin1String("'")) : m.captured(3);
    for (const PipelineObject &o : run.input) {
        // Only an adapter has a SwitchId; an unconnected one's is null and equals no text.
        const QString value = bySwitch ? (o.type == PipelineObject::Type::NetworkAdapter ? o.switchId : QString()) : o.id;
        // The GUID test comes first so that an id passes with or without braces; the text
        // comparison serves ids that are not GUIDs.
        if (!value.isEmpty() && (sameGuid(value, wanted) || value.compare(wanted, Qt::CaseInsensitive) == 0))
            run.output.push_back(o);
    }
    return true;
}

const QString kInvalidState = QStringLiteral("The operation cannot be performed while the object is in its current state.");

bool checkpointVm(CmdletRun &run)
{
    if (!served(run))
        return false;
    for (const PipelineObject &o : run.input) {
        MachineRuntime *m = run.host.machine(o.machineId);
        if (!m || !o.snapshotId.isEmpty())
            continue;
        // A machine in the middle of a state change takes no checkpoint, and the command stops
        // there without going on to the remaining objects.
        if (m->transition()) {
            run.error = kInvalidState;
            return false;
        }
        takeSnapshot(run.host, *m);
    }
    return true;
}

bool removeVmSnapshot(CmdletRun &run)
{
    if (!served(run))
        return false;
    const bool tree = run.command.parameter(QStringLiteral("IncludeAllChildSnapshots")).has_value();
    for (const PipelineObject &o : run.input) {
        MachineRuntime *m = run.host.machine(o.machineId);
        // One that an earlier tree removal took is gone already.
        if (m && !o.snapshotId.isEmpty() && m->snapshot(o.snapshotId))
            removeSnapshot(run.host, *m, o.snapshotId, tree);
    }
    return true;
}

// True only for an explicit $false in any letter case; a missing parameter counts as not
// confirmed.
bool confirmedOff(const PowerShellCommand &command)
{
    const std::optional<QString> confirm = command.parameter(QStringLiteral("Confirm"));
    return confirm && confirm->compare(QLatin1String("$false"), Qt::CaseInsensitive) == 0;
}

bool restoreVmSnapshot(CmdletRun &run)
{
    if (!served(run))
        return false;
    // Checked before the loop, so an unconfirmed command restores nothing at all.
    if (!confirmedOff(run.command)) {
        // The cmdlet asks before it restores; a hidden process has nobody to answer.
        run.error = QStringLiteral("Windows PowerShell is in NonInteractive mode. Read and Prompt functionality is not available.");
        return false;
    }
    for (const PipelineObject &o : run.input) {
        MachineRuntime *m = run.host.machine(o.machineId);
        if (!m || o.snapshotId.isEmpty())
            continue;
        if (!applySnapshot(run.host, *m, o.snapshotId)) {
            run.error = kInvalidState;
            return false;
        }
    }
    return true;
}

// Works out a full set of memory values for each machine, filling what the command leaves out from
// the current configuration, and applies it only after memoryRefusal has accepted the whole set.
bool setVmMemory(CmdletRun &run)
{
    if (!served(run))
        return false;
    for (const PipelineObject &o : run.input) {
        MachineRuntime *m = run.host.machine(o.machineId);
        if (!m || !o.snapshotId.isEmpty())
            continue;
        const MachineConfiguration &c = m->configuration();
        bool dynamic = c.dynamicMemory;
        if (const std::optional<QString> d = run.command.parameter(QStringLiteral("DynamicMemoryEnabled")))
            dynamic = d->compare(QLatin1String("$true"), Qt::CaseInsensitive) == 0 || *d == QLatin1String("1");
        // Gives the parameter in megabytes, or the fallback when it was not passed. nullopt means
        // unreadable text, with the error already set.
        auto megabytes = [&](const char *name, uint64_t fallback) -> std::optional<uint64_t> {
            const std::optional<QString> text = run.command.parameter(QString::fromLatin1(name));
            if (!text)
                return fallback;
            const std::optional<uint64_t> bytes = powerShellBytes(*text);
            if (!bytes) {
                run.error = QStringLiteral("Cannot bind parameter '%1'. Cannot convert value \"%2\" to type \"System.Int64\".")
                                .arg(QString::fromLatin1(name), *text);
                return std::nullopt;
            }
            // Only whole megabytes are accepted: 512MB gives 512, while 1536KB is one and a half
            // megabytes and gives 1.
            return *bytes % (1024 * 1024) == 0 ? *bytes / (1024 * 1024) : 1;   // 1 MB: refused below
        };
        const std::optional<uint64_t> startup = megabytes("StartupBytes", c.startupMB.value_or(c.memoryMB));
        const std::optional<uint64_t> minimum = megabytes("MinimumBytes", c.minimumMB.value_or(startup.value_or(0)));
        // memoryMB serves as the maximum only if dynamic memory was already on and stays on; when
        // it is just being switched on, the maximum defaults to the startup size.
        const std::optional<uint64_t> maximum = megabytes("MaximumBytes", dynamic && c.dynamicMemory ? c.memoryMB : startup.value_or(0));
        if (!startup || !minimum || !maximum)
            return false;
        // Without dynamic memory the minimum and maximum collapse to the startup size, so static
        // memory of 2GB is checked and set as 2048, 2048, 2048. The call to setMemory must pass
        // the same values as this check.
        if (memoryRefusal(run.host, *m, dynamic, *startup, dynamic ? *minimum : *startup, dynamic ? *maximum : *startup)) {
            run.error = QStringLiteral("Failed to modify device 'Memory'. Invalid memory value or state of '%1'.")
                            .arg(m->description().elementName);
            return false;
        }
        setMemory(*m, dynamic, *startup, dynamic ? *minimum : *startup, dynamic ? *maximum : *startup);
    }
    return true;
}

} // namespace

// Units are powers of two, as in PowerShell: 512MB is 512 shifted left by 20, or 536870912. Signs,
// fractions and spaces before the unit do not match.
std::optional<uint64_t> powerShellBytes(const QString &text)
{
    static const QRegularExpression size(QStringLiteral("^(\\d+)(KB|MB|GB|TB)?$"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = size.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    bool ok = false;
    const uint64_t n = m.captured(1).toULongLong(&ok);
    if (!ok)
        return std::nullopt;
    const QString unit = m.captured(2).toUpper();
    const int shift = unit == QLatin1String("KB") ? 10 : unit == QLatin1String("MB") ? 20 : unit == QLatin1String("GB") ? 30
                                                       : unit == QLatin1String("TB") ? 40 : 0;
    // Tests before shifting, because the shift would silently drop high bits: 16777215TB still
    // fits in 64 bits, 16777216TB does not.
    if (shift && n > (UINT64_MAX >> shift))
        return std::nullopt;
    return n << shift;
}

const std::vector<Cmdlet> &hyperVCmdlets()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const std::vector<Cmdlet> cmdlets = {
        {QStringLiteral("Get-VM"), {}, getVm},
        {QStringLiteral("Get-VMSnapshot"), {}, getVmSnapshot},
        {QStringLiteral("Where-Object"), {}, whereObject},
        {QStringLiteral("Checkpoint-VM"), {QStringLiteral("Passthru")}, checkpointVm},
        {QStringLiteral("Remove-VMSnapshot"), {QStringLiteral("IncludeAllChildSnapshots"), QStringLiteral("Passthru")}, removeVmSnapshot},
        {QStringLiteral("Restore-VMSnapshot"), {QStringLiteral("Passthru")}, restoreVmSnapshot},
        {QStringLiteral("Set-VMMemory"), {QStringLiteral("Passthru")}, setVmMemory},
    };
    return cmdlets;
}

} // namespace lab
