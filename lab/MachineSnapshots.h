#pragma once
// How a host's snapshot tree changes: a new snapshot becomes the parent of the present
// configuration; removing one moves its children to its parent; removing a tree removes its
// descendants too; applying one (only while the machine is off or saved) makes it the present
// configuration's parent and leaves the machine as the snapshot captured it.
#include "lab/HostState.h"

namespace lab {

// The new snapshot's id.
QString takeSnapshot(HostState &host, MachineRuntime &machine);
// False when the machine has no such snapshot.
bool removeSnapshot(HostState &host, MachineRuntime &machine, const QString &snapshotId, bool withChildren);
// False when the machine has no such snapshot or is neither off nor saved (or changing state).
bool canApplySnapshot(const MachineRuntime &machine, const QString &snapshotId);
bool applySnapshot(HostState &host, MachineRuntime &machine, const QString &snapshotId);

} // namespace lab
