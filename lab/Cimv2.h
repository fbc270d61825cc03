#pragma once
// root\CIMV2 of a host: the operating system and the computer system, the registry provider,
// processes, and the performance counters of processor and memory. (Win32_PingStatus is answered
// per query: lab/Ping.h.)
#include "lab/HostState.h"
#include "lab/Repository.h"

namespace lab {

void populateCimv2(Repository &repository, HostState &host);

} // namespace lab
