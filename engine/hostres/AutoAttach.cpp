// The executor of the automatic attach/detach rules: while a rule's volume is present and its file
// exists, the file hangs as a disk on the first SCSI controller of the rule's running machine;
// once the volume is gone, the drive that held it is removed. Runs on the host's polling thread
// after each disk poll; every step opens its own connection, and no lock is held across one.
#include "engine/core/DeviceItem.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/PropertyBag.h"
#include "engine/core/ServerDisksItem.h"
#include "engine/core/VMList.h"
#include "engine/core/VirtualMachineItem.h"
#include "engine/hostres/AutoAttachRule.h"
#include "platform/LocalFiles.h"
#include "platform/LocalRegistry.h"
#include "wmi/ValueText.h"
#include "wmi/WbemScripting.h"

#include <QLoggingCategory>

#include <optional>
#include <vector>

Q_LOGGING_CATEGORY(lcAutoAttach, "vantrix.engine.autoattach")

namespace {

constexpr int kLocations = 64;   // of a SCSI controller

// One disk image under a drive. The file field repeats whichever of the two properties names the
// image on the machine's generation: hostResource from wmi2012 on, connection before it.
struct DiskView {
    QString instanceID;
    QString file;
    QString connection, hostResource;
};

// A drive on the controller with the disks below it. A location of -1 means its address gave no
// number, so it takes no slot in the search for a free one.
struct DriveView {
    QString instanceID;
    int location = -1;
    std::vector<DiskView> disks;
};

// What one rule needs of its machine, copied under the lock so that nothing is used after it.
struct MachineView {
    bool v2 = false;
    QString controllerID;   // empty: the machine has no SCSI controller
    std::vector<DriveView> drives;
};

// Copies the SCSI part of the machine's device list. There are two kinds of nothing: nullopt when
// the machine is not in the list, which makes the caller skip the rule, and a view with an empty
// controllerID, which lets the rule go on but neither attach nor detach.
std::optional<MachineView> ViewOf(THyperVServerItem *AServer, const QString &AVMName)
{
    InventoryLock lock;
    TVirtualMachineItem *machine = AServer->VMList()->ItemByName(AVMName);
    if (!machine)
        return std::nullopt;
    MachineView view;
    view.v2 = machine->FwmiVersion >= wmi2012;
    THyperVDeviceCollection *devices = machine->HyperVDeviceCollection();
    int i = 0;
    const THyperVDeviceItem *controller = devices->ItemByResourceSubType(QStringLiteral("SCSI Controller"), i);
    if (!controller)
        return view;
    view.controllerID = controller->FInstanceID;
    // Two levels are walked by parent: drives below the controller, then disks below each drive.
    // Each loop ends when its lookup returns null, so an empty drive still enters the view and
    // keeps its location taken.
    for (int d = 0; const THyperVDeviceItem *drive = devices->ItemByResourceSubTypeAndparent(QStringLiteral("Drive"), view.controllerID, d); ++d) {
        DriveView dv;
        dv.instanceID = drive->FInstanceID;
        dv.location = wmi::TextToInt(view.v2 ? drive->FAddressOnParent : drive->FAddress, -1);
        for (int k = 0; const THyperVDeviceItem *disk = devices->ItemByResourceSubTypeAndparent(QStringLiteral("Virtual"), dv.instanceID, k); ++k)
            dv.disks.push_back({disk->FInstanceID, view.v2 ? disk->FHostResource : disk->FConnection, disk->FConnection,
                                disk->FHostResource});
        view.drives.push_back(std::move(dv));
    }
    return view;
}

// The machine's device of that InstanceID, for a call that needs the item; none when it went.
THyperVDeviceItem *DeviceOf(THyperVServerItem *AServer, const QString &AVMName, const QString &AInstanceID)
{
    InventoryLock lock;
    TVirtualMachineItem *machine = AServer->VMList()->ItemByName(AVMName);
    return machine ? machine->HyperVDeviceCollection()->ItemByInstanceID(AInstanceID, true) : nullptr;
}

// Passing false makes the next reader of GotDevices treat the device list as out of date;
// DoAttachDetach then also cleans the snapshots. A machine that has left the list is passed over.
void SetGotDevices(THyperVServerItem *AServer, const QString &AVMName, bool AValue)
{
    InventoryLock lock;
    if (TVirtualMachineItem *machine = AServer->VMList()->ItemByName(AVMName))
        machine->GotDevices = AValue;
}

QString BasePathOf(const QString &path)
{
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    const qsizetype slash = path.lastIndexOf(QLatin1Char('\\'));
    // The dot counts only after the last backslash: E:\vms\a.vhdx gives E:\vms\a, while
    // E:\vms.old\a stays whole. With neither character both positions are -1 and the path is
    // returned as it is.
    return dot > slash ? path.left(dot) : path;
}

// Goes by the extension alone, in either case of letters; the file itself is not opened.
bool IsDifferencingDisk(const QString &file)
{
    const QString upper = file.toUpper();
    return upper.endsWith(QLatin1String(".AVHD")) || upper.endsWith(QLatin1String(".AVHDX"));
}

} // namespace

