// The host's default folders for new machines and virtual disks, in its virtual system management
// service settings: read, and changed.
#include "engine/core/HostWmiConnection.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/PropertyBag.h"
#include "engine/vmconfig/ConfigWrite.h"
#include "wmi/WbemScripting.h"

namespace {

// A property the host's class lacks leaves its field as it was.
void readInto(const wmi::SWbemObject &object, const QString &name, QString &field)
{
    try {
        const QString text = wmi::VariantToText(object.Properties_().Item(name).Value());
        InventoryLock lock;
        field = text;
    } catch (...) {
    }
}

} // namespace

bool THyperV_Manager::GetServiceSettings(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer)
{
    if (!AServer)
        return false;
    try {
        THostWmiConnection services(wmiServices, *AServer);
        const wmi::SWbemObjectSet settings =
            services->ExecQuery(QStringLiteral("SELECT * FROM Msvm_VirtualSystemManagementServiceSettingData"),
                                   QStringLiteral("WQL"), wmi::wbemFlagReturnImmediately | wmi::wbemFlagForwardOnly);
        for (const wmi::SWbemObject setting : settings) {
            readInto(setting, QStringLiteral("DefaultExternalDataRoot"), AServer->FDefaultVMPath);
            readInto(setting, QStringLiteral("DefaultVirtualHardDiskPath"), AServer->FDefaultVHDPath);
        }
        return true;
    } catch (...) {
        return false;
    }
}

bool THyperV_Manager::ModifyServiceSettings(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer,
                                            const TPropertyBag *NewValues)
{
    if (!AServer || AServer->Status() != ssConnected)
        return false;
    try {
        THostWmiConnection services(wmiServices, *AServer);
        wmi::SWbemObject service;
        for (const wmi::SWbemObject s : services->ExecQuery(QStringLiteral("SELECT * FROM Msvm_VirtualSystemManagementService"),
                                                            QStringLiteral("WQL"),
                                                            wmi::wbemFlagReturnImmediately | wmi::wbemFlagForwardOnly))
            service = s;

        // Only what the bag sets: the host's current settings are not read.
        const wmi::SWbemObject settings =
            services->Get(QStringLiteral("Msvm_VirtualSystemManagementServiceSettingData")).SpawnInstance_();
        const wmi::SWbemObject in =
            service.Methods_().Item(QStringLiteral("ModifyServiceSettings")).InParameters().SpawnInstance_();
        for (int i = 0; NewValues && i < NewValues->Count(); ++i) {
            try {
                SetPropertyFromBag(settings.Properties_().Item(NewValues->Strings(i)), NewValues->Objects(i).Value);
            } catch (...) {
            }
        }
        in.Properties_().Item(QStringLiteral("SettingData")).SetValue(settings.GetText_(wmi::wbemObjectTextFormatCIMDTD20));
        const wmi::SWbemObject out = service.ExecMethod_(QStringLiteral("ModifyServiceSettings"), in);

        // The host's answer: done at once, or a job that has to complete. The GUI thread serves
        // nothing meanwhile, so the host item cannot go while this runs.
        const bool accepted = HostAccepted(*services, out, ConfigJobWaitMs(WMILocatorTimeOutMilliSec()));
        AServer->ResetPolls();
        return accepted;
    } catch (...) {
        return false;
    }
}
