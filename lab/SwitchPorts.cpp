// The ports of a host's virtual switches as the host keeps them: made for an adapter's connection
// or by a client of the switch management service, and the adapters' connections through them.
#include "lab/HostState.h"
#include "lab/SwitchIdentity.h"

#include <algorithm>

namespace lab {

namespace {

// Other kinds of device are left alone when switch connections are made, changed or cleared.
bool isAdapter(const DeviceDescription &d)
{
    return d.kind == DeviceKind::SyntheticAdapter || d.kind == DeviceKind::EmulatedAdapter;
}

// Names and GUIDs compare without regard to case throughout this class. Two empty strings are the
// same, so callers that could meet one must rule it out.
bool same(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

// Returns the first switch with that element name, or null. The pointer leads into the
// description's list and must not be kept across a change to it, such as removeSwitch.
const SwitchDescription *HostState::switchNamed(const QString &elementName) const
{
    for (const SwitchDescription &sw : m_description.switches)
        if (same(sw.elementName, elementName))
            return &sw;
    return nullptr;
}

// The GUID is worked out for each switch during the search, because it is derived from the host's
// name and the switch.
const SwitchDescription *HostState::switchByGuid(const QString &guid) const
{
    for (const SwitchDescription &sw : m_description.switches)
        if (same(switchGuidOf(sw), guid))
            return &sw;
    return nullptr;
}

QString HostState::switchGuidOf(const SwitchDescription &sw) const
{
    return switchGuid(m_description.name, sw);
}

// Looks the name up in upper case in the index, which gives a position in m_switchPorts. The
// pointer is valid until a port is added or removed; null means no such port.
const SwitchPortState *HostState::switchPort(const QString &name) const
{
    const auto it = m_switchPortIndex.constFind(name.toUpper());
    return it == m_switchPortIndex.constEnd() ? nullptr : &m_switchPorts[*it];
}

// Rebuilds the whole index, because an erase shifts the positions after it: with A, B, C at 0, 1,
// 2, removing B puts C at 1. The new revision tells the namespace synchronization to rebuild its
// instances.
void HostState::switchPortsChanged()
{
    m_switchPortIndex.clear();
    for (size_t i = 0; i < m_switchPorts.size(); ++i)
        m_switchPortIndex.insert(m_switchPorts[i].name.toUpper(), i);
    ++m_switchPortsRevision;
}

bool HostState::addSwitchPort(SwitchPortState port)
{
    // These checks keep the index sound: a name is non-empty and unique whatever its case, and
    // each port added belongs to a switch the host has at that moment.
    if (port.name.isEmpty() || switchPort(port.name) || !switchByGuid(port.switchGuid))
        return false;
    // Appending shifts nothing, so one new entry is enough. It must come before push_back, while
    // size() is still the new port's position and the name has not been moved: with two ports
    // present the new one gets 2.
    m_switchPortIndex.insert(port.name.toUpper(), m_switchPorts.size());
    m_switchPorts.push_back(std::move(port));
    ++m_switchPortsRevision;
    return true;
}

// Removes the port and disconnects each adapter that used it. Pass a name that doesn't refer into
// the port list or a device, since it is read again after the erase and while adapters are being
// cleared.
bool HostState::deleteSwitchPort(const QString &name)
{
    const auto it = std::find_if(m_switchPorts.begin(), m_switchPorts.end(), [&](const SwitchPortState &p) { return same(p.name, name); });
    if (it == m_switchPorts.end())
        return false;
    m_switchPorts.erase(it);
    switchPortsChanged();
    for (const auto &machine : m_machines) {
        for (DeviceDescription &d : machine->devices()) {
            if (isAdapter(d) && same(d.switchPort, name)) {
                d.switchPort.clear();
                d.switchName.clear();
                // Adapter settings have a revision of their own, so it goes up for each adapter
                // that lost its connection.
                ++m_deviceSettingsRevision;
            }
        }
    }
    return true;
}

// Removes the ports the host made for one adapter; both ids must match. Ports without an owner
// stay. The adapter's own switchPort is not touched, so the caller has to set it.
void HostState::dropAdapterPorts(const QString &machineId, const QString &adapterId)
{
    const auto gone = std::remove_if(m_switchPorts.begin(), m_switchPorts.end(), [&](const SwitchPortState &p) {
        return p.owned() && same(p.ownerMachine, machineId) && same(p.ownerAdapter, adapterId);
    });
    // With nothing to remove the revision stays as it is, which spares the namespaces a rebuild.
    if (gone == m_switchPorts.end())
        return;
    m_switchPorts.erase(gone, m_switchPorts.end());
    switchPortsChanged();
}

// Connects the adapter to a switch by name and lets the host provide the port. An empty or unknown
// name leaves the adapter disconnected.
void HostState::connectAdapterDynamically(MachineRuntime &machine, DeviceDescription &adapter, const QString &switchElementName)
{
    dropAdapterPorts(machine.description().id, adapter.id);
    const SwitchDescription *sw = switchElementName.isEmpty() ? nullptr : switchNamed(switchElementName);
    adapter.switchName = sw ? sw->elementName : QString();
    // With switchPort empty, portsForAdapters can't keep the former port and picks or makes one
    // for the new switch.
    adapter.switchPort.clear();
    ++m_deviceSettingsRevision;
    if (sw)
        portsForAdapters(machine);
}

void HostState::connectAdapterToPort(MachineRuntime &machine, DeviceDescription &adapter, const SwitchPortState *port)
{
    // Both names are copied first, because dropAdapterPorts may erase from the list that port
    // points into.
    const QString name = port ? port->name : QString();
    const SwitchDescription *sw = port ? switchByGuid(port->switchGuid) : nullptr;
    const QString switchName = sw ? sw->elementName : QString();
    // A port the host made for the adapter's former connection goes with it.
    if (!same(adapter.switchPort, name)) {
        // Only a port the host owns is dropped; one made by a client stays for others to use.
        // Reconnecting to the same port skips this, or the port would be removed just before use.
        if (const SwitchPortState *former = switchPort(adapter.switchPort); former && former->owned())
            dropAdapterPorts(machine.description().id, adapter.id);
    }
    adapter.switchPort = name;
    adapter.switchName = switchName;
    ++m_deviceSettingsRevision;
}

// Gives each adapter that names a switch a port on it, and leaves adapters that already have a
// fitting one alone, so it can be run again.
void HostState::portsForAdapters(MachineRuntime &machine)
{
    // A 2012 host manages the ports of its adapters' connections; on the 2008 generation the
    // management service made them, and they stay when the adapter goes.
    const bool managed = isAtLeast2012(m_description.generation);
    const QString machineId = machine.description().id;
    for (DeviceDescription &d : machine.devices()) {
        if (!isAdapter(d) || d.switchName.isEmpty())
            continue;
        const SwitchDescription *sw = switchNamed(d.switchName);
        // The switch name is kept although no switch has it, so a later run can connect the
        // adapter once such a switch exists.
        if (!sw) {
            d.switchPort.clear();
            continue;
        }
        const SwitchPortState *present = d.switchPort.isEmpty() ? nullptr : switchPort(d.switchPort);
        // A port on another switch doesn't count: the adapter then gets one on the switch it
        // names.
        if (present && same(present->switchGuid, switchGuidOf(*sw)))
            continue;
        SwitchPortState port;
        port.switchGuid = switchGuidOf(*sw);
        // The name comes from the switch, machine and adapter ids and not from a random GUID, so a
        // port left from an earlier connection can be found again below.
        port.name = switchPortGuid(port.switchGuid, machineId, d.id);
        port.elementName = d.elementName;
        if (managed) {
            port.ownerMachine = machineId;
            port.ownerAdapter = d.id;
        }
        // An existing port of this name is reused, which matters on the 2008 generation, where
        // ports stay behind. Otherwise a copy is added, since the name is still needed.
        if (switchPort(port.name) || addSwitchPort(port)) {
            d.switchPort = port.name;
            ++m_deviceSettingsRevision;
        }
    }
}

// The port list is unchanged here, but the namespaces rebuild switches and ports on the same
// revision, so a change to switches has to raise it too.
void HostState::noteSwitchesChanged()
{
    switchPortsChanged();
    ++m_deviceSettingsRevision;
}

bool HostState::removeSwitch(const QString &guid)
{
    const auto it = std::find_if(m_description.switches.begin(), m_description.switches.end(),
                                 [&](const SwitchDescription &sw) { return same(switchGuidOf(sw), guid); });
    if (it == m_description.switches.end())
        return false;
    // Copied because the adapters are compared with it after the ports have gone and the switch
    // itself is erased at the end.
    const QString elementName = it->elementName;
    // Names are collected first, since deleteSwitchPort erases from the very list this loop walks.
    QStringList gone;
    for (const SwitchPortState &p : m_switchPorts)
        if (same(p.switchGuid, guid))
            gone << p.name;
    for (const QString &name : gone)
        deleteSwitchPort(name);
    // Adapters with a port were cleared along with it; this catches those that name the switch but
    // have no port on it.
    for (const auto &machine : m_machines)
        for (DeviceDescription &d : machine->devices())
            if (isAdapter(d) && same(d.switchName, elementName)) {
                d.switchName.clear();
                d.switchPort.clear();
            }
    m_description.switches.erase(it);
    noteSwitchesChanged();
    return true;
}

HostInterfaceState *HostState::hostInterface(const QString &name)
{
    for (HostInterfaceState &i : m_hostInterfaces)
        if (same(i.name, name))
            return &i;
    return nullptr;
}

const PhysicalAdapterDescription *HostState::physicalAdapter(const QString &elementName) const
{
    for (const PhysicalAdapterDescription &a : m_description.adapters)
        if (same(a.elementName, elementName))
            return &a;
    return nullptr;
}

// Returns the name of the port the adapter is bound to, or an empty string when there is no
// binding. Keys are upper case, so the adapter's name matches in any case.
QString HostState::adapterBinding(const QString &elementName) const
{
    const auto it = m_adapterBindings.find(elementName.toUpper());
    return it == m_adapterBindings.end() ? QString() : it->second;
}

void HostState::setAdapterBinding(const QString &elementName, const QString &portName)
{
    // An empty port name removes the entry, so the map holds no empty bindings from here and an
    // empty result means "not bound".
    if (portName.isEmpty())
        m_adapterBindings.erase(elementName.toUpper());
    else
        m_adapterBindings[elementName.toUpper()] = portName;
    noteSwitchesChanged();
}

// An adapter is bound either through a binding set by setAdapterBinding or because an external
// switch not built by the service names it. An external switch with builtByService set doesn't
// count by itself; its adapter needs the binding.
bool HostState::adapterBound(const QString &elementName) const
{
    if (!adapterBinding(elementName).isEmpty())
        return true;
    for (const SwitchDescription &sw : m_description.switches)
        if (sw.kind == SwitchKind::External && !sw.builtByService && same(sw.externalAdapter, elementName))
            return true;
    return false;
}

} // namespace lab
