// The "CD/DVD drives" sub-menu of a machine: its DVD drives, each with "Browse...", the host's
// integration-services image and, when an image is inserted, its eject item.
//
// The items hold the drives' and images' InstanceIDs, never device pointers: the polls may free
// devices while a picker waits. Every host call runs on a worker while the window keeps painting,
// and an insert or eject is checked by reading the machine's devices again.
#include "orsk/OrskMainF.h"

#include "dialogs/explorer/wmiFBrowserMain.h"

#include "dialogs/common/MessageDlg.h"
#include "engine/core/DeviceItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/PropertyBag.h"
#include "engine/core/ServedCall.h"
#include "engine/core/VMList.h"
#include "engine/core/VirtualMachineItem.h"
#include "orsk/tree/ImageList.h"
#include "wmi/WbemScripting.h"

#include <QCoreApplication>

namespace {

const QString kIntegrationItem = QStringLiteral("Insert \"Hyper-V Integration Services Setup\"");
const QString kBrowseItem = QStringLiteral("Browse...");
const QString kIsoImage = QStringLiteral("ISO Disk Image");

// What a sub-menu item stands for.
struct DvdItem {
    QString driveId;   // the drive's InstanceID
    QString imageId;   // eject items: the image's InstanceID
    int number = 0;    // "DVD Drive <number>"
};

QString fileNameOf(const QString &path)
{
    QString p = path;
    p.remove(QLatin1Char('{')).remove(QLatin1Char('}')).remove(QLatin1Char('"'));
    const qsizetype slash = std::max(p.lastIndexOf(QLatin1Char('\\')), p.lastIndexOf(QLatin1Char('/')));
    return p.mid(slash + 1);
}

QString imagePathOf(const THyperVDeviceItem *image)
{
    return image->FwmiVersion >= wmi2012 ? image->FHostResource : image->FConnection;
}

// The machine by its identity, under InventoryLock.
TVirtualMachineItem *machineBySerial(THyperV_Manager &engine, uint64_t serial)
{
    return engine.VirtualMachineCollection()->ItemBySerial(serial);
}

} // namespace

QString ThvMGMMainF::PickDvdImage(THyperVServerItem *AServer, const QString &StartPath)
{
    return TFrmMain::PickHostPath(this, AServer, StartPath, TFrmMain::TPickKind::File).value_or(QString());
}

bool ThvMGMMainF::ReadMachineDevices(uint64_t MachineSerial)
{
    THyperVServerItem *host = nullptr;
    QString name;
    {
        InventoryLock lock;
        TVirtualMachineItem *m = machineBySerial(*HyperV_Manager1, MachineSerial);
        if (!m || !m->Host())
            return false;
        host = m->Host();
        name = m->FName;
    }
    THyperV_Manager *engine = HyperV_Manager1.get();
    const std::optional<QVariant> read = CallServingEvents(host, [engine, host, name] {
        return QVariant(engine->GetVirtualMachineRecourcesInt(nullptr, name, host, nullptr));
    }, HyperV_Manager1->WMILocatorTimeOutMilliSec());
    return read && read->toBool();
}

