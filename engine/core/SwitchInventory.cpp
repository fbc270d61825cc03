// The switch and switch-port inventory of a host, for both WMI generations.
//
// Each object's values are read before the inventory lock is taken; the record is found again by
// its Name under the lock and written there, so no lock is held across a WMI call.
#include "engine/core/HyperVServerItem.h"

#include "engine/core/HostWmiConnection.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/SwitchItem.h"
#include "engine/core/SwitchPortItem.h"
#include "platform/Clock.h"
#include "wmi/ObjectPath.h"
#include "wmi/WbemScripting.h"

#include <optional>
#include <vector>

namespace {

constexpr int kQueryFlags = wmi::wbemFlagReturnImmediately | wmi::wbemFlagForwardOnly;

enum class ReadOn { Both, Gen2008 };

template <class Record>
struct Property {
    const char *name;
    ReadOn readOn;
    void (*store)(Record &record, const QString &text);
};

int asInteger(const QString &text)
{
    return wmi::TextToInt(text, 0);
}

#define TEXT(R, P, ON) {#P, ReadOn::ON, [](R &r, const QString &t) { r.F##P = t; }}
#define INT(R, P, ON) {#P, ReadOn::ON, [](R &r, const QString &t) { r.F##P = asInteger(t); }}

using SwitchProperty = Property<THyperVNWSwitchItem>;
const SwitchProperty kSwitchProperties[] = {
    TEXT(THyperVNWSwitchItem, Caption, Both),
    TEXT(THyperVNWSwitchItem, CreationClassName, Both),
    TEXT(THyperVNWSwitchItem, Dedicated, Both),
    TEXT(THyperVNWSwitchItem, Description, Both),
    TEXT(THyperVNWSwitchItem, ElementName, Both),
    TEXT(THyperVNWSwitchItem, Roles, Both),
    TEXT(THyperVNWSwitchItem, IdentifyingDescriptions, Both),
    TEXT(THyperVNWSwitchItem, InstallDate, Both),
    TEXT(THyperVNWSwitchItem, PrimaryOwnerContact, Both),
    TEXT(THyperVNWSwitchItem, PrimaryOwnerName, Both),
    TEXT(THyperVNWSwitchItem, Status, Both),
    TEXT(THyperVNWSwitchItem, StatusDescriptions, Both),
    TEXT(THyperVNWSwitchItem, TimeOfLastStateChange, Both),
    TEXT(THyperVNWSwitchItem, Name, Both),
    TEXT(THyperVNWSwitchItem, NameFormat, Both),
    TEXT(THyperVNWSwitchItem, OtherDedicatedDescriptions, Both),
    TEXT(THyperVNWSwitchItem, OtherIdentifyingInfo, Both),
    TEXT(THyperVNWSwitchItem, PowerManagementCapabilities, Both),
    INT(THyperVNWSwitchItem, EnabledDefault, Both),
    INT(THyperVNWSwitchItem, EnabledState, Both),
    INT(THyperVNWSwitchItem, HealthState, Both),
    INT(THyperVNWSwitchItem, MaxVMQOffloads, Both),
    INT(THyperVNWSwitchItem, OperationalStatus, Both),
    INT(THyperVNWSwitchItem, OtherEnabledState, Both),
    INT(THyperVNWSwitchItem, RequestedState, Both),
    INT(THyperVNWSwitchItem, ResetCapability, Both),
    TEXT(THyperVNWSwitchItem, ScopeOfResidence, Gen2008),
    INT(THyperVNWSwitchItem, MaxChimneyOffloads, Gen2008),
    INT(THyperVNWSwitchItem, NumLearnableAddresses, Gen2008),
};

using PortProperty = Property<THyperVNWSwitchPortItem>;
const PortProperty kPortProperties[] = {
    TEXT(THyperVNWSwitchPortItem, AllowMacSpoofing, Gen2008),
    TEXT(THyperVNWSwitchPortItem, BroadcastResetSupported, Gen2008),
    TEXT(THyperVNWSwitchPortItem, Caption, Both),
    TEXT(THyperVNWSwitchPortItem, CreationClassName, Both),
    TEXT(THyperVNWSwitchPortItem, Description, Both),
    TEXT(THyperVNWSwitchPortItem, ElementName, Both),
    TEXT(THyperVNWSwitchPortItem, InstallDate, Gen2008),
    TEXT(THyperVNWSwitchPortItem, Name, Both),
    TEXT(THyperVNWSwitchPortItem, NameFormat, Gen2008),
    TEXT(THyperVNWSwitchPortItem, OtherTypeDescription, Gen2008),
    TEXT(THyperVNWSwitchPortItem, ScopeOfResidence, Gen2008),
    TEXT(THyperVNWSwitchPortItem, StatusDescriptions, Both),
    TEXT(THyperVNWSwitchPortItem, SystemCreationClassName, Both),
    TEXT(THyperVNWSwitchPortItem, SystemName, Both),
    TEXT(THyperVNWSwitchPortItem, TimeOfLastStateChange, Both),
    INT(THyperVNWSwitchPortItem, ChimneyOffloadLimit, Gen2008),
    INT(THyperVNWSwitchPortItem, ChimneyOffloadUsage, Gen2008),
    INT(THyperVNWSwitchPortItem, ChimneyOffloadWeight, Gen2008),
    INT(THyperVNWSwitchPortItem, EnabledDefault, Both),
    INT(THyperVNWSwitchPortItem, EnabledState, Both),
    INT(THyperVNWSwitchPortItem, HealthState, Both),
    INT(THyperVNWSwitchPortItem, OperationalStatus, Both),
    INT(THyperVNWSwitchPortItem, OtherEnabledState, Both),
    INT(THyperVNWSwitchPortItem, PortNumber, Both),
    INT(THyperVNWSwitchPortItem, ProtocolIFType, Gen2008),
    INT(THyperVNWSwitchPortItem, ProtocolType, Gen2008),
    INT(THyperVNWSwitchPortItem, RequestedState, Gen2008),
    INT(THyperVNWSwitchPortItem, Status, Both),
    INT(THyperVNWSwitchPortItem, VMQOffloadLimit, Gen2008),
    INT(THyperVNWSwitchPortItem, VMQOffloadUsage, Both),
    INT(THyperVNWSwitchPortItem, VMQOffloadWeight, Gen2008),
};

#undef TEXT
#undef INT

bool is2012Generation(TWMIVersionType version)
{
    return version == wmi2012 || version == wmi2012R2;
}

QString textOf(const wmi::SWbemObject &object, const QString &name)
{
    return wmi::VariantToText(object.Properties_().Item(name).Value());
}

// The texts of the table's properties that the generation reads; none where the object's class
// lacks the property (that field keeps its value).
template <class Record, size_t N>
std::vector<std::optional<QString>> readProperties(const wmi::SWbemObject &object, const Property<Record> (&table)[N],
                                                   bool gen2012)
{
    std::vector<std::optional<QString>> values;
    values.reserve(N);
    for (const Property<Record> &p : table) {
        if (gen2012 && p.readOn == ReadOn::Gen2008) {
            values.emplace_back();
            continue;
        }
        try {
            values.emplace_back(textOf(object, QLatin1String(p.name)));
        } catch (const std::exception &) {
            values.emplace_back();
        }
    }
    return values;
}

template <class Record, size_t N>
void storeProperties(Record &record, const Property<Record> (&table)[N], const std::vector<std::optional<QString>> &values)
{
    for (size_t i = 0; i < N; ++i)
        if (values[i])
            table[i].store(record, *values[i]);
}

// What a pass found out about one switch's interfaces.
struct Interfaces {
    bool internal = false;
    bool external = false;
    QString extNWCardName;
    QString externalDevID;
};

// The elements of a HostResource value, each an object path.
QStringList hostResources(const wmi::SWbemObject &allocation)
{
    QStringList paths;
    const wmi::Value value = allocation.Properties_().Item(QStringLiteral("HostResource")).Value();
    if (value.isArray()) {
        for (const wmi::Value &e : value.elements())
            paths << e.toString();
    } else if (!value.isNull()) {
        paths << value.toString();
    }
    return paths;
}

QString classOfPath(const QString &path)
{
    const std::optional<wmi::ObjectPath> parsed = wmi::ObjectPath::tryParse(path);
    return parsed ? parsed->className : QString();
}

QString keyOfPath(const QString &path, const QString &key)
{
    const std::optional<wmi::ObjectPath> parsed = wmi::ObjectPath::tryParse(path);
    const wmi::ObjectPath::Key *k = parsed ? parsed->key(key) : nullptr;
    return k ? k->value : QString();
}

// The 2012 generation: the switch's port allocations name what is bound to it. The class named
// by each path decides, so that the SystemCreationClassName of an external port's path does not
// pass for the host's own computer system.
Interfaces interfaces2012(wmi::SWbemServices &services, const QString &switchName)
{
    Interfaces found;
    const wmi::SWbemObjectSet allocations = services.ExecQuery(
        QStringLiteral("SELECT * FROM Msvm_EthernetPortAllocationSettingData WHERE InstanceID LIKE \"%%1%\"")
            .arg(THyperV_Manager::StringAsWQLLikeString(switchName)),
        QStringLiteral("WQL"), kQueryFlags);
    for (const wmi::SWbemObject &allocation : allocations) {
        for (const QString &path : hostResources(allocation)) {
            const QString cls = classOfPath(path);
            if (cls.compare(QLatin1String("Msvm_ComputerSystem"), Qt::CaseInsensitive) == 0)
                found.internal = true;
            if (cls.compare(QLatin1String("Msvm_ExternalEthernetPort"), Qt::CaseInsensitive) != 0)
                continue;
            found.external = true;
            const QString deviceID = keyOfPath(path, QStringLiteral("DeviceID"));
            for (const wmi::SWbemObject &port : services.ExecQuery(QStringLiteral("SELECT * FROM MSvm_ExternalEthernetport"),
                                                                   QStringLiteral("WQL"), kQueryFlags)) {
                const QString portID = textOf(port, QStringLiteral("DeviceID"));
                if (!deviceID.isEmpty() && portID.compare(deviceID, Qt::CaseInsensitive) == 0) {
                    found.externalDevID = portID;
                    found.extNWCardName = textOf(port, QStringLiteral("ElementName"));
                }
            }
        }
    }
    return found;
}

// The 2008 generation: switch, its ports, their LAN endpoints, the Ethernet ports behind them. A
// failure ends the walk of this switch; what it found until then stands.
Interfaces interfaces2008(const wmi::SWbemObject &sw)
{
    Interfaces found;
    try {
        for (const wmi::SWbemObject &port : sw.Associators_(QStringLiteral("CIM_HostedAccessPoint"), QStringLiteral("CIM_SwitchPort")))
            for (const wmi::SWbemObject &lan :
                 port.Associators_(QStringLiteral("Msvm_ActiveConnection"), QStringLiteral("Msvm_SwitchLANEndpoint")))
                for (const wmi::SWbemObject &ethernet :
                     lan.Associators_(QStringLiteral("CIM_DeviceSAPImplementation"), QStringLiteral("CIM_EthernetPort"))) {
                    const QString cls = ethernet.Path_().Class();
                    if (cls.compare(QLatin1String("Msvm_InternalEthernetPort"), Qt::CaseInsensitive) == 0)
                        found.internal = true;
                    if (cls.compare(QLatin1String("Msvm_ExternalEthernetPort"), Qt::CaseInsensitive) == 0) {
                        found.external = true;
                        found.extNWCardName = textOf(ethernet, QStringLiteral("ElementName"));
                    }
                }
    } catch (const std::exception &) {
    }
    return found;
}

} // namespace

