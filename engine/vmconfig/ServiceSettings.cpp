// The host's default folders for new machines and virtual disks, from its virtual system
// management service settings.
#include "engine/core/HostWmiConnection.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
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
