#pragma once
// A machine's devices changed through the virtual system management service: v1
// AddVirtualSystemResources and RemoveVirtualSystemResources, v2 AddResourceSettings and
// RemoveResourceSettings, with the default settings a host offers as templates for new devices.
#include "lab/Virtualization.h"

namespace lab {

// The default resource settings of every device kind (InstanceID "Microsoft:Definition\...\Default"),
// each with its allocation capabilities and the Msvm_SettingsDefineCapabilities that marks it the
// default (ValueRole 0).
void addResourceDefaults(Repository &repository, VirtualizationVersion version);

// One such default: the setting of class settingClass with InstanceID
// "Microsoft:Definition\<guid>\Default" and the given properties after the common ones, its
// allocation capabilities and the association that marks it the default.
void addResourceDefault(Repository &repository, const QString &settingClass, const QString &guid, uint16_t resourceType,
                        const QString &resourceSubType, const PropertyValues &more = {});

void bindDeviceMethods(Repository &repository, HostState &host, VirtualizationVersion version);

// What the host makes of a device's ResourceSubType (v1 or v2 text); nullopt for none it adds.
std::optional<DeviceKind> deviceKindOfSubType(const QString &subType);

// Checks a new device against the machine's devices: its parent exists and takes it, its location
// is free and in range, a drive holds one medium. The refusal's text, or empty when it fits.
QString deviceRefusal(const std::vector<DeviceDescription> &devices, const DeviceDescription &device);

// Checks that the machine takes a new device of that kind in its present state: network adapters
// only while it is off. The refusal's text, or empty.
QString hotAddRefusal(const MachineRuntime &machine, DeviceKind kind);

// The device of the machine whose InstanceID is given ("Microsoft:" machine "\" device, any case);
// nullptr when none. The ids of a device and everything below it, children first.
const DeviceDescription *deviceByInstanceId(const MachineRuntime &machine, const QString &instanceId);
QStringList deviceSubtree(const std::vector<DeviceDescription> &devices, const QString &deviceId);

} // namespace lab
