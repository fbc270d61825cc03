#pragma once
// Msvm_VirtualSystemManagementService.GetSummaryInformation: one embedded Msvm_SummaryInformation
// per requested machine or snapshot, holding the values of the requested codes.
#include "lab/Virtualization.h"

namespace lab {

void bindSummaryInformation(Repository &repository, HostState &host, VirtualizationVersion version);
// Msvm_VirtualSystemManagementService.GetVirtualSystemThumbnailImage: the picture of the machine
// or snapshot whose settings TargetSystem names, at any width and height (bound with the above).
void bindThumbnailImage(Repository &repository, HostState &host);

// The documented return values of the management service's methods.
enum : uint32_t {
    kReturnCompleted = 0,
    kReturnJobStarted = 4096,
    kReturnFailed = 32768,
    kReturnAccessDenied = 32769,
    kReturnNotSupported = 32770,
    kReturnInvalidParameter = 32773,
    kReturnInvalidState = 32775,
};

} // namespace lab
