#pragma once
// The Hyper-V namespaces of a host: root\virtualization (v1) and root\virtualization\v2, filled
// from the host's state with the instances, associations and methods each version documents.
#include "lab/HostState.h"
#include "lab/Repository.h"

#include <functional>

namespace lab {

enum class VirtualizationVersion { V1, V2 };

// Brings a namespace's instances that come and go with the host's state (jobs, the heartbeat
// components of running machines) up to date; its host runs it, under its lock, before each use.
using NamespaceSync = std::function<void(Repository &)>;

NamespaceSync populateVirtualization(Repository &repository, HostState &host, VirtualizationVersion version);

// Msvm_ComputerSystem.EnabledState of a machine in the version's codes.
uint16_t enabledState(MachineState state, VirtualizationVersion version);

// InstanceID of a machine's (or snapshot's) Msvm_VirtualSystemSettingData.
QString settingDataInstanceId(const QString &guid);
// The relative paths the host writes for a machine's Msvm_ComputerSystem and a job.
QString computerSystemRelPath(const QString &name);
QString concreteJobRelPath(const QString &instanceId);

} // namespace lab