void ThvMGMMainF::CDDVD1Click()
{
    if (GettingDVD || CDDVD1->actions().size() > 1 || !FCurrentMachineSerial)
        return;
    GettingDVD = true;
    const QPointer<ThvMGMMainF> self(this);
    uint64_t serial = 0;
    bool gotDevices = false;
    {
        InventoryLock lock;
        TVirtualMachineItem *current = CurrentMachineItem();
        if (!current) {
            GettingDVD = false;
            return;
        }
        serial = current->ItemSerial;
        gotDevices = current->GotDevices;
    }
    if (!gotDevices) {
        ProgressPanel->show();
        ProgressPanel->raise();
        ReadMachineDevices(serial);
        if (!self)
            return;
        ProgressPanel->hide();
    }
    struct Drive {
        QString id;
        QString imageId, imageName;
    };
    std::vector<Drive> drives;
    {
        InventoryLock lock;
        TVirtualMachineItem *m = machineBySerial(*HyperV_Manager1, serial);
        THyperVDeviceCollection *devices = m ? m->HyperVDeviceCollection() : nullptr;
        for (int i = 0; devices && i < devices->Count(); ++i) {
            const THyperVDeviceItem *d = devices->GetItem(i);
            if (!d->FResourceSubType.contains(QLatin1String("DVD Drive"), Qt::CaseInsensitive))
                continue;
            Drive drive{d->FInstanceID, {}, {}};
            int from = 0;
            if (const THyperVDeviceItem *image = devices->GetChild(d, from, QStringLiteral("Virtual"));
                image && image->FElementName == kIsoImage) {
                drive.imageId = image->FInstanceID;
                drive.imageName = fileNameOf(imagePathOf(image));
            }
            drives.push_back(drive);
        }
    }
    // Menus built again here are emptied when the pop-up menu opens next.
    for (const Drive &drive : drives) {
        QMenu *sub = CDDVD1->addMenu(orsk::imageListIcon(36), QString());
        // Numbered by the items after the placeholder, which stays first.
        const int number = int(CDDVD1->actions().size() - 1);
        sub->menuAction()->setText(QStringLiteral("DVD Drive ") + QString::number(number));
        auto add = [&](const QString &caption, int image, const QString &imageId) {
            QAction *a = sub->addAction(orsk::imageListIcon(image), caption);
            a->setData(QVariant::fromValue(QStringList{drive.id, imageId, QString::number(number)}));
            connect(a, &QAction::triggered, this, [this, a] { ProcessDVD(a); });
        };
        add(kBrowseItem, 19, {});
        add(kIntegrationItem, 19, {});
        if (!drive.imageId.isEmpty())
            add(QStringLiteral("Eject (") + drive.imageName + QStringLiteral(")"), 37, drive.imageId);
    }
    if (CDDVD1->actions().size() <= 1)
        CDDVD1->addAction(orsk::imageListIcon(18), QStringLiteral("No Drives found"));
    GettingDVD = false;
}

