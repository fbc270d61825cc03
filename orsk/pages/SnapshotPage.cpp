/*
 * Shows a machine's snapshots as a tree and runs the snapshot commands on its host. A command
 * copies what it needs from the inventory into locals or a Target, sets the busy flag and waits
 * while events are served. After a wait the page is checked through a QPointer before members are
 * touched, and inventory items are found again by serial under InventoryLock. Take, remove and
 * apply also put a progress text on the row and normally finish in EndCommand, which removes it,
 * ends the busy state and rebuilds the tree. Apply first brings the machine to an off or saved
 * state.
 */
#include "orsk/pages/SnapshotPage.h"

#include "dialogs/common/MessageDlg.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/PropertyBag.h"
#include "engine/core/ServedCall.h"
#include "engine/core/VirtualMachineItem.h"
#include "engine/core/VirtualSystemSettingData.h"
#include "orsk/OrskMainF.h"
#include "orsk/pages/SnapshotTreeShape.h"
#include "platform/Clock.h"

#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QStyle>

namespace orsk {

namespace {

// A snapshot command on a 2012-generation host waits up to a minute for its command line.
constexpr qint64 kCommandWaitMs = 90000;
constexpr qint64 kStateReadWaitMs = 10000;
// With the 20000 ms limit of kTurnOffWaitMs this allows about 40 state reads at most.
constexpr qint64 kStatePollPauseMs = 500;
const QString kSelectFirst = QStringLiteral("Please select a snapshot in the tree and retry!");

// Handed to RemoveOrApply as a plain int, because the header does not know this enum.
enum SnapshotAction { Remove, RemoveTree, Apply };

// State 3 is the one Button8Click requests before an apply. 6 and 32769 count as well, so a
// machine in any of the three states is not turned off first.
bool offOrSaved(qint32 AState)
{
    return AState == 3 || AState == 6 || AState == 32769;
}

// A pause on the engine clock during which the window keeps serving events.
void servedPause(qint64 AMs)
{
    // The end is fixed before the call is handed over, so a late start does not lengthen the
    // pause. The extra second in the call's own limit lets the pause finish by itself: 500 ms runs
    // under a limit of 1500 ms.
    const qint64 until = platform::Clock::current().monotonicMs() + AMs;
    CallServingEvents(nullptr, [until] {
        platform::Clock::current().waitUntilMs(until);
        return QVariant(true);
    }, AMs + 1000);
}

} // namespace

// A command's copy of the selected snapshot and its machine, taken under the inventory lock. The
// copied values survive when the polls replace the items; only the host is a live pointer and has
// to be fetched again.
struct SnapshotPage::Target {
    uint64_t machineSerial = 0;
    THyperVServerItem *host = nullptr;   // valid until the next wait
    QString machineName;
    QString machineElementName;
    // The state at the time of the copy; WaitUntilOff starts from it.
    qint32 machineState = 0;
    QString instanceId;
    QString configurationId;
    QString elementName;                 // as last read from the host
    bool presentConfiguration = false;
};

SnapshotPage::SnapshotPage(ThvMGMMainF &AWindow, QWidget *parent) : QWidget(parent), w(AWindow)
{
    setupUi(this);
    SnapTree->sortByColumn(0, Qt::AscendingOrder);
    // Without the focus the tree hides its selection colour, but the row stays selected and the
    // commands still act on it.
    SnapTree->setStyleSheet(QStringLiteral("QTreeWidget:!focus { selection-background-color: transparent; selection-color: palette(text); }"));
    Snappopup = new QMenu(this);
    Snappopup->setObjectName(QStringLiteral("Snappopup"));
    // The order matters: UpdateCommands addresses the entries by position, 0 for the new snapshot
    // and 5 for the refresh, and treats the rest as snapshot commands.
    const std::pair<const char *, void (SnapshotPage::*)()> items[] = {
        {"New Snapshot", &SnapshotPage::Button5Click},          {"Apply snapshot (revert)", &SnapshotPage::Button8Click},
        {"Remove snapshot", &SnapshotPage::Button6Click},       {"Remove snapshot tree", &SnapshotPage::Button7Click},
        {"Rename snapshot", &SnapshotPage::Button9Click},       {"Refresh", &SnapshotPage::RefreSntreeClick}};
    for (const auto &[caption, handler] : items)
        connect(Snappopup->addAction(QString::fromLatin1(caption)), &QAction::triggered, this, handler);
    connect(Button5, &QPushButton::clicked, this, &SnapshotPage::Button5Click);
    connect(Button8, &QPushButton::clicked, this, &SnapshotPage::Button8Click);
    connect(Button6, &QPushButton::clicked, this, &SnapshotPage::Button6Click);
    connect(Button7, &QPushButton::clicked, this, &SnapshotPage::Button7Click);
    connect(Button9, &QPushButton::clicked, this, &SnapshotPage::Button9Click);
    connect(RefreSntree, &QPushButton::clicked, this, &SnapshotPage::RefreSntreeClick);
    connect(SnapTree, &QTreeWidget::itemSelectionChanged, this, &SnapshotPage::UpdateCommands);
    connect(SnapTree, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        UpdateCommands();
        Snappopup->popup(SnapTree->viewport()->mapToGlobal(at));
    });
    // At this point there is no machine, so only the refresh is enabled.
    UpdateCommands();
}

