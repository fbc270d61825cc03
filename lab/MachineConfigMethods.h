#pragma once
// How a host changes a machine's configuration: ModifyVirtualSystemResources and
// ModifyVirtualSystem (root\virtualization), ModifyResourceSettings and ModifySystemSettings
// (root\virtualization\v2) for its memory, processors, name, notes, boot order and NumLock, and
// the names and notes of its snapshots, and (v1) the switch port a network adapter is connected
// through. Each embedded instance is checked as the host checks it;
// a request with one bad instance changes nothing.
#include "lab/MethodReturnCodes.h"
#include "lab/Virtualization.h"

namespace lab {

// Why the host refuses a memory change (amounts in MB; not a multiple of 2 MB, more than the host
// has, minimum above startup above maximum, dynamic memory before 2008 R2 SP1, a machine not off);
// nullopt when it takes it. setMemory makes the change.
std::optional<uint32_t> memoryRefusal(const HostState &host, const MachineRuntime &machine, bool dynamic, uint64_t startup,
                                      uint64_t minimum, uint64_t maximum);
void setMemory(MachineRuntime &machine, bool dynamic, uint64_t startup, uint64_t minimum, uint64_t maximum);

// The most virtual processors a machine may have on the release.
int maxVirtualProcessors(Generation generation);

void bindMachineConfigMethods(Repository &repository, HostState &host, VirtualizationVersion version);

} // namespace lab
