#pragma once
// The virtual switches of a host in its virtualization namespaces: the switches the lab file
// lists, the ports that connect the host itself (internal), a physical adapter (external) and each
// connected machine adapter, and what ties them together in each version's classes.
#include "lab/HostState.h"
#include "lab/Repository.h"
#include "lab/Virtualization.h"

namespace lab {

void populateSwitches(Repository &repository, const HostState &host, VirtualizationVersion version);

// DeviceID of the host's Ethernet port that a switch's internal interface or a physical adapter
// gives it ("Microsoft:" and a GUID in upper case).
QString internalEthernetPortDeviceId(const QString &hostName, const QString &switchGuid);
QString externalEthernetPortDeviceId(const QString &hostName, const QString &adapterName);

} // namespace lab