// A running command is not ended by the change: FBusy stays set and the commands of the new
// machine stay disabled until it finishes.
void SnapshotPage::MachineChanged(TVirtualMachineItem *AMachine)
{
    uint64_t serial = 0;
    if (AMachine) {
        InventoryLock lock;
        serial = AMachine->ItemSerial;
    }
    // The same machine again keeps the tree and its selection.
    if (serial == FSerial)
        return;
    FSerial = serial;
    // The old machine's rows go at once, even on a hidden page, which builds its new tree when
    // SnapTabShow is called.
    SnapTree->clear();
    if (isVisible())
        UpdateSnapShotTree();
    UpdateCommands();
}

void SnapshotPage::SnapTabShow()
{
    UpdateSnapShotTree();
}

void SnapshotPage::RefreSntreeClick()
{
    UpdateSnapShotTree();
}

void SnapshotPage::UpdateSnapShotTree()
{
    // The flag belongs to the window; a call that arrives during a rebuild returns without doing
    // anything.
    if (w.InSnaptreeUpdate)
        return;
    w.InSnaptreeUpdate = true;
    // Undoes the update state on every way out, including the early return for a machine without a
    // root entry.
    struct Guard {
        SnapshotPage *p;
        ~Guard()
        {
            p->SnapTree->setUpdatesEnabled(true);
            p->w.InSnaptreeUpdate = false;
            p->UpdateCommands();
        }
    } guard{this};

    const QTreeWidgetItem *current = SnapTree->currentItem();
    // Read before the tree is cleared, since clearing deletes the item that current points to.
    const QString selected = current && current->isSelected() ? current->data(0, InstanceIDRole).toString() : QString();
    QList<SnapshotEntry> entries;
    {
        // The entries are copied so that the lock is released before the widgets are rebuilt.
        InventoryLock lock;
        TVirtualMachineItem *m = FSerial ? w.HyperV_Manager1->VirtualMachineCollection()->ItemBySerial(FSerial) : nullptr;
        if (m) {
            const TVirtualSystemSettingDataCollection &settings = *m->VirtualSystemSettingDataCollection();
            for (int i = 0; i < settings.Count(); ++i) {
                const TVirtualSystemSettingDataItem *s = settings.GetItem(i);
                entries << SnapshotEntry{s->FInstanceID, s->FElementName, s->FParent, s->FSettingType == 3};
            }
        }
    }
    SnapTree->setUpdatesEnabled(false);
    SnapTree->clear();
    const SnapshotNodeShape root = snapshotTreeShape(entries);
    // Without a root there is nothing to hang the entries on, and the tree stays empty.
    if (root.entry < 0)
        return;
    QTreeWidgetItem *toSelect = nullptr;
    const QIcon presentIcon = QIcon::fromTheme(QStringLiteral("computer"), style()->standardIcon(QStyle::SP_ComputerIcon));
    const QIcon snapshotIcon =
        QIcon::fromTheme(QStringLiteral("camera-photo"), style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    // A std::function, because the lambda has to call itself for the children.
    const std::function<void(QTreeWidgetItem *, const SnapshotNodeShape &)> add = [&](QTreeWidgetItem *parent,
                                                                                     const SnapshotNodeShape &node) {
        const SnapshotEntry &e = entries[node.entry];
        auto *row = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(SnapTree);
        // A running command's text takes the place of the name, so it survives any rebuild made
        // during the command.
        row->setText(0, FProgress.value(e.instanceId, e.elementName));
        row->setData(0, InstanceIDRole, e.instanceId);
        const int image = e.presentConfiguration ? 14 : 15;
        // UpdateCommands later reads this number to tell the present configuration (14) from a
        // snapshot (15).
        row->setData(0, ImageIndexRole, image);
        row->setIcon(0, image == 14 ? presentIcon : snapshotIcon);
        // Should an InstanceID occur twice, the first row gets the selection.
        if (!selected.isEmpty() && e.instanceId == selected && !toSelect)
            toSelect = row;
        for (const SnapshotNodeShape &child : node.children)
            add(row, child);
    };
    add(nullptr, root);
    SnapTree->expandAll();
    if (toSelect)
        SnapTree->setCurrentItem(toSelect);
}

// Fills the target from the current row and the inventory. Only a missing selection can bring up a
// message; a machine, host or snapshot that has gone gives a silent false, and then the target may
// be partly filled.
bool SnapshotPage::SelectedTarget(Target &t, bool AMessageWithoutSelection)
{
    const QTreeWidgetItem *row = SnapTree->currentItem();
    // The current row can be unselected, and such a row does not count as a choice.
    if (!row || !row->isSelected()) {
        if (AMessageWithoutSelection)
            MessageDlg(this, kSelectFirst, QMessageBox::NoIcon, QMessageBox::Ok);
        return false;
    }
    t.instanceId = row->data(0, InstanceIDRole).toString();
    InventoryLock lock;
    TVirtualMachineItem *m = FSerial ? w.HyperV_Manager1->VirtualMachineCollection()->ItemBySerial(FSerial) : nullptr;
    if (!m || !m->FHost)
        return false;
    int index = 0;
    const TVirtualSystemSettingDataItem *s = m->VirtualSystemSettingDataCollection()->ItemByInstanceID(t.instanceId, index);
    // The tree can be older than the inventory, so the row's snapshot may no longer exist.
    if (!s)
        return false;
    t.machineSerial = m->ItemSerial;
    t.host = m->FHost;
    t.machineName = m->FName;
    t.machineElementName = m->FElementName;
    t.machineState = m->FEnabledState;
    t.configurationId = s->FConfigurationID;
    t.elementName = s->FElementName;
    t.presentConfiguration = s->FSettingType == 3;
    return true;
}

void SnapshotPage::UpdateCommands()
{
    bool present = false;
    if (const QTreeWidgetItem *row = SnapTree->currentItem(); row && row->isSelected())
        present = row->data(0, ImageIndexRole).toInt() == 14;
    const bool machine = FSerial != 0;
    // Without a selection present stays false and the commands stay enabled, so that a click can
    // show the request to select a snapshot.
    const bool snapshotCommands = machine && !FBusy && !present;
    Button5->setEnabled(machine && !FBusy);
    RefreSntree->setEnabled(!FBusy);
    for (QPushButton *b : {Button8, Button6, Button7, Button9})
        b->setEnabled(snapshotCommands);
    const QList<QAction *> actions = Snappopup->actions();
    // Entries 0 and 5 follow their buttons; entries 1 to 4 share the state of the four snapshot
    // buttons.
    for (int i = 0; i < actions.size(); ++i)
        actions[i]->setEnabled(i == 0 ? Button5->isEnabled() : i == 5 ? RefreSntree->isEnabled() : snapshotCommands);
}

void SnapshotPage::Busy(bool ABusy)
{
    FBusy = ABusy;
    w.ProgressPanel->setVisible(ABusy);
    UpdateCommands();
}

void SnapshotPage::Report(const QString &AText)
{
    w.ShowActionStatus(AText);
}

// The serial is the one from the command's start, not FSerial, because the page may show another
// machine by now. An empty AInstanceID, from a snapshot taken without a selected row, removes
// nothing.
void SnapshotPage::EndCommand(uint64_t AMachineSerial, const QString &AInstanceID)
{
    // Has to come before the rebuild, or the row would keep showing the progress text.
    FProgress.remove(AInstanceID);
    Busy(false);
    {
        InventoryLock lock;
        if (TVirtualMachineItem *m = w.HyperV_Manager1->VirtualMachineCollection()->ItemBySerial(AMachineSerial)) {
            // The rebuild below uses only the data already in memory; these resets concern the
            // polls that bring the host's new data.
            m->GotMachineInfo = false;
            if (m->FHost)
                m->FHost->ResetPolls();
        }
    }
    UpdateSnapShotTree();
}

void SnapshotPage::Button5Click()
{
    if (FBusy || !FSerial)
        return;
    THyperVServerItem *host = nullptr;
    QString name, elementName;
    {
        InventoryLock lock;
        TVirtualMachineItem *m = w.HyperV_Manager1->VirtualMachineCollection()->ItemBySerial(FSerial);
        if (!m || !m->FHost)
            return;
        host = m->FHost;
        name = m->FName;
        elementName = m->FElementName;
    }
    // Kept for EndCommand, since MachineChanged can alter FSerial during the wait.
    const uint64_t serial = FSerial;
    QString selected;
    // The selected row only carries the progress text; the snapshot is taken of the machine as a
    // whole, so no selection is needed.
    if (QTreeWidgetItem *row = SnapTree->currentItem(); row && row->isSelected()) {
        selected = row->data(0, InstanceIDRole).toString();
        FProgress[selected] = QStringLiteral("Taking snapshot... ") + row->text(0);
        row->setText(0, FProgress[selected]);
    }
    QPointer<SnapshotPage> self(this);
    Busy(true);
    // The call captures the engine and not the page, which may be destroyed while the host works.
    THyperV_Manager *engine = w.HyperV_Manager1.get();
    const std::optional<QVariant> done = CallServingEvents(
        host, [engine, host, name] { return QVariant(engine->CreateVirtualSystemSnapshotInt(nullptr, name, host)); },
        kCommandWaitMs);
    if (!self)
        return;
    EndCommand(serial, selected);
    // An empty result means that no answer came within kCommandWaitMs; it is reported like a
    // refusal.
    if (!done || !done->toBool())
        Report(QStringLiteral("The host did not take a snapshot of \"%1\".").arg(elementName));
}

// Runs one of the three actions on the host and returns false for a refusal, a timeout or an
// unknown action. The page may be gone on return, so callers check it before they use any member.
bool SnapshotPage::RemoveOrApply(const Target &t, int AAction)
{
    THyperV_Manager *engine = w.HyperV_Manager1.get();
    THyperVServerItem *host = t.host;
    // Copied so that the call depends neither on the caller's target nor on the page.
    const QString machineName = t.machineName, instanceId = t.instanceId, configurationId = t.configurationId;
    const std::optional<QVariant> done = CallServingEvents(
        host,
        [engine, host, machineName, instanceId, configurationId, AAction] {
            // Stand-ins that carry only the identities: the polls may free the real items meanwhile.
            TVirtualMachineItem machine(nullptr);
            machine.FName = machineName;
            TVirtualSystemSettingDataItem snapshot(nullptr);
            snapshot.FInstanceID = instanceId;
            snapshot.FConfigurationID = configurationId;
            bool ok = false;
            switch (AAction) {
            case Remove: ok = engine->RemoveVirtualSystemSnapshotInt(nullptr, &machine, &snapshot, host); break;
            case RemoveTree: ok = engine->RemoveVirtualSystemSnapshotTreeInt(nullptr, &machine, &snapshot, host); break;
            case Apply: ok = engine->ApplyVirtualSystemSnapshotInt(nullptr, &machine, &snapshot, host); break;
            }
            return QVariant(ok);
        },
        kCommandWaitMs);
    return done && done->toBool();
}

void SnapshotPage::Button6Click()
{
    Target t;
    // The present configuration is refused here too, since the disabled buttons do not stop a
    // direct call of this public method.
    if (FBusy || !SelectedTarget(t, true) || t.presentConfiguration)
        return;
    QPointer<SnapshotPage> self(this);
    FProgress[t.instanceId] = QStringLiteral("Removing snapshot... ") + t.elementName;
    // Puts the progress text on the row before the wait starts.
    UpdateSnapShotTree();
    Busy(true);
    const bool ok = RemoveOrApply(t, Remove);
    if (!self)
        return;
    EndCommand(t.machineSerial, t.instanceId);
    if (!ok)
        Report(QStringLiteral("The host did not remove the snapshot \"%1\".").arg(t.elementName));
}

void SnapshotPage::Button7Click()
{
    Target t;
    if (FBusy || !SelectedTarget(t, true) || t.presentConfiguration)
        return;
    QPointer<SnapshotPage> self(this);
    // The text appears only on the top row of the subtree; the rows below it keep their names.
    FProgress[t.instanceId] = QStringLiteral("Removing snapshot tree... ") + t.elementName;
    UpdateSnapShotTree();
    Busy(true);
    const bool ok = RemoveOrApply(t, RemoveTree);
    if (!self)
        return;
    EndCommand(t.machineSerial, t.instanceId);
    if (!ok)
        Report(QStringLiteral("The host did not remove the snapshot tree \"%1\".").arg(t.elementName));
}

// Returns true once the machine is off or saved. False means a timeout, but also a page, machine
// or host that has gone, so the caller has to check the page itself.
bool SnapshotPage::WaitUntilOff(const Target &t)
{
    QPointer<SnapshotPage> self(this);
    const qint64 deadline = platform::Clock::current().monotonicMs() + kTurnOffWaitMs;
    qint32 state = t.machineState;
    for (;;) {
        // Tested before the deadline, so that a machine already off returns at once and the last
        // state read still counts.
        if (offOrSaved(state))
            return true;
        // The deadline is tested only here; a pause and a read begun just before it still run to
        // their end, so the whole wait can exceed 20 seconds.
        if (platform::Clock::current().monotonicMs() >= deadline)
            return false;
        servedPause(kStatePollPauseMs);
        if (!self)
            return false;
        THyperVServerItem *host = nullptr;
        {
            InventoryLock lock;
            TVirtualMachineItem *m = w.HyperV_Manager1->VirtualMachineCollection()->ItemBySerial(t.machineSerial);
            if (!m || !m->FHost)
                return false;
            // Fetched again in each round, because the pause serves events and the old pointer may
            // no longer be valid.
            host = m->FHost;
        }
        // The machine's own state, read again; the focused poll may have moved on to another one.
        w.HyperV_Manager1->GetVMSummaryInformation(t.machineName, host, QStringLiteral("0"), QStringLiteral("100"),
                                                   kStateReadWaitMs);
        if (!self)
            return false;
        InventoryLock lock;
        // A second lookup, since the item found before the read may have been replaced during it.
        TVirtualMachineItem *m = w.HyperV_Manager1->VirtualMachineCollection()->ItemBySerial(t.machineSerial);
        if (!m)
            return false;
        state = m->FEnabledState;
    }
}

void SnapshotPage::Button8Click()
{
    Target t;
    if (FBusy || !SelectedTarget(t, true) || t.presentConfiguration)
        return;
    QPointer<SnapshotPage> self(this);
    if (MessageDlg(this,
                   QStringLiteral("Apply snapshot \"") + t.elementName + QStringLiteral("\" to \"") + t.machineElementName
                       + QStringLiteral("\"? Current state of machine will be lost!"),
                   QMessageBox::Warning, QMessageBox::Ok | QMessageBox::Cancel)
        != QMessageBox::Ok)
        return;
    // The target is read again because the host pointer and the machine state may be out of date
    // after the message box. This time a missing selection ends the command without a message.
    if (!self || !SelectedTarget(t, false) || t.presentConfiguration)
        return;
    FProgress[t.instanceId] = QStringLiteral("Applying snapshot... ") + t.elementName;
    UpdateSnapShotTree();
    Busy(true);
    // Only a machine that is not yet off or saved gets the request. WaitUntilOff then checks
    // whether it took effect, as the result of this call is not used.
    if (!offOrSaved(t.machineState))
        w.HyperV_Manager1->SetMachineState(t.host, t.machineName, 3);
    if (!self)
        return;
    if (!WaitUntilOff(t)) {
        // Tells a destroyed page, where nothing may be touched, from a wait that failed while the
        // page is still there.
        if (!self)
            return;
        EndCommand(t.machineSerial, t.instanceId);
        ShowErrorBox(this, QStringLiteral("The machine did not turn off; the snapshot was not applied."));
        return;
    }
    {
        // The host may have gone while the machine turned off.
        InventoryLock lock;
        TVirtualMachineItem *m = w.HyperV_Manager1->VirtualMachineCollection()->ItemBySerial(t.machineSerial);
        if (!m || !m->FHost) {
            FProgress.remove(t.instanceId);
            Busy(false);
            return;
        }
        // The pointer copied before the wait may be stale, so the apply uses the machine's present
        // host.
        t.host = m->FHost;
    }
    const bool ok = RemoveOrApply(t, Apply);
    if (!self)
        return;
    EndCommand(t.machineSerial, t.instanceId);
    if (!ok)
        Report(QStringLiteral("The host did not apply the snapshot \"%1\".").arg(t.elementName));
}

void SnapshotPage::Button9Click()
{
    Target t;
    if (FBusy || !SelectedTarget(t, true) || t.presentConfiguration)
        return;
    QPointer<SnapshotPage> self(this);
    const QString newName = InputBox(this, QStringLiteral("Rename snapshot"), QStringLiteral("Name"), t.elementName);
    // Cancel gives the proposal back: nothing to write.
    if (!self || newName == t.elementName)
        return;
    // A name of blanks only is refused; any other name is sent as typed, with its outer blanks.
    if (newName.trimmed().isEmpty()) {
        ShowErrorBox(this, QStringLiteral("A snapshot needs a name; it was not renamed."));
        return;
    }
    // Machine, host and snapshot may have changed while the input box was open. The old name is
    // read again too and is the one a failure reports.
    if (!SelectedTarget(t, false) || t.presentConfiguration)
        return;
    TPropertyBag bag;
    // The bag holds just the name, the one property this command sets.
    bag.Add(QStringLiteral("ElementName"), newName);
    Busy(true);
    const bool ok = w.HyperV_Manager1->SetMachine_SettingData(t.machineName, t.instanceId, t.host, &bag, QString());
    if (!self)
        return;
    if (ok) {
        InventoryLock lock;
        if (TVirtualMachineItem *m = w.HyperV_Manager1->VirtualMachineCollection()->ItemBySerial(t.machineSerial)) {
            int index = 0;
            // The name in memory is changed as well, so that the rebuild below shows it without
            // waiting for a poll.
            if (TVirtualSystemSettingDataItem *s = m->VirtualSystemSettingDataCollection()->ItemByInstanceID(t.instanceId, index))
                s->FElementName = newName;
        }
    }
    // EndCommand is not needed here, because a rename puts no progress text on its row.
    Busy(false);
    UpdateSnapShotTree();
    if (!ok)
        Report(QStringLiteral("The host did not rename the snapshot \"%1\".").arg(t.elementName));
}

}
