// A thumbnail of any size, fetched apart from the summary refresh.
#include "engine/vmstate/Thumbnail.h"

#include "engine/core/BlockingFamilies.h"
#include "engine/core/HostWmiConnection.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/WmiSteps.h"
#include "wmi/WbemScripting.h"

bool THyperV_Manager::GetVirtualSystemThumbnailImageInt(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer,
                                                        const QString &AMachineName, TBitmap *ABitmap, qint32 Xres,
                                                        qint32 YRes)
{
    if (!AServer || !ABitmap || AServer->Status() != ssConnected)
        return false;
    try {
        THostWmiConnection services(wmiServices, *AServer);
        const wmi::SWbemObject service =
            LastObjectOf(*services, QStringLiteral("SELECT * FROM Msvm_VirtualSystemManagementService"));
        const wmi::SWbemObject settings = LastObjectOf(
            *services, QStringLiteral("SELECT * FROM Msvm_VirtualSystemsettingData WHERE InstanceID LIKE \"%")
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
