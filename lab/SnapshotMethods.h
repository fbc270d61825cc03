#pragma once
// The snapshot methods of root\virtualization's management service: CreateVirtualSystemSnapshot,
// RemoveVirtualSystemSnapshot, RemoveVirtualSystemSnapshotTree and ApplyVirtualSystemSnapshot,
// each answered with a job ("Taking Snapshot", "Removing Snapshot", "Restoring") or refused with
// the documented code.
#include "lab/Virtualization.h"

namespace lab {

void bindSnapshotMethods(Repository &repository, HostState &host, VirtualizationVersion version);

} // namespace lab