void THyperVServerItem::UpdateNWSwitches(wmi::SWbemServices *wmiServices)
{
    if (Status() != ssConnected)
        return;
    // One pass at a time: a later pass's stamps overwritten by an earlier one's would make it
    // delete live switches.
    const std::lock_guard passes(FSwitchPasses);
    const platform::TDateTime passTime = platform::Clock::current().now();
    const TWMIVersionType version = ServerVersion();
    const bool gen2012 = is2012Generation(version);
    THyperVNWSwitchCollection &switches = *FHyperVNWSwitchCollection;

    try {
        THostWmiConnection services(wmiServices, *this);
        const wmi::SWbemObjectSet set = services->ExecQuery(
            gen2012 ? QStringLiteral("SELECT * FROM Msvm_VirtualEthernetSwitch") : QStringLiteral("SELECT * FROM Msvm_VirtualSwitch"),
            QStringLiteral("WQL"), kQueryFlags);
        for (const wmi::SWbemObject &object : set) {
            const QString name = textOf(object, QStringLiteral("Name"));
            const std::vector<std::optional<QString>> values = readProperties(object, kSwitchProperties, gen2012);
            {
                InventoryLock lock;
                THyperVNWSwitchItem *sw = switches.ItemByName(name);
                if (!sw)
                    sw = switches.Add(version);
                sw->LastPoll = passTime;
                storeProperties(*sw, kSwitchProperties, values);
                sw->FHasInternalInterface = false;
                sw->FHasExternalInterFace = false;
            }

            const Interfaces found = gen2012 ? interfaces2012(*services, name) : interfaces2008(object);

            InventoryLock lock;
            if (THyperVNWSwitchItem *sw = switches.ItemByName(name)) {
                sw->FHasInternalInterface = found.internal;
                sw->FHasExternalInterFace = found.external;
                // A switch without an external port keeps no adapter of an earlier read.
                sw->FExtNWCardNmae = found.extNWCardName;
                sw->FExternalEthernetportDevID = found.externalDevID;
            }
        }
        GotNWSwitches = true;
    } catch (const std::exception &) {
        // The pass ends here; the switches it did not reach go below.
    }

    {
        InventoryLock lock;
        for (int i = switches.Count() - 1; i >= 0; --i)
            if (switches.GetItem(i)->LastPoll < passTime)
                switches.Delete(i);
    }
    UpdateNWSwitchPorts(nullptr);
}

