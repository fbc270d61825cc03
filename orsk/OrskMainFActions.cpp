// The machine and cluster actions of the management window's pop-up menu: the state changes and
// the guest shutdown, live and quick migration to a chosen node, and bringing a clustered resource
// online or offline. Each finds its item again by identity after its wait, and a request the host
// refused is said in the status bar.
#include "orsk/OrskMainF.h"

#include "engine/core/ClusteredResource.h"
#include "engine/core/HyperVClusterItem.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/ServerList.h"
#include "engine/core/VirtualMachineItem.h"
#include "orsk/SelHostu.h"
#include "orsk/pages/SnapshotPage.h"
#include "orsk/tree/InventoryLookup.h"
#include "orsk/tree/InventoryTreeModel.h"
#include "platform/Clock.h"

#include <QCoreApplication>
#include <QMainWindow>
#include <QPointer>
#include <QStatusBar>

// Each table row ties a pop-up action to its handler and marks it available, so a new command
// needs one more row here. SnapshotsPage must already exist when this runs, because it receives
// Snapshot1's signal directly.
void ThvMGMMainF::SetupMachineActions()
{
    const std::pair<QAction *, void (ThvMGMMainF::*)()> handlers[] = {
        {StartVM, &ThvMGMMainF::StartVMExecute},         {PowerOFffVM, &ThvMGMMainF::PowerOFffVMExecute},
        {PauseVM, &ThvMGMMainF::PauseVMExecute},         {SuspendVM, &ThvMGMMainF::SuspendVMExecute},
        {RebootVM, &ThvMGMMainF::RebootVMExecute},       {ResetVM, &ThvMGMMainF::ResetVMExecute},
        {ShutdownOS, &ThvMGMMainF::ShutdownOSExecute},   {LiveMigrate, &ThvMGMMainF::LiveMigration1Click},
        {Quickmigrate, &ThvMGMMainF::QuickMigration1Click}, {bringOnline, &ThvMGMMainF::bringOnlineExecute},
        {BringOffline, &ThvMGMMainF::BringOfflineExecute}};
    for (const auto &[action, handler] : handlers) {
        connect(action, &QAction::triggered, this, handler);
        SetActionAvailable(action, true);
    }
    connect(Snapshot1, &QAction::triggered, SnapshotsPage, &orsk::SnapshotPage::Button5Click);
    SetActionAvailable(Snapshot1, true);
}

// The seven state actions differ in the progress text and the number they pass. Two numbers matter
// to MachineStateAction itself: 2 also reconnects an open console, and -1, being negative, leads
// to ShutdownMachine instead of SetMachineState. The action's own text goes along to name it in a
// refusal.
void ThvMGMMainF::StartVMExecute() { MachineStateAction(StartVM->text(), QStringLiteral("Starting..."), 2); }
void ThvMGMMainF::PowerOFffVMExecute() { MachineStateAction(PowerOFffVM->text(), QStringLiteral("Stopping..."), 3); }
void ThvMGMMainF::PauseVMExecute() { MachineStateAction(PauseVM->text(), QStringLiteral("Pausing..."), 9); }
void ThvMGMMainF::SuspendVMExecute() { MachineStateAction(SuspendVM->text(), QStringLiteral("Saving..."), 6); }
void ThvMGMMainF::RebootVMExecute() { MachineStateAction(RebootVM->text(), QStringLiteral("Reeboting..."), 10); }
void ThvMGMMainF::ResetVMExecute() { MachineStateAction(ResetVM->text(), QStringLiteral("Resetting..."), 11); }
void ThvMGMMainF::ShutdownOSExecute() { MachineStateAction(ShutdownOS->text(), QStringLiteral("Shutting down..."), -1); }
void ThvMGMMainF::LiveMigration1Click() { MigrateSelected(true); }
void ThvMGMMainF::QuickMigration1Click() { MigrateSelected(false); }
void ThvMGMMainF::bringOnlineExecute() { OnlineOfflineSelected(true); }
void ThvMGMMainF::BringOfflineExecute() { OnlineOfflineSelected(false); }

void ThvMGMMainF::ShowActionStatus(const QString &AText)
{
    // The status bar belongs to the top-level window this one is docked in; when that is no
    // QMainWindow, the text is dropped. The message stays for 30000 ms, half a minute, unless
    // another replaces it.
    if (auto *main = qobject_cast<QMainWindow *>(window()))
        main->statusBar()->showMessage(AText, 30000);
}