void ThvMGMMainF::ProcessDVD(QAction *Sender)
{
    const QStringList data = Sender->data().toStringList();
    const QString caption = Sender->text();
    if (data.size() != 3 || !FCurrentMachineSerial)
        return;
    const QString driveId = data[0];
    QString imageId = data[1];
    const QString driveText = QStringLiteral("DVD Drive ") + data[2];
    const QPointer<ThvMGMMainF> self(this);

    uint64_t serial = 0;
    THyperVServerItem *host = nullptr;
    QString machineName, hostName, startPath, systemDirectory;
    bool v2 = false;
    {
        InventoryLock lock;
        TVirtualMachineItem *current = CurrentMachineItem();
        if (!current)
            return;
        serial = current->ItemSerial;
        host = current->Host();
        if (!host)
            return;
        machineName = current->FName;
        startPath = current->FExternalDataRoot;
        hostName = host->FServerNameOrIP;
        systemDirectory = host->FSystemDirectory;
        v2 = host->FServerVersion >= wmi2012;
    }

    // The new image is chosen first: a cancelled choice leaves the drive as it was.
    QString path;
    const bool eject = !imageId.isEmpty();
    if (caption.startsWith(kBrowseItem)) {
        path = PickDvdImage(host, startPath);
        if (!self || path.isEmpty())
            return;
    } else if (caption == kIntegrationItem) {
        path = systemDirectory + QStringLiteral("\\vmguest.iso");
    } else if (!eject) {
        return;
    }

    ProgressPanel->show();
    ProgressPanel->raise();
    struct PanelGuard {
        QPointer<ThvMGMMainF> w;
        ~PanelGuard() { if (w) w->ProgressPanel->hide(); }
    } panel{self};

    // The image the drive holds now: the eject item's, or the drive's first child.
    struct DriveFacts {
        bool found = false;
        QString imageId, subType;
        bool iso = false;
    };
    auto driveFacts = [&]() {
        DriveFacts f;
        InventoryLock lock;
        TVirtualMachineItem *m = machineBySerial(*HyperV_Manager1, serial);
        THyperVDeviceCollection *devices = m ? m->HyperVDeviceCollection() : nullptr;
        const THyperVDeviceItem *drive = devices ? devices->ItemByInstanceID(driveId, true) : nullptr;
        if (!drive)
            return f;
        f.found = true;
        f.subType = drive->FResourceSubType;
        int from = 0;
        if (const THyperVDeviceItem *image = devices->GetChild(drive, from, QString())) {
            f.imageId = image->FInstanceID;
            f.iso = image->FElementName == kIsoImage;
        }
        return f;
    };
    DriveFacts before = driveFacts();
    if (!before.found)
        return;
    if (imageId.isEmpty() && before.iso)
        imageId = before.imageId;

    THyperV_Manager *engine = HyperV_Manager1.get();
    const qint64 wait = HyperV_Manager1->WMILocatorTimeOutMilliSec();
    if (!imageId.isEmpty()) {
        const QString imageClass = v2 ? QStringLiteral("Msvm_StorageAllocationSettingData") : QString();
        CallServingEvents(host, [engine, host, machineName, imageClass, imageId] {
            return QVariant(engine->RemoveDeviceInt(nullptr, host, machineName, nullptr, imageClass, imageId));
        }, wait);
        if (!self)
            return;
    }
    if (!path.isEmpty()) {
        CallServingEvents(host, [engine, host, machineName, driveId, subType = before.subType, path, v2] {
            // A stand-alone copy of the drive: the polls may free the machine's own items meanwhile.
            THyperVDeviceCollection parent;
            THyperVDeviceItem *drive = parent.Add(v2 ? wmi2012 : wmi2008);
            drive->FInstanceID = driveId;
            drive->FResourceSubType = subType;
            TPropertyBag bag;
            bag.Add(v2 ? QStringLiteral("HostResource") : QStringLiteral("Connection"), path);
            wmi::SWbemObject out, job;
            return QVariant(v2 ? engine->CreateNewDeviceInt(nullptr, host, machineName, drive, QStringLiteral("31"),
                                                            QStringLiteral("Virtual CD/DVD Disk"), &bag, out, job,
                                                            QStringLiteral("Msvm_StorageAllocationSettingData"))
                               : engine->CreateNewDeviceInt(nullptr, host, machineName, drive, QStringLiteral("21"),
                                                            QStringLiteral("Microsoft Virtual CD/DVD Disk"), &bag, out, job,
                                                            QString()));
        }, wait);
        if (!self)
            return;
    }

    // The outcome as the host tells it.
    ReadMachineDevices(serial);
    if (!self)
        return;
    QString imagePath;
    bool stillThere = false;
    {
        InventoryLock lock;
        TVirtualMachineItem *m = machineBySerial(*HyperV_Manager1, serial);
        THyperVDeviceCollection *devices = m ? m->HyperVDeviceCollection() : nullptr;
        const THyperVDeviceItem *drive = devices ? devices->ItemByInstanceID(driveId, true) : nullptr;
        int from = 0;
        const THyperVDeviceItem *image = drive ? devices->GetChild(drive, from, QStringLiteral("Virtual")) : nullptr;
        if (image && image->FElementName == kIsoImage) {
            imagePath = imagePathOf(image);
            stillThere = image->FInstanceID.compare(imageId, Qt::CaseInsensitive) == 0;
        }
    }
    imagePath.remove(QLatin1Char('{')).remove(QLatin1Char('}')).remove(QLatin1Char('"'));
    if (!path.isEmpty() && imagePath.compare(path, Qt::CaseInsensitive) != 0)
        ShowErrorBox(this, QStringLiteral("Failed to insert \"") + path + QStringLiteral("\" into ") + driveText + QStringLiteral("."));
    else if (path.isEmpty() && stillThere)
        ShowErrorBox(this, QStringLiteral("Failed to eject the image from ") + driveText + QStringLiteral("."));
}
