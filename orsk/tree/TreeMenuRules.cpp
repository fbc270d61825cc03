/*
 * Derives which menu entries show, and whether live migration is enabled, from the facts about the
 * selected node alone.
 */
#include "orsk/tree/TreeMenuRules.h"

namespace orsk {

TreeMenuShown treeMenuShown(const SelectedNodeFacts &node)
{
    TreeMenuShown s;
    if (node.kind == NodeKind::None)
        return s;
    const bool machine = node.kind == NodeKind::Machine;
    const bool running = machine && node.enabledState == 2;
    s.NewVM = true;
    s.StartVM = machine && !running;
    s.ShutdownOS = s.PauseVM = s.SuspendVM = s.ResetVM = running;
    // A machine in neither state 2 nor 3, such as 9, gets both StartVM and PowerOFFVM.
    s.PowerOFFVM = machine && node.enabledState != 3;
    s.Settings = s.Snapshot = s.CDDVD = machine;
    // An empty name counts as local too; "localhost" matches in any case.
    const bool localHost = node.hostName.isEmpty() || node.hostName == QLatin1String(".")
                           || node.hostName.compare(QLatin1String("LOCALHOST"), Qt::CaseInsensitive) == 0;
    s.Connect = machine || (node.kind == NodeKind::Host && !localHost);
    s.RemoveVM = machine && !running;
    s.RemoveServer = node.kind == NodeKind::Host;
    s.Move = node.kind == NodeKind::Resource || (machine && node.clusteredMachine);
    s.LiveMigrateEnabled = !machine || running;
    if (node.kind == NodeKind::Resource) {
        const bool online = node.resourceState == 2;
        s.BringOffline = online;
        s.BringOnline = !online;
        s.GotoVM = true;
        // Replaces the value set above, which is true for anything but a machine, so this block
        // must come after it.
        s.LiveMigrateEnabled = online;
    }
    return s;
}

}
