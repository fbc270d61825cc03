/*
 * Fills a dialog for one attach rule from a host's inventory, lets the user change it, and writes
 * it to that host. SetAServer comes first, since EditRule can only choose among entries already in
 * the two lists. Choosing an entry copies its hidden id into a text field for display, while
 * RuleToWrite builds the rule from the list entries or, with nothing chosen, from the stored rule.
 * Calls to the host go through CallServingEvents, after which the dialog may be gone; a QPointer
 * to it is therefore tested before a member is touched.
 */
#include "orsk/pages/TAASSettings.h"

#include "dialogs/common/MessageDlg.h"
#include "dialogs/explorer/wmiFBrowserMain.h"
#include "dialogs/wizards/TNewDWizF.h"
#include "engine/core/DeviceItem.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/ServedCall.h"
#include "engine/core/ServerDisksItem.h"
#include "engine/core/VirtualMachineItem.h"

#include <QPointer>
#include <QSignalBlocker>

namespace {

// Each entry of Drive carries four values beside its text, so a rule can be built without going
// back to the inventory. NameRole has the same number as SerialRole, which does not clash because
// the two are used on different lists.
enum VolumeRole { SerialRole = Qt::UserRole + 1, ModelRole, DriveRole, FreeRole };
enum MachineRole { NameRole = Qt::UserRole + 1 };

} // namespace

TAASSettings::TAASSettings(THyperV_Manager &AManager, QWidget *parent) : QDialog(parent), m(AManager)
{
    setupUi(this);
    connect(Drive, &QComboBox::currentIndexChanged, this, &TAASSettings::DriveCloseUp);
    connect(VM, &QComboBox::currentIndexChanged, this, &TAASSettings::VMCloseUp);
    connect(VHDPath, &QLineEdit::textChanged, this, &TAASSettings::VHDPathChange);
    connect(AdvSmoothButton1, &QPushButton::clicked, this, &TAASSettings::AdvSmoothButton1Click);
    connect(BrowseButt, &QToolButton::clicked, this, &TAASSettings::BrowseButtClick);
    connect(AdvSmoothButton2, &QPushButton::clicked, this, &TAASSettings::AdvSmoothButton2Click);
    connect(AdvSmoothButton3, &QPushButton::clicked, this, &TAASSettings::AdvSmoothButton3Click);
}

// Null when no host was set (serial 0) or when the collection no longer finds the serial, so
// callers test the result each time.
THyperVServerItem *TAASSettings::Server() const
{
    return FServerSerial ? m.HyperVServerCollection()->ItemBySerial(FServerSerial) : nullptr;
}

// Works in three passes: the volumes, then the device read of machines that lack it, then the
// machines with a SCSI controller. The inventory lock is held only while collections are read and
// is released before each wait on the host.
void TAASSettings::SetAServer(THyperVServerItem *AServer)
{
    // Setting the same host again changes nothing, so the entries and the user's choice stay.
    if (!AServer || AServer->ItemSerial == FServerSerial)
        return;
    FServerSerial = AServer->ItemSerial;
    // Filled without their change signals: an entry's values are set after it is added.
    const QSignalBlocker driveSignals(Drive), vmSignals(VM);
    Drive->clear();
    VM->clear();
    VolSerial->clear();
    VMUID->clear();
    const QPointer<TAASSettings> self(this);
    THyperV_Manager *manager = &m;
    CallServingEvents(AServer, [manager, AServer] {
        manager->GetServerDisks(AServer, false);
        return QVariant(true);
    }, kHostWaitMs);
    // The order matters: self is tested first, because Server() reads members of a dialog that the
    // wait may have destroyed.
    THyperVServerItem *host = self ? Server() : nullptr;
    if (!host)
        return;
    {
        InventoryLock lock;
        TServerLogicalDisksCollection *volumes = host->ServerLogicalDisksCollection();
        for (int i = 0; i < volumes->Count(); ++i) {
            const TServerLogicalDisksItem *v = volumes->GetItem(i);
            // A rule names its volume by serial, so a volume without one cannot be listed; the
            // text "NULL" counts as no serial. Drive type 5 is left out as well.
            if (v->FDriveType == 5 || v->FVolumeSerialNumber.isEmpty() || v->FVolumeSerialNumber == QLatin1String("NULL"))
                continue;
            // A volume without a known physical disk is still listed, with an empty model;
            // RuleToWrite refuses it later and gives the reason.
            const TServerPhysicalDisksItem *disk = v->PhysicalDisk();
            Drive->addItem(v->FDeviceID + (disk ? QStringLiteral(" [") + disk->FModel + QLatin1Char(']') : QString()));
            const int at = Drive->count() - 1;
            Drive->setItemData(at, v->FVolumeSerialNumber, SerialRole);
            Drive->setItemData(at, disk ? disk->FModel : QString(), ModelRole);
            Drive->setItemData(at, v->FDeviceID, DriveRole);
            Drive->setItemData(at, v->FFreeSpace, FreeRole);
        }
    }
    // The signals are still blocked here, so the handler is called by hand to bring VolSerial in
    // line with the first entry. An empty list gives index -1, and VolSerial stays cleared.
    Drive->setCurrentIndex(Drive->count() > 0 ? 0 : -1);
    DriveCloseUp();

    // The host's machines, their devices read first where they have not been.
    QStringList names, unread;
    {
        // Names are collected rather than item pointers, since the collection can change while the
        // loop below waits without the lock.
        InventoryLock lock;
        TVirtualMachineCollection *machines = m.VirtualMachineCollection();
        for (int i = 0; i < machines->Count(); ++i) {
            const TVirtualMachineItem *vm = machines->GetItem(i);
            if (vm->FHost != host)
                continue;
            names << vm->FName;
            if (!vm->GotDevices)
                unread << vm->FName;
        }
    }
    for (const QString &name : unread) {
        CallServingEvents(host, [manager, host, name] {
            return QVariant(manager->GetVirtualMachineRecourcesInt(nullptr, name, host, nullptr));
        }, kHostWaitMs);
        // The host is looked up anew after each machine, so the next round captures a current
        // pointer. If the dialog or the host is gone, the filling ends with the machine list still
        // empty.
        if (!self || !(host = Server()))
            return;
    }
    InventoryLock lock;
    for (const QString &name : names) {
        // A machine that disappeared during the waits is not found by its name and is skipped.
        TVirtualMachineItem *vm = m.VirtualMachineCollection()->ItemByName(host, name);
        int from = 0;
        if (vm && vm->HyperVDeviceCollection()->ItemByResourceSubType(QStringLiteral("SCSI Controller"), from)) {
            VM->addItem(vm->FElementName);
            VM->setItemData(VM->count() - 1, vm->FName, NameRole);
        }
    }
    VM->setCurrentIndex(VM->count() > 0 ? 0 : -1);
    VMCloseUp();
}

