#pragma once
// Which items of the tree's pop-up menu fit the selected row: shown (or, for "Live Migrate",
// enabled). The same rules enable the actions behind the items, so a shortcut works only where
// its item would show.
#include "orsk/tree/NodeKey.h"

namespace orsk {

struct SelectedNodeFacts {
    NodeKind kind = NodeKind::None;   // None: no row selected, or its item is gone
    qint32 enabledState = 0;          // machines
    bool clusteredMachine = false;    // machines: FHyperVCluster set
    QString hostName;                 // hosts: ServerNameOrIP
    qint32 resourceState = 0;         // resources
};

struct TreeMenuShown {
    bool NewVM = false, StartVM = false, ShutdownOS = false, PowerOFFVM = false, PauseVM = false, SuspendVM = false,
         RebootVM = false, ResetVM = false, Settings = false, Snapshot = false, CDDVD = false, Connect = false,
         RemoveVM = false, RemoveServer = false, Move = false, BringOnline = false, BringOffline = false,
         GotoVM = false;
    bool LiveMigrateEnabled = true;
};

TreeMenuShown treeMenuShown(const SelectedNodeFacts &node);

}
