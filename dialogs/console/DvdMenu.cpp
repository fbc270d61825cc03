/*
 * Fills a machine's DVD menu with one sub-menu per drive and carries out the item chosen there:
 * insert an image or eject the present one. Machine data is copied out under InventoryLock, which
 * is released before dialogs and engine calls; afterwards the machine is looked up again by its
 * serial, never through a kept pointer. CDDVD1Click stores the drive and image IDs in the items,
 * and ProcessDVD reads them back, changes the drive and compares the devices read afterwards with
 * what was asked. Both check a QPointer to this object after steps during which it may be
 * destroyed.
 */
#include "dialogs/console/DvdMenu.h"

#include "dialogs/common/MessageDlg.h"
#include "engine/core/DeviceItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/PropertyBag.h"
#include "engine/core/ServedCall.h"
#include "engine/core/VMList.h"
#include "engine/core/VirtualMachineItem.h"
#include "wmi/WbemScripting.h"

#include <QCoreApplication>

namespace {

// The two item captions are also the commands: ProcessDVD compares the clicked item's text with
// them, so a caption changed in only one place would leave its item doing nothing.
const QString kIntegrationItem = QStringLiteral("Insert \"Hyper-V Integration Services Setup\"");
const QString kBrowseItem = QStringLiteral("Browse...");
const QString kIsoImage = QStringLiteral("ISO Disk Image");

// What a sub-menu item stands for.
struct DvdItem {
    QString driveId;   // the drive's InstanceID
    QString imageId;   // eject items: the image's InstanceID
    int number = 0;    // "DVD Drive <number>"
};

// Cuts after the last separator of either kind: {"D:\iso/tools.iso"} gives tools.iso. Without a
// separator lastIndexOf gives -1, so mid starts at 0 and the whole name is kept.
QString fileNameOf(const QString &path)
{
    QString p = path;
    p.remove(QLatin1Char('{')).remove(QLatin1Char('}')).remove(QLatin1Char('"'));
    const qsizetype slash = std::max(p.lastIndexOf(QLatin1Char('\\')), p.lastIndexOf(QLatin1Char('/')));
    return p.mid(slash + 1);
}

// The field that holds the image's path depends on the host's version, matching the property,
// HostResource or Connection, that ProcessDVD fills when it inserts.
QString imagePathOf(const THyperVDeviceItem *image)
{
    return image->FwmiVersion >= wmi2012 ? image->FHostResource : image->FConnection;
}

// The machine by its identity, under InventoryLock.
TVirtualMachineItem *machineBySerial(THyperV_Manager &engine, uint64_t serial)
{
    // Serial 0 stands for no machine and is not searched for.
    return serial ? engine.VirtualMachineCollection()->ItemBySerial(serial) : nullptr;
}

} // namespace

// The window is the QObject parent, so this object is deleted with it, even while a call further
// down is still waiting.
TDvdMenu::TDvdMenu(QWidget *Window, QMenu *Menu, QWidget *ProgressPanel, THyperV_Manager *Engine)
    : QObject(Window), FWindow(Window), FMenu(Menu), FProgressPanel(ProgressPanel), FEngine(Engine)
{
}

// Gives false when the machine or its host is gone, when the call yields no value and when the
// engine reports failure. The callers here ignore the result and go by what the inventory holds
// afterwards.
bool TDvdMenu::ReadMachineDevices(uint64_t Serial)
{
    THyperVServerItem *host = nullptr;
    QString name;
    {
        InventoryLock lock;
        TVirtualMachineItem *m = machineBySerial(*FEngine, Serial);
        if (!m || !m->Host())
            return false;
        host = m->Host();
        name = m->FName;
    }
    // A local copy, so that the lambda need not capture this, which may be destroyed while the
    // call runs.
    THyperV_Manager *engine = FEngine;
    const std::optional<QVariant> read = CallServingEvents(host, [engine, host, name] {
        return QVariant(engine->GetVirtualMachineRecourcesInt(nullptr, name, host, nullptr));
    }, FEngine->WMILocatorTimeOutMilliSec());
    return read && read->toBool();
}

