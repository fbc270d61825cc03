// A thumbnail of any size, fetched apart from the summary refresh.
#include "engine/vmstate/Thumbnail.h"

#include "engine/core/BlockingFamilies.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "wmi/WbemScripting.h"

namespace {

constexpr int kQueryFlags = wmi::wbemFlagReturnImmediately | wmi::wbemFlagForwardOnly;

wmi::SWbemServices connectVirtualization(THyperVServerItem *AServer)
{
    wmi::SWbemLocator locator;
    if (!AServer->UnCryptedConnection)
        locator.Security_().AuthenticationLevel = wmi::wbemAuthenticationLevelPktPrivacy;
    locator.Security_().ImpersonationLevel = wmi::wbemImpersonationLevelImpersonate;
    QString server, nameSpace, user, password;
    {
        InventoryLock lock;
        server = AServer->FServerNameOrIP;
        nameSpace = AServer->StringVMIPath;
        user = AServer->FUserName;
        password = AServer->FPassword;
    }
    return locator.ConnectServer(server, nameSpace, user, password, QString(), QString(),
                                 wmi::wbemConnectFlagUseMaxWait);
}

wmi::SWbemObject lastObject(const wmi::SWbemServices &services, const QString &query)
{
    wmi::SWbemObject last;
    for (const wmi::SWbemObject &object : services.ExecQuery(query, QStringLiteral("WQL"), kQueryFlags))
        last = object;
    return last;
}

} // namespace

bool THyperV_Manager::GetVirtualSystemThumbnailImageInt(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer,
                                                        const QString &AMachineName, TBitmap *ABitmap, qint32 Xres,
                                                        qint32 YRes)
{
    if (!AServer || !ABitmap || AServer->Status() != ssConnected)
        return false;
    try {
        wmi::SWbemServices own;
        if (!wmiServices) {
            own = connectVirtualization(AServer);
            wmiServices = &own;
        }
        const wmi::SWbemObject service =
            lastObject(*wmiServices, QStringLiteral("SELECT * FROM Msvm_VirtualSystemManagementService"));
        const wmi::SWbemObject settings = lastObject(
            *wmiServices, QStringLiteral("SELECT * FROM Msvm_VirtualSystemsettingData WHERE InstanceID LIKE \"%")
                              + StringAsWQLLikeString(AMachineName) + QStringLiteral("%\" "));
        if (!service || !settings)
            return false;

        const QString method = QStringLiteral("GetVirtualSystemThumbnailImage");
        const wmi::SWbemObject in = service.Methods_().Item(method).InParameters().SpawnInstance_();
        in.Properties_().Item(QStringLiteral("WidthPixels")).SetValue(qint32(Xres));
        in.Properties_().Item(QStringLiteral("HeightPixels")).SetValue(qint32(YRes));
        in.Properties_().Item(QStringLiteral("TargetSystem")).SetValue(settings.Path_().Path());
        const wmi::SWbemObject out = service.ExecMethod_(method, in);
        const wmi::Value image = out.Properties_().Item(QStringLiteral("ImageData")).Value();

        SetBitmapSize(*ABitmap, Xres, YRes);
        if (image.isNull()) {
            FillBitmapNoPicture(*ABitmap);
            return false;
        }
        CopyThumbnailImage(*ABitmap, image);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

bool THyperV_Manager::GetVirtualSystemThumbnailImage(THyperVServerItem *AServer, const QString &AMachineName,
                                                     TBitmap *ABitmap, qint32 Xres, qint32 YRes, qint32 Waitime)
{
    if (!ABitmap)
        return false;
    return RunBlockingOperation(
        this, TBlockingFamily::Query, QStringLiteral("GetVirtualSystemThumbnailImage"), AServer, Waitime,
        [&](TExecThread &t) {
            t.MachineName = AMachineName;
            t.XRes = Xres;
            t.YRes = YRes;
            t.ABitmap = *ABitmap;
        },
        [&](const TExecThread &t) { *ABitmap = t.ABitmap; });
}
