#pragma once
// root\CIMV2 of a host: the operating system and the computer system, the registry provider,
// processes, and the performance counters of processor and memory. (Win32_PingStatus is answered
// per query: lab/Ping.h.)
#include "lab/HostState.h"
#include "lab/Repository.h"

namespace lab {

void populateCimv2(Repository &repository, HostState &host);

// The classes of root\CIMV2 as the release has them: Win32_ComputerSystem.HypervisorPresent only
// from 2012.
std::shared_ptr<const Schema> cimv2Schema(Generation generation);

// The memory Windows sees (TotalPhysicalMemory): the installed memory less what the firmware and
// devices reserve.
uint64_t visibleMemoryBytes(uint64_t installedMB);

} // namespace lab