void TDvdMenu::CDDVD1Click()
{
    const uint64_t currentSerial = MachineSerial ? MachineSerial() : 0;
    // More than one action means the menu is already filled, as the placeholder alone counts 1.
    // GettingDVD turns away a second click that arrives while the first is still reading devices.
    if (GettingDVD || !FMenu || FMenu->actions().size() > 1 || !currentSerial)
        return;
    // Each later exit on which this object still exists must clear the flag, or the menu would
    // never be filled again.
    GettingDVD = true;
    const QPointer<TDvdMenu> self(this);
    uint64_t serial = 0;
    bool gotDevices = false;
    {
        InventoryLock lock;
        TVirtualMachineItem *current = machineBySerial(*FEngine, currentSerial);
        if (!current) {
            GettingDVD = false;
            return;
        }
        serial = current->ItemSerial;
        gotDevices = current->GotDevices;
    }
    if (!gotDevices) {
        if (FProgressPanel) {
            FProgressPanel->show();
            FProgressPanel->raise();
        }
        ReadMachineDevices(serial);
        // No member may be touched once this object is gone, not even to clear the flag.
        if (!self)
            return;
        if (FProgressPanel)
            FProgressPanel->hide();
    }
    // Plain copies of the device data, so that the menu can be built after the lock is released.
    struct Drive {
        QString id;
        QString imageId, imageName;
    };
    std::vector<Drive> drives;
    {
        InventoryLock lock;
        // Looked up anew, because the device read ran without the lock. If the machine has gone,
        // the list stays empty and the menu says that no drives were found.
        TVirtualMachineItem *m = machineBySerial(*FEngine, serial);
        THyperVDeviceCollection *devices = m ? m->HyperVDeviceCollection() : nullptr;
        for (int i = 0; devices && i < devices->Count(); ++i) {
            const THyperVDeviceItem *d = devices->GetItem(i);
            if (!d->FResourceSubType.contains(QLatin1String("DVD Drive"), Qt::CaseInsensitive))
                continue;
            Drive drive{d->FInstanceID, {}, {}};
            int from = 0;
            // Only a child named as an ISO image counts; a drive with any other child gets no
            // Eject item.
            if (const THyperVDeviceItem *image = devices->GetChild(d, from, QStringLiteral("Virtual"));
                image && image->FElementName == kIsoImage) {
                drive.imageId = image->FInstanceID;
                drive.imageName = fileNameOf(imagePathOf(image));
            }
            drives.push_back(drive);
        }
    }
    // The menu is tested again after the device read, and this exit too has to clear the flag.
    if (!FMenu) {
        GettingDVD = false;
        return;
    }
    // Menus built again here are emptied when the pop-up menu opens next.
    for (const Drive &drive : drives) {
        QMenu *sub = FMenu->addMenu(IconOf(36), QString());
        // Numbered by the items after the placeholder, which stays first.
        const int number = int(FMenu->actions().size() - 1);
        // The title is set after the sub-menu is added because the number comes from the count:
        // placeholder plus first drive make 2 actions, hence "DVD Drive 1".
        sub->menuAction()->setText(QStringLiteral("DVD Drive ") + QString::number(number));
        auto add = [&](const QString &caption, int image, const QString &imageId) {
            QAction *a = sub->addAction(IconOf(image), caption);
            // ProcessDVD reads these three strings by position: drive ID, image ID, drive number.
            // An empty image ID marks an insert item.
            a->setData(QVariant::fromValue(QStringList{drive.id, imageId, QString::number(number)}));
            connect(a, &QAction::triggered, this, [this, a] { ProcessDVD(a); });
        };
        add(kBrowseItem, 19, {});
        add(kIntegrationItem, 19, {});
        if (!drive.imageId.isEmpty())
            add(QStringLiteral("Eject (") + drive.imageName + QStringLiteral(")"), 37, drive.imageId);
    }
    // Only the placeholder is there, so no drive was added. This item brings the count to 2, which
    // keeps further clicks from reading again until the menu is emptied.
    if (FMenu->actions().size() <= 1)
        FMenu->addAction(IconOf(18), QStringLiteral("No Drives found"));
    GettingDVD = false;
}

