#pragma once
// Msvm_VirtualSystemManagementService.GetSummaryInformation: one embedded Msvm_SummaryInformation
// per requested machine or snapshot, holding the values of the requested codes.
#include "lab/Virtualization.h"

namespace lab {

void bindSummaryInformation(Repository &repository, HostState &host, VirtualizationVersion version);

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
