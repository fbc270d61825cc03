#pragma once
// How a host changes a machine's configuration: ModifyVirtualSystemResources and
// ModifyVirtualSystem (root\virtualization), ModifyResourceSettings and ModifySystemSettings
// (root\virtualization\v2) for its memory, processors, name, notes, boot order and NumLock, and
// the names and notes of its snapshots. Each embedded instance is checked as the host checks it;
// a request with one bad instance changes nothing.
#include "lab/Virtualization.h"

namespace lab {

// Return codes the methods document.
constexpr uint32_t kModifyCompleted = 0;
constexpr uint32_t kModifyFailed = 32768;
constexpr uint32_t kModifyInvalidParameter = 32773;
constexpr uint32_t kModifyInvalidState = 32775;
constexpr uint32_t kModifyIncorrectDataType = 32776;

// The most virtual processors a machine may have on the release.
int maxVirtualProcessors(Generation generation);

void bindMachineConfigMethods(Repository &repository, HostState &host, VirtualizationVersion version);

} // namespace lab