void TDvdMenu::ProcessDVD(QAction *Sender)
{
    // Data and caption are copied at once, as the action may be deleted with its menu while a
    // dialog or an engine call runs.
    const QStringList data = Sender->data().toStringList();
    const QString caption = Sender->text();
    const uint64_t currentSerial = MachineSerial ? MachineSerial() : 0;
    if (data.size() != 3 || !currentSerial)
        return;
    const QString driveId = data[0];
    QString imageId = data[1];
    const QString driveText = QStringLiteral("DVD Drive ") + data[2];
    const QPointer<TDvdMenu> self(this);

    uint64_t serial = 0;
    THyperVServerItem *host = nullptr;
    QString machineName, hostName, startPath, systemDirectory;
    bool v2 = false;
    {
        InventoryLock lock;
        TVirtualMachineItem *current = machineBySerial(*FEngine, currentSerial);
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
    // Taken before imageId can be filled in for an insert further down. An eject leaves path
    // empty, and the later steps tell the two cases apart by that.
    const bool eject = !imageId.isEmpty();
    if (caption.startsWith(kBrowseItem)) {
        // Without a PickImage callback the path is empty, which counts as a cancelled choice.
        path = PickImage ? PickImage(host, startPath) : QString();
        if (!self || path.isEmpty())
            return;
    } else if (caption == kIntegrationItem) {
        // The directory is the host's own, not this computer's: C:\Windows\system32 there gives
        // C:\Windows\system32\vmguest.iso.
        path = systemDirectory + QStringLiteral("\\vmguest.iso");
    } else if (!eject) {
        return;
    }

    if (FProgressPanel) {
        FProgressPanel->show();
        FProgressPanel->raise();
    }
    // Hides the panel on whichever return is taken below. It has its own QPointer, so it works
    // after this object is destroyed and does nothing if the panel is gone.
    struct PanelGuard {
        QPointer<QWidget> w;
        ~PanelGuard() { if (w) w->hide(); }
    } panel{FProgressPanel};

    // The image the drive holds now: the eject item's, or the drive's first child.
    struct DriveFacts {
        bool found = false;
        QString imageId, subType;
        bool iso = false;
    };
    // Takes the lock itself and returns copies; found stays false when the machine or the drive no
    // longer exists.
    auto driveFacts = [&]() {
        DriveFacts f;
        InventoryLock lock;
        TVirtualMachineItem *m = machineBySerial(*FEngine, serial);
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
    // Read only now, since the drive may have been removed while the user was choosing an image.
    // In that case nothing is changed.
    DriveFacts before = driveFacts();
    if (!before.found)
        return;
    // An insert must first take out the ISO image already in the drive, so its ID is filled in
    // here. An eject keeps the ID stored when the menu was built.
    if (imageId.isEmpty() && before.iso)
        imageId = before.imageId;

    THyperV_Manager *engine = FEngine;
    const qint64 wait = FEngine->WMILocatorTimeOutMilliSec();
    if (!imageId.isEmpty()) {
        const QString imageClass = v2 ? QStringLiteral("Msvm_StorageAllocationSettingData") : QString();
        // The result is not looked at: a failed removal does not stop the insert, and success is
        // judged from the devices read at the end.
        CallServingEvents(host, [engine, host, machineName, imageClass, imageId] {
            return QVariant(engine->RemoveDeviceInt(nullptr, host, machineName, nullptr, imageClass, imageId));
        }, wait);
        if (!self)
            return;
    }
    if (!path.isEmpty()) {
        // Captures copies and the engine pointer but not this, for the same reason as in
        // ReadMachineDevices.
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
    // If the machine or drive has vanished, these keep their starting values: an insert is then
    // reported as failed, while an eject passes without a message.
    QString imagePath;
    bool stillThere = false;
    {
        InventoryLock lock;
        TVirtualMachineItem *m = machineBySerial(*FEngine, serial);
        THyperVDeviceCollection *devices = m ? m->HyperVDeviceCollection() : nullptr;
        const THyperVDeviceItem *drive = devices ? devices->ItemByInstanceID(driveId, true) : nullptr;
        int from = 0;
        const THyperVDeviceItem *image = drive ? devices->GetChild(drive, from, QStringLiteral("Virtual")) : nullptr;
        if (image && image->FElementName == kIsoImage) {
            imagePath = imagePathOf(image);
            // Compared by ID, so a different image found in the drive after an eject is not taken
            // for a failure.
            stillThere = image->FInstanceID.compare(imageId, Qt::CaseInsensitive) == 0;
        }
    }
    // The host's path may come wrapped in braces or quotes, which would make it differ from the
    // plain path asked for.
    imagePath.remove(QLatin1Char('{')).remove(QLatin1Char('}')).remove(QLatin1Char('"'));
    // Case is ignored, so D:\a.iso asked for and d:\A.ISO read back count as inserted. An empty
    // path here means that an eject was asked for.
    if (!path.isEmpty() && imagePath.compare(path, Qt::CaseInsensitive) != 0)
        ShowErrorBox(FWindow, QStringLiteral("Failed to insert \"") + path + QStringLiteral("\" into ") + driveText + QStringLiteral("."));
    else if (path.isEmpty() && stillThere)
        ShowErrorBox(FWindow, QStringLiteral("Failed to eject the image from ") + driveText + QStringLiteral("."));
}