// Takes the rules one by one: refresh the machine, look for the file among its drives, then
// detach, leave alone or attach. Attaching takes two host calls, a drive first and then the disk
// inside it, with a re-read after each because the device list, not the call's result, decides
// whether it worked. Without the registry key there is nothing to do.
void THyperV_Manager::DoAttachDetach(wmi::SWbemServices * /*wmiServices*/, THyperVServerItem *AServer,
                                     bool RefreshVirtualMachines)
{
    if (!AServer)
        return;
    const std::shared_ptr<platform::LocalRegistry> registry = platform::LocalRegistry::current();
    const QString key = TAutoAttachRule::Key();
    if (!registry->openKey(key))
        return;

    // Logs a failure of the rule once while it stays in the same state.
    const auto logOnce = [this](const QString &ruleId, const QString &state, const QString &message) {
        {
            // The mutex covers only the map and is released before the message is written. A rule
            // seen for the first time gets an empty entry, which differs from each state passed
            // in, so its first failure is logged.
            std::lock_guard lock(FAutoAttachLogMutex);
            QString &last = FAutoAttachLogged[ruleId];
            if (last == state)
                return;
            last = state;
        }
        qCWarning(lcAutoAttach).noquote() << "Rule" << ruleId << ":" << message;
    };
    // Forgets the rule's last failure, so that the same failure is logged again if it returns
    // after a success.
    const auto succeeded = [this](const QString &ruleId) {
        std::lock_guard lock(FAutoAttachLogMutex);
        FAutoAttachLogged.remove(ruleId);
    };

    try {
        for (const QString &ruleId : registry->valueNames(key)) {
            const TAutoAttachRule rule = TAutoAttachRule::FromCommaText(registry->readString(key, ruleId));
            if (rule.VMName.isEmpty())
                continue;
            const QString vm = rule.VMName;

            // The volume wherever it is plugged in now, and the machine's state before the re-read.
            std::optional<QString> volumeDrive;
            bool running = false, known = false, gotDevices = false;
            platform::TDateTime lastGotDevices = 0;
            {
                InventoryLock lock;
                // An empty serial is not looked up. volumeDrive then stays unset, which the steps
                // below read as the volume being gone.
                if (!rule.VolumeSerial.isEmpty())
                    if (TServerLogicalDisksItem *volume =
                            AServer->ServerLogicalDisksCollection()->ItemByVolumeSerialNumber(rule.VolumeSerial))
                        volumeDrive = volume->FDeviceID;
                if (TVirtualMachineItem *machine = AServer->VMList()->ItemByName(vm)) {
                    known = true;
                    running = machine->FEnabledState == 2;
                    gotDevices = machine->GotDevices;
                    lastGotDevices = machine->LastGotDevices;
                }
            }
            // A machine that is not here or not running leaves this rule alone, not the others.
            if (!known || !running)
                continue;

            // Both refreshes come before ViewOf, so that the view shows the host's present devices
            // and not those of an earlier poll.
            GetVirtualMachineRecourcesInt(nullptr, vm, AServer, nullptr);
            GetVirtualMachineGlobSettingsInt(nullptr, AServer, vm);
            std::optional<MachineView> view = ViewOf(AServer, vm);
            if (!view)
                continue;
            const bool v2 = view->v2;
            const bool hasController = !view->controllerID.isEmpty();
            // The drive written in the rule is the fallback. With DeviceID E: and the file
            // vm\a.vhdx, a volume now plugged in as F: gives F:\vm\a.vhdx; with the volume gone
            // the search is for E:\vm\a.vhdx.
            QString filePath = rule.FileOn(rule.DeviceID);
            QString holdingDrive;
            bool found = false;
            if (hasController) {
                if (volumeDrive)
                    filePath = rule.FileOn(*volumeDrive);
                const QString basePath = BasePathOf(filePath);
                for (const DriveView &drive : view->drives) {
                    for (const DiskView &disk : drive.disks) {
                        // A snapshot's disk carries the base file's name with something added: for
                        // E:\vm\a.vhdx the prefix is E:\vm\a, which E:\vm\a_1.avhdx begins with.
                        // The prefix comparison is case-sensitive, unlike the extension test.
                        if (IsDifferencingDisk(disk.file) && disk.file.startsWith(basePath)) {
                            if (!RemoveDriveInSnapshots(nullptr, AServer, vm, filePath))
                                return;
                            // The differencing file goes only once its drive is off the machine.
                            if (RemoveDeviceInt(nullptr, AServer, vm, nullptr, QString(), drive.instanceID))
                                DeleteFileInt(AServer, disk.file);
                            else
                                logOnce(ruleId, QStringLiteral("differencing ") + disk.file,
                                        QStringLiteral("the drive of the differencing disk %1 could not be removed").arg(disk.file));
                        }
                        // Both properties are compared, so the test needs no case for the
                        // generation.
                        if (disk.connection == filePath || disk.hostResource == filePath)
                            found = true;
                    }
                    if (found) {
                        // The drive is kept, not the disk, because detaching removes the whole
                        // drive and so frees its location.
                        holdingDrive = drive.instanceID;
                        break;
                    }
                }
            }

            // Any one of three reasons is enough: a counted job newer than the last device read, a
            // device list marked out of date before the refresh above, or the caller's wish. The
            // result is not looked at here; the rule goes on either way.
            if (AServer->CountNewJobs(lastGotDevices, QStringLiteral("7"), QStringLiteral("Taking Snapshot,Restoring")) > 0
                || !gotDevices || RefreshVirtualMachines)
                RemoveDriveInSnapshots(nullptr, AServer, vm, filePath);

            // Asked of the local file system when the host is this computer, otherwise of the
            // host. Only attaching depends on the answer, since a detach happens when the volume,
            // and the file with it, is gone.
            const bool fileExists = AServer->LocalManagement() ? platform::LocalFiles::current()->exists(filePath)
                                                               : FileExistsInt(AServer, filePath);

            // Detaching is decided before the plain found case below, which would otherwise take a
            // disk whose volume is gone for one properly attached.
            if (hasController && found && !volumeDrive) {
                if (RemoveDeviceInt(nullptr, AServer, vm, nullptr, QString(), holdingDrive))
                    succeeded(ruleId);
                else
                    logOnce(ruleId, QStringLiteral("detach ") + filePath,
                            QStringLiteral("the drive holding %1 could not be removed").arg(filePath));
                // Done after a failure too, so that the device list is not relied on in either
                // case.
                SetGotDevices(AServer, vm, false);
                continue;
            }
            if (found) {
                succeeded(ruleId);
                continue;
            }
            // These are ordinary waiting states, not failures, so nothing is logged.
            if (!hasController || !volumeDrive || !fileExists)
                continue;

            // Finds the lowest free location: with 0, 1 and 3 taken the new drive goes to 2.
            // Values outside 0 to 63 are left out, as they would index past the vector. The view
            // dates from before any removal above, so a drive just removed still counts as taken.
            std::vector<bool> taken(kLocations, false);
            for (const DriveView &drive : view->drives)
                if (drive.location >= 0 && drive.location < kLocations)
                    taken[size_t(drive.location)] = true;
            int location = 0;
            while (location < kLocations && taken[size_t(location)])
                ++location;
            if (location == kLocations) {
                logOnce(ruleId, QStringLiteral("full ") + filePath,
                        QStringLiteral("every location of the SCSI controller is taken; %1 is not attached").arg(filePath));
                continue;
            }

            {
                // Cleared before the drive is created; otherwise a LastAdded from an earlier
                // change could be read below as the new drive, and the disk would go into the
                // wrong one.
                InventoryLock lock;
                if (TVirtualMachineItem *machine = AServer->VMList()->ItemByName(vm))
                    machine->HyperVDeviceCollection()->LastAdded = nullptr;
            }
            TPropertyBag bag;
            bag.Add(v2 ? QStringLiteral("AddressOnParent") : QStringLiteral("Address"), QVariant(qint32(location)));
            wmi::SWbemObject out, job;
            // If the controller has gone meanwhile no drive is created. That case needs no branch
            // of its own: LastAdded is what tells below whether a drive appeared.
            if (THyperVDeviceItem *controller = DeviceOf(AServer, vm, view->controllerID))
                CreateNewDeviceInt(nullptr, AServer, vm, controller, v2 ? QStringLiteral("17") : QStringLiteral("22"),
                                   QStringLiteral("Synthetic Disk Drive"), &bag, out, job, QString());
            SetGotDevices(AServer, vm, false);
            GetVirtualMachineRecourcesInt(nullptr, vm, AServer, nullptr);
            GetVirtualMachineCPUInformationInt(nullptr, AServer, vm);
            QString newDrive;
            {
                // Only the InstanceID is taken out of the lock; the item is looked up again when
                // it is needed.
                InventoryLock lock;
                if (TVirtualMachineItem *machine = AServer->VMList()->ItemByName(vm))
                    if (const THyperVDeviceItem *added = machine->HyperVDeviceCollection()->LastAdded)
                        newDrive = added->FInstanceID;
            }
            if (newDrive.isEmpty()) {
                logOnce(ruleId, QStringLiteral("drive ") + filePath,
                        QStringLiteral("the host added no drive for %1 at location %2").arg(filePath).arg(location));
                continue;
            }
            // The second step hangs the file below the new drive. Its property, resource type and
            // subtype all follow the generation and must change together.
            TPropertyBag diskBag;
            diskBag.Add(v2 ? QStringLiteral("HostResource") : QStringLiteral("Connection"), filePath);
            if (THyperVDeviceItem *drive = DeviceOf(AServer, vm, newDrive))
                CreateNewDeviceInt(nullptr, AServer, vm, drive, v2 ? QStringLiteral("31") : QStringLiteral("21"),
                                   v2 ? QStringLiteral("Virtual Hard Disk") : QStringLiteral("Microsoft Virtual Hard Disk"),
                                   &diskBag, out, job,
                                   v2 ? QStringLiteral("Msvm_StorageAllocationSettingData") : QString());
            GetVirtualMachineRecourcesInt(nullptr, vm, AServer, nullptr);
            // Success means that the re-read list shows the file on the very drive just made; the
            // same file on another drive does not count.
            bool attached = false;
            if (const std::optional<MachineView> after = ViewOf(AServer, vm))
                for (const DriveView &drive : after->drives)
                    if (drive.instanceID == newDrive)
                        for (const DiskView &disk : drive.disks)
                            attached = attached || disk.connection == filePath || disk.hostResource == filePath;
            if (attached) {
                succeeded(ruleId);
                continue;
            }
            // An empty drive left behind would take another location at every pass.
            RemoveDeviceInt(nullptr, AServer, vm, nullptr, QString(), newDrive);
            SetGotDevices(AServer, vm, false);
            logOnce(ruleId, QStringLiteral("disk ") + filePath,
                    QStringLiteral("the host did not attach %1").arg(filePath));
        }
    } catch (const std::exception &e) {
        // An exception ends the pass for the rules still to come as well; they get their turn at
        // the next call.
        qCWarning(lcAutoAttach).noquote() << "The attach/detach pass for" << AServer->ServerNameOrIP() << "stopped:" << e.what();
    }
}
