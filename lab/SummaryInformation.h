#pragma once
// Msvm_VirtualSystemManagementService.GetSummaryInformation: one embedded Msvm_SummaryInformation
// per requested machine or snapshot, holding the values of the requested codes.
#include "lab/MethodReturnCodes.h"
#include "lab/Virtualization.h"

namespace lab {

void bindSummaryInformation(Repository &repository, HostState &host, VirtualizationVersion version);
// Msvm_VirtualSystemManagementService.GetVirtualSystemThumbnailImage: the picture of the machine
// or snapshot whose settings TargetSystem names, at any width and height (bound with the above).
void bindThumbnailImage(Repository &repository, HostState &host);

} // namespace lab
