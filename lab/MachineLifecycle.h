#pragma once
// How a host makes and deletes machines: DefineVirtualSystem and DestroyVirtualSystem
// (root\virtualization), DefineSystem and DestroySystem (root\virtualization\v2), with the return
// codes Microsoft documents for them.
#include "lab/Virtualization.h"

namespace lab {

void bindMachineLifecycleMethods(Repository &repository, HostState &host, VirtualizationVersion version);

} // namespace lab