// ANewState -1: the guest shutdown.
void ThvMGMMainF::MachineStateAction(const QString &AAction, const QString &AProgress, qint32 ANewState)
{
    // These copies outlive the lock. The machine and its host may be freed during the wait below,
    // so the serials serve to find them again, and the names and the row key need no item at all.
    uint64_t serial = 0, hostSerial = 0;
    THyperVServerItem *host = nullptr;
    QString name, elementName;
    orsk::NodeKey row;
    {
        InventoryLock lock;
        TVirtualMachineItem *machine = CurrentMachineItem();
        // A machine without a host has nowhere to send the request. Returning here leaves the
        // current machine and its row as they were.
        if (!machine || !machine->FHost)
            return;
        serial = machine->ItemSerial;
        host = machine->FHost;
        hostSerial = host->ItemSerial;
        name = machine->FName;
        elementName = machine->FElementName;
        row = orsk::keyOf(machine);
    }
    // The current machine is dropped before the request, so that the window does not work with it
    // during the wait. This must follow the block above, which still reads it.
    SetCMachine(nullptr);
    TreeModel->setStateText(TreeModel->indexOf(row), AProgress);

    QPointer<ThvMGMMainF> self(this);
    const bool accepted = ANewState >= 0 ? HyperV_Manager1->SetMachineState(host, name, ANewState)
                                         : HyperV_Manager1->ShutdownMachine(host, name, QStringLiteral("Just do it..."));
    // The window may be destroyed while the call waits; its members may be touched again only once
    // self is known to be set.
    if (!self)
        return;
    TVirtualMachineItem *machine = nullptr;
    {
        InventoryLock lock;
        // The host is looked up again by serial, and its job stamp is set back by 1.0 on the
        // clock, after a refusal as well as after a success, so that the last job reading counts
        // as older than it is.
        if (THyperVServerItem *h = HyperV_Manager1->HyperVServerCollection()->ItemBySerial(hostSerial))
            h->LastGotConcreteJobs = platform::Clock::current().now() - 1.0;
        machine = HyperV_Manager1->VirtualMachineCollection()->ItemBySerial(serial);
    }
    // The machine becomes current again whether or not the host accepted. If it was removed
    // meanwhile, there is nothing to restore.
    if (machine)
        SetCMachine(machine);
    // A started machine's open console connects again: its session ended with the machine.
    if (machine && accepted && ANewState == 2)
        ReconnectConsole(machine);
    // Handling the pending events can close the window too, hence the second test of self. An
    // accepted request ends here and leaves the progress text on the row for a later update to
    // replace.
    QCoreApplication::processEvents();
    if (!self || accepted)
        return;
    // One arg call fills both places at once, so a "%2" inside the action's text would appear as
    // it stands; with two chained calls, the second would replace it as well.
    ShowActionStatus(QStringLiteral("The host refused \"%1\" for \"%2\".").arg(AAction, elementName));
    // The row shows the machine's state again instead of the progress.
    RefreshClick();
}