// Expects the lists to be filled already. A volume or machine that is not listed leaves its list
// without a choice, which is what makes RuleToWrite fall back to FStored.
void TAASSettings::EditRule(const QString &ARuleId, const TAutoAttachRule &ARule)
{
    FStored = ARule;
    SettUID->setText(ARuleId);
    Drive->setCurrentIndex(Drive->findData(ARule.VolumeSerial, SerialRole));
    // With no entry chosen DriveCloseUp leaves the field alone, so the rule's own serial has to be
    // put there instead of the one of the entry chosen before.
    if (Drive->currentIndex() < 0)
        VolSerial->setText(ARule.VolumeSerial);
    // MatchFixedString compares without regard to case, so a machine id stored in other letter
    // case still finds its entry.
    VM->setCurrentIndex(VM->findData(ARule.VMName, NameRole, Qt::MatchFixedString));
    if (VM->currentIndex() < 0)
        VMUID->setText(ARule.VMName);   // the rule's own machine, never another
    VHDPath->setText(ARule.VirtualDiskFile);
}

void TAASSettings::DriveCloseUp()
{
    if (Drive->currentIndex() >= 0)
        VolSerial->setText(Drive->currentData(SerialRole).toString());
}

void TAASSettings::VMCloseUp()
{
    if (VM->currentIndex() >= 0)
        VMUID->setText(VM->currentData(NameRole).toString());
}

// Keeps the field free of a drive part, whether the text was typed or set by code. setText raises
// textChanged again, and the comparison ends that recursion once there is nothing left to strip.
void TAASSettings::VHDPathChange()
{
    const QString stripped = WithoutDrive(VHDPath->text());
    if (stripped != VHDPath->text())
        VHDPath->setText(stripped);
}

QString TAASSettings::ChosenDrive() const
{
    return Drive->currentIndex() >= 0 ? Drive->currentData(DriveRole).toString() : QString();
}

// The drive has to be compared before the path goes into the field, because VHDPathChange strips
// it there. Letter case is ignored, so "d:" matches "D:".
void TAASSettings::TakePath(const QString &APath)
{
    const QString drive = ChosenDrive();
    if (DriveOf(APath).compare(drive, Qt::CaseInsensitive) != 0) {
        MessageDlg(this, QStringLiteral("The file must lie on the chosen volume %1.").arg(drive), QMessageBox::Warning);
        return;
    }
    VHDPath->setText(APath);
}

