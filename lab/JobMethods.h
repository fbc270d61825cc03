#pragma once
// The methods a client ends a job with (Msvm_ConcreteJob): RequestStateChange on both versions,
// and the older KillJob where the release has it (root\virtualization\v2).
#include "lab/Virtualization.h"

namespace lab {

void bindJobMethods(Repository &repository, HostState &host, VirtualizationVersion version);

} // namespace lab
