#pragma once
// The virtual switches of a host in its virtualization namespaces: the switches the lab file
// lists, the ports that connect the host itself (internal), a physical adapter (external) and each
// connected machine adapter, and what ties them together in each version's classes.
#include "lab/HostState.h"
#include "lab/Repository.h"
#include "lab/Virtualization.h"

namespace lab {

// Lists the switches and the host's own interfaces; returns the sync that lists the host's switch
// ports (HostState::switchPorts) anew whenever they changed.
NamespaceSync populateSwitches(Repository &repository, HostState &host, VirtualizationVersion version);

// The switch management service of the version (v1 Msvm_VirtualSwitchManagementService, v2
// Msvm_VirtualEthernetSwitchManagementService) and, on v2, the default port allocation; and their
// methods (SwitchPortMethods.cpp).
void addSwitchManagementService(Repository &repository, const HostState &host, VirtualizationVersion version);
void bindSwitchPortMethods(Repository &repository, HostState &host, VirtualizationVersion version);
// The 2008 generation's switch methods: CreateSwitch, DeleteSwitch, the host interfaces and the
// binding of physical adapters (SwitchMethods.cpp). Nothing on v2, whose switches the cmdlets make.
void bindSwitchMethods(Repository &repository, HostState &host, VirtualizationVersion version);

// The host-side allocation of a v2 switch port ("Microsoft:SWITCH\PORT") and its InstanceID.
InstanceId addV2Allocation(Repository &repository, const QString &switchGuid, const QString &portName, const QString &elementName,
                           const QString &hostResource);
QString switchPortAllocationId(const QString &switchGuid, const QString &portName);

// DeviceID of the host's Ethernet port that a switch's internal interface or a physical adapter
// gives it ("Microsoft:" and a GUID in upper case).
QString internalEthernetPortDeviceId(const QString &hostName, const QString &switchGuid);
QString externalEthernetPortDeviceId(const QString &hostName, const QString &adapterName);

} // namespace lab