void TAASSettings::AdvSmoothButton1Click()
{
    THyperVServerItem *host = Server();
    const QString drive = ChosenDrive();
    if (!host || drive.isEmpty())
        return;
    const QPointer<TAASSettings> self(this);
    // The wizard is a child of the dialog and dies with it. Should that happen during exec, the
    // pointer turns null and the delete at the end does nothing.
    QPointer<TNewDWizF> wizard = new TNewDWizF(this);
    wizard->SetCurrentServer(host);
    wizard->VHDPath->setText(drive + QLatin1Char('\\'));
    const QString guid = THyperV_Manager::CreateGuid(true);
    wizard->VHDName->setText(VM->currentIndex() < 0 ? QStringLiteral("nalvad_") + guid
                                                   : VM->currentText() + QStringLiteral("-NALVAD_") + guid);
    // Proposes the free space less one, but at least 1: a free space of 100 gives "99", one of 0.5
    // gives "1".
    wizard->vhdSizeE->setText(QString::number(qMax(1.0, Drive->currentData(FreeRole).toDouble() - 1), 'f', 0));
    const int result = wizard->exec();
    if (self && wizard && result == QDialog::Accepted)
        TakePath(wizard->FullPath());
    delete wizard.data();
}

void TAASSettings::BrowseButtClick()
{
    THyperVServerItem *host = Server();
    const QString drive = ChosenDrive();
    if (!host || drive.isEmpty())
        return;
    const QPointer<TAASSettings> self(this);
    const std::optional<QString> path = TFrmMain::PickHostPath(this, host, drive + QLatin1Char('\\'), TFrmMain::TPickKind::File);
    if (self && path)
        TakePath(*path);
}

// Volume and machine are settled separately, each taken whole from its list entry or whole from
// the stored rule, so one chosen anew can be combined with one kept. The first check that fails
// sets the reason and ends the work.
std::optional<TAutoAttachRule> TAASSettings::RuleToWrite(QString &AReason) const
{
    TAutoAttachRule rule;
    if (Drive->currentIndex() >= 0) {
        rule.VolumeSerial = Drive->currentData(SerialRole).toString();
        rule.VolumeText = Drive->currentData(ModelRole).toString();
        rule.DeviceID = ChosenDrive();
        if (rule.VolumeText.isEmpty()) {
            AReason = QStringLiteral("The physical disk of volume %1 is not known: it cannot hold a rule.").arg(rule.DeviceID);
            return std::nullopt;
        }
    } else if (FStored && !FStored->VolumeSerial.isEmpty()) {
        rule.VolumeSerial = FStored->VolumeSerial;
        rule.VolumeText = FStored->VolumeText;
        rule.DeviceID = FStored->DeviceID;
    } else {
        AReason = QStringLiteral("Choose the volume that holds the file (a volume that is not plugged in is not listed).");
        return std::nullopt;
    }
    if (VM->currentIndex() >= 0) {
        rule.VMElementName = VM->currentText();
        rule.VMName = VM->currentData(NameRole).toString();
    } else if (FStored && !FStored->VMName.isEmpty()) {
        rule.VMElementName = FStored->VMElementName;
        rule.VMName = FStored->VMName;
    } else {
        AReason = QStringLiteral("Choose the machine to attach the disk to.");
        return std::nullopt;
    }
    const QString problem = ElementNameProblem(rule.VMElementName);
    if (!problem.isEmpty()) {
        AReason = problem + QStringLiteral(" Rename the machine before it gets a rule.");
        return std::nullopt;
    }
    rule.VirtualDiskFile = WithoutDrive(VHDPath->text());
    if (rule.VirtualDiskFile.isEmpty()) {
        AReason = QStringLiteral("Choose the VHD file to attach.");
        return std::nullopt;
    }
    if (SettUID->text().isEmpty()) {
        AReason = QStringLiteral("The rule has no id.");
        return std::nullopt;
    }
    return rule;
}

void TAASSettings::AdvSmoothButton2Click()
{
    QString reason;
    const std::optional<TAutoAttachRule> rule = RuleToWrite(reason);
    if (!rule) {
        MessageDlg(this, reason, QMessageBox::Warning);
        return;
    }
    THyperVServerItem *host = Server();
    if (!host) {
        MessageDlg(this, QStringLiteral("The host is gone."), QMessageBox::Warning);
        return;
    }
    const QString id = SettUID->text();
    const QString text = rule->ToCommaText();
    const QString hostName = host->ServerNameOrIP();
    const QPointer<TAASSettings> self(this);
    // The call gets copies of the id and the text, so it does not depend on the dialog's fields
    // while the host is awaited.
    const std::optional<QVariant> written = CallServingEvents(host, [host, id, text] {
        return QVariant(host->SetRegStr(TAutoAttachRule::Key(), id, text));
    }, kHostWaitMs);
    if (!self)
        return;
    // An empty result (no answer came) and an answer of false are both treated as a failed write,
    // and the dialog stays open for another try.
    if (!written || !written->toBool()) {
        MessageDlg(this, QStringLiteral("The rule could not be written to the registry of %1.").arg(hostName),
                   QMessageBox::Critical);
        return;
    }
    accept();
}

void TAASSettings::AdvSmoothButton3Click()
{
    reject();
}
