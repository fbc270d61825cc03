/*
 * Carries out requests to change the memory, processors, network adapters and system settings of
 * machines, as methods bound to the management service class of a repository. A handler parses the
 * embedded instances and has them checked against the host's present state. A passed check returns
 * a Change, a closure holding the accepted values, and finish() runs the closures once the whole
 * request has passed, so a refused request leaves the machines as they were. Checks refuse by
 * throwing Refusal, which the handler turns into the method's return value. Version 1 requests
 * name their machine separately, while version 2 finds it from the InstanceID of the instance.
 */
#include "lab/MachineConfigMethods.h"

#include "lab/DeviceMethods.h"
#include "lab/MachineResources.h"
#include "wmi/CimXml.h"
#include "wmi/SWbemObjectPath.h"
#include "wmi/WbemError.h"

#include <QRegularExpression>

#include <algorithm>
#include <functional>

namespace lab {

namespace {

const QString kMemoryClass = QStringLiteral("Msvm_MemorySettingData");
const QString kProcessorClass = QStringLiteral("Msvm_ProcessorSettingData");
const QString kSystemClass = QStringLiteral("Msvm_VirtualSystemSettingData");

// A change checked and ready to be made; made only once every instance of the request passed.
using Change = std::function<void()>;

// Thrown by the checks and caught in the bound handlers, where the code becomes the return value.
// Other exceptions are not caught there and leave the handler.
struct Refusal {
    uint32_t code;
};

bool sameClass(const wmi::ObjectData &o, const QString &cls)
{
    return o.className.compare(cls, Qt::CaseInsensitive) == 0;
}

// An absent property reads as an empty text. For an InstanceID that is enough to refuse it, since
// the "Microsoft:" prefix is then missing.
QString textOf(const wmi::ObjectData &o, const QString &name)
{
    const wmi::PropertyData *p = o.property(name);
    return p ? p->value.toString() : QString();
}

// The property's value as an unsigned integer; absent or null: fallback.
uint64_t numberOf(const wmi::ObjectData &o, const QString &name, uint64_t fallback)
{
    const wmi::PropertyData *p = o.property(name);
    if (!p || p->value.isNull())
        return fallback;
    if (p->value.isArray() || !(wmi::isUnsignedInteger(p->value.type()) || wmi::isSignedInteger(p->value.type())))
        throw Refusal{kReturnIncorrectDataType};
    // The sign is tested for signed types only, so a very large unsigned value is not refused as
    // negative. Callers can then compare plain unsigned numbers.
    if (p->value.toInt64() < 0 && wmi::isSignedInteger(p->value.type()))
        throw Refusal{kReturnInvalidParameter};
    return p->value.toUInt64();
}

wmi::ObjectData parseInstance(const wmi::Value &text)
{
    if (text.isNull() || text.type() != wmi::CimType::String || text.isArray())
        throw Refusal{kReturnInvalidParameter};
    // Text that does not parse is the caller's mistake, so it gets the same return code as a
    // missing or wrongly typed argument and does not surface as an error of the call.
    try {
        return wmi::objectFromCimXml(text.toString());
    } catch (const wmi::WbemError &) {
        throw Refusal{kReturnInvalidParameter};
    }
}

// The machine an instance's InstanceID names ("Microsoft:" machine "\" ...), when it is the
// machine's present setting of that class.
MachineRuntime *ownerOfSetting(const HostState &host, const wmi::ObjectData &o)
{
    const QString id = textOf(o, QStringLiteral("InstanceID"));
    if (!id.startsWith(QLatin1String("Microsoft:")))
        return nullptr;
    // The prefix is 10 characters long, and the machine's part runs up to the first backslash:
    // "Microsoft:A\B\0" gives "A".
    MachineRuntime *machine = host.machine(id.mid(10).section(QLatin1Char('\\'), 0, 0));
    if (!machine)
        return nullptr;
    const QString mid = machine->description().id;
    // The full ID is rebuilt from the machine's own id and compared as a whole, so naming the
    // right machine is not enough. The two classes differ in form: a processor's ID has a further
    // "\0" part at its end. Every class other than memory is taken for a processor here.
    const QString expected = sameClass(o, kMemoryClass)
                                 ? QStringLiteral("Microsoft:%1\\%2").arg(mid, QLatin1String(kMemorySettingGuid))
                                 : QStringLiteral("Microsoft:%1\\%2\\0").arg(mid, QLatin1String(kProcessorSettingGuid));
    return id.compare(expected, Qt::CaseInsensitive) == 0 ? machine : nullptr;
}

bool servesDynamicMemory(Generation g)
{
    return g != Generation::W2008 && g != Generation::W2008R2;
}

Change memoryChange(const HostState &host, MachineRuntime &machine, const wmi::ObjectData &o)
{
    const MachineConfiguration &c = machine.configuration();
    // When the property is absent or null the request counts as one for static memory, whatever
    // the machine uses now.
    bool dynamic = false;
    if (const wmi::PropertyData *p = o.property(QStringLiteral("DynamicMemoryEnabled")); p && !p->value.isNull()) {
        // Where the host's generation has no dynamic memory, the mere presence of a value is
        // refused, even false, and before its type is looked at.
        if (!servesDynamicMemory(host.description().generation))
            throw Refusal{kReturnInvalidParameter};
        if (p->value.type() != wmi::CimType::Boolean)
            throw Refusal{kReturnIncorrectDataType};
        dynamic = p->value.toBool();
    }
    const uint64_t startup = numberOf(o, QStringLiteral("VirtualQuantity"), c.memoryMB);
    // Minimum and maximum fall back to the new startup amount, not to present values. A request
    // with just VirtualQuantity 4096 therefore gives 4096 for all three, which keeps minimum <=
    // startup <= maximum.
    const uint64_t minimum = numberOf(o, QStringLiteral("Reservation"), startup);
    const uint64_t maximum = numberOf(o, QStringLiteral("Limit"), startup);
    if (const std::optional<uint32_t> refused = memoryRefusal(host, machine, dynamic, startup, minimum, maximum))
        throw Refusal{*refused};
    // Holds the machine by reference, so it must run while the machine exists. The handlers run it
    // within the same call.
    return [&machine, dynamic, startup, minimum, maximum] { setMemory(machine, dynamic, startup, minimum, maximum); };
}

Change processorChange(const HostState &host, MachineRuntime &machine, const wmi::ObjectData &o)
{
    const MachineConfiguration &c = machine.configuration();
    // Whatever the request leaves out falls back to the present configuration, so the checks below
    // judge the settings as they would be after the change.
    const uint64_t count = numberOf(o, QStringLiteral("VirtualQuantity"), uint64_t(c.processors));
    const uint64_t reservation = numberOf(o, QStringLiteral("Reservation"), c.processorReservation);
    const uint64_t limit = numberOf(o, QStringLiteral("Limit"), c.processorLimit);
    const uint64_t weight = numberOf(o, QStringLiteral("Weight"), c.processorWeight);
    // The smaller of the two limits counts: a host with 8 logical processors whose generation
    // allows 4 per machine accepts at most 4.
    const int most = std::min(host.description().logicalProcessors, maxVirtualProcessors(host.description().generation));
    // The ranges are tested on the 64-bit values, before the closure narrows count to int and
    // weight to uint32_t. The reservation may equal the limit but not exceed it: 50000 with a
    // limit of 40000 is refused.
    if (count < 1 || count > uint64_t(most) || limit > 100000 || reservation > limit || weight < 1 || weight > 10000)
        throw Refusal{kReturnInvalidParameter};
    // Only a different processor count needs the machine to be off and at rest. Reservation, limit
    // and weight can change while it runs.
    if (count != uint64_t(c.processors) && (machine.state() != MachineState::Off || machine.transition()))
        throw Refusal{kReturnInvalidState};
    return [&machine, count, reservation, limit, weight] {
        MachineConfiguration &m = machine.configuration();
        m.processors = int(count);
        m.processorReservation = reservation;
        m.processorLimit = limit;
        m.processorWeight = uint32_t(weight);
    };
}

// One embedded memory or processor setting of a request; forMachine: the machine the request names (v1).
Change resourceChange(const HostState &host, const wmi::ObjectData &o, const MachineRuntime *forMachine)
{
    // Has to come before ownerOfSetting(), which tells memory from everything else and would treat
    // a foreign class as a processor.
    if (!sameClass(o, kMemoryClass) && !sameClass(o, kProcessorClass))
        throw Refusal{kReturnInvalidParameter};
    MachineRuntime *machine = ownerOfSetting(host, o);
    // Without forMachine any machine of the host will do. With it, a setting that belongs to
    // another machine is refused even if its ID is right.
    if (!machine || (forMachine && machine != forMachine))
        throw Refusal{kReturnInvalidParameter};
    return sameClass(o, kMemoryClass) ? memoryChange(host, *machine, o) : processorChange(host, *machine, o);
}

QString nameOf(const wmi::ObjectData &o, const QString &fallback)
{
    const wmi::PropertyData *p = o.property(QStringLiteral("ElementName"));
    if (!p || p->value.isNull())
        return fallback;
    if (p->value.type() != wmi::CimType::String || p->value.isArray())
        throw Refusal{kReturnIncorrectDataType};
    const QString name = p->value.toString();
    // Trimming serves only to detect a blank name. The name itself is kept as given, with its
    // outer spaces, and those count towards the 100 characters.
    if (name.trimmed().isEmpty() || name.size() > 100)
        throw Refusal{kReturnInvalidParameter};
    return name;
}

bool isAdapterClass(const wmi::ObjectData &o)
{
    return sameClass(o, QStringLiteral("Msvm_SyntheticEthernetPortSettingData")) || sameClass(o, QStringLiteral("Msvm_EmulatedEthernetPortSettingData"));
}

// Takes the digits without separators: 0A1B2C3D4E5F passes, 0A:1B:2C:3D:4E:5F does not.
bool isMacAddress(const QString &text)
{
    static const QRegularExpression twelveHexDigits(QStringLiteral("^[0-9A-Fa-f]{12}$"));
    return twelveHexDigits.match(text).hasMatch();
}

// An adapter's own settings: ElementName, and its MAC address, static (StaticMacAddress with the
// twelve hex digits of Address) or given by the host. The address changes only while the machine
// is off; what the request leaves out stays.
Change adapterSettingsChange(HostState &host, const wmi::ObjectData &o, MachineRuntime &machine, const DeviceDescription &adapter)
{
    const QString name = nameOf(o, adapter.elementName);
    // An adapter has no separate flag for this: a stored address means static, an empty one means
    // that the host gives it.
    bool isStatic = !adapter.macAddress.isEmpty();
    if (const wmi::PropertyData *p = o.property(QStringLiteral("StaticMacAddress")); p && !p->value.isNull()) {
        if (p->value.type() != wmi::CimType::Boolean || p->value.isArray())
            throw Refusal{kReturnIncorrectDataType};
        isStatic = p->value.toBool();
    }
    QString address = adapter.macAddress;
    if (const wmi::PropertyData *p = o.property(QStringLiteral("Address")); p && !p->value.isNull()) {
        if (p->value.type() != wmi::CimType::String || p->value.isArray())
            throw Refusal{kReturnIncorrectDataType};
        address = p->value.toString();
    }
    // Stays empty unless the address is static, so an Address sent for an adapter that is not
    // static is checked for its type and otherwise ignored. Turning StaticMacAddress off clears
    // the stored address, which counts as a change of address below.
    QString mac;
    if (isStatic) {
        if (!isMacAddress(address))
            throw Refusal{kReturnInvalidParameter};
        mac = address.toUpper();
    }
    // Case is ignored, so sending the present address back in lower case is no change. A running
    // machine's adapter can thus be renamed with its address included in the request.
    if (mac.compare(adapter.macAddress, Qt::CaseInsensitive) != 0 && (machine.state() != MachineState::Off || machine.transition()))
        throw Refusal{kReturnInvalidState};
    HostState *h = &host;
    MachineRuntime *m = &machine;
    // The closure keeps the id and finds the adapter again when it runs, so it holds no reference
    // into the device list.
    const QString adapterId = adapter.id;
    return [h, m, adapterId, name, mac] {
        for (DeviceDescription &d : m->devices()) {
            if (d.id == adapterId) {
                d.elementName = name;
                d.macAddress = mac;
            }
        }
        h->noteDeviceSettingsChanged();
    };
}

// The machine's adapter an embedded adapter setting names, of the setting's kind.
const DeviceDescription &adapterOf(const wmi::ObjectData &o, const MachineRuntime &machine)
{
    const DeviceDescription *adapter = deviceByInstanceId(machine, textOf(o, QStringLiteral("InstanceID")));
    const bool synthetic = sameClass(o, QStringLiteral("Msvm_SyntheticEthernetPortSettingData"));
    // The setting's class must fit the device found: a synthetic setting with the ID of an
    // emulated adapter is refused. The lookup is given one machine, the one the request is about.
    if (!adapter || adapter->kind != (synthetic ? DeviceKind::SyntheticAdapter : DeviceKind::EmulatedAdapter))
        throw Refusal{kReturnInvalidParameter};
    return *adapter;
}

// A network adapter's connection (v1): Connection names the switch port it is to be connected
// through, or holds an empty text to disconnect it; absent or null, the connection stays.
Change connectionChange(HostState &host, const Repository &repo, const wmi::ObjectData &o, MachineRuntime &machine,
                        const DeviceDescription &adapter)
{
    const QString adapterId = adapter.id;
    const wmi::PropertyData *connection = o.property(QStringLiteral("Connection"));
    // A closure that does nothing, not an empty std::function, because adapterChange() calls the
    // result in any case and calling an empty one would throw.
    if (!connection || connection->value.isNull())
        return [] {};
    if (!connection->value.isArray() || connection->value.type() != wmi::CimType::String)
        throw Refusal{kReturnIncorrectDataType};
    if (connection->value.elements().size() > 1)
        throw Refusal{kReturnInvalidParameter};
    // An array without elements and an array holding one empty text both end up as an empty
    // target, which means disconnect.
    const QString target = connection->value.elements().empty() ? QString() : connection->value.elements().front().toString();
    QString portName;
    if (!target.isEmpty()) {
        std::optional<InstanceId> id;
        // A lookup that throws leaves id empty, so an unusable path is refused below in the same
        // way as one that names nothing.
        try {
            id = repo.find(target);
        } catch (const std::exception &) {
        }
        // The test for an id must come first, since the stored instance is read through it.
        // Classes derived from Msvm_SwitchPort pass as well.
        if (!id || !repo.schema().isA(repo.stored(*id).className, QStringLiteral("Msvm_SwitchPort")))
            throw Refusal{kReturnInvalidParameter};
        portName = textOf(repo.stored(*id), QStringLiteral("Name"));
        // A host interface's port, or one another adapter is connected through, is in use.
        if (!host.switchPort(portName))
            throw Refusal{kReturnInUse};
        // The search covers the adapters of all machines on the host. The adapter being changed is
        // left out, so connecting it again to the port it already has is not refused as in use.
        for (const auto &m : host.machines())
            for (const DeviceDescription &d : m->description().devices)
                if (d.switchPort.compare(portName, Qt::CaseInsensitive) == 0 && !(m.get() == &machine && d.id == adapterId))
                    throw Refusal{kReturnInUse};
    }
    // Unlike the MAC address, the connection may change while the machine runs. Only a machine in
    // the middle of a transition is refused.
    if (machine.transition())
        throw Refusal{kReturnInvalidState};
    HostState *h = &host;
    MachineRuntime *m = &machine;
    // The port is looked up by name again when the change is made, and a null port stands for
    // disconnecting.
    return [h, m, adapterId, portName] {
        for (DeviceDescription &d : m->devices())
            if (d.id == adapterId)
                h->connectAdapterToPort(*m, d, portName.isEmpty() ? nullptr : h->switchPort(portName));
    };
}

// Everything a v1 request changes of an adapter: its settings, then its connection.
Change adapterChange(HostState &host, const Repository &repo, const wmi::ObjectData &o, MachineRuntime &machine)
{
    const DeviceDescription &adapter = adapterOf(o, machine);
    // Both checks are complete before either change is made, so a refused connection also leaves
    // the adapter's name and address alone.
    Change settings = adapterSettingsChange(host, o, machine, adapter);
    Change connection = connectionChange(host, repo, o, machine, adapter);
    return [settings, connection] {
        settings();
        connection();
    };
}

// An adapter's settings (v2); its connection is a setting of its own there.
Change adapterChangeV2(HostState &host, const wmi::ObjectData &o)
{
    const QString id = textOf(o, QStringLiteral("InstanceID"));
    // There is no machine argument in this version, so the machine is taken from the InstanceID.
    // adapterOf() then checks that the adapter is one of that machine's.
    MachineRuntime *machine = id.startsWith(QLatin1String("Microsoft:")) ? host.machine(id.mid(10).section(QLatin1Char('\\'), 0, 0)) : nullptr;
    if (!machine)
        throw Refusal{kReturnInvalidParameter};
    return adapterSettingsChange(host, o, *machine, adapterOf(o, *machine));
}

// The notes as the version carries them: a text (v1), an array of texts joined by line ends (v2).
QString notesOf(const wmi::ObjectData &o, VirtualizationVersion version, const QString &fallback)
{
    const wmi::PropertyData *p = o.property(QStringLiteral("Notes"));
    if (!p || p->value.isNull())
        return fallback;
    if (version == VirtualizationVersion::V1) {
        if (p->value.type() != wmi::CimType::String || p->value.isArray())
            throw Refusal{kReturnIncorrectDataType};
        return p->value.toString();
    }
    if (p->value.type() != wmi::CimType::String || !p->value.isArray())
        throw Refusal{kReturnIncorrectDataType};
    // The texts "a" and "b" become "a\nb". An empty array gives empty notes and so clears them,
    // while a null property keeps the old ones.
    QStringList lines;
    for (const wmi::Value &line : p->value.elements())
        lines << line.toString();
    return lines.join(QLatin1Char('\n'));
}

std::vector<uint16_t> bootOrderOf(const wmi::ObjectData &o, const std::vector<uint16_t> &fallback)
{
    const wmi::PropertyData *p = o.property(QStringLiteral("BootOrder"));
    if (!p || p->value.isNull())
        return fallback;
    if (!p->value.isArray())
        throw Refusal{kReturnIncorrectDataType};
    std::vector<uint16_t> order;
    // A null element becomes 0xFFFF, which cannot occur in a valid order, so the comparison below
    // refuses it.
    for (const wmi::Value &e : p->value.elements())
        order.push_back(e.isNull() ? uint16_t(0xFFFF) : uint16_t(e.toUInt64()));
    // Only the copy is sorted, to test that the entries are a permutation of 0 to 3: 1, 2, 3, 0
    // passes, while 1, 1, 2, 3 or a list of three does not. The order returned is the one
    // requested.
    std::vector<uint16_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    if (sorted != std::vector<uint16_t>{0, 1, 2, 3})   // floppy, CD, IDE, network, each once
        throw Refusal{kReturnInvalidParameter};
    return order;
}

bool numLockOf(const wmi::ObjectData &o, bool fallback)
{
    const wmi::PropertyData *p = o.property(QStringLiteral("BIOSNumLock"));
    if (!p || p->value.isNull())
        return fallback;
    if (p->value.type() != wmi::CimType::Boolean || p->value.isArray())
        throw Refusal{kReturnIncorrectDataType};
    return p->value.toBool();
}

// The system settings of a machine (its present ones or a snapshot's); forMachine as above.
Change systemChange(HostState &host, const wmi::ObjectData &o, VirtualizationVersion version,
                    const MachineRuntime *forMachine)
{
    if (!sameClass(o, kSystemClass))
        throw Refusal{kReturnInvalidParameter};
    const QString id = textOf(o, QStringLiteral("InstanceID"));
    if (!id.startsWith(QLatin1String("Microsoft:")))
        throw Refusal{kReturnInvalidParameter};
    // Here everything after the prefix is the ID, with no backslash part to cut off. It is tried
    // as a machine first and as a snapshot second, and a snapshot leads to the machine that owns
    // it.
    const QString guid = id.mid(10);
    MachineRuntime *machine = host.machine(guid);
    const SnapshotDescription *snapshot = nullptr;
    if (!machine) {
        const auto owner = host.snapshotOwner(guid);
        machine = owner.first;
        snapshot = owner.second;
    }
    if (!machine || (forMachine && machine != forMachine))
        throw Refusal{kReturnInvalidParameter};
    // The identity of the settings stays as it is.
    const QString identity = version == VirtualizationVersion::V1 ? QStringLiteral("SystemName")
                                                                   : QStringLiteral("VirtualSystemIdentifier");
    // Leaving the identity out is accepted, but a value that is present must match the machine,
    // for a snapshot the machine that owns it.
    if (const wmi::PropertyData *p = o.property(identity);
        p && !p->value.isNull() && p->value.toString().compare(machine->description().id, Qt::CaseInsensitive) != 0)
        throw Refusal{kReturnInvalidParameter};

    if (snapshot) {
        // A snapshot keeps what it captured: only its name and notes change.
        const QString name = nameOf(o, snapshot->elementName);
        const QString notes = notesOf(o, version, snapshot->notes);
        const wmi::PropertyData *order = o.property(QStringLiteral("BootOrder"));
        const wmi::PropertyData *numLock = o.property(QStringLiteral("BIOSNumLock"));
        // An instance may carry these two properties only with fixed values: the order 1, 2, 3, 0
        // and number lock off. A client can so send the whole instance back with a new name. The
        // empty fallback is not used, as the null case is ruled out first.
        if ((order && !order->value.isNull() && bootOrderOf(o, {}) != std::vector<uint16_t>{1, 2, 3, 0})
            || (numLock && !numLock->value.isNull() && numLockOf(o, false)))
            throw Refusal{kReturnInvalidParameter};
        // The snapshot is found again by its id when the change runs. If none matches by then,
        // nothing is changed.
        const QString snapshotId = snapshot->id;
        return [machine, snapshotId, name, notes] {
            for (SnapshotDescription &s : machine->description().snapshots) {
                if (s.id.compare(snapshotId, Qt::CaseInsensitive) == 0) {
                    s.elementName = name;
                    s.notes = notes;
                }
            }
        };
    }
    const MachineConfiguration &c = machine->configuration();
    const QString name = nameOf(o, machine->description().elementName);
    const QString notes = notesOf(o, version, machine->description().notes);
    const std::vector<uint16_t> order = bootOrderOf(o, c.bootOrder);
    const bool numLock = numLockOf(o, c.numLock);
    // Name and notes can change in any state. Boot order and number lock need a machine that is
    // off and at rest, but only when they differ from the present values.
    if ((order != c.bootOrder || numLock != c.numLock) && (machine->state() != MachineState::Off || machine->transition()))
        throw Refusal{kReturnInvalidState};
    return [machine, name, notes, order, numLock] {
        machine->description().elementName = name;
        machine->description().notes = notes;
        machine->configuration().bootOrder = order;
        machine->configuration().numLock = numLock;
    };
}

// The machine a ComputerSystem reference names; nullptr when none.
MachineRuntime *machineOfPath(const HostState &host, const wmi::Value &path)
{
    if (path.isNull())
        return nullptr;
    const wmi::SWbemObjectPath parsed = wmi::SWbemObjectPath::fromText(path.toString());
    if (parsed.Class().compare(QLatin1String("Msvm_ComputerSystem"), Qt::CaseInsensitive) != 0)
        return nullptr;
    // The key is found by its name, not by its position. A path with no Name key gives nullptr, as
    // does a path of another class.
    for (const wmi::ObjectPath::Key &key : parsed.Keys())
        if (key.name.compare(QLatin1String("Name"), Qt::CaseInsensitive) == 0)
            return host.machine(key.value);
    return nullptr;
}

void finish(MethodCall &call, const std::vector<Change> &changes)
{
    // Changes run in the order of the request, so if two instances set the same property, the
    // later one holds.
    for (const Change &change : changes)
        change();
    call.setReturnValue(kReturnCompleted);
}

} // namespace

// Returns the code to refuse with, or nothing when the amounts can be set. The amounts are judged
// before the machine's state, so a bad amount sent for a running machine is reported as an invalid
// parameter and not as an invalid state.
std::optional<uint32_t> memoryRefusal(const HostState &host, const MachineRuntime &machine, bool dynamic, uint64_t startup,
                                      uint64_t minimum, uint64_t maximum)
{
    if (dynamic && !servesDynamicMemory(host.description().generation))
        return kReturnInvalidParameter;
    // All three amounts are checked for static memory too. On a host with 8192 MB, 2048 passes,
    // while 0, 2049 and 8194 are refused.
    for (uint64_t amount : {startup, minimum, maximum}) {
        if (amount == 0 || amount % 2 != 0 || amount > host.description().memoryMB)
            return kReturnInvalidParameter;
    }
    // The order of the amounts matters only for dynamic memory, as static memory uses the startup
    // amount alone.
    if (dynamic && !(minimum <= startup && startup <= maximum))
        return kReturnInvalidParameter;
    if (machine.state() != MachineState::Off || machine.transition())
        return kReturnInvalidState;
    return std::nullopt;
}

// Checks nothing itself, so memoryRefusal() has to pass first. With dynamic memory memoryMB holds
// the maximum: startup 1024, minimum 512 and maximum 4096 are stored as memoryMB 4096, startupMB
// 1024 and minimumMB 512. With static memory memoryMB is the startup amount, and the other two are
// emptied so that no old values remain.
void setMemory(MachineRuntime &machine, bool dynamic, uint64_t startup, uint64_t minimum, uint64_t maximum)
{
    MachineConfiguration &m = machine.configuration();
    m.dynamicMemory = dynamic;
    m.memoryMB = dynamic ? maximum : startup;
    m.startupMB = dynamic ? std::optional<uint64_t>(startup) : std::nullopt;
    m.minimumMB = dynamic ? std::optional<uint64_t>(minimum) : std::nullopt;
}

int maxVirtualProcessors(Generation generation)
{
    return isAtLeast2012(generation) ? 64 : 4;
}

void bindMachineConfigMethods(Repository &repository, HostState &host, VirtualizationVersion version)
{
    // The bound closures keep this plain pointer, so the host must outlive their use by the
    // repository.
    HostState *h = &host;
    const QString service = QStringLiteral("Msvm_VirtualSystemManagementService");
    if (version == VirtualizationVersion::V1) {
        repository.bindMethod(service, QStringLiteral("ModifyVirtualSystemResources"), [h](MethodCall &call) {
            try {
                MachineRuntime *machine = machineOfPath(*h, call.input(QStringLiteral("ComputerSystem")));
                const wmi::Value settings = call.input(QStringLiteral("ResourceSettingData"));
                if (!machine || settings.isNull() || !settings.isArray() || settings.elements().empty())
                    throw Refusal{kReturnInvalidParameter};
                std::vector<Change> changes;
                bool connections = false;
                for (const wmi::Value &text : settings.elements()) {
                    const wmi::ObjectData o = parseInstance(text);
                    // Set by an adapter instance whether or not it holds a Connection, so a
                    // request that only renames an adapter is answered with a job too.
                    connections = connections || isAdapterClass(o);
                    changes.push_back(isAdapterClass(o) ? adapterChange(*h, call.repository, o, *machine)
                                                        : resourceChange(*h, o, machine));
                }
                finish(call, changes);
                // A connection changes in a job of the host; the adapter shows it at once.
                if (connections) {
                    JobRequest request;
                    request.machineId = machine->description().id;
                    request.kind = QStringLiteral("Modifying Resource");
                    request.queuedMs = 0;
                    request.startingMs = 50;
                    request.runningMs = 200;
                    const JobPtr job = h->startJob(request);
                    call.setOutput(QStringLiteral("Job"),
                                   wmi::Value::reference(QStringLiteral("\\\\%1\\%2:%3").arg(call.repository.server(), call.repository.nameSpace(),
                                                                                            concreteJobRelPath(job->instanceId()))));
                    // Replaces the completed code that finish() has set. The changes are already
                    // made at this point, and the job only gives the caller something to follow.
                    call.setReturnValue(kReturnJobStarted);
                }
            } catch (const Refusal &r) {
                call.setReturnValue(r.code);
            }
        });
        repository.bindMethod(service, QStringLiteral("ModifyVirtualSystem"), [h](MethodCall &call) {
            try {
                MachineRuntime *machine = machineOfPath(*h, call.input(QStringLiteral("ComputerSystem")));
                if (!machine)
                    throw Refusal{kReturnInvalidParameter};
                // The braced list is built before finish() is entered, so a refusal in
                // parseInstance() or systemChange() leaves before any change is made.
                finish(call, {systemChange(*h, parseInstance(call.input(QStringLiteral("SystemSettingData"))),
                                           VirtualizationVersion::V1, machine)});
            } catch (const Refusal &r) {
                call.setReturnValue(r.code);
            }
        });
        return;
    }
    repository.bindMethod(service, QStringLiteral("ModifyResourceSettings"), [h](MethodCall &call) {
        try {
            const wmi::Value settings = call.input(QStringLiteral("ResourceSettings"));
            if (settings.isNull() || !settings.isArray() || settings.elements().empty())
                throw Refusal{kReturnInvalidParameter};
            std::vector<Change> changes;
            std::vector<wmi::Value> resulting;
            for (const wmi::Value &text : settings.elements()) {
                const wmi::ObjectData o = parseInstance(text);
                // No machine is passed on, so one request may hold settings of several machines.
                changes.push_back(isAdapterClass(o) ? adapterChangeV2(*h, o) : resourceChange(*h, o, nullptr));
                // Backslashes in the key are doubled, as the quoted text of an object path needs:
                // the ID Microsoft:A\B is written Microsoft:A\\B. The four texts go into a single
                // arg() call, so a percent sign in one of them is not taken for a placeholder.
                resulting.push_back(wmi::Value::reference(
                    QStringLiteral("\\\\%1\\%2:%3.InstanceID=\"%4\"")
                        .arg(call.repository.server(), call.repository.nameSpace(), o.className,
                             textOf(o, QStringLiteral("InstanceID")).replace(QLatin1String("\\"), QLatin1String("\\\\")))));
            }
            finish(call, changes);
            // Set only after the changes are made, so a refused request returns its code without
            // this output.
            call.setOutput(QStringLiteral("ResultingResourceSettings"), wmi::Value::array(wmi::CimType::Reference, resulting));
        } catch (const Refusal &r) {
            call.setReturnValue(r.code);
        }
    });
    repository.bindMethod(service, QStringLiteral("ModifySystemSettings"), [h](MethodCall &call) {
        try {
            // The null machine skips the comparison with a named machine, so the InstanceID alone
            // decides whose settings or snapshot is changed.
            finish(call, {systemChange(*h, parseInstance(call.input(QStringLiteral("SystemSettings"))),
                                       VirtualizationVersion::V2, nullptr)});
        } catch (const Refusal &r) {
            call.setReturnValue(r.code);
        }
    });
}

} // namespace lab
