// A machine's system settings (name, notes, boot order, BIOS) or a snapshot's name and notes
// changed from a bag: ModifySystemSettings (2012 generation) or ModifyVirtualSystem (2008
// generation) with the changed Msvm_VirtualSystemSettingData.
#include "engine/core/HostWmiConnection.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/PropertyBag.h"
#include "engine/vmconfig/ConfigWrite.h"
#include "wmi/WbemScripting.h"

#include <algorithm>

namespace {

// The boot devices: floppy, CD, IDE, network. An order must name each once; the settings dialog
// leaves an entry empty for a device it did not know.
void RequireBootOrder(const TPropertyBag &ABag)
{
    for (int i = 0; i < ABag.Count(); ++i) {
        if (ABag.Strings(i).compare(QLatin1String("BootOrder"), Qt::CaseInsensitive) != 0)
            continue;
        QList<int> order;
        for (const QVariant &e : ABag.Objects(i).Value.toList()) {
            bool ok = false;
            const int device = e.toInt(&ok);
            order << (ok && !e.toString().isEmpty() ? device : -1);
        }
        std::sort(order.begin(), order.end());
        if (order != QList<int>{0, 1, 2, 3})
            throw EConfigValueError("The boot order must name each of the four boot devices once.");
    }
}

bool WrappedOnV2(const QString &AName)
{
    return AName == QLatin1String("Connection") || AName == QLatin1String("VirtualSystemIdentifiers")
           || AName == QLatin1String("Notes");
}

} // namespace

void RequireSystemSettingValues(const TPropertyBag &ABag)
{
    RequireXmlTexts(ABag);
    RequireBootOrder(ABag);
}

bool THyperV_Manager::SetMachine_SettingDataInt(wmi::SWbemServices *, const QString &MachineName,
                                                const QString &SettingInstanceID, THyperVServerItem *AServer,
                                                const TPropertyBag *NewValues)
{
    if (!AServer || AServer->Status() != ssConnected)
        return false;
    const TPropertyBag none;
    const TPropertyBag &bag = NewValues ? *NewValues : none;
    const bool v2 = AServer->ServerVersion() >= wmi2012;
    RequireSystemSettingValues(bag);
    try {
        // Always a connection of its own.
        THostWmiConnection services(nullptr, *AServer);
        const wmi::SWbemObject service =
            LastObjectOf(*services, QStringLiteral("SELECT * FROM Msvm_VirtualSystemManagementService"));
        const wmi::SWbemObject machine = LastObjectOf(
            *services, QStringLiteral("SELECT * FROM Msvm_ComputerSystem WHERE Name = \"") + StringAsWQLString(MachineName) + QLatin1Char('"'));
        if (!service || !machine)
            throw EConfigObjectMissing("The host has no such machine.");
        wmi::SWbemObject settings;
        if (SettingInstanceID.isEmpty()) {
            for (const wmi::SWbemObject o :
                 machine.Associators_(QStringLiteral("Msvm_SettingsDefineState"), QStringLiteral("Msvm_VirtualSystemsettingData")))
                settings = o;
        } else {
            settings = LastObjectOf(*services, QStringLiteral("SELECT * FROM Msvm_VirtualSystemSettingData  WHERE InstanceID = \"")
                                                  + StringAsWQLString(SettingInstanceID) + QLatin1Char('"'));
        }
        if (!settings)
            throw EConfigObjectMissing("The machine has no such settings.");

        const QString method = v2 ? QStringLiteral("ModifySystemSettings") : QStringLiteral("ModifyVirtualSystem");
        const wmi::SWbemObject in = service.Methods_().Item(method).InParameters().SpawnInstance_();
        for (int i = 0; i < bag.Count(); ++i) {
            const QString name = bag.Strings(i);
            const QVariant &value = bag.Objects(i).Value;
            try {
                SetPropertyFromBag(settings.Properties_().Item(name),
                                   v2 && WrappedOnV2(name) ? VariantArrayToVarArray({value}) : value);
            } catch (const std::exception &) {
                // A property the class lacks, or a value it refuses: the other entries still go.
            }
        }
        const QString text = settings.GetText_(wmi::wbemObjectTextFormatCIMDTD20);
        if (v2) {
            in.Properties_().Item(QStringLiteral("SystemSettings")).SetValue(text);
        } else {
            in.Properties_().Item(QStringLiteral("SystemsettingData")).SetValue(text);
            in.Properties_().Item(QStringLiteral("ComputerSystem")).SetValue(wmi::Value::reference(machine.Path_().Path()));
        }
        const wmi::SWbemObject out = service.ExecMethod_(method, in);
        return HostAccepted(*services, out, ConfigJobWaitMs(WMILocatorTimeOutMilliSec()));
    } catch (const std::exception &) {
        // A missing machine or setting, a refused value, a failed connection or call: nothing
        // changed, and the host's status stays as it is.
        return false;
    }
}
