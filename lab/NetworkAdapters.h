#pragma once
// Win32_NetworkAdapterConfiguration of a host's root\CIMV2: the connected adapter with the host's
// DNS names, and one that has none.
#include "lab/HostState.h"
#include "lab/Repository.h"

namespace lab {

void populateNetworkAdapters(Repository &repository, const HostState &host);

} // namespace lab
