#pragma once
// The classes a namespace holds on one release of Windows: the embedded schema, less what that
// release does not have yet (Windows Server 2008 predates the Processor Information counter set;
// HypervisorPresent of Win32_ComputerSystem came with 2012).
#include "lab/Generation.h"
#include "lab/Schema.h"

namespace lab {

// schemaName as Schema::embedded takes it. Shared and cached, like the embedded schemas.
std::shared_ptr<const Schema> releaseSchema(const QString &schemaName, Generation generation);

} // namespace lab