// Works in three stages: gather everything under the lock, ask for the destination without it,
// then find both hosts again and send the request. ALive picks the key and the engine call
// together: a live migration names the resource's id, a quick one its owner group.
void ThvMGMMainF::MigrateSelected(bool ALive)
{
    const orsk::NodeKey key = SelectedNode();
    uint64_t machineSerial = 0, sourceSerial = 0;
    QString vmKey, caption;
    bool clustered = false;
    struct Line {
        QString caption;
        // The dialog stays open as long as the user likes and a host may be removed meanwhile, so
        // a line carries the serial, not a pointer.
        uint64_t serial;
    };
    QList<Line> lines;
    {
        InventoryLock lock;
        THyperVClusterItem *cluster = nullptr;
        THyperVServerItem *source = nullptr;
        // A resource row leaves machineSerial at 0, so no machine is made current again at the
        // end.
        if (TClusteredResourceItem *r = orsk::resourceOf(*HyperV_Manager1, key)) {
            cluster = r->MyCluster;
            source = r->Host();
            vmKey = ALive ? r->Id : r->OwnerGroup;
            caption = r->Name;
        } else if (TVirtualMachineItem *m = orsk::machineOf(*HyperV_Manager1, key)) {
            cluster = m->FHyperVCluster;
            source = m->FHost;
            vmKey = ALive ? m->ClusterID : m->ClusterOwnerGroup;
            caption = m->FElementName;
            machineSerial = m->ItemSerial;
        } else {
            return;
        }
        sourceSerial = source ? source->ItemSerial : 0;
        if (cluster) {
            clustered = true;
            TServerList &members = *cluster->ServerList;
            for (int i = 0; i < members.Count(); ++i) {
                // The source is left out as a destination: with nodes A, B and C and the machine
                // on B, the dialog lists A and C.
                THyperVServerItem *member = members.GetItem(i);
                if (!member || member == source)
                    continue;
                // A member that has not connected yet has no computer name: its node name stands in.
                const QString text = member->FCSName.isEmpty() ? members.Strings(i) : member->FCSName;
                lines << Line{text, member->ItemSerial};
            }
        }
    }
    SetCMachine(nullptr);

    QPointer<ThvMGMMainF> self(this);
    if (clustered) {
        // exec runs its own event loop, so the window, and this child dialog with it, can be
        // destroyed before it returns. The pointer then reads null, chosen becomes 0 and the
        // delete does nothing. Otherwise the selection must be read before the delete.
        QPointer<TSelHost> dialog = new TSelHost(this);
        dialog->ListBox1->clear();
        for (const Line &l : lines)
            dialog->AddHost(l.caption, l.serial);
        const int result = dialog->exec();
        const uint64_t chosen = dialog ? dialog->SelectedHostSerial() : 0;
        delete dialog.data();
        if (!self)
            return;
        // Accepting without a selected host gives chosen 0 and counts as a cancel.
        if (result == QDialog::Accepted && chosen) {
            THyperVServerItem *source, *destination;
            QString destinationName;
            {
                InventoryLock lock;
                source = HyperV_Manager1->HyperVServerCollection()->ItemBySerial(sourceSerial);
                destination = HyperV_Manager1->HyperVServerCollection()->ItemBySerial(chosen);
                if (destination)
                    destinationName = destination->FCSName.isEmpty() ? destination->FServerNameOrIP : destination->FCSName;
            }
            if (source && destination) {
                const bool accepted = ALive ? HyperV_Manager1->MigrateMachine(source, destination, vmKey)
                                            : HyperV_Manager1->QuickMigrateMachine(source, destination, vmKey);
                if (!self)
                    return;
                if (!accepted)
                    ShowActionStatus(QStringLiteral("The cluster refused \"%1\" of \"%2\" to %3.")
                                         .arg(ALive ? LiveMigrate->text() : Quickmigrate->text(), caption, destinationName));
            }
        }
    }
    // Reached after a cancel, a refusal or a success alike, and also for a machine outside a
    // cluster, for which no dialog opened.
    if (machineSerial) {
        TVirtualMachineItem *machine;
        {
            InventoryLock lock;
            machine = HyperV_Manager1->VirtualMachineCollection()->ItemBySerial(machineSerial);
        }
        if (machine)
            SetCMachine(machine);
    }
}

void ThvMGMMainF::OnlineOfflineSelected(bool AOnline)
{
    THyperVServerItem *host = nullptr;
    QString id, name;
    bool clustered = false;
    {
        InventoryLock lock;
        TClusteredResourceItem *r = orsk::resourceOf(*HyperV_Manager1, SelectedNode());
        if (!r)
            return;
        clustered = r->MyCluster != nullptr;
        host = r->Host();
        id = r->Id;
        name = r->Name;
    }
    // From here on the current machine is cleared, even if a missing cluster or host ends the
    // action next; unlike in the other actions, it is not set again.
    SetCMachine(nullptr);
    if (!clustered || !host)
        return;
    QPointer<ThvMGMMainF> self(this);
    const bool accepted = HyperV_Manager1->BringOnlineOffline(host, id, AOnline, 30);
    // self is tested first because the message reads the texts of actions that belong to the
    // window.
    if (self && !accepted)
        ShowActionStatus(QStringLiteral("The cluster refused \"%1\" for \"%2\".")
                             .arg(AOnline ? bringOnline->text() : BringOffline->text(), name));
}
