// The management window's pop-up menu of the inventory tree: its items, and which of them show
// and work for the selected row.
#include "orsk/OrskMainF.h"

#include "engine/core/HyperV_Manager.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/ClusteredResource.h"
#include "engine/core/VirtualMachineItem.h"
#include "orsk/tree/ImageList.h"
#include "orsk/tree/InventoryLookup.h"
#include "orsk/tree/TreeMenuRules.h"

namespace {

// Tags an action with its item name and image number as dynamic properties. A negative image, such
// as the -1 of "GotoVM1", is still recorded but leaves the action's icon alone.
void dress(QAction *action, const char *item, int image)
{
    action->setProperty("menuItem", QString::fromLatin1(item));
    action->setProperty("imageIndex", image);
    if (image >= 0)
        action->setIcon(orsk::imageListIcon(image));
}

QAction *separator(QMenu *menu, const char *name)
{
    QAction *s = menu->addSeparator();
    s->setObjectName(QString::fromLatin1(name));
    s->setProperty("menuItem", QString::fromLatin1(name));
    return s;
}

// The menu's entry in its parent is its menuAction, so the name and image go there, and showing or
// enabling the sub-menu later goes through that action too.
QMenu *subMenu(QMenu *menu, const char *name, const QString &caption, int image)
{
    auto *sub = new QMenu(caption, menu);
    sub->setObjectName(QString::fromLatin1(name));
    menu->addMenu(sub);
    dress(sub->menuAction(), name, image);
    return sub;
}

} // namespace

// Must run before UpdateTreeActions or SetActionAvailable, since both reach the sub-menu pointers
// that are set here. The order of the calls is the order of the items on screen.
void ThvMGMMainF::SetupTreeMenu()
{
    QMenu *m = PopupMenu1;
    m->setObjectName(QStringLiteral("PopupMenu1"));
    struct Item {
        QAction *action;
        const char *item;
        int image;
    };
    auto add = [m](const Item &i) {
        dress(i.action, i.item, i.image);
        m->addAction(i.action);
    };
    add({Connecta, "Connect", 22});
    separator(m, "N1");
    add({Settings, "Settings1", 23});
    CDDVD1 = subMenu(m, "CDDVD1", QStringLiteral("CD/DVD drives"), 36);
    separator(m, "N2");
    for (const Item &i : {Item{StartVM, "Start1", 1}, Item{ShutdownOS, "ShutdownOS1", 5}, Item{PowerOFffVM, "PowerOFFVM1", 5},
                          Item{PauseVM, "PauseVM1", 0}, Item{SuspendVM, "SuspendVM1", 3}, Item{RebootVM, "RebootVM1", 8},
                          Item{ResetVM, "ResetVM1", 2}, Item{Snapshot1, "Snapshot1", 35}})
        add(i);
    separator(m, "N4");
    add({bringOnline, "BringOnline1", 42});
    add({BringOffline, "BringOffline1", 43});
    Move1 = subMenu(m, "Move1", QStringLiteral("Move"), -1);
    // These two are dressed by hand because add would also put them into the top-level menu, while
    // they belong under Move1.
    dress(LiveMigrate, "LiveMigration1", -1);
    dress(Quickmigrate, "QuickMigration1", -1);
    Move1->addAction(LiveMigrate);
    Move1->addAction(Quickmigrate);
    add({GotoVM1, "GotoVM1", -1});
    separator(m, "N3");
    VirtualMachines1 = subMenu(m, "VirtualMachines1", QStringLiteral("Virtual Machines"), -1);
    dress(NewVM1, "NewVM1", 19);
    dress(RemoveVM1, "RemoveVM1", 18);
    VirtualMachines1->addAction(NewVM1);
    VirtualMachines1->addAction(RemoveVM1);
    HyperVHosts1 = subMenu(m, "HyperVHosts1", QStringLiteral("Hyper-V Hosts"), -1);
    dress(AddServer1, "AddServer1", 19);
    dress(AddHyperVCluster1, "AddHyperVCluster1", -1);
    dress(RemoveServer1, "RemoveServer1", 18);
    HyperVHosts1->addAction(AddServer1);
    HyperVHosts1->addAction(AddHyperVCluster1);
    HyperVHosts1->addAction(RemoveServer1);
    separator(m, "N5");
    add({Search, "Find1", 26});
    add({refreshAct, "Refre1", 32});

    // The shortcut keys work while the window has the focus, under the same rules as the items.
    for (QAction *a : {Connecta, Settings, Search, refreshAct}) {
        addAction(a);
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    }
    // Inserted directly instead of through SetActionAvailable, which would recompute the whole
    // menu for each one; the single UpdateTreeActions at the end covers them. Other actions stay
    // disabled until SetActionAvailable names them, as happens for NewVM1 and RemoveVM1.
    for (QAction *a : {AddServer1, AddHyperVCluster1, RemoveServer1, refreshAct, GotoVM1, Search})
        FAvailableActions.insert(a);
    connect(PopupMenu1, &QMenu::aboutToShow, this, &ThvMGMMainF::PopupMenu1Popup);
    UpdateTreeActions();
}

