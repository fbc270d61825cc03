// The new-machine wizard's creation sequence: the machine's folder, the machine, its general
// settings, DVD drive and image, disk drive and virtual hard disk, network adapter and switch,
// memory and processors. Every host call runs on a worker while the window keeps painting; the
// machine and its devices are found again by identity after each wait. A stage that fails is
// noted and the next runs; the outcomes end the sequence.
#include "dialogs/wizards/TNewVMXiz.h"

#include "dialogs/common/MessageDlg.h"
#include "dialogs/wizards/TNewDWizF.h"
#include "engine/core/DeviceItem.h"
#include "engine/core/HostWmiConnection.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/PropertyBag.h"
#include "engine/core/ServedCall.h"
#include "engine/core/VMList.h"
#include "engine/core/VirtualMachineItem.h"
#include "engine/core/WmiSteps.h"
#include "engine/hostres/HostFiles.h"
#include "engine/vmconfig/ConfigWrite.h"
#include "platform/Clock.h"

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

#include <memory>

namespace {

constexpr qint64 kStepWaitMs = 60000;        // the longest one stage's host calls are waited for
constexpr qint64 kRefreshStepMs = 500;
constexpr qint64 kRefreshForMs = 15000;      // how long a new device is looked for
constexpr int kJobRunningUntil = 4;

struct TDeviceRow {
    QString id, subtype;
};

// The machine's devices as its item holds them; empty when the host lists no such machine.
QList<TDeviceRow> DevicesOf(THyperVServerItem *AHost, const QString &AName)
{
    QList<TDeviceRow> rows;
    InventoryLock lock;
    TVirtualMachineItem *vm = AHost->VMList()->ItemByName(AName);
    THyperVDeviceCollection *devices = vm ? vm->HyperVDeviceCollection() : nullptr;
    for (int i = 0; devices && i < devices->Count(); ++i)
        rows.push_back({devices->GetItem(i)->FInstanceID, devices->GetItem(i)->FResourceSubType});
    return rows;
}

THyperVDeviceItem *DeviceById(THyperVServerItem *AHost, const QString &AName, const QString &AId)
{
    if (AId.isEmpty())
        return nullptr;
    InventoryLock lock;
    TVirtualMachineItem *vm = AHost->VMList()->ItemByName(AName);
    THyperVDeviceCollection *devices = vm ? vm->HyperVDeviceCollection() : nullptr;
    for (int i = 0; devices && i < devices->Count(); ++i)
        if (devices->GetItem(i)->FInstanceID == AId)
            return devices->GetItem(i);
    return nullptr;
}

// Adds the device and answers the InstanceID of the device of that subtype that came with it,
// re-reading the machine's devices every 500 ms for up to 15 s; empty when none came.
QString AddDevice(THyperV_Manager *AManager, THyperVServerItem *AHost, const QString &AName, const QString &AParentId,
                  const QString &AType, const QString &ASubType, TPropertyBag ABag, const QString &AClass,
                  const QString &AExpected)
{
    QSet<QString> before;
    for (const TDeviceRow &r : DevicesOf(AHost, AName))
        before.insert(r.id);
    THyperVDeviceItem *parent = DeviceById(AHost, AName, AParentId);
    if (!AParentId.isEmpty() && !parent)
        return QString();
    wmi::SWbemObject out, job;
    AManager->CreateNewDeviceInt(nullptr, AHost, AName, parent, AType, ASubType, &ABag, out, job, AClass);
    platform::Clock &clock = platform::Clock::current();
    const qint64 deadline = clock.monotonicMs() + kRefreshForMs;
    do {
        clock.sleepMs(kRefreshStepMs);
        AManager->GetVirtualMachineRecourcesInt(nullptr, AName, AHost, nullptr);
        for (const TDeviceRow &r : DevicesOf(AHost, AName))
            if (!before.contains(r.id) && r.subtype.contains(AExpected))
                return r.id;
    } while (clock.monotonicMs() < deadline);
    return QString();
}

} // namespace

void TNewVMXiz::status(const QString &AText)
{
    Label15->setText(AText);
    QCoreApplication::processEvents();
}

void TNewVMXiz::stage(const QString &AName, bool ADone, const QString &AText)
{
    Outcomes.push_back({AName, ADone, AText});
}

