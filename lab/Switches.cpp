/*
 * Builds the WMI instances that show a host's virtual switches, their ports and the Ethernet ports
 * behind them, in either version of the virtualization namespace. populateSwitches adds the
 * management service, binds the methods and returns a function that brings the namespace up to
 * date. That function compares the host's port revision with the last one it showed and, on a
 * difference, removes every instance it made before and builds them all again from the host's
 * state. Host state flows one way into the repository, so a change must reach HostState and raise
 * the revision to be seen.
 */
#include "lab/Switches.h"

#include "lab/ValueArrays.h"
#include "lab/SwitchIdentity.h"

#include <QUuid>

#include <map>
#include <memory>
#include <optional>

namespace lab {

namespace {

using wmi::Value;

// Short forms that keep the long property tables below readable; each fixes the CIM type of the
// value it makes.
Value text(const QString &s) { return Value::string(s); }
Value u16(uint16_t v) { return Value::uint16(v); }
Value u32(uint32_t v) { return Value::uint32(v); }
Value ref(const QString &path) { return Value::reference(path); }

// Adds instances and keeps their ids, so that a later pass can take them out again.
struct Made {
    Repository &repo;
    // Refers to the list in ListedPorts, so whatever goes through add is taken out by the next
    // pass. An instance added straight to the repository has to be put on this list by hand.
    std::vector<InstanceId> &ids;
    InstanceId add(const QString &cls, const PropertyValues &p)
    {
        const InstanceId id = repo.add(cls, p);
        ids.push_back(id);
        return id;
    }
};

// Makes a name-based (version 5) GUID: the same name gives the same GUID in every run, so ids
// survive a rebuild. The hash is case-sensitive, so callers put names in upper case where case
// must not matter.
QString derivedGuid(const QString &name)
{
    // Changing this namespace GUID would change every id derived here.
    static const QUuid space(QStringLiteral("{9b0c57d2-4f1e-4a86-b3d7-2e5a61c08f94}"));
    return QUuid::createUuidV5(space, name).toString(QUuid::WithoutBraces).toUpper();
}

const QString kComputerSystem = QStringLiteral("Msvm_ComputerSystem");

// What the running parts of a switch share: enabled, healthy, OK.
void addHealthy(PropertyValues &p, VirtualizationVersion v)
{
    p.push_back({QStringLiteral("EnabledState"), u16(2)});
    p.push_back({QStringLiteral("EnabledDefault"), u16(2)});
    p.push_back({QStringLiteral("RequestedState"), u16(12)});
    p.push_back({QStringLiteral("HealthState"), u16(5)});
    p.push_back({QStringLiteral("OperationalStatus"), u16Array({2})});
    p.push_back({QStringLiteral("Status"), text(QStringLiteral("OK"))});
    // StatusDescriptions is given to V2 instances only. The values are appended without a look at
    // what is there, so a later change to one of them has to go through setProperty.
    if (v == VirtualizationVersion::V2)
        p.push_back({QStringLiteral("StatusDescriptions"), textArray({QStringLiteral("OK")})});
}

// Full path of the host's own computer system, or an empty string when the repository doesn't hold
// it yet. The host's computer system must therefore be added before the switches are populated.
QString hostPath(const Repository &repo, const HostState &host)
{
    const auto id = repo.find(computerSystemRelPath(host.computerName()));
    return id ? repo.path(*id) : QString();
}

// Common properties of the host's internal and external Ethernet ports. The class name picks the
// caption and the speed: 1 Gbit/s for an external port and 10 Gbit/s for an internal one.
// externalPort then replaces what the physical adapter knows better.
PropertyValues ethernetPort(const QString &cls, const QString &elementName, const QString &deviceId, const HostState &host,
                            VirtualizationVersion v)
{
    PropertyValues p = {
        {QStringLiteral("Caption"), text(cls == QLatin1String("Msvm_ExternalEthernetPort") ? QStringLiteral("External Ethernet Port")
                                                                                           : QStringLiteral("Internal Ethernet Port"))},
        {QStringLiteral("ElementName"), text(elementName)},
        {QStringLiteral("SystemCreationClassName"), text(kComputerSystem)},
        {QStringLiteral("SystemName"), text(host.computerName())},
        {QStringLiteral("CreationClassName"), text(cls)},
        {QStringLiteral("DeviceID"), text(deviceId)},
        {QStringLiteral("Speed"), Value::uint64(cls == QLatin1String("Msvm_ExternalEthernetPort") ? 1000000000ull : 10000000000ull)},
        {QStringLiteral("PortType"), u16(0)},
        {QStringLiteral("LinkTechnology"), u16(2)},
        {QStringLiteral("PermanentAddress"), text(QStringLiteral("00155D") + deviceId.right(6).remove(QLatin1Char('-')))},
    };
    // A starting value only; externalPort overwrites it with the adapter's real binding.
    if (cls == QLatin1String("Msvm_ExternalEthernetPort"))
        p.push_back({QStringLiteral("IsBound"), Value::boolean(true)});
    addHealthy(p, v);
    return p;
}

// Replaces a value in place, or appends it when the name is new. Pushing a second entry for a name
// that ethernetPort has already set would leave two values for one property. Names are compared
// exactly, case included.
void setProperty(PropertyValues &p, const QString &name, const Value &value)
{
    for (auto &[n, v] : p)
        if (n == name) {
            v = value;
            return;
        }
    p.push_back({name, value});
}

// The DeviceID of a physical adapter: "Microsoft:" and the GUID its configuration carries as
// SettingID, when the lab file describes it.
QString externalDeviceId(const HostState &host, const QString &adapterName)
{
    // An adapter the lab file describes has a GUID of its own, and the device id must agree with
    // it.
    if (const PhysicalAdapterDescription *a = host.physicalAdapter(adapterName))
        return QStringLiteral("Microsoft:") + a->guid;
    // Without a description the id is derived from the host and adapter names, which keeps it the
    // same from one rebuild to the next.
    return externalEthernetPortDeviceId(host.description().name, adapterName);
}

// Starts from the general Ethernet port and puts the physical adapter's own facts over it. The
// adapter may be unknown, as when a switch names one the lab file doesn't describe; the general
// values then stand, apart from IsBound.
PropertyValues externalPort(const HostState &host, const QString &adapterName, VirtualizationVersion v)
{
    const QString cls = QStringLiteral("Msvm_ExternalEthernetPort");
    const PhysicalAdapterDescription *a = host.physicalAdapter(adapterName);
    PropertyValues p = ethernetPort(cls, a ? a->elementName : adapterName, externalDeviceId(host, adapterName), host, v);
    setProperty(p, QStringLiteral("IsBound"), Value::boolean(host.adapterBound(adapterName)));
    // The address is written without separators, so 00:15:5D:01:02:03 becomes 00155D010203.
    // Without an address in the lab file, the one built from the device id stays.
    if (a && !a->macAddress.isEmpty())
        setProperty(p, QStringLiteral("PermanentAddress"), text(QString(a->macAddress).remove(QLatin1Char(':')).remove(QLatin1Char('-'))));
    // Undoes the enabled state that addHealthy gave; health and operational status remain as they
    // are.
    if (a && !a->enabled) {
        setProperty(p, QStringLiteral("EnabledState"), u16(3));
        setProperty(p, QStringLiteral("RequestedState"), u16(3));
    }
    return p;
}

// The lab file's adapters that no lab-file or 2012 external switch makes its port for.
std::vector<const PhysicalAdapterDescription *> spareAdapters(const HostState &host)
{
    std::vector<const PhysicalAdapterDescription *> spare;
    for (const PhysicalAdapterDescription &a : host.description().adapters) {
        bool made = false;
        // An external switch built through the service doesn't count, because on V1 populateV1
        // makes no Ethernet port for it. Its adapter stays spare and gets its port from
        // populateV1Built.
        for (const SwitchDescription &sw : host.description().switches)
            made = made || (sw.kind == SwitchKind::External && !sw.builtByService
                            && sw.externalAdapter.compare(a.elementName, Qt::CaseInsensitive) == 0);
        if (!made)
            spare.push_back(&a);
    }
    return spare;
}

// --- root\virtualization -------------------------------------------------------------------------

struct ListedPorts {
    std::map<QString, InstanceId> switches;   // by the switch's Name
    std::vector<InstanceId> ids;              // every instance a pass made
    // Empty until the first pass is done, so the first comparison with the host's revision differs
    // and the instances get built.
    std::optional<uint64_t> revision;
};

// Adds a V1 port and the association that hangs it on its switch. SystemName holds the switch's
// GUID, so the port can be matched to the switch by property as well as by association.
InstanceId addV1Port(Made &m, InstanceId sw, const QString &switchGuid, const QString &portName, const QString &elementName)
{
    Repository &repo = m.repo;
    PropertyValues p = {
        {QStringLiteral("Caption"), text(QStringLiteral("Switch Port"))},
        {QStringLiteral("Description"), text(QStringLiteral("Microsoft Virtual Switch Port"))},
        {QStringLiteral("ElementName"), text(elementName)},
        {QStringLiteral("SystemCreationClassName"), text(QStringLiteral("Msvm_VirtualSwitch"))},
        {QStringLiteral("SystemName"), text(switchGuid)},
        {QStringLiteral("CreationClassName"), text(QStringLiteral("Msvm_SwitchPort"))},
        {QStringLiteral("Name"), text(portName)},
        {QStringLiteral("NameFormat"), text(QString())},
        {QStringLiteral("ProtocolType"), u16(1)},
        {QStringLiteral("ProtocolIFType"), u16(1)},
        {QStringLiteral("OtherTypeDescription"), text(QString())},
        {QStringLiteral("ScopeOfResidence"), text(QString())},
        {QStringLiteral("AllowMacSpoofing"), Value::boolean(false)},
        {QStringLiteral("BroadcastResetSupported"), Value::boolean(false)},
        {QStringLiteral("VMQOffloadWeight"), u32(0)},
        {QStringLiteral("ChimneyOffloadWeight"), u32(0)},
        {QStringLiteral("VMQOffloadUsage"), u32(0)},
        {QStringLiteral("ChimneyOffloadUsage"), u32(0)},
        {QStringLiteral("VMQOffloadLimit"), u32(0)},
        {QStringLiteral("ChimneyOffloadLimit"), u32(0)},
    };
    addHealthy(p, VirtualizationVersion::V1);
    // The port has to be in the repository before the association is made, because the association
    // needs its path.
    const InstanceId port = m.add(QStringLiteral("Msvm_SwitchPort"), p);
    m.add(QStringLiteral("Msvm_HostedAccessPoint"),
          {{QStringLiteral("Antecedent"), ref(repo.path(sw))}, {QStringLiteral("Dependent"), ref(repo.path(port))}});
    return port;
}

// A port of the switch whose LAN endpoint an Ethernet port of the host implements.
InstanceId addV1Endpoint(Made &m, const HostState &host, const QString &elementName, const QString &name, const PropertyValues &ethernet,
                         const QString &ethernetClass, std::optional<InstanceId> port)
{
    Repository &repo = m.repo;
    PropertyValues endpoint = {
        {QStringLiteral("Caption"), text(QStringLiteral("Switch LAN Endpoint"))},
        {QStringLiteral("ElementName"), text(elementName)},
        {QStringLiteral("SystemCreationClassName"), text(kComputerSystem)},
        {QStringLiteral("SystemName"), text(host.computerName())},
        {QStringLiteral("CreationClassName"), text(QStringLiteral("Msvm_SwitchLANEndpoint"))},
        {QStringLiteral("Name"), text(QStringLiteral("/DEVICE/{%1}").arg(derivedGuid(name)))},
        {QStringLiteral("ProtocolIFType"), u16(6)},
    };
    addHealthy(endpoint, VirtualizationVersion::V1);
    const InstanceId lan = m.add(QStringLiteral("Msvm_SwitchLANEndpoint"), endpoint);
    // The Ethernet port is added even when it isn't connected, so that a client can find it and
    // connect it.
    const InstanceId device = m.add(ethernetClass, ethernet);
    // Without a port there is no Msvm_ActiveConnection, and that absence is how an unconnected
    // interface shows. The chain of a connected one runs from switch port to LAN endpoint to
    // Ethernet port.
    if (port)
        m.add(QStringLiteral("Msvm_ActiveConnection"),
              {{QStringLiteral("Antecedent"), ref(repo.path(*port))}, {QStringLiteral("Dependent"), ref(repo.path(lan))},
               {QStringLiteral("TrafficType"), u16(0)}, {QStringLiteral("IsUnidirectional"), Value::boolean(false)}});
    m.add(QStringLiteral("Msvm_DeviceSAPImplementation"),
          {{QStringLiteral("Antecedent"), ref(repo.path(device))}, {QStringLiteral("Dependent"), ref(repo.path(lan))}});
    return device;
}

// Builds a whole host connection on a V1 switch: port, endpoint and Ethernet port. The suffix goes
// into the port's name and label, which keeps the internal and external connections of one switch
// apart; a switch LAN gets LAN_InternalPort and LAN_ExternalPort.
void addV1Interface(Made &m, const HostState &host, InstanceId sw, const QString &switchGuid, const QString &suffix,
                    const QString &switchElementName, const PropertyValues &ethernet, const QString &ethernetClass)
{
    // These ports are made here from the switch's description and are not in the host's port list.
    const QString portName = switchPortGuid(switchGuid, host.computerName(), suffix);
    const InstanceId port = addV1Port(m, sw, switchGuid, portName, switchElementName + QLatin1Char('_') + suffix);
    addV1Endpoint(m, host, switchElementName + QLatin1Char('_') + suffix, portName, ethernet, ethernetClass, port);
}

// Adds each switch and, for those not built through the service, the connections their kind
// implies. It also fills switchIds, which populateAll uses to hang the host's listed ports on
// their switches.
void populateV1(Made &m, const HostState &host, std::map<QString, InstanceId> &switchIds)
{
    for (const SwitchDescription &sw : host.description().switches) {
        const QString guid = switchGuid(host.description().name, sw);
        PropertyValues p = {
            {QStringLiteral("Caption"), text(QStringLiteral("Virtual Switch"))},
            {QStringLiteral("Description"), text(QStringLiteral("Microsoft Virtual Switch"))},
            {QStringLiteral("ElementName"), text(sw.elementName)},
            {QStringLiteral("CreationClassName"), text(QStringLiteral("Msvm_VirtualSwitch"))},
            {QStringLiteral("Name"), text(guid)},
            {QStringLiteral("ScopeOfResidence"), text(QString())},
            {QStringLiteral("NumLearnableAddresses"), u32(2048)},
            {QStringLiteral("MaxVMQOffloads"), u32(0)},
            {QStringLiteral("MaxChimneyOffloads"), u32(0)},
            {QStringLiteral("ResetCapability"), u16(1)},
        };
        addHealthy(p, VirtualizationVersion::V1);
        const InstanceId swId = m.add(QStringLiteral("Msvm_VirtualSwitch"), p);
        // Recorded before the skip below, because ports made by clients belong on a switch built
        // through the service too.
        switchIds[guid] = swId;
        // Such a switch gets no connections from its description; its ports come from the host's
        // list and its interfaces from populateV1Built.
        if (sw.builtByService)
            continue;

        // An internal switch reaches the host, and so does an external one shared with the
        // management system. An external switch with allowManagementOS thus gets both connections,
        // one without it only the external one, and any other kind none.
        if (sw.kind == SwitchKind::Internal || (sw.kind == SwitchKind::External && sw.allowManagementOS)) {
            const QString cls = QStringLiteral("Msvm_InternalEthernetPort");
            addV1Interface(m, host, swId, guid, QStringLiteral("InternalPort"), sw.elementName,
                           ethernetPort(cls, sw.elementName, internalEthernetPortDeviceId(host.description().name, guid), host,
                                        VirtualizationVersion::V1),
                           cls);
        }
        if (sw.kind == SwitchKind::External) {
            const QString cls = QStringLiteral("Msvm_ExternalEthernetPort");
            addV1Interface(m, host, swId, guid, QStringLiteral("ExternalPort"), sw.elementName,
                           externalPort(host, sw.externalAdapter, VirtualizationVersion::V1),
                           cls);
        }
    }
}

// --- root\virtualization\v2 ----------------------------------------------------------------------

InstanceId addV2Port(Made &m, const QString &switchGuid, const QString &portName, const QString &elementName)
{
    PropertyValues p = {
        {QStringLiteral("Caption"), text(QStringLiteral("Ethernet Switch Port"))},
        {QStringLiteral("Description"), text(QStringLiteral("Microsoft Virtual Ethernet Switch Port"))},
        {QStringLiteral("ElementName"), text(elementName)},
        {QStringLiteral("Name"), text(portName)},
        {QStringLiteral("SystemCreationClassName"), text(QStringLiteral("Msvm_VirtualEthernetSwitch"))},
        {QStringLiteral("SystemName"), text(switchGuid)},
        {QStringLiteral("CreationClassName"), text(QStringLiteral("Msvm_EthernetSwitchPort"))},
        {QStringLiteral("DeviceID"), text(QStringLiteral("Microsoft:") + portName.toUpper())},
        {QStringLiteral("PortNumber"), u16(0)},
        {QStringLiteral("VMQOffloadUsage"), u32(0)},
        {QStringLiteral("VMQOffloadLimit"), u32(0)},
    };
    addHealthy(p, VirtualizationVersion::V2);
    return m.add(QStringLiteral("Msvm_EthernetSwitchPort"), p);
}

// A port of the switch and the host-side allocation that binds it to a resource of the host (its
// computer system, or a physical adapter's external port).
void addV2HostConnection(Made &m, const HostState &host, const QString &switchGuid, const QString &suffix,
                         const QString &elementName, const QString &hostResource)
{
    // The name comes from switch, host and suffix, so the port and its allocation id stay the same
    // when the pass runs again.
    const QString portName = switchPortGuid(switchGuid, host.computerName(), suffix);
    addV2Port(m, switchGuid, portName, elementName);
    // addV2Allocation works on the bare repository, so its id is recorded by hand; otherwise the
    // next pass would leave the old allocation behind.
    m.ids.push_back(addV2Allocation(m.repo, switchGuid, portName, elementName, hostResource));
}

} // namespace

// Adds the settings that bind a port to a host resource. The InstanceID is made by
// switchPortAllocationId, the same function removePortSettings uses to find the port again, so the
// two must stay in step. The caller has to keep the returned id if the instance is to be removed
// later.
InstanceId addV2Allocation(Repository &repo, const QString &switchGuid, const QString &portName, const QString &elementName,
                           const QString &hostResource)
{
    return repo.add(QStringLiteral("Msvm_EthernetPortAllocationSettingData"), {
        {QStringLiteral("InstanceID"), text(switchPortAllocationId(switchGuid, portName))},
        {QStringLiteral("Caption"), text(QStringLiteral("Ethernet Switch Port Settings"))},
        {QStringLiteral("Description"), text(QStringLiteral("Ethernet Switch Port Settings"))},
        {QStringLiteral("ElementName"), text(elementName)},
        {QStringLiteral("ResourceType"), u16(33)},
        {QStringLiteral("ResourceSubType"), text(QStringLiteral("Microsoft:Hyper-V:Ethernet Connection"))},
        {QStringLiteral("ConsumerVisibility"), u16(3)},
        {QStringLiteral("HostResource"), textArray({hostResource})},
        {QStringLiteral("Weight"), u32(0)},
        {QStringLiteral("VirtualQuantityUnits"), text(QStringLiteral("count"))},
        {QStringLiteral("EnabledState"), u16(2)},
        {QStringLiteral("LastKnownSwitchName"), text(switchGuid)},
    });
}

namespace {

// The V2 counterpart of populateV1: each switch gets an instance, a settings instance and the host
// connections its kind implies. The connections are expressed by allocations that name a host
// resource instead of by LAN endpoints.
void populateV2(Made &m, const HostState &host, std::map<QString, InstanceId> &switchIds)
{
    Repository &repo = m.repo;
    for (const SwitchDescription &sw : host.description().switches) {
        const QString guid = switchGuid(host.description().name, sw);
        PropertyValues p = {
            {QStringLiteral("Caption"), text(QStringLiteral("Virtual Ethernet Switch"))},
            {QStringLiteral("Description"), text(QStringLiteral("Microsoft Virtual Ethernet Switch"))},
            {QStringLiteral("ElementName"), text(sw.elementName)},
            {QStringLiteral("CreationClassName"), text(QStringLiteral("Msvm_VirtualEthernetSwitch"))},
            {QStringLiteral("Name"), text(guid)},
            {QStringLiteral("MaxVMQOffloads"), u32(0)},
            {QStringLiteral("MaxChimneyOffloads"), u32(0)},
            {QStringLiteral("ResetCapability"), u16(1)},
        };
        addHealthy(p, VirtualizationVersion::V2);
        switchIds[guid] = m.add(QStringLiteral("Msvm_VirtualEthernetSwitch"), p);
        // VirtualSystemIdentifier repeats the switch's GUID; addPortSettings reads it to find the
        // switch from the configuration a client passes in.
        m.add(QStringLiteral("Msvm_VirtualEthernetSwitchSettingData"), {
            {QStringLiteral("InstanceID"), text(QStringLiteral("Microsoft:") + guid.toUpper())},
            {QStringLiteral("Caption"), text(QStringLiteral("Virtual Ethernet Switch Settings"))},
            {QStringLiteral("Description"), text(QStringLiteral("Settings of the virtual Ethernet switch."))},
            {QStringLiteral("ElementName"), text(sw.elementName)},
            {QStringLiteral("VirtualSystemIdentifier"), text(guid)},
            {QStringLiteral("VirtualSystemType"), text(QStringLiteral("DMTF:Ethernet Switch"))},
            {QStringLiteral("Notes"), textArray({sw.notes})},
            {QStringLiteral("MaxNumMACAddress"), u32(4096)},
            {QStringLiteral("IOVPreferred"), Value::boolean(false)},
        });

        if (sw.kind == SwitchKind::Internal || (sw.kind == SwitchKind::External && sw.allowManagementOS)) {
            const QString cls = QStringLiteral("Msvm_InternalEthernetPort");
            // The internal port stands alone; the allocation below names the host's computer
            // system, not this port.
            m.add(cls, ethernetPort(cls, sw.elementName, internalEthernetPortDeviceId(host.description().name, guid), host,
                                    VirtualizationVersion::V2));
            addV2HostConnection(m, host, guid, QStringLiteral("InternalPort"), sw.elementName, hostPath(repo, host));
        }
        if (sw.kind == SwitchKind::External) {
            const QString cls = QStringLiteral("Msvm_ExternalEthernetPort");
            // The external port must be added first, since its path becomes the HostResource of
            // the allocation.
            const InstanceId external = m.add(cls, externalPort(host, sw.externalAdapter, VirtualizationVersion::V2));
            addV2HostConnection(m, host, guid, QStringLiteral("ExternalPort"), sw.externalAdapter, repo.path(external));
        }
    }
}

} // namespace

// Both names go in upper case, so their spelling doesn't change the id. The word between them
// keeps internal and external ids apart even when the other parts are equal.
QString internalEthernetPortDeviceId(const QString &hostName, const QString &switchGuid)
{
    return QStringLiteral("Microsoft:") + derivedGuid(QStringLiteral("%1/internal/%2").arg(hostName.toUpper(), switchGuid.toUpper()));
}

// Stands in as the device id for an adapter without a description of its own; externalDeviceId
// prefers the described GUID.
QString externalEthernetPortDeviceId(const QString &hostName, const QString &adapterName)
{
    return QStringLiteral("Microsoft:") + derivedGuid(QStringLiteral("%1/external/%2").arg(hostName.toUpper(), adapterName.toUpper()));
}

// Joins switch GUID and port name, as in Microsoft:S1\P1 for switch S1 and port p1. The port name
// is put in upper case and the GUID is left as given. In a WMI path the backslash has to be
// escaped, which allocationPath does.
QString switchPortAllocationId(const QString &switchGuid, const QString &portName)
{
    return QStringLiteral("Microsoft:%1\\%2").arg(switchGuid, portName.toUpper());
}

namespace {

// The 2008 generation's pieces that clients of the management service made: the host interfaces
// (connected to their ports when those exist) and the spare adapters with their bindings.
void populateV1Built(Made &m, const HostState &host, const std::map<QString, InstanceId> &ports)
{
    // Finds a port made earlier in this pass by its name in any case. A name without such a port
    // gives none, so the interface is shown unconnected instead of failing.
    auto portOf = [&](const QString &name) -> std::optional<InstanceId> {
        const auto it = ports.find(name.toUpper());
        return it == ports.end() ? std::nullopt : std::optional<InstanceId>(it->second);
    };
    const QString internalClass = QStringLiteral("Msvm_InternalEthernetPort");
    // The interface's own name serves as device id and as the source of the endpoint's name, so
    // both stay the same when it moves to another port.
    for (const HostInterfaceState &i : host.hostInterfaces())
        addV1Endpoint(m, host, i.elementName, i.name,
                      ethernetPort(internalClass, i.elementName, QStringLiteral("Microsoft:") + i.name.toUpper(), host, VirtualizationVersion::V1),
                      internalClass, i.connectedPort.isEmpty() ? std::nullopt : portOf(i.connectedPort));
    const QString externalClass = QStringLiteral("Msvm_ExternalEthernetPort");
    for (const PhysicalAdapterDescription *a : spareAdapters(host)) {
        // The binding is a port name held by the host; it may name a port that is gone, in which
        // case the adapter appears without a connection.
        const QString bound = host.adapterBinding(a->elementName);
        addV1Endpoint(m, host, a->elementName, a->guid, externalPort(host, a->elementName, VirtualizationVersion::V1), externalClass,
                      bound.isEmpty() ? std::nullopt : portOf(bound));
    }
}

// Replaces everything the last pass showed with the host's present state. The order matters: old
// instances go first, then switches, then the listed ports that need them, then the V1 interfaces
// that need the ports.
void populateAll(Repository &r, const HostState &host, VirtualizationVersion version, ListedPorts &listed)
{
    for (InstanceId id : listed.ids)
        r.remove(id);
    // Cleared before Made takes a reference to the list, so that it then holds the ids of this
    // pass alone.
    listed.ids.clear();
    listed.switches.clear();
    Made m{r, listed.ids};
    if (version == VirtualizationVersion::V1)
        populateV1(m, host, listed.switches);
    else
        populateV2(m, host, listed.switches);
    std::map<QString, InstanceId> ports;   // upper-case Name
    for (const SwitchPortState &port : host.switchPorts()) {
        // The key is matched exactly, so a port must carry its switch's GUID in the spelling
        // switchGuid gives. A port whose switch isn't shown is left out.
        const auto sw = listed.switches.find(port.switchGuid);
        if (sw == listed.switches.end())
            continue;
        if (version == VirtualizationVersion::V1) {
            // An unnamed port gets a display name here while the host's state keeps the empty one.
            // The id is kept under the upper-case name for portOf.
            ports[port.name.toUpper()] = addV1Port(m, sw->second, port.switchGuid, port.name,
                                                   port.elementName.isEmpty() ? QStringLiteral("Network Adapter") : port.elementName);
            continue;
        }
        addV2Port(m, port.switchGuid, port.name,
                  port.elementName.isEmpty() ? QStringLiteral("Dynamic Ethernet Switch Port") : port.elementName);
        // Only ports made with a host resource get an allocation here. It carries the port's own
        // element name, even an empty one, and its id is recorded by hand.
        if (!port.hostResource.isEmpty())
            listed.ids.push_back(addV2Allocation(r, port.switchGuid, port.name, port.elementName, port.hostResource));
    }
    if (version == VirtualizationVersion::V1) {
        // Comes after the loop because connecting an interface needs the ids of all listed ports.
        populateV1Built(m, host, ports);
        return;
    }
    // Adapters without a switch still show as external ports on V2, so that a client can name one
    // as the resource of a new port.
    for (const PhysicalAdapterDescription *a : spareAdapters(host))
        m.add(QStringLiteral("Msvm_ExternalEthernetPort"), externalPort(host, a->elementName, version));
}

} // namespace

// Sets up the lasting parts once, shows the switches for the first time and returns the function
// that repeats the showing. The host must outlive that function and the bound methods, because
// both hold a pointer to it.
NamespaceSync populateSwitches(Repository &repository, HostState &host, VirtualizationVersion version)
{
    // Shared so that every copy of the returned function works on one record; separate records
    // would lose track of which instances to remove.
    auto listed = std::make_shared<ListedPorts>();
    // The service is added straight to the repository and not through Made, so rebuilding the
    // switches leaves it in place.
    addSwitchManagementService(repository, host, version);
    bindSwitchPortMethods(repository, host, version);
    bindSwitchMethods(repository, host, version);
    const HostState *h = &host;
    auto sync = [h, listed, version](Repository &r) {
        // Makes the call cheap when nothing has changed. An empty revision equals no number, so
        // the first call passes on.
        if (listed->revision == h->switchPortsRevision())
            return;
        populateAll(r, *h, version, *listed);
        // Set after the rebuild, so that a pass ended by an exception is not taken for done and
        // the next call tries again.
        listed->revision = h->switchPortsRevision();
    };
    // Run once here so that the switches are there before the caller makes its first use of the
    // returned function.
    sync(repository);
    return sync;
}

} // namespace lab
