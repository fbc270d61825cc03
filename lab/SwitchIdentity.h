#pragma once
// The identities a host gives its switches and their ports. One place, so that the switch
// inventory and the machines' network connections name the same objects.
#include "lab/LabDescription.h"

#include <QString>

namespace lab {

// The switch's Name: its id when the lab file gives one, else a GUID derived from the host and the
// switch's element name (lower case, without braces, as Hyper-V writes it).
QString switchGuid(const QString &hostName, const SwitchDescription &sw);

// The Name of the switch port that connects a machine's adapter to a switch.
QString switchPortGuid(const QString &switchGuid, const QString &machineId, const QString &adapterId);

// The relative path of a root\virtualization switch port, keys escaped as Windows writes them.
QString switchPortRelPath(const QString &switchGuid, const QString &portName);

} // namespace lab
