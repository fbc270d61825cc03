// The Hyper-V cmdlets that make, list and remove a 2012-generation host's virtual switches:
// New-VMSwitch (a private or internal -SwitchType, or an external switch on the adapter of an
// -NetAdapterInterfaceDescription), Get-VMSwitch, whose objects' Id is the switch's Name, and
// Remove-VMSwitch on the switches it is given. Names are kept exactly as given.
#include "lab/Cmdlets.h"

#include <QUuid>

namespace lab {

namespace {

using Type = PipelineObject::Type;

// Gate that each of the three cmdlets passes first: on an older host, or one without a generation,
// it writes the not-recognized error with the command's name and the caller returns false at once.
bool served(CmdletRun &run)
{
    if (isAtLeast2012(run.host.description().generation) && run.host.description().generation != Generation::None)
        return true;
    run.error = QStringLiteral("The term '%1' is not recognized as the name of a cmdlet, function, script file, or operable "
                               "program.").arg(run.command.name);
    return false;
}

// Accepts $true in any case and exactly 1; other text, including a bare true, counts as false.
bool isTrue(const QString &text)
{
    return text.compare(QLatin1String("$true"), Qt::CaseInsensitive) == 0 || text == QLatin1String("1");
}

// Runs every check before it touches the host, so a refused call leaves the switch list as it was.
// On success the new switch's id goes into the pipeline, where Remove-VMSwitch can pick it up.
bool newVmSwitch(CmdletRun &run)
{
    if (!served(run))
        return false;
    // A missing and an empty -Name are treated alike: the first positional argument takes over if
    // there is one.
    QString name = run.command.parameter(QStringLiteral("Name")).value_or(QString());
    if (name.isEmpty() && !run.command.positional().isEmpty())
        name = run.command.positional().first();
    if (name.isEmpty()) {
        run.error = QStringLiteral("Cannot validate argument on parameter 'Name'. The argument is null or empty.");
        return false;
    }
    if (run.host.switchNamed(name)) {
        run.error = QStringLiteral("Failed while adding virtual Ethernet switch. A virtual switch with the name \"%1\" already exists.").arg(name);
        return false;
    }
    SwitchDescription sw;
    sw.elementName = name;
    // Lower case without braces is also the form switchGuid gives, so ids look the same whether
    // made here or derived.
    sw.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    sw.notes = run.command.parameter(QStringLiteral("Notes")).value_or(QString());
    const std::optional<QString> adapter = run.command.parameter(QStringLiteral("NetAdapterInterfaceDescription"));
    const std::optional<QString> type = run.command.parameter(QStringLiteral("SwitchType"));
    // The adapter decides first: when it is given, -SwitchType is not looked at.
    if (adapter) {
        const PhysicalAdapterDescription *a = run.host.physicalAdapter(*adapter);
        if (!a) {
            run.error = QStringLiteral("No MSFT_NetAdapter objects found with property 'InterfaceDescription' equal to '%1'.").arg(*adapter);
            return false;
        }
        if (run.host.adapterBound(a->elementName)) {
            run.error = QStringLiteral("Failed while adding virtual Ethernet switch connections. The network adapter \"%1\" is "
                                       "already bound to a virtual switch.").arg(a->elementName);
            return false;
        }
        sw.kind = SwitchKind::External;
        sw.externalAdapter = a->elementName;
        const std::optional<QString> management = run.command.parameter(QStringLiteral("AllowManagementOS"));
        // The host keeps its share of an external switch unless told otherwise: no
        // -AllowManagementOS gives true, $false gives false.
        sw.allowManagementOS = !management || isTrue(*management);
    } else if (type && type->compare(QLatin1String("Internal"), Qt::CaseInsensitive) == 0) {
        sw.kind = SwitchKind::Internal;
    } else if (type && type->compare(QLatin1String("Private"), Qt::CaseInsensitive) == 0) {
        sw.kind = SwitchKind::Private;
    } else {
        // A type that reaches this point matched neither word, which includes External without an
        // adapter; with no type at all the second message applies.
        run.error = type ? QStringLiteral("Cannot bind parameter 'SwitchType'. Cannot convert value \"%1\" to type "
                                          "\"Microsoft.HyperV.PowerShell.VMSwitchType\".").arg(*type)
                         : QStringLiteral("Parameter set cannot be resolved using the specified named parameters.");
        return false;
    }
    run.host.switches().push_back(sw);
    run.host.noteSwitchesChanged();
    run.output.push_back({Type::Switch, {}, sw.id, {}, sw.id});
    return true;
}

// Without a name it lists each switch and succeeds even if there are none; a name that matches
// nothing is an error.
bool getVmSwitch(CmdletRun &run)
{
    if (!served(run))
        return false;
    QString name = run.command.parameter(QStringLiteral("Name")).value_or(QString());
    if (name.isEmpty() && !run.command.positional().isEmpty())
        name = run.command.positional().first();
    for (const SwitchDescription &sw : run.host.switches())
        if (name.isEmpty() || sw.elementName.compare(name, Qt::CaseInsensitive) == 0)
            run.output.push_back({Type::Switch, {}, run.host.switchGuidOf(sw), {}, run.host.switchGuidOf(sw)});
    // Empty output stands for no match, so this relies on the output being empty when the cmdlet
    // starts.
    if (!name.isEmpty() && run.output.empty()) {
        run.error = QStringLiteral("Hyper-V was unable to find a virtual switch with name \"%1\".").arg(name);
        return false;
    }
    return true;
}

bool removeVmSwitch(CmdletRun &run)
{
    if (!served(run))
        return false;
    if (!run.command.parameter(QStringLiteral("Force"))) {
        // The cmdlet asks before it removes; a hidden process has nobody to answer.
        run.error = QStringLiteral("Windows PowerShell is in NonInteractive mode. Read and Prompt functionality is not available.");
        return false;
    }
    // Pipeline objects of other types are passed over, and empty input succeeds without removing
    // anything.
    for (const PipelineObject &o : run.input)
        if (o.type == Type::Switch)
            run.host.removeSwitch(o.id);
    return true;
}

} // namespace

const std::vector<Cmdlet> &switchCmdlets()
{
    // Built on the first call and kept for the life of the program, so callers may hold the
    // reference.
    static const std::vector<Cmdlet> cmdlets = {
        {QStringLiteral("New-VMSwitch"), {}, newVmSwitch},
        {QStringLiteral("Get-VMSwitch"), {}, getVmSwitch},
        {QStringLiteral("Remove-VMSwitch"), {QStringLiteral("Force")}, removeVmSwitch},
    };
    return cmdlets;
}

} // namespace lab
