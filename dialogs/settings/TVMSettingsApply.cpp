// The settings window's writes: memory, processors, the BIOS page, adding and removing devices,
// placing disks and DVD drives with their media, and the network adapters. Each runs its host
// calls served, re-reads the machine, rebuilds the tree and says what the host refused.
#include "dialogs/settings/TVMSettings.h"

#include "dialogs/common/MessageDlg.h"
#include "engine/core/DeviceItem.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/MethodReturnText.h"
#include "engine/core/PropertyBag.h"
#include "engine/core/VirtualMachineItem.h"
#include "engine/vmconfig/ConfigWrite.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "wmi/WbemScripting.h"

#include <QPointer>

#include <cmath>
#include <memory>

namespace {

const QString kRunning = QStringLiteral("Machine is running, cannot change propery!");
const QString kStorageClass = QStringLiteral("Msvm_StorageAllocationSettingData");
const QString kSynthetic = QStringLiteral("Msvm_SyntheticEthernetPortSettingData");
const QString kEmulated = QStringLiteral("Msvm_EmulatedEthernetPortSettingData");
constexpr qint32 kJobWaitSeconds = 120;
// Negative on purpose: AddDevice looks up a host return code only when it is above zero, so this
// value cannot be taken for one.
constexpr int kJobFailed = -2;

// A write that answers only whether the host took it: empty when it did, else why not. The
// engine's refusals of values it will not send come back with their own text.
template <class F>
QVariant hostTook(F write, const QString &refusal)
{
    // Runs inside the served call, so that an exception from the engine becomes text there. With
    // refusal "The host refused the removal" and an exception "bad id", the answer is "The host
    // refused the removal: bad id". An empty string is the sign of success that the callers test
    // for.
    try {
        return QVariant(write() ? QString() : refusal);
    } catch (const std::exception &e) {
        return QVariant(refusal + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
}

// An empty optional means that no answer came back at all, which must not pass for the empty
// string that means success. It therefore gets a text of its own.
QString answerText(const std::optional<QVariant> &answer)
{
    return answer ? answer->toString() : QStringLiteral("The host did not answer.");
}

// Shows "Please wait..." and disables the controls for the life of one action.
struct BusyScope {
    // A guarded pointer, because the window can be destroyed while the action waits for the host.
    // The stored function captures the bare window pointer, so the destructor may call it only
    // while this pointer is still set.
    QPointer<TVMSettings> w;
    std::function<void(bool)> set;
    BusyScope(TVMSettings *dlg, std::function<void(bool)> s) : w(dlg), set(std::move(s)) { set(true); }
    ~BusyScope()
    {
        if (w)
            set(false);
    }
};

} // namespace

void TVMSettings::Refused(const QString &AText)
{
    // Callers add a full stop to reasons that may already end in one: "The host did not answer."
    // arrives here as "The host did not answer..". The loop cuts this back to a single stop.
    QString text = AText;
    while (text.endsWith(QLatin1String("..")))
        text.chop(1);
    ShowErrorBox(this, text);
}

bool TVMSettings::RequireOff()
{
    // Decides from the facts the window already holds and asks the host nothing. Actions that need
    // a stopped machine call it before they read their controls, so a refusal leaves nothing half
    // done.
    if (m_facts.IsOff())
        return true;
    MessageDlg(this, kRunning, QMessageBox::Information);
    return false;
}

QStringList TVMSettings::DeviceIDs() const
{
    // Upper case, because AddDevice compares these IDs with upper-cased ones read later. A change
    // of case in an ID would otherwise look like a new device.
    QStringList ids;
    for (const TDeviceFacts &d : m_facts.devices)
        ids << d.InstanceID.toUpper();
    return ids;
}

QString TVMSettings::MediumClass() const
{
    // Has to agree with the class AddMedium creates media with: the storage class on v2 and an
    // empty one otherwise. The callers pass it to RemoveDevice when they take a medium out of its
    // drive.
    return m_facts.v2() ? kStorageClass : QString();
}

void TVMSettings::RefreshAndRebuild(const QString &ASelect, const QString &AExpand)
{
    // RefreshIt can outlast the window, so members are touched again only after this pointer has
    // been checked. The tree is rebuilt before the lookup, since AExpand and ASelect have to be
    // found among the new items. An empty ASelect leaves the selection to the rebuild.
    const QPointer<TVMSettings> self(this);
    RefreshIt();
    if (!self)
        return;
    UpdateDeviceTree();
    if (QTreeWidgetItem *e = FindDataInTree(AExpand))
        e->setExpanded(true);
    if (!ASelect.isEmpty())
        SelectDevice(ASelect);
}

QString TVMSettings::AddDevice(const QString &AParentID, const QString &AParentSubType, const QString &AType,
                               const QString &ASubType, const TPropertyBag &ABag, const QString &AClass)
{
    // The result is judged by the machine and not by the return code: the device list is noted,
    // the host call served, the machine read again, and a new ID under the wanted parent counts as
    // success. The answer is then an empty text with the new ID in m_lastAdded; otherwise it is
    // the reason.
    const QPointer<TVMSettings> self(this);
    // Must be taken before the call is served, because the new device is recognised by its absence
    // from this list.
    const QStringList before = DeviceIDs();
    // The lambda captures by value and its copies are const, while the engine is given a plain
    // pointer to the bag. A shared bag provides that pointer and stays alive as long as the lambda
    // does.
    auto bag = std::make_shared<TPropertyBag>();
    for (int i = 0; i < ABag.Count(); ++i)
        bag->AddObject(ABag.Strings(i), ABag.Objects(i));
    // Copied to a local so that the lambda does not capture the window through m_facts.
    const bool v2 = m_facts.v2();
    const std::optional<QVariant> answer =
        Serve([=](THyperV_Manager *e, THyperVServerItem *h, const QString &n) {
            // A stand-alone copy of the parent: the polls may free the machine's own items meanwhile.
            THyperVDeviceCollection holder;
            // Stays null when the device hangs on the machine itself, as for SCSI controllers and
            // network adapters. Otherwise it carries just an ID and a subtype, so the engine can
            // count on no other field being filled in. It comes from holder and is used only
            // within this call.
            THyperVDeviceItem *parent = nullptr;
            if (!AParentID.isEmpty()) {
                parent = holder.Add(v2 ? wmi2012 : wmi2008);
                parent->FInstanceID = AParentID;
                parent->FResourceSubType = AParentSubType;
            }
            wmi::SWbemObject out, job;
            int rv = e->CreateNewDeviceInt(nullptr, h, n, parent, AType, ASubType, bag.get(), out, job, AClass);
            // This answer means the host went on with a job. If no job object came with it, or the
            // wait of up to 120 seconds fails, the code turns into kJobFailed. After a successful
            // wait it stays 4096, which is why the check further down leaves that value out.
            if (rv == 4096) {
                QString progress;
                if (!job || !e->WaitForJob(progress, h, job, kJobWaitSeconds))
                    rv = kJobFailed;
            }
            return QVariant(rv);
        });
    // An empty text also comes back when the window is gone, so it proves an added device only
    // while the window still exists.
    if (!self)
        return {};
    RefreshIt();
    if (!self)
        return {};
    ReloadFacts();
    // If the list held A and B before and now holds A, B and C, then C is taken, provided its
    // parent is AParentID. With an empty AParentID just a device without a parent matches. The
    // first match wins, even if the call itself reported an error.
    for (const TDeviceFacts &d : m_facts.devices)
        if (!before.contains(d.InstanceID.toUpper()) && d.ParentID.compare(AParentID, Qt::CaseInsensitive) == 0) {
            m_lastAdded = d.InstanceID;
            return {};
        }
    // Cleared so that a failed addition cannot leave the ID of an earlier device behind for a
    // caller to select or fill.
    m_lastAdded.clear();
    if (!answer)
        return QStringLiteral("The host did not answer.");
    const int rv = answer->toInt();
    if (rv == kJobFailed)
        return QStringLiteral("The host's job ended without the device.");
    // Zero and 4096 are left out: the host reported no error, yet no device turned up, so there is
    // no code worth explaining and the general text below is used.
    if (rv > 0 && rv != 4096)
        return MethodReturnText(rv);
    return QStringLiteral("The host did not add the device.");
}

QString TVMSettings::RemoveDevice(const QString &AInstanceID, const QString &AClass)
{
    // Unlike AddDevice, this neither reads the machine again nor updates m_facts. The removed
    // device stays in the facts until the caller refreshes, and callers that remove and then add
    // depend on having copied what they need.
    return answerText(Serve([=](THyperV_Manager *e, THyperVServerItem *h, const QString &n) {
        return hostTook([&] { return e->RemoveDeviceInt(nullptr, h, n, nullptr, AClass, AInstanceID); },
                        QStringLiteral("The host refused the removal"));
    }));
}

QString TVMSettings::AddDrive(const TDeviceFacts &AController, const QString &ALocation, bool ADvd, QString *ANewDrive)
{
    bool ok = false;
    // The location comes as the text of a combo box. An empty or non-numeric text is turned away
    // here, as toInt would otherwise give 0, which looks like a real location.
    const int location = ALocation.toInt(&ok);
    if (!ok)
        return QStringLiteral("Choose a location on the controller.");
    const bool v2 = m_facts.v2();
    TPropertyBag bag;
    // The property that holds the location has a different name on the two generations. The type
    // code for a disk drive differs as well, 17 on v2 and 22 before it, while a DVD drive is 16 on
    // both.
    bag.Add(v2 ? QStringLiteral("AddressOnParent") : QStringLiteral("Address"), location);
    const QString type = ADvd ? QStringLiteral("16") : (v2 ? QStringLiteral("17") : QStringLiteral("22"));
    const QString subType = ADvd ? QStringLiteral("Synthetic DVD Drive") : QStringLiteral("Synthetic Disk Drive");
    const QString why = AddDevice(AController.InstanceID, AController.ResourceSubType, type, subType, bag, QString());
    if (ANewDrive)
        *ANewDrive = why.isEmpty() ? m_lastAdded : QString();
    return why;
}

QString TVMSettings::AddMedium(const QString &ADriveID, const QString &ADriveSubType, bool ADvd, const QString &AKey,
                               const QString &AValue)
{
    // The generation decides the type code, the class and, for hard disks, the subtype name. AKey
    // must fit the same generation: the callers pass HostResource on v2 and Connection otherwise.
    // ADriveID has to be a drive that already exists, since the medium is created as its child.
    const bool v2 = m_facts.v2();
    TPropertyBag bag;
    bag.Add(AKey, AValue);
    if (v2)
        return AddDevice(ADriveID, ADriveSubType, QStringLiteral("31"),
                         ADvd ? QStringLiteral("Virtual CD/DVD Disk") : QStringLiteral("Virtual Hard Disk"), bag, kStorageClass);
    return AddDevice(ADriveID, ADriveSubType, QStringLiteral("21"),
                     ADvd ? QStringLiteral("Virtual CD/DVD Disk") : QStringLiteral("Microsoft Virtual Hard Disk"), bag, QString());
}

// --- memory, processors, BIOS ---

void TVMSettings::Button2Click()
{
    // The busy flag comes first, so that a second click during a running action is dropped without
    // a message.
    if (m_busy || !RequireOff())
        return;
    const bool dynamic = EnableDynMem_CH->isChecked();
    const int startup = StartupRAM_Ed->value();
    // Without dynamic memory the host takes the start-up amount as the minimum and refuses a
    // maximum below it.
    if (!dynamic) {
        // With dynamic memory off, a start-up of 4096, a minimum of 1024 and a maximum of 2048
        // become 4096 for all three. The controls themselves are changed, so the user sees what is
        // sent, and a maximum already above the start-up amount is kept.
        MinRam_Ed->setValue(startup);
        if (MaxRam_Ed->value() < startup)
            MaxRam_Ed->setValue(startup);
    }
    // Read only after the correction above, so that the bag and the later comparison use the same
    // amounts.
    const int minimum = MinRam_Ed->value();
    const int maximum = MaxRam_Ed->value();
    auto bag = std::make_shared<TPropertyBag>();
    bag->Add(QStringLiteral("VirtualQuantity"), startup);
    bag->Add(QStringLiteral("Reservation"), minimum);
    bag->Add(QStringLiteral("Limit"), maximum);
    bag->Add(QStringLiteral("DynamicMemoryEnabled"), dynamic);
    const QPointer<TVMSettings> self(this);
    BusyScope busy(this, [this](bool b) { SetBusy(b); });
    QString why = answerText(Serve([bag](THyperV_Manager *e, THyperVServerItem *h, const QString &n) {
        const QVariant answer = hostTook([&] { return e->SetVirtualMachineMemoryInt(nullptr, n, h, bag.get()); },
                                         QStringLiteral("The host refused the memory settings"));
        // Read back in the same served call, whether or not the write was taken, so that the
        // comparison after the refresh has the host's present amounts to go by.
        e->GetVirtualMachineMemoryInt(nullptr, n, h);
        return answer;
    }));
    if (!self)
        return;
    RefreshAndRebuild({});
    if (!self)
        return;
    // A 2012-generation host takes the change through a command line: what it read back tells.
    const bool taken = m_facts.startupMB == startup
                       && (!dynamic || (m_facts.minimumMB == minimum && m_facts.maximumMB == maximum));
    // A reason given by the host is kept; this text fills in only when the write seemed to succeed
    // but the amounts differ. Minimum and maximum count in that comparison only with dynamic
    // memory on.
    if (why.isEmpty() && !taken)
        why = QStringLiteral("The host did not take the memory settings");
    if (!why.isEmpty())
        Refused(why + QLatin1Char('.'));
}

void TVMSettings::Button3Click()
{
    if (m_busy || !RequireOff())
        return;
    auto bag = std::make_shared<TPropertyBag>();
    bag->Add(QStringLiteral("VirtualQuantity"), nrprocessors_ed->value());
    // The percentage is sent in thousandths: 12.5 becomes 12500. It is rounded and not truncated,
    // because a product that lands just below a whole number would otherwise lose one.
    bag->Add(QStringLiteral("Reservation"), int(std::lround(CPUres_Ed->value() * 1000)));
    bag->Add(QStringLiteral("Limit"), int(std::lround(CPULimit_ED->value() * 1000)));
    bag->Add(QStringLiteral("Weight"), CPUWight_Ed->value());
    const QPointer<TVMSettings> self(this);
    BusyScope busy(this, [this](bool b) { SetBusy(b); });
    const QString why = answerText(Serve([bag](THyperV_Manager *e, THyperVServerItem *h, const QString &n) {
        const QVariant answer = hostTook([&] {
            // The name n goes in twice: once for the machine and once in the place where
            // ApplyAdapter passes the ID of an adapter.
            return e->SetRecource_SettingDataInt(nullptr, n, h, bag.get(), n, QStringLiteral("Msvm_ProcessorSettingData"));
        }, QStringLiteral("The host refused the processor settings"));
        // Sets the time of the last read two minutes back, so that the settings held for this host
        // look old to the refresh that follows. This happens after a refusal too.
        h->LastGot_Msvm_VirtualSystemsettingData = platform::incMilliSeconds(platform::Clock::current().now(), -120000);
        return answer;
    }));
    if (!self)
        return;
    RefreshAndRebuild({});
    if (self && !why.isEmpty())
        Refused(why + QLatin1Char('.'));
}

void TVMSettings::SaveBOClick()
{
    if (m_busy || !RequireOff())
        return;
    QVariantList order;
    // Takes the first four rows in their order on screen. A text without a boot code becomes a
    // null value, which keeps the later devices in their positions.
    for (int i = 0; i < BootOrderLB->count() && i < 4; ++i) {
        const int code = BootDeviceCode(BootOrderLB->item(i)->text());
        order << (code >= 0 ? QVariant(code) : QVariant());
    }
    if (order.size() < 4) {
        Refused(QStringLiteral("The startup order must list its four boot devices."));
        return;
    }
    // Copied before the call is served, so that what goes into the machine item afterwards is what
    // was sent, even if the controls have changed while waiting.
    const QString name = ElementName->text();
    const QString notes = NotesMemo->toPlainText();
    const bool numLock = BiosNumLock->isChecked();
    auto bag = std::make_shared<TPropertyBag>();
    bag->Add(QStringLiteral("BootOrder"), VariantArrayToVarArray(order));
    bag->Add(QStringLiteral("ElementName"), name);
    bag->Add(QStringLiteral("Notes"), notes);
    bag->Add(QStringLiteral("BIOSNumLock"), numLock);
    const QPointer<TVMSettings> self(this);
    BusyScope busy(this, [this](bool b) { SetBusy(b); });
    const QString why = answerText(Serve([bag](THyperV_Manager *e, THyperVServerItem *h, const QString &n) {
        const QVariant answer = hostTook([&] { return e->SetMachine_SettingDataInt(nullptr, n, QString(), h, bag.get()); },
                                         QStringLiteral("The host refused the BIOS settings"));
        h->LastGot_Msvm_VirtualSystemsettingData = platform::incMilliSeconds(platform::Clock::current().now(), -120000);
        return answer;
    }));
    if (!self)
        return;
    if (why.isEmpty()) {
        // Only what the host took goes into the machine and the header.
        InventoryLock lock;
        // Looked up afresh by serial number and under the lock, because the item may have been
        // freed or replaced during the call. If the machine is gone, nothing is stored. The lock
        // ends with the enclosing block, before the refresh starts.
        if (TVirtualMachineItem *m = m_manager->VirtualMachineCollection()->ItemBySerial(m_machineSerial)) {
            m->FElementName = name;
            m->FNotes = notes;
            m->FBIOSNumLock = numLock ? QStringLiteral("True") : QStringLiteral("False");
            QStringList codes;
            for (const QVariant &c : order)
                codes << c.toString();
            // Stored as text with bars between the codes: 2, 1, 0 and 3 become "2|1|0|3".
            m->FBootOrder = codes.join(QLatin1Char('|'));
        }
    }
    RefreshAndRebuild({});
    if (self && !why.isEmpty())
        Refused(why + QLatin1Char('.'));
}

void TVMSettings::MupClick()
{
    // The row is -1 without a selection and 0 at the top, and neither can move up. The buttons
    // only reorder the list; the host learns of it in SaveBOClick.
    const int at = BootOrderLB->currentRow();
    if (at <= 0)
        return;
    // The item is taken out before it is inserted. With A, B, C and row 2, taking C leaves A, B,
    // and inserting at 1 gives A, C, B. The selection is then set to follow the item, so repeated
    // clicks keep moving it.
    BootOrderLB->insertItem(at - 1, BootOrderLB->takeItem(at));
    BootOrderLB->setCurrentRow(at - 1);
}

void TVMSettings::MDownClick()
{
    const int at = BootOrderLB->currentRow();
    if (at < 0 || at >= BootOrderLB->count() - 1)
        return;
    // at + 1 is right although the list is one shorter by then: with A, B, C and row 0, taking A
    // leaves B, C, and inserting at 1 gives B, A, C.
    BootOrderLB->insertItem(at + 1, BootOrderLB->takeItem(at));
    BootOrderLB->setCurrentRow(at + 1);
}

// --- adding and removing devices ---

void TVMSettings::Button4Click()
{
    if (m_busy)
        return;
    const int row = ListBox1->currentRow();
    if (row < 0) {
        Refused(QStringLiteral("Select the device to add."));
        return;
    }
    // Worked out from the facts before the host is called, as AddDevice replaces them. A SCSI
    // controller does not use it.
    const QString name = NewAdapterName(m_facts);
    TPropertyBag bag;
    QString why;
    const QPointer<TVMSettings> self(this);
    BusyScope busy(this, [this](bool b) { SetBusy(b); });
    // The meaning of a row is its position in the list box: 0 is the SCSI controller, 1 the
    // synthetic adapter, and what follows is the emulated one. Changing the order of the entries
    // means changing these tests.
    if (row == 0) {
        why = AddDevice({}, {}, QStringLiteral("6"), QStringLiteral("Synthetic SCSI Controller"), bag, QString());
    } else {
        bag.Add(QStringLiteral("StaticMacAddress"), false);
        bag.Add(QStringLiteral("ElementName"), name);
        if (row == 1) {
            // Only the synthetic adapter is given an identifier, and a new one for each addition.
            bag.Add(QStringLiteral("VirtualSystemIdentifiers"), THyperV_Manager::CreateGuid(false));
            why = AddDevice({}, {}, QStringLiteral("10"), QStringLiteral("Synthetic Ethernet Port"), bag, kSynthetic);
        } else {
            why = AddDevice({}, {}, QStringLiteral("10"), QStringLiteral("Emulated Ethernet Port"), bag, kEmulated);
        }
    }
    if (!self)
        return;
    // Rebuilding the tree is enough here, without another refresh, because AddDevice has already
    // read the machine again and reloaded the facts.
    const QString added = m_lastAdded;
    UpdateDeviceTree();
    if (!why.isEmpty()) {
        Refused(QStringLiteral("The host did not add the ") + ListBox1->item(row)->text() + QStringLiteral(": ") + why);
        return;
    }
    SelectDevice(added);
}

void TVMSettings::AddIDEDrive_BuClick()
{
    const int row = AddIDEDrive_LB->currentRow();
    const TDeviceFacts *d = SelectedDevice();
    if (row < 0 || !d)
        return;
    // Nothing is added to the host yet. The page opens with this controller preselected, and
    // Button11Click or Button13Click creates the drive when it finds a controller selected in the
    // tree. The ID is copied first because d points to the window's device facts.
    const QString controller = d->InstanceID;
    ShowPage(row == 0 ? TSettingsPage::Disk : TSettingsPage::Dvd);
    selectByControllerData(row == 0 ? ControllersCB : ControllersDVDCB, controller);
    SetController(controller, {});
}

void TVMSettings::RemoveSelected(const QString &AConfirm, const QString &AClass)
{
    if (m_busy)
        return;
    const TDeviceFacts *d = SelectedDevice();
    if (!d)
        return;
    // Copied before the question is shown, since the facts behind d may be replaced while the
    // message box is open.
    const QString id = d->InstanceID;
    const QString parent = d->ParentID;
    const QPointer<TVMSettings> self(this);
    // The window is checked after the box has closed, because it can disappear while the question
    // is open. The controls are disabled only once the user has agreed.
    if (MessageDlg(this, AConfirm, QMessageBox::Warning, QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok || !self)
        return;
    BusyScope busy(this, [this](bool b) { SetBusy(b); });
    const QString why = RemoveDevice(id, AClass);
    if (!self)
        return;
    // Selects the parent, as the device itself should be gone. The refresh also runs after a
    // refusal, so the tree shows what the machine still has.
    RefreshAndRebuild(parent);
    if (self && !why.isEmpty())
        Refused(why + QLatin1Char('.'));
}

void TVMSettings::RemControllerClick()
{
    RemoveSelected(QStringLiteral("Remove Controller?"), QString());
}

void TVMSettings::RemoveDiskClick()
{
    const TDeviceFacts *d = SelectedDevice();
    if (!d || d->IsController())   // reached from a controller: there is no drive to remove
        return;
    RemoveSelected(QStringLiteral("Remove disk from machine (the diskfile is not deleted)?"), QString());
}

void TVMSettings::Button5Click()
{
    // The class has to fit the kind of adapter: this button removes synthetic ones, Button15Click
    // emulated ones.
    RemoveSelected(QStringLiteral("Remove network?"), kSynthetic);
}

void TVMSettings::Button15Click()
{
    RemoveSelected(QStringLiteral("Remove network?"), kEmulated);
}

// --- disks and DVD drives ---

void TVMSettings::Button11Click()
{
    if (m_busy)
        return;
    const QString path = VHDFileName->text().trimmed();
    if (path.isEmpty()) {
        Refused(QStringLiteral("Give the path of the virtual hard disk file."));
        return;
    }
    const TDeviceFacts *selected = SelectedDevice();
    const TDeviceFacts *target = m_facts.Device(ControllersCB->currentData().toString());
    if (!selected)
        return;
    if (!target || AdressCB->currentText().isEmpty()) {
        Refused(QStringLiteral("Choose a controller and a free location on it."));
        return;
    }
    // Copies and not pointers, because AddDevice reloads m_facts between the steps below and the
    // old entries may not survive that.
    const TDeviceFacts d = *selected;
    const TDeviceFacts controller = *target;
    const QString location = AdressCB->currentText();
    const bool v2 = m_facts.v2();
    const QString key = v2 ? QStringLiteral("HostResource") : QStringLiteral("Connection");
    const QPointer<TVMSettings> self(this);
    BusyScope busy(this, [this](bool b) { SetBusy(b); });
    QString why, select = d.InstanceID, drive;

    // With a controller selected this is a new disk: first an empty drive at the location, then
    // the file as a medium inside it. With a drive selected, either its file changes or the drive
    // moves.
    if (d.IsController()) {
        why = AddDrive(controller, location, false, &drive);
        if (why.isEmpty() && self) {
            why = AddMedium(drive, QStringLiteral("Synthetic Disk Drive"), false, key, path);
            if (!why.isEmpty() && self)
                RemoveDevice(drive, QString());   // no empty drive left behind
            else
                select = drive;
        }
        if (!why.isEmpty())
            why = QStringLiteral("The disk was not attached: ") + why;
    } else {
        const TDeviceFacts *medium = m_facts.FirstMediumOf(d.InstanceID);
        const QString oldPath = medium ? medium->MediumPath() : QString();
        const QString oldMedium = medium ? medium->InstanceID : QString();
        // Compares the controller without regard to case and the location as text. Only if both
        // agree can the existing drive be kept.
        const bool samePlace = d.ParentID.compare(controller.InstanceID, Qt::CaseInsensitive) == 0 && d.Location() == location;
        if (samePlace) {
            // Only the file changes: the drive stays where it is.
            if (oldPath.compare(path, Qt::CaseInsensitive) != 0) {
                // The old medium comes out before the new file goes in. A drive without a medium
                // skips this step.
                if (!oldMedium.isEmpty())
                    why = RemoveDevice(oldMedium, MediumClass());
                if (why.isEmpty() && self) {
                    why = AddMedium(d.InstanceID, d.ResourceSubType, false, key, path);
                    // The new file was refused after the old one had been taken out, so the old
                    // path is attached again. The reason kept for the user is the first one.
                    if (!why.isEmpty() && self && !oldPath.isEmpty())
                        AddMedium(d.InstanceID, d.ResourceSubType, false, key, oldPath);
                }
            }
        } else {
            // Moved: the new place first, so that a refusal there leaves the disk attached.
            const TDeviceFacts *oldController = m_facts.Device(d.ParentID);
            // Without an old controller this is an empty record, and its empty ID later tells that
            // there is no place to put the drive back.
            const TDeviceFacts back = oldController ? *oldController : TDeviceFacts{};
            const QString oldLocation = d.Location();
            why = AddDrive(controller, location, false, &drive);
            if (!why.isEmpty()) {
                why = QStringLiteral("The disk stays where it was: ") + why;
            } else if (self) {
                // The old drive goes only once the new one exists, and before the file is attached
                // there, so that the same file is not asked for in two drives at once.
                why = RemoveDevice(d.InstanceID, QString());
                if (!why.isEmpty()) {
                    // The old drive could not be removed and still holds the disk, so the empty
                    // drive just created is taken away again.
                    RemoveDevice(drive, QString());
                    why = QStringLiteral("The disk stays where it was: ") + why;
                } else if (self) {
                    why = AddMedium(drive, QStringLiteral("Synthetic Disk Drive"), false, key, path);
                    if (!why.isEmpty() && self) {
                        // Undoes the move in reverse: the new drive goes first, then a drive is
                        // created at the old location. It is a new device with its own ID, so the
                        // old file is attached by that ID and not by the former one.
                        RemoveDevice(drive, QString());
                        QString again;
                        if (!back.InstanceID.isEmpty() && AddDrive(back, oldLocation, false, &again).isEmpty() && !oldPath.isEmpty())
                            AddMedium(again, d.ResourceSubType, false, key, oldPath);
                        why = QStringLiteral("The disk could not be attached at its new place and was put back: ") + why;
                        select = again;
                    } else {
                        select = drive;
                    }
                }
            }
        }
    }
    if (!self)
        return;
    // Runs after a refusal as well, because some of the steps may already have changed the
    // machine.
    RefreshAndRebuild(select, controller.InstanceID);
    CurrentDisk = select;
    if (self && !why.isEmpty())
        Refused(why);
}

void TVMSettings::Button13Click()
{
    if (m_busy)
        return;
    const TDeviceFacts *selected = SelectedDevice();
    if (!selected)
        return;
    const TDeviceFacts d = *selected;
    const TDeviceFacts *target = m_facts.Device(ControllersDVDCB->currentData().toString());
    // May stay empty. A drive that keeps its place needs no controller, and the check below asks
    // for one only when a drive is to be created or moved.
    const TDeviceFacts controller = target ? *target : TDeviceFacts{};
    const QString location = AdressDVDCB->currentText();
    const bool v2 = m_facts.v2();
    const QString key = v2 ? QStringLiteral("HostResource") : QStringLiteral("Connection");

    // The medium asked for: none, an image file or a drive of the host.
    QString value;
    if (IsoFile->isChecked()) {
        value = DVDFileName->text().trimmed();
        if (value.isEmpty()) {
            Refused(QStringLiteral("Give the path of the ISO file."));
            return;
        }
    } else if (PhysDVDChb->isChecked()) {
        const QString letter = PhysDVD->currentText();
        // A line has the form letter, equals sign, value. For a line "E:=X=Y" the letter "E:" is
        // sent on v2, and otherwise "X=Y", which is the text after the first equals sign.
        for (const QString &line : DVDDrivesList)
            if (line.section(QLatin1Char('='), 0, 0) == letter)
                value = v2 ? letter : line.section(QLatin1Char('='), 1);
        if (value.isEmpty()) {
            Refused(QStringLiteral("Choose a drive of the host."));
            return;
        }
    }
    const bool off = m_facts.IsOff();
    // Only adding a drive needs the machine off. The medium of an existing drive may be changed
    // while it runs.
    if (d.IsController() && !off) {
        MessageDlg(this, kRunning, QMessageBox::Information);
        return;
    }
    // On a running machine this is false even if another place is chosen, so only the medium is
    // dealt with.
    const bool moves = !d.IsController() && off
                       && (d.ParentID.compare(controller.InstanceID, Qt::CaseInsensitive) != 0 || d.Location() != location);
    if ((d.IsController() || moves) && (controller.InstanceID.isEmpty() || location.isEmpty())) {
        Refused(QStringLiteral("Choose a controller and a free location on it."));
        return;
    }
    const QPointer<TVMSettings> self(this);
    BusyScope busy(this, [this](bool b) { SetBusy(b); });
    QString why, drive = d.InstanceID;
    QString oldMedium, oldPath;
    if (!d.IsController())
        if (const TDeviceFacts *m = m_facts.FirstMediumOf(d.InstanceID)) {
            oldMedium = m->InstanceID;
            oldPath = m->MediumPath();
        }
    if (d.IsController() || moves) {
        // A new drive at the chosen place, first; a moved drive leaves its old place only then.
        why = AddDrive(controller, location, true, &drive);
        if (why.isEmpty() && moves && self) {
            // Only a moved drive has an old one to remove. If the host refuses, the new drive is
            // taken away and drive points to the old one again, so that the tree selects the one
            // that remains.
            why = RemoveDevice(d.InstanceID, QString());
            if (!why.isEmpty()) {
                RemoveDevice(drive, QString());
                drive = d.InstanceID;
            }
        }
        if (!why.isEmpty())
            why = QStringLiteral("The DVD drive stays where it was: ") + why;
        // The old medium belonged to the drive left behind, and the new drive starts empty.
        // Clearing the ID skips the removal below and makes sure the chosen medium is attached,
        // even if its path is the same as before.
        oldMedium.clear();
        if (moves && why.isEmpty() && value.isEmpty() && !oldPath.isEmpty())
            value.clear();   // "None" chosen: the moved drive stays empty
    }
    // The medium, changed in place in the drive.
    if (why.isEmpty() && self && (oldMedium.isEmpty() || oldPath.compare(value, Qt::CaseInsensitive) != 0)) {
        // The same path as before does not get here unless the drive is new or empty. Going from
        // one image to another removes and then adds, choosing none only removes, and an empty
        // drive only gets the addition.
        if (!oldMedium.isEmpty())
            why = RemoveDevice(oldMedium, MediumClass());
        if (why.isEmpty() && self && !value.isEmpty())
            why = AddMedium(drive, QStringLiteral("Synthetic DVD Drive"), true, key, value);
        if (!why.isEmpty())
            why = QStringLiteral("The medium was not changed: ") + why;
    }
    if (!self)
        return;
    RefreshAndRebuild(drive, controller.InstanceID);
    CurrentDisk = drive;
    if (self && !why.isEmpty())
        Refused(why);
}

// --- network adapters ---

void TVMSettings::ApplyAdapter(QComboBox *ANet, QLineEdit *AName, QRadioButton *AStatic, QLineEdit *AMac, bool ALegacy)
{
    if (m_busy)
        return;
    const TDeviceFacts *selected = SelectedDevice();
    if (!selected || !selected->IsAdapter())
        return;
    const TDeviceFacts d = *selected;
    // Either sign is enough for the emulated class: the page the call came from or the device
    // itself. The class must match the adapter, as the writes below look for the ID with it.
    const QString cls = ALegacy || d.IsLegacyAdapter() ? kEmulated : kSynthetic;
    const bool off = m_facts.IsOff();
    auto bag = std::make_shared<TPropertyBag>();
    // Name and address are sent only while the machine is off; the network connection further down
    // can change at any time.
    if (off) {
        const bool isStatic = AStatic->isChecked();
        const QString mac = StripMacDashes(AMac->text()).toUpper();
        // "00-15-5D-01-02-03" becomes "00155D010203", which is twelve characters. The length is
        // tested as well as the input mask, and both only for a static address, since a dynamic
        // one does not use the field.
        if (isStatic && (!AMac->hasAcceptableInput() || mac.size() != 12)) {
            Refused(QStringLiteral("A static MAC address has twelve hexadecimal digits."));
            return;
        }
        bag->Add(QStringLiteral("StaticMacAddress"), isStatic);
        // A dynamic address is sent as twelve zeros, so that an earlier static one does not stay
        // in the setting.
        bag->Add(QStringLiteral("Address"), isStatic ? mac : QStringLiteral("000000000000"));
        bag->Add(QStringLiteral("ElementName"), AName->text());
    }
    QStringList why;
    if (!off && (AName->text() != d.ElementName || AStatic->isChecked() != (d.StaticMacAddress.toUpper() == QLatin1String("TRUE"))
                 || (AStatic->isChecked() && StripMacDashes(AMac->text()).compare(d.Address, Qt::CaseInsensitive) != 0)))
        why << QStringLiteral("The name and the address of an adapter change only while the machine is off.");
    // The first entry of the list stands for no connection, so index 0, or -1 without a selection,
    // gives an empty name. An empty name leads to disconnecting.
    const QString wanted = ANet->currentIndex() > 0 ? ANet->currentText() : QString();
    // The host is asked to connect or disconnect only when the network really differs, so saving a
    // new name leaves the connection alone.
    const bool reconnect = wanted.compare(d.SwitchElementName, Qt::CaseInsensitive) != 0;
    const QString id = d.InstanceID;
    const QPointer<TVMSettings> self(this);
    BusyScope busy(this, [this](bool b) { SetBusy(b); });
    if (off) {
        const QString answer = answerText(Serve([=](THyperV_Manager *e, THyperVServerItem *h, const QString &n) {
            return hostTook([&] { return e->SetRecource_SettingDataInt(nullptr, n, h, bag.get(), id, cls); },
                            QStringLiteral("The host refused the adapter's name and address"));
        }));
        if (!self)
            return;
        if (!answer.isEmpty())
            why << answer + QLatin1Char('.');
    }
    // Runs even if the name and address were refused, because the two changes do not depend on
    // each other. Their reasons are gathered and shown together, one to a line.
    if (reconnect) {
        const QString answer = answerText(Serve([=](THyperV_Manager *e, THyperVServerItem *h, const QString &n) {
            return hostTook([&] {
                return wanted.isEmpty() ? e->DisConnectNWCardInt(nullptr, h, n, cls, id)
                                        : e->ConnectNWCardInt(nullptr, h, n, cls, id, wanted);
            }, wanted.isEmpty() ? QStringLiteral("The host did not disconnect the adapter")
                                : QStringLiteral("The host did not connect the adapter to ") + wanted);
        }));
        if (!self)
            return;
        if (!answer.isEmpty())
            why << answer + QLatin1Char('.');
    }
    RefreshAndRebuild(id);
    if (self && !why.isEmpty())
        Refused(why.join(QLatin1Char('\n')));
}

void TVMSettings::Button14Click()
{
    // Both adapter pages share ApplyAdapter and hand in their own controls. The last argument
    // marks the legacy page and decides just the class of the adapter.
    ApplyAdapter(NetW, NWName, StaticMAC, Mac, false);
}

void TVMSettings::Button16Click()
{
    ApplyAdapter(NetWL, NWNameL, StaticMACL, MACL, true);
}
