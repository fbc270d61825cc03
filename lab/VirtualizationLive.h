#pragma once
// The instances of a virtualization namespace that come and go while the host runs: per listed
// job a Msvm_ConcreteJob with its Msvm_AffectedJobElement, per machine that is on and has a
// heartbeat service a Msvm_HeartbeatComponent with its Msvm_SystemDevice.
#include "lab/Virtualization.h"

namespace lab {

NamespaceSync liveInstances(HostState &host, VirtualizationVersion version);

// The text a host gives an OperationalStatus code in StatusDescriptions.
QString operationalStatusText(uint16_t code);

// The GUID by which a heartbeat component's DeviceID names the heartbeat service.
inline constexpr const char *kHeartbeatServiceGuid = "84EAAE65-2F2E-45F5-9BB5-0E857DC8EB47";

} // namespace lab
