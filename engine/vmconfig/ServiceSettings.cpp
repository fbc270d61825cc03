// The host's default folders for new machines and virtual disks, from its virtual system
// management service settings.
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "wmi/WbemScripting.h"

namespace {

wmi::SWbemServices connectVirtualization(const THyperVServerItem &AServer)
{
    wmi::SWbemLocator locator;
    if (!AServer.UnCryptedConnection)
        locator.Security_().AuthenticationLevel = wmi::wbemAuthenticationLevelPktPrivacy;
    locator.Security_().ImpersonationLevel = wmi::wbemImpersonationLevelImpersonate;
    QString server, nameSpace, user, password;
    {
        InventoryLock lock;
        server = AServer.FServerNameOrIP;
        nameSpace = AServer.StringVMIPath;
        user = AServer.FUserName;
        password = AServer.FPassword;
    }
    return locator.ConnectServer(server, nameSpace, user, password, QString(), QString(),
                                 wmi::wbemConnectFlagUseMaxWait);
}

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
        wmi::SWbemServices own;
        if (!wmiServices || !*wmiServices) {
            own = connectVirtualization(*AServer);
            wmiServices = &own;
        }
        const wmi::SWbemObjectSet settings =
            wmiServices->ExecQuery(QStringLiteral("SELECT * FROM Msvm_VirtualSystemManagementServiceSettingData"),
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
