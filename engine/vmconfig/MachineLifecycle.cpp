// A new, empty machine defined on a host, and a machine deleted. Both read the host's answer: a
// refusal ends the call at once, a started job is followed to its end, and only a machine the host
// made (or deleted) counts as done.
#include "engine/core/HostWmiConnection.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/PropertyBag.h"
#include "engine/core/VMList.h"
#include "engine/core/VirtualMachineItem.h"
#include "engine/vmconfig/ConfigWrite.h"
#include "platform/Clock.h"
#include "wmi/ObjectPath.h"
#include "wmi/WbemScripting.h"

namespace {

constexpr qint64 kMachineAppearsWithinMs = 10000;
constexpr qint64 kMachineListPollMs = 1500;

struct TGenerationNames {
    QString settingsClass, defineMethod, defineInput, definedOutput, destroyMethod, destroyInput;
};

TGenerationNames NamesFor(bool v2)
{
    if (v2)
        return {QStringLiteral("Msvm_VirtualSystemSettingData"), QStringLiteral("DefineSystem"), QStringLiteral("SystemSettings"),
                QStringLiteral("ResultingSystem"), QStringLiteral("DestroySystem"), QStringLiteral("AffectedSystem")};
    return {QStringLiteral("Msvm_VirtualSystemGlobalSettingData"), QStringLiteral("DefineVirtualSystem"),
            QStringLiteral("SystemsettingData"), QStringLiteral("DefinedSystem"), QStringLiteral("DestroyVirtualSystem"),
            QStringLiteral("ComputerSystem")};
}

// The 2012 generation keeps a machine's folder in ConfigurationDataRoot; callers name it by the
// older ExternalDataRoot.
QString PropertyNameFor(const QString &AName, bool v2)
{
    if (v2 && AName.compare(QLatin1String("ExternalDataRoot"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("ConfigurationDataRoot");
    return AName;
}

// The Name key of a machine's path; empty when the path names none.
QString MachineNameOf(const wmi::Value &APath)
{
    if (APath.isNull())
        return QString();
    const std::optional<wmi::ObjectPath> path = wmi::ObjectPath::tryParse(APath.toString());
    if (!path || path->className.compare(QLatin1String("Msvm_ComputerSystem"), Qt::CaseInsensitive) != 0)
        return QString();
    const wmi::ObjectPath::Key *name = path->key(QStringLiteral("Name"));
    return name ? name->value : QString();
}

TVirtualMachineItem *Listed(THyperVServerItem *AServer, const QString &AName)
{
    InventoryLock lock;
    return AServer->VMList()->ItemByName(AName);
}

} // namespace

qint64 THyperV_Manager::MachineCreationWaitMs()
{
    return kMachineAppearsWithinMs + kMachineListPollMs;
}

TVirtualMachineItem *THyperV_Manager::CreateVirtualMachineInt(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer,
                                                              const TPropertyBag *NewValues, bool WaitForInstance)
{
    (void)WaitForInstance;   // the host's list is always waited for: the caller equips the machine next
    if (!AServer || AServer->Status() != ssConnected)
        return nullptr;
    QString name;
    try {
        const bool v2 = AServer->ServerVersion() >= wmi2012;
        const TGenerationNames names = NamesFor(v2);
        THostWmiConnection services(wmiServices, *AServer);
        const wmi::SWbemObject service =
            LastObjectOf(*services, QStringLiteral("SELECT * FROM Msvm_VirtualSystemManagementService"));
        if (!service)
            return nullptr;
        const wmi::SWbemObject settings = services->Get(names.settingsClass).SpawnInstance_();
        for (int i = 0; NewValues && i < NewValues->Count(); ++i) {
            try {
                SetPropertyFromBag(settings.Properties_().Item(PropertyNameFor(NewValues->Strings(i), v2)),
                                   NewValues->Objects(i).Value);
            } catch (const std::exception &) {
                // A property the class lacks, or a value it refuses: the other entries still go.
            }
        }
        const wmi::SWbemObject in = service.Methods_().Item(names.defineMethod).InParameters().SpawnInstance_();
        in.Properties_().Item(names.defineInput).SetValue(settings.GetText_(wmi::wbemObjectTextFormatCIMDTD20));
        const wmi::SWbemObject out = service.ExecMethod_(names.defineMethod, in);
        // A refusal ends here: no machine is coming.
        if (!HostAccepted(*services, out, ConfigJobWaitMs(WMILocatorTimeOutMilliSec())))
            return nullptr;
        name = MachineNameOf(out.Properties_().Item(names.definedOutput).Value());
    } catch (const std::exception &) {
        return nullptr;
    }
    if (name.isEmpty())
        return nullptr;

    // The host made it; the machine list shows it after a summary read.
    platform::Clock &clock = platform::Clock::current();
    const qint64 deadline = clock.monotonicMs() + kMachineAppearsWithinMs;
    GetVirtualMachinesInt(nullptr, AServer, QString(), false);
    while (!Listed(AServer, name) && clock.monotonicMs() < deadline) {
        clock.sleepMs(kMachineListPollMs);
        GetVirtualMachinesInt(nullptr, AServer, QString(), false);
    }
    return Listed(AServer, name);
}

bool THyperV_Manager::DestroyVirtualMachineInt(wmi::SWbemServices *wmiServices, const QString &MachineName,
                                               THyperVServerItem *AServer)
{
    if (!AServer || AServer->Status() != ssConnected)
        return false;
    try {
        const TGenerationNames names = NamesFor(AServer->ServerVersion() >= wmi2012);
        THostWmiConnection services(wmiServices, *AServer);
        const wmi::SWbemObject service =
            LastObjectOf(*services, QStringLiteral("SELECT * FROM Msvm_VirtualSystemManagementService"));
        const wmi::SWbemObject machine =
            LastObjectOf(*services, QStringLiteral("SELECT * FROM Msvm_ComputerSystem WHERE Name = \"")
                                        + StringAsWQLString(MachineName) + QLatin1Char('"'));
        if (!service || !machine)
            return false;
        const wmi::SWbemObject in = service.Methods_().Item(names.destroyMethod).InParameters().SpawnInstance_();
        in.Properties_().Item(names.destroyInput).SetValue(wmi::Value::reference(machine.Path_().Path()));
        return HostAccepted(*services, service.ExecMethod_(names.destroyMethod, in),
                            ConfigJobWaitMs(WMILocatorTimeOutMilliSec()));
    } catch (const std::exception &) {
        return false;
    }
}
