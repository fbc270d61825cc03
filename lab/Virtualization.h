#pragma once
// The Hyper-V namespaces of a host: root\virtualization (v1) and root\virtualization\v2, filled
// from the host's state with the instances, associations and methods each version documents.
#include "lab/HostState.h"
#include "lab/Repository.h"

namespace lab {

enum class VirtualizationVersion { V1, V2 };

void populateVirtualization(Repository &repository, HostState &host, VirtualizationVersion version);

// Msvm_ComputerSystem.EnabledState of a machine in the version's codes.
uint16_t enabledState(MachineState state, VirtualizationVersion version);

// InstanceID of a machine's (or snapshot's) Msvm_VirtualSystemSettingData.
QString settingDataInstanceId(const QString &guid);

} // namespace lab
