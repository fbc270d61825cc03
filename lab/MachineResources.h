#pragma once
// What a host lists of a machine's configuration and devices: the processor and memory setting
// data, the resource allocation setting data of its controllers, drives, disks, media and network
// adapters (on v2 with their storage and port allocations), and, while the machine is on, its
// virtual processors and its guest's shutdown component.
#include "lab/Virtualization.h"

namespace lab {

// Adds the setting data of every machine; returns the sync of the instances that come and go with
// the machines' states.
NamespaceSync populateMachineResources(Repository &repository, HostState &host, VirtualizationVersion version);

// The devices a machine gets when its description lists none: IDE controllers 0 and 1, a hard
// disk drive with a virtual hard disk under the host's default folder, a DVD drive, and a
// synthetic adapter connected to the host's first switch when it has one.
std::vector<DeviceDescription> defaultDevices(const MachineDescription &machine, const HostDescription &host);

// The GUIDs by which a host names a machine's processor and memory settings.
inline constexpr const char *kProcessorSettingGuid = "b637f346-6a0e-4dec-af52-bd70cb80a21d";
inline constexpr const char *kMemorySettingGuid = "4764334d-e001-4176-82ee-5594ec9b530e";
inline constexpr const char *kShutdownServiceGuid = "9F8233AC-BE49-4C79-8EE3-E7E1985B2077";

// InstanceID of a device's setting data: "Microsoft:" machine "\" device.
QString deviceInstanceId(const QString &machineId, const QString &deviceId);

} // namespace lab
