#include "lab/Cmdlets.h"

#include "lab/HyperVCmdlets.h"
#include "lab/Registry.h"

namespace lab {

namespace {

bool succeeds(CmdletRun &)
{
    return true;
}

// The modules that come with a role or feature, and whether the host has them: Hyper-V's from
// 2012 on a Hyper-V host, the failover cluster's on a node (its cluster service is installed).
// Other modules load.
std::optional<bool> moduleInstalled(const HostState &host, const QString &module)
{
    const Generation generation = host.description().generation;
    if (module.compare(QLatin1String("Hyper-V"), Qt::CaseInsensitive) == 0)
        return isAtLeast2012(generation) && generation != Generation::None;
    if (module.compare(QLatin1String("FailoverClusters"), Qt::CaseInsensitive) == 0)
        return host.registry().hasKey(QStringLiteral("SYSTEM\\CurrentControlSet\\services\\ClusSvc"));
    return std::nullopt;
}

bool importModule(CmdletRun &run)
{
    QStringList names;
    if (const std::optional<QString> name = run.command.parameter(QStringLiteral("Name")); name && !name->isEmpty())
        names = name->split(QLatin1Char(','));
    else if (!run.command.positional().isEmpty())
        names = run.command.positional().first().split(QLatin1Char(','));
    if (names.isEmpty()) {
        run.error = QStringLiteral("Cannot process command because of one or more missing mandatory parameters: Name.");
        return false;
    }
    for (const QString &name : names) {
        if (moduleInstalled(run.host, name.trimmed()).value_or(true))
            continue;
        run.error = QStringLiteral("The specified module '%1' was not loaded because no valid module file was found "
                                   "in any module directory.").arg(name.trimmed());
        return false;
    }
    return true;
}

std::vector<Cmdlet> withHyperV(std::vector<Cmdlet> cmdlets)
{
    const std::vector<Cmdlet> &more = hyperVCmdlets();
    cmdlets.insert(cmdlets.end(), more.begin(), more.end());
    return cmdlets;
}

// Later cmdlets are one entry each.
const std::vector<Cmdlet> &table()
{
    static const std::vector<Cmdlet> cmdlets = withHyperV({
        {QStringLiteral("Enable-PSRemoting"), {QStringLiteral("Force"), QStringLiteral("SkipNetworkProfileCheck")}, succeeds},
        {QStringLiteral("Import-Module"),
         {QStringLiteral("Force"), QStringLiteral("Global"), QStringLiteral("PassThru"), QStringLiteral("AsCustomObject"),
          QStringLiteral("NoClobber"), QStringLiteral("DisableNameChecking")},
         importModule},
        {QStringLiteral("Out-Null"), {}, succeeds},
    });
    return cmdlets;
}

const QStringList kCommonSwitches = {QStringLiteral("Verbose"), QStringLiteral("Debug"), QStringLiteral("WhatIf"),
                                     QStringLiteral("Confirm")};

} // namespace

const Cmdlet *findCmdlet(const QString &name)
{
    for (const std::vector<Cmdlet> *cmdlets : {&table(), &deviceCmdlets(), &switchCmdlets()}) {
        for (const Cmdlet &c : *cmdlets) {
            if (c.name.compare(name, Qt::CaseInsensitive) == 0)
                return &c;
        }
    }
    return nullptr;
}

bool isSwitchParameter(const Cmdlet &cmdlet, const QString &parameter)
{
    int prefixes = 0;
    for (const QStringList *list : {&cmdlet.switches, &kCommonSwitches}) {
        for (const QString &s : *list) {
            if (s.compare(parameter, Qt::CaseInsensitive) == 0)
                return true;
            prefixes += s.startsWith(parameter, Qt::CaseInsensitive) ? 1 : 0;
        }
    }
    return prefixes == 1;
}

void runCommand(HostState &host, PowerShellCommand &command, const std::vector<PipelineObject> &input,
                std::vector<PipelineObject> *output)
{
    if (command.outcome != CommandOutcome::Pending)
        return;
    if (command.isExpression) {
        command.outcome = CommandOutcome::Succeeded;
        return;
    }
    if (!command.error.isEmpty()) {   // the parameters did not bind
        command.outcome = CommandOutcome::Failed;
        return;
    }
    const Cmdlet *cmdlet = findCmdlet(command.name);
    if (!cmdlet) {
        command.outcome = CommandOutcome::Failed;
        command.error = QStringLiteral("The term '%1' is not recognized as the name of a cmdlet, function, script file, "
                                       "or operable program.").arg(command.name);
        return;
    }
    if (command.pipelineIndex > 0 && input.empty()) {
        command.outcome = CommandOutcome::Succeeded;
        return;
    }
    CmdletRun run{host, command, QString(), input, {}};
    const bool ok = cmdlet->run(run);
    command.outcome = ok ? CommandOutcome::Succeeded : CommandOutcome::Failed;
    command.error = run.error;
    if (output)
        *output = std::move(run.output);
}

} // namespace lab
