// One resource allocation setting of a machine changed from a bag: ModifyResourceSettings
// (2012 generation) or ModifyVirtualSystemResources (2008 generation) with the changed setting.
#include "engine/core/HostWmiConnection.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/PropertyBag.h"
#include "engine/vmconfig/ConfigWrite.h"
#include "wmi/WbemScripting.h"

namespace {

// The classes whose settings the program changes: processors, memory, network adapters. Any
// other name would go after FROM as it is.
const QStringList kSettingClasses = {QStringLiteral("Msvm_ProcessorSettingData"), QStringLiteral("Msvm_MemorySettingData"),
                                     QStringLiteral("Msvm_SyntheticEthernetPortSettingData"),
                                     QStringLiteral("Msvm_EmulatedEthernetPortSettingData")};

// The setting itself: by its full InstanceID, which must belong to the machine, or, given the
// machine's Name, the one setting of that class in the machine's present configuration (whose
// InstanceIDs begin "Microsoft:" Name "\"; a snapshot's begin with the snapshot's own id).
wmi::SWbemObject FindSetting(wmi::SWbemServices &services, const QString &MachineName, const QString &cls,
                             const QString &RecourceInstanceID)
{
    QString wql = QStringLiteral("SELECT * FROM ") + cls + QStringLiteral(" WHERE InstanceID ");
    if (RecourceInstanceID.contains(QLatin1String("Microsoft:"))) {
        if (THyperV_Manager::ExtractVMIDFromInstanceID(RecourceInstanceID.mid(RecourceInstanceID.indexOf(QLatin1String("Microsoft:")) + 10))
                .compare(MachineName, Qt::CaseInsensitive) != 0)
            throw EConfigObjectMissing("The setting does not belong to the machine.");
        wql += QStringLiteral("= \"") + THyperV_Manager::StringAsWQLString(RecourceInstanceID) + QLatin1Char('"');
    } else {
        wql += QStringLiteral("LIKE \"")
               + THyperV_Manager::StringAsWQLLikeString(QStringLiteral("Microsoft:") + RecourceInstanceID + QLatin1Char('\\'))
               + QStringLiteral("%\"");
    }
    wmi::SWbemObject found;
    int count = 0;
    for (const wmi::SWbemObject o :
         services.ExecQuery(wql, QStringLiteral("WQL"), wmi::wbemFlagReturnImmediately | wmi::wbemFlagForwardOnly)) {
        found = o;
        ++count;
    }
    if (count != 1)
        throw EConfigObjectMissing("The machine has no single setting of that kind.");
    return found;
}

} // namespace

bool THyperV_Manager::SetRecource_SettingDataInt(wmi::SWbemServices *wmiServices, const QString &MachineName,
                                                 THyperVServerItem *AServer, const TPropertyBag *NewValues,
                                                 const QString &RecourceInstanceID, const QString &RecourceDefClass)
{
    if (!AServer || AServer->Status() != ssConnected)
        return false;
    const QString *cls = nullptr;
    for (const QString &known : kSettingClasses)
        if (known.compare(RecourceDefClass, Qt::CaseInsensitive) == 0)
            cls = &known;
    if (!cls)
        throw EConfigValueError(QStringLiteral("%1 is no setting class of a machine.").arg(RecourceDefClass).toStdString());
    if (NewValues)
        RequireXmlTexts(*NewValues);
    const bool v2 = AServer->ServerVersion() >= wmi2012;

    THostWmiConnection services(wmiServices, *AServer);
    const wmi::SWbemObject service = LastObjectOf(*services, QStringLiteral("SELECT * FROM Msvm_VirtualSystemManagementService"));
    const wmi::SWbemObject machine = LastObjectOf(
        *services, QStringLiteral("SELECT * FROM Msvm_ComputerSystem WHERE Name = \"") + StringAsWQLString(MachineName) + QLatin1Char('"'));
    if (!service || !machine)
        throw EConfigObjectMissing("The host has no such machine.");
    const wmi::SWbemObject setting = FindSetting(*services, MachineName, *cls, RecourceInstanceID);

    const QString method = v2 ? QStringLiteral("ModifyResourceSettings") : QStringLiteral("ModifyVirtualSystemResources");
    const wmi::SWbemObject in = service.Methods_().Item(method).InParameters().SpawnInstance_();
    for (int i = 0; NewValues && i < NewValues->Count(); ++i) {
        const QString name = NewValues->Strings(i);
        const QVariant &value = NewValues->Objects(i).Value;
        const bool wrap = name == QLatin1String("Connection") || name == QLatin1String("VirtualSystemIdentifiers");
        try {
            SetPropertyFromBag(setting.Properties_().Item(name), wrap ? VariantArrayToVarArray({value}) : value);
        } catch (const std::exception &) {
            // A property the class lacks, or a value it refuses: the other entries still go.
        }
    }
    in.Properties_().Item(v2 ? QStringLiteral("ResourceSettings") : QStringLiteral("ResourceSettingData"))
        .SetValue(QStringList{setting.GetText_(wmi::wbemObjectTextFormatCIMDTD20)});
    if (!v2)
        in.Properties_().Item(QStringLiteral("ComputerSystem")).SetValue(wmi::Value::reference(machine.Path_().Path()));
    const wmi::SWbemObject out = service.ExecMethod_(method, in);
    return HostAccepted(*services, out, ConfigJobWaitMs(WMILocatorTimeOutMilliSec()));
}