void TNewVMXiz::jwWizardFinishButtonClick()
{
    if (m_running)
        return;
    QPointer<TNewVMXiz> self(this);
    m_running = true;
    Outcomes.clear();
    CancelDiskCreate = false;
    Label15->setText(QStringLiteral("Please wait..."));
    SummaryText->hide();
    CloseButton->hide();
    ProgressPanel->show();
    ProgressPanel->raise();
    placePanel();
    for (QWidget *w : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        if (w != ProgressPanel)
            w->setEnabled(false);
    runSequence();
    if (!self)
        return;
    m_running = false;
    m_finished = true;
    // The outcomes stay on the panel until the user closes the wizard.
    QStringList lines;
    for (const TStageOutcome &o : Outcomes)
        lines << QStringLiteral("%1: %2%3").arg(o.stage, o.done ? QStringLiteral("done") : QStringLiteral("NOT done"),
                                               o.text.isEmpty() ? QString() : QStringLiteral(" - ") + o.text);
    Label15->setText(AMachineName.isEmpty() ? QStringLiteral("The virtual machine was not created.")
                                            : QStringLiteral("Finished. What each step did:"));
    SummaryText->setPlainText(lines.join(QLatin1Char('\n')));
    ProgressBar1->hide();
    Button5->hide();
    SummaryText->show();
    CloseButton->show();
    placePanel();
    if (m_closeWanted)
        QWizard::done(QDialog::Accepted);
}

void TNewVMXiz::runSequence()
{
    QPointer<TNewVMXiz> self(this);
    THyperV_Manager *manager = m_manager;
    const QString name = VMName->text().trimmed();
    const QString location = VMPath->text().trimmed();
    const bool v2 = Host() && Host()->ServerVersion() >= wmi2012;
    const QString dataExt = ext();

    // Runs the work on a worker for the host, found again first; false when the host is gone, the
    // work raised or did not end in time. The window is checked by the caller.
    auto onHost = [&](std::function<QVariant(THyperVServerItem *)> work, QVariant *result = nullptr,
                      qint64 waitMs = kStepWaitMs) {
        THyperVServerItem *host = Host();
        if (!host)
            return false;
        const std::optional<QVariant> r = CallServingEvents(host, [host, work] { return work(host); }, waitMs);
        if (r && result)
            *result = *r;
        return r.has_value();
    };

    // Folder.
    status(QStringLiteral("Please wait..."));
    {
        QVariant started;
        const bool answered = onHost([location](THyperVServerItem *h) { return QVariant(CreateHostFolder(*h, location) > 0); }, &started);
        if (!self)
            return;
        stage(QStringLiteral("Folder"), answered && started.toBool(),
              answered && started.toBool() ? location : QStringLiteral("MD could not be started for \"%1\"").arg(location));
    }

    // The machine.
    status(QStringLiteral("Creating virtual machine..."));
    {
        TPropertyBag bag;
        bag.Add(QStringLiteral("ElementName"), name);
        bag.Add(QStringLiteral("ExternalDataRoot"), location);
        QVariant made;
        const qint64 wait = ConfigJobWaitMs(manager->WMILocatorTimeOutMilliSec()) + THyperV_Manager::MachineCreationWaitMs() + 5000;
        const bool answered = onHost([manager, bag, name](THyperVServerItem *h) {
            QVariantMap m;
            if (TVirtualMachineItem *vm = manager->CreateVirtualMachineInt(nullptr, h, &bag, true)) {
                InventoryLock lock;
                m[QStringLiteral("name")] = vm->FName;
                return QVariant(m);
            }
            // Refused, or defined and not listed: the host's own list tells which.
            try {
                wmi::SWbemServices s = ConnectHostWmi(*h);
                m[QStringLiteral("defined")] = bool(LastObjectOf(
                    s, QStringLiteral("SELECT * FROM Msvm_ComputerSystem WHERE ElementName = ") + WqlQuoted(name)));
            } catch (const std::exception &) {
            }
            return QVariant(m);
        }, &made, wait);
        if (!self)
            return;
        const QVariantMap m = made.toMap();
        AMachineName = m.value(QStringLiteral("name")).toString();
        if (AMachineName.isEmpty()) {
            const bool defined = m.value(QStringLiteral("defined")).toBool();
            stage(QStringLiteral("Virtual machine"), false,
                  !answered ? QStringLiteral("the host did not answer")
                  : defined ? QStringLiteral("the host defined it, but it could not be read back")
                            : QStringLiteral("the host refused it"));
            MessageDlg(this, QStringLiteral("Error, Failed to create virtual machine \"") + name
                                 + QStringLiteral(" check the path and that the name does not include any illegal characters."),
                       QMessageBox::Critical);
            return;
        }
        stage(QStringLiteral("Virtual machine"), true, name);
    }
    const QString id = AMachineName;

    status(QStringLiteral("Getting settings..."));
    QVariant read;
    bool ok = onHost([manager, id](THyperVServerItem *h) { return QVariant(manager->GetVirtualMachineRecourcesInt(nullptr, id, h, nullptr)); }, &read);
    if (!self)
        return;
    stage(QStringLiteral("Settings"), ok && read.toBool(), QString());

    status(QStringLiteral("Setting general info..."));
    {
        TPropertyBag bag;
        bag.Add(QStringLiteral("Notes"), NotesMemo->toPlainText());
        bag.Add(QStringLiteral("BIOSNumLock"), BiosNumLock->isChecked());
        QVariant done;
        ok = onHost([manager, id, bag](THyperVServerItem *h) {
            return QVariant(manager->SetMachine_SettingDataInt(nullptr, id, QString(), h, &bag));
        }, &done);
        if (!self)
            return;
        stage(QStringLiteral("General info"), ok && done.toBool(), QString());
    }

    // The controllers: the first and the second emulated IDE controller.
    QString ide1, ide2;
    if (THyperVServerItem *h = Host()) {
        for (const TDeviceRow &r : DevicesOf(h, id)) {
            if (!r.subtype.contains(QLatin1String("Emulated IDE")))
                continue;
            if (ide1.isEmpty())
                ide1 = r.id;
            else if (ide2.isEmpty())
                ide2 = r.id;
        }
    }

    auto add = [&](const QString &parent, const QString &type, const QString &subtype, TPropertyBag bag, const QString &cls,
                   const QString &expected) {
        QVariant found;
        const bool answered = onHost([=](THyperVServerItem *h) {
            return QVariant(AddDevice(manager, h, id, parent, type, subtype, bag, cls, expected));
        }, &found);
        return answered ? found.toString() : QString();
    };
    const QString addressKey = v2 ? QStringLiteral("AddressOnParent") : QStringLiteral("Address");

    // DVD drive and image.
    if (ide2.isEmpty()) {
        stage(QStringLiteral("DVD drive"), false, QStringLiteral("skipped: the machine has no second IDE controller"));
    } else {
        status(QStringLiteral("Creating DVD..."));
        TPropertyBag bag;
        bag.Add(addressKey, 0);
        const QString dvd = add(ide2, QStringLiteral("16"), QStringLiteral("Synthetic DVD Drive"), bag, QString(),
                                QStringLiteral("Synthetic DVD Drive"));
        if (!self)
            return;
        stage(QStringLiteral("DVD drive"), !dvd.isEmpty(), dvd.isEmpty() ? QStringLiteral("no drive came") : QStringLiteral("IDE 1:0"));
        const QString iso = DVDIso->text().trimmed();
        if (!iso.isEmpty()) {
            if (dvd.isEmpty()) {
                stage(QStringLiteral("ISO image"), false, QStringLiteral("skipped: no DVD drive"));
            } else {
                status(QStringLiteral("Inserting DVD..."));
                TPropertyBag media;
                media.Add(v2 ? QStringLiteral("HostResource") : QStringLiteral("Connection"), iso);
                const QString inserted = add(dvd, v2 ? QStringLiteral("31") : QStringLiteral("21"), QStringLiteral("Virtual CD/DVD Disk"),
                                             media, v2 ? QStringLiteral("Msvm_StorageAllocationSettingData") : QString(),
                                             QStringLiteral("Virtual CD/DVD Disk"));
                if (!self)
                    return;
                stage(QStringLiteral("ISO image"), !inserted.isEmpty(), inserted.isEmpty() ? QStringLiteral("not inserted") : iso);
            }
        }
    }

    // Disk drive and virtual hard disk.
    status(QStringLiteral("Creating Disk Drive..."));
    QString drive;
    if (ide1.isEmpty()) {
        stage(QStringLiteral("Disk drive"), false, QStringLiteral("skipped: the machine has no IDE controller"));
    } else {
        TPropertyBag bag;
        bag.Add(addressKey, 0);
        drive = add(ide1, v2 ? QStringLiteral("17") : QStringLiteral("22"), QStringLiteral("Synthetic Disk Drive"), bag, QString(),
                    QStringLiteral("Synthetic Disk Drive"));
        if (!self)
            return;
        stage(QStringLiteral("Disk drive"), !drive.isEmpty(), drive.isEmpty() ? QStringLiteral("no drive came") : QStringLiteral("IDE 0:0"));
    }
    if (!drive.isEmpty()) {
        QString file = EVHDFile->text().trimmed();
        bool haveFile = true;
        if (RadioButton1->isChecked()) {
            status(QStringLiteral("Creating VHD(x)..."));
            TNewDWizF disk;
            disk.VhdFormat->setChecked(vhdFormat->isChecked());
            disk.VHDXFormat->setChecked(VHDXFormat->isChecked());
            disk.DVHD->setChecked(true);
            disk.RadioButton3->setChecked(FixedSize->isChecked());
            disk.vhdSizeE->setText(VHDSize->text());
            disk.VHDName->setText(NVHDName->text().trimmed() + dataExt);
            disk.VHDPath->setText(NVHDPath->text().trimmed());
            disk.SetCurrentServer(Host());
            const TNewDiskOutcome outcome = disk.JvWizard1FinishButtonClick(this);
            if (!self)
                return;
            file = disk.FullPath();
            haveFile = outcome.ok() || outcome.kind == TNewDiskOutcome::Running;
            // A fixed-size disk is waited for, unless the user skips the step.
            wmi::SWbemObject job = disk.Job;
            if (outcome.kind == TNewDiskOutcome::Running && FixedSize->isChecked() && job) {
                ProgressBar1->setValue(0);
                ProgressBar1->show();
                Button5->show();
                Button5->setEnabled(true);
                int state = kJobRunningUntil;
                while (state <= kJobRunningUntil && !CancelDiskCreate) {
                    status(QStringLiteral("Press the button \"Skip step...\" if you do not want to wait. if you skip, you will "
                                          "have to attach the created disk manually later!"));
                    auto reading = std::make_shared<QVariantMap>();
                    const wmi::SWbemObject current = job.Clone_();
                    QVariant r;
                    const bool answered = onHost([manager, current](THyperVServerItem *h) {
                        platform::Clock::current().sleepMs(100);
                        const wmi::SWbemObject j = manager->UpdateJob(nullptr, h, current);
                        QVariantMap m;
                        m[QStringLiteral("state")] = int(j.Properties_().Item(QStringLiteral("JobState")).Value().toInt64());
                        m[QStringLiteral("percent")] = int(j.Properties_().Item(QStringLiteral("PercentComplete")).Value().toInt64());
                        m[QStringLiteral("text")] = wmi::VariantToText(j.Properties_().Item(QStringLiteral("ElementName")).Value())
                                                    + QStringLiteral(", ")
                                                    + wmi::VariantToText(j.Properties_().Item(QStringLiteral("JobStatus")).Value());
                        return QVariant(m);
                    }, &r, 15000);
                    if (!self)
                        return;
                    if (!answered)
                        break;
                    const QVariantMap m = r.toMap();
                    state = m.value(QStringLiteral("state")).toInt();
                    ProgressBar1->setValue(m.value(QStringLiteral("percent")).toInt());
                    Label15->setText(Label15->text() + QLatin1Char('\n') + m.value(QStringLiteral("text")).toString() + QLatin1Char(' ')
                                     + QString::number(m.value(QStringLiteral("percent")).toInt()) + QStringLiteral("% complete"));
                    QCoreApplication::processEvents();
                }
                haveFile = state == 7;
                ProgressBar1->hide();
                Button5->hide();
            }
            stage(QStringLiteral("Virtual hard disk file"), haveFile || CancelDiskCreate,
                  CancelDiskCreate ? QStringLiteral("skipped while it was being made: attach %1 later").arg(file)
                  : haveFile       ? file
                                   : outcome.text);
        }
        if (CancelDiskCreate) {
            stage(QStringLiteral("Virtual hard disk"), false, QStringLiteral("skipped"));
        } else if (haveFile) {
            status(QStringLiteral("Attaching ") + file);
            TPropertyBag media;
            media.Add(v2 ? QStringLiteral("HostResource") : QStringLiteral("Connection"), file);
            const QString attached = add(drive, v2 ? QStringLiteral("31") : QStringLiteral("21"), QStringLiteral("Virtual Hard Disk"),
                                         media, v2 ? QStringLiteral("Msvm_StorageAllocationSettingData") : QString(),
                                         QStringLiteral("Virtual Hard Disk"));
            if (!self)
                return;
            stage(QStringLiteral("Virtual hard disk"), !attached.isEmpty(), attached.isEmpty() ? QStringLiteral("not attached") : file);
        } else {
            stage(QStringLiteral("Virtual hard disk"), false, QStringLiteral("skipped: no disk file"));
        }
    }

    // Network adapter and switch.
    status(QStringLiteral("Creating Networkcard..."));
    {
        TPropertyBag bag;
        bag.Add(QStringLiteral("StaticMacAddress"), false);
        bag.Add(QStringLiteral("ElementName"), QStringLiteral("Network Adapter"));
        bag.Add(QStringLiteral("VirtualSystemIdentifiers"), THyperV_Manager::CreateGuid(false));
        const QString adapter = add(QString(), QStringLiteral("10"), QStringLiteral("Synthetic Ethernet Port"), bag,
                                    QStringLiteral("Msvm_SyntheticEthernetPortSettingData"), QStringLiteral("Synthetic Ethernet Port"));
        if (!self)
            return;
        stage(QStringLiteral("Network adapter"), !adapter.isEmpty(), adapter.isEmpty() ? QStringLiteral("no adapter came") : QString());
        const QString switchName = selectedSwitch();
        if (!switchName.isEmpty()) {
            if (adapter.isEmpty()) {
                stage(QStringLiteral("Switch"), false, QStringLiteral("skipped: no adapter"));
            } else {
                status(QStringLiteral("Connecting Network..."));
                QVariant connected;
                ok = onHost([manager, id, adapter, switchName](THyperVServerItem *h) {
                    return QVariant(manager->ConnectNWCardInt(nullptr, h, id, QStringLiteral("Msvm_SyntheticEthernetPortSettingData"),
                                                              adapter, switchName));
                }, &connected);
                if (!self)
                    return;
                stage(QStringLiteral("Switch"), ok && connected.toBool(), switchName);
            }
        }
    }

    // Memory: without dynamic memory the startup amount is the minimum and the limit too.
    {
        const bool dynamic = EnableDynMem_CH->isChecked();
        const qint64 startup = StartupRAM_Ed->text().toLongLong();
        TPropertyBag bag;
        bag.Add(QStringLiteral("VirtualQuantity"), startup);
        bag.Add(QStringLiteral("Reservation"), dynamic ? MinRam_Ed->text().toLongLong() : startup);
        bag.Add(QStringLiteral("Limit"), dynamic ? MaxRam_Ed->text().toLongLong() : startup);
        bag.Add(QStringLiteral("DynamicMemoryEnabled"), dynamic);
        QVariant set;
        ok = onHost([manager, id, bag, startup](THyperVServerItem *h) {
            const bool r = manager->SetVirtualMachineMemoryInt(nullptr, id, h, &bag);
            // A command line that ended says nothing of its outcome: the machine's memory read
            // again does.
            if (!manager->GetVirtualMachineMemoryInt(nullptr, id, h))
                return QVariant(false);
            InventoryLock lock;
            TVirtualMachineItem *vm = h->VMList()->ItemByName(id);
            return QVariant(r && vm && qint64(vm->FMemoryVirtualQuantity) == startup);
        }, &set);
        if (!self)
            return;
        stage(QStringLiteral("Memory"), ok && set.toBool(), QStringLiteral("%1 MB").arg(startup));
    }

    status(QStringLiteral("Setting CPU..."));
    {
        TPropertyBag bag;
        bag.Add(QStringLiteral("VirtualQuantity"), nrprocessors_ed->text().toLongLong());
        QVariant set;
        ok = onHost([manager, id, bag](THyperVServerItem *h) {
            return QVariant(manager->SetRecource_SettingDataInt(nullptr, id, h, &bag, id, QStringLiteral("Msvm_ProcessorSettingData")));
        }, &set);
        if (!self)
            return;
        stage(QStringLiteral("Processors"), ok && set.toBool(), nrprocessors_ed->text());
    }

    status(QStringLiteral("Done..."));
    onHost([manager, id](THyperVServerItem *h) { return QVariant(manager->GetVirtualMachineRecourcesInt(nullptr, id, h, nullptr)); });
}