void THyperVServerItem::UpdateNWSwitchPorts(wmi::SWbemServices *wmiServices)
{
    if (Status() != ssConnected)
        return;
    const std::lock_guard passes(FSwitchPasses);
    const platform::TDateTime passTime = platform::Clock::current().now();
    const TWMIVersionType version = ServerVersion();
    const bool gen2012 = is2012Generation(version);
    THyperVNWSwitchPortCollection &ports = *FHyperVNWSwitchPortCollection;

    try {
        THostWmiConnection services(wmiServices, *this);
        const wmi::SWbemObjectSet set = services->ExecQuery(
            gen2012 ? QStringLiteral("SELECT * FROM Msvm_EthernetSwitchPort") : QStringLiteral("SELECT * FROM Msvm_SwitchPort"),
            QStringLiteral("WQL"), kQueryFlags);
        for (const wmi::SWbemObject &object : set) {
            const QString name = textOf(object, QStringLiteral("Name"));
            const QString path = object.Path_().Path();
            const std::vector<std::optional<QString>> values = readProperties(object, kPortProperties, gen2012);
            InventoryLock lock;
            THyperVNWSwitchPortItem *port = ports.ItemByName(name);
            if (!port)
                port = ports.Add(version);
            port->LastPoll = passTime;
            port->FPath = path;
            storeProperties(*port, kPortProperties, values);
        }
        GotNWSwitchPorts = true;
    } catch (const std::exception &) {
        // The pass ends here; the ports it did not reach go below.
    }

    InventoryLock lock;
    for (int i = ports.Count() - 1; i >= 0; --i)
        if (ports.GetItem(i)->LastPoll < passTime)
            ports.Delete(i);
}
