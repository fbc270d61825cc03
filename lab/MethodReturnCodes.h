#pragma once
// The ReturnValue codes the virtualization providers' methods document: 0 and 4096 on both
// namespaces, the 327xx codes of the management services, and the plain CIM codes that some
// root\virtualization\v2 services answer with instead.
#include <cstdint>

namespace lab {

enum : uint32_t {
    kReturnCompleted = 0,
    kReturnJobStarted = 4096,
    kReturnFailed = 32768,
    kReturnAccessDenied = 32769,
    kReturnNotSupported = 32770,
    kReturnInvalidParameter = 32773,
    kReturnInUse = 32774,
    kReturnInvalidState = 32775,
    kReturnIncorrectDataType = 32776,
    kReturnShutdownInProgress = 32782,
    kReturnCimInvalidParameter = 4,
};

} // namespace lab