// Availability is a second condition beside the row's rules: an available action still stays
// hidden or disabled where the rules for the selected row say so.
void ThvMGMMainF::SetActionAvailable(QAction *action, bool available)
{
    if (available)
        FAvailableActions.insert(action);
    else
        FAvailableActions.remove(action);
    UpdateTreeActions();
}

void ThvMGMMainF::PopupMenu1Popup()
{
    // A placeholder keeps the drives' item a sub-menu until its drives are read.
    CDDVD1->clear();
    CDDVD1->addAction(QStringLiteral("-"));
    UpdateTreeActions();
}

// Collects facts about the selected row, lets treeMenuShown turn them into flags and applies these
// to the actions. It runs at setup, on a change of availability and before the menu opens.
void ThvMGMMainF::UpdateTreeActions()
{
    orsk::SelectedNodeFacts facts;
    if (HyperV_Manager1) {
        const orsk::NodeKey key = SelectedNode();
        // The lock covers only the copying of facts; the rules and the actions then work on
        // values, not on inventory items.
        InventoryLock lock;
        // The kind is filled in only when the row's item is still found. A row whose item has gone
        // leaves the facts at their defaults, as if nothing were selected.
        if (TVirtualMachineItem *machine = orsk::machineOf(*HyperV_Manager1, key)) {
            facts.kind = key.kind;
            facts.enabledState = machine->FEnabledState;
            facts.clusteredMachine = machine->FHyperVCluster != nullptr;
        } else if (THyperVServerItem *host = orsk::hostOf(*HyperV_Manager1, key)) {
            facts.kind = key.kind;
            facts.hostName = host->FServerNameOrIP;
        } else if (TClusteredResourceItem *resource = orsk::resourceOf(*HyperV_Manager1, key)) {
            facts.kind = key.kind;
            facts.resourceState = resource->State;
        } else if (orsk::clusterOf(*HyperV_Manager1, key)) {
            facts.kind = key.kind;
        }
    }
    const orsk::TreeMenuShown s = orsk::treeMenuShown(facts);
    // An item can be visible yet greyed: shown true and enabled true still give a disabled action
    // while it is not in FAvailableActions. A hidden action is also disabled, which stops its
    // shortcut.
    auto show = [this](QAction *a, bool shown, bool enabled = true) {
        a->setVisible(shown);
        a->setEnabled(shown && enabled && FAvailableActions.contains(a));
    };
    show(NewVM1, s.NewVM);
    show(StartVM, s.StartVM);
    show(ShutdownOS, s.ShutdownOS);
    show(PowerOFffVM, s.PowerOFFVM);
    show(PauseVM, s.PauseVM);
    show(SuspendVM, s.SuspendVM);
    show(RebootVM, s.RebootVM);
    show(ResetVM, s.ResetVM);
    show(Settings, s.Settings);
    show(Connecta, s.Connect);
    show(RemoveVM1, s.RemoveVM);
    show(RemoveServer1, s.RemoveServer);
    show(Snapshot1, s.Snapshot);
    show(CDDVD1->menuAction(), s.CDDVD);
    show(Move1->menuAction(), s.Move);
    // Overrides the availability test in show, so the sub-menu opens by the rule alone while its
    // entries keep their own state.
    Move1->menuAction()->setEnabled(s.Move);
    // Always visible within Move1, so a migration that is not possible appears greyed instead of
    // vanishing.
    show(LiveMigrate, true, s.LiveMigrateEnabled);
    show(Quickmigrate, true);
    show(bringOnline, s.BringOnline);
    show(BringOffline, s.BringOffline);
    show(GotoVM1, s.GotoVM);
    for (QAction *a : {AddServer1, AddHyperVCluster1, Search, refreshAct})
        show(a, true);
    // These sub-menus open for any selection, even none, because adding a host needs no row; their
    // entries follow their own rules.
    for (QMenu *sub : {VirtualMachines1, HyperVHosts1}) {
        sub->menuAction()->setVisible(true);
        sub->menuAction()->setEnabled(true);
    }
}
