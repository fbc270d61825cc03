#include "lab/Cmdlets.h"

namespace lab {

namespace {

bool succeeds(CmdletRun &)
{
    return true;
}

bool importModule(CmdletRun &run)
{
    const std::optional<QString> name = run.command.parameter(QStringLiteral("Name"));
    if ((name && !name->isEmpty()) || !run.command.positional().isEmpty())
        return true;
    run.error = QStringLiteral("Cannot process command because of one or more missing mandatory parameters: Name.");
    return false;
}

// Later cmdlets are one entry each.
const std::vector<Cmdlet> &table()
{
    static const std::vector<Cmdlet> cmdlets = {
        {QStringLiteral("Enable-PSRemoting"), {QStringLiteral("Force"), QStringLiteral("SkipNetworkProfileCheck")}, succeeds},
        {QStringLiteral("Import-Module"),
         {QStringLiteral("Force"), QStringLiteral("Global"), QStringLiteral("PassThru"), QStringLiteral("AsCustomObject"),
          QStringLiteral("NoClobber"), QStringLiteral("DisableNameChecking")},
         importModule},
        {QStringLiteral("Out-Null"), {}, succeeds},
    };
    return cmdlets;
}

const QStringList kCommonSwitches = {QStringLiteral("Verbose"), QStringLiteral("Debug"), QStringLiteral("WhatIf"),
                                     QStringLiteral("Confirm")};

} // namespace

const Cmdlet *findCmdlet(const QString &name)
{
    for (const Cmdlet &c : table()) {
        if (c.name.compare(name, Qt::CaseInsensitive) == 0)
            return &c;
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

void runCommand(HostState &host, PowerShellCommand &command)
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
    CmdletRun run{host, command, QString()};
    const bool ok = cmdlet->run(run);
    command.outcome = ok ? CommandOutcome::Succeeded : CommandOutcome::Failed;
    command.error = run.error;
}

} // namespace lab
