#pragma once
// root\CIMV2 of a host: the operating system and the computer system.
#include "lab/HostState.h"
#include "lab/Repository.h"

namespace lab {

void populateCimv2(Repository &repository, HostState &host);

} // namespace lab
