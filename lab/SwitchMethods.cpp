// How a 2008-generation host's switch management service makes and takes apart switches, with
// the return codes Msvm_VirtualSwitchManagementService documents: CreateSwitch, DeleteSwitch,
// CreateInternalEthernetPortDynamicMac, DeleteInternalEthernetPort and ConnectSwitchPort answer at
// once; SetupSwitch, TeardownSwitch and UnbindExternalEthernetPort always start a job. A change
// is in force from the call on; the job only reports it.
#include "lab/DeviceMethods.h"
#include "lab/MethodReturnCodes.h"
#include "lab/SwitchIdentity.h"
#include "lab/Switches.h"

namespace lab {

namespace {

using wmi::Value;

bool same(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// A missing property, a null and an array all read as empty text, so callers test for empty
// instead of handling three cases.
QString textOf(const wmi::ObjectData &o, const QString &name)
{
    const wmi::PropertyData *p = o.property(name);
    return p && !p->value.isNull() && !p->value.isArray() ? p->value.toString() : QString();
}

// Unlike textOf, it keeps a missing input apart from an empty one: nullopt for null or an array,
// an empty string for empty text.
std::optional<QString> textInput(const MethodCall &call, const QString &name)
{
    const Value v = call.input(name);
    if (v.isNull() || v.isArray())
        return std::nullopt;
    return v.toString();
}

// The stored instance of the class that a reference input names; none for a null, a malformed
// path, another class or an object the host does not have.
std::optional<wmi::ObjectData> referenced(const MethodCall &call, const QString &name, const QString &cls)
{
    const Value ref = call.input(name);
    if (ref.isNull() || ref.isArray())
        return std::nullopt;
    // The path comes from the caller, and an exception while it is looked up must end as no
    // object, which the methods answer with the invalid-parameter code when they need that
    // reference.
    try {
        const std::optional<InstanceId> id = call.repository.find(ref.toString());
        if (!id)
            return std::nullopt;
        wmi::ObjectData o = call.repository.stored(*id);
        if (!call.repository.schema().isA(o.className, cls))
            return std::nullopt;
        return o;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

QString fullPath(const Repository &repo, const QString &relPath)
{
    return QStringLiteral("\\\\%1\\%2:%3").arg(repo.server(), repo.nameSpace(), relPath);
}

// Escapes a key value for use between quotes. Backslashes are doubled first, since the second
// replacement adds backslashes of its own: a"b becomes a\"b, and c\d becomes c\\d.
QString key(QString v)
{
    return v.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
}

QString ethernetPortRelPath(const HostState &host, const QString &cls, const QString &deviceId)
{
    return QStringLiteral("%1.CreationClassName=\"%1\",DeviceID=\"%2\",SystemCreationClassName=\"Msvm_ComputerSystem\","
                          "SystemName=\"%3\"")
        .arg(cls, key(deviceId), key(host.computerName()));
}

// Strips the ten characters of Microsoft: from the DeviceID, in any case, and returns other ids
// whole. Microsoft:AB12 gives AB12, which same() matches to an interface stored as ab12.
QString interfaceName(const wmi::ObjectData &internalPort)
{
    const QString id = textOf(internalPort, QStringLiteral("DeviceID"));
    return id.startsWith(QLatin1String("Microsoft:"), Qt::CaseInsensitive) ? id.mid(10) : id;
}

// The physical adapter an Msvm_ExternalEthernetPort stands for, by its element name.
QString adapterName(const wmi::ObjectData &externalPort)
{
    return textOf(externalPort, QStringLiteral("ElementName"));
}

// The lab file's switch whose own host interface or bound adapter this is; nullptr for none. Taking
// either apart leaves the switch without it, as on a host.
SwitchDescription *fileSwitchOfInterface(HostState &host, const wmi::ObjectData &internalPort)
{
    const QString deviceId = textOf(internalPort, QStringLiteral("DeviceID"));
    // Callers come here after hostInterfaces() gave no match. The interface is recognised by
    // computing the DeviceID it would have from the host name and the switch GUID; private
    // switches have none, and those built by the service are not described this way.
    for (SwitchDescription &sw : host.switches())
        if (!sw.builtByService && sw.kind != SwitchKind::Private
            && same(internalEthernetPortDeviceId(host.description().name, host.switchGuidOf(sw)), deviceId))
            return &sw;
    return nullptr;
}

// Compares by the adapter's element name and returns a pointer into the host's switch list, so the
// caller's edits change the switch itself and the pointer must not outlive a change of that list.
SwitchDescription *fileSwitchOfAdapter(HostState &host, const QString &nic)
{
    for (SwitchDescription &sw : host.switches())
        if (!sw.builtByService && sw.kind == SwitchKind::External && same(sw.externalAdapter, nic))
            return &sw;
    return nullptr;
}

// An internal switch without its host interface is a private one. An external switch stays
// external and only loses the host's share, which leaves its adapter for dropBinding.
void dropInterface(SwitchDescription &sw)
{
    if (sw.kind == SwitchKind::Internal)
        sw.kind = SwitchKind::Private;
    else
        sw.allowManagementOS = false;
}

// What remains depends on the host's share: an external switch with allowManagementOS becomes
// internal, one without becomes private. After dropInterface has cleared the flag the result is
// therefore private.
void dropBinding(SwitchDescription &sw)
{
    sw.kind = sw.allowManagementOS ? SwitchKind::Internal : SwitchKind::Private;
    sw.externalAdapter.clear();
}

// The three kinds of connection are kept in different places: host interfaces, adapter bindings
// and the devices of machines. A new kind would have to be added here, or setup, connect and
// delete would take its ports for free.
bool portInUse(const HostState &host, const QString &portName)
{
    for (const HostInterfaceState &i : host.hostInterfaces())
        if (same(i.connectedPort, portName))
            return true;
    for (const PhysicalAdapterDescription &a : host.description().adapters)
        if (same(host.adapterBinding(a.elementName), portName))
            return true;
    for (const auto &m : host.machines())
        for (const DeviceDescription &d : m->description().devices)
            if (same(d.switchPort, portName))
                return true;
    return false;
}

// Starts the job and fills in Job and the return value. Callers change the host before they call
// it, and they pass a failure text only when they have changed nothing. The return value is job
// started in both cases, so a failure shows in the job alone.
void startJob(MethodCall &call, HostState &host, const QString &kind, const QString &failure = QString())
{
    JobRequest request;
    request.kind = kind;
    request.queuedMs = 0;
    request.startingMs = 100;
    request.runningMs = 900;
    if (!failure.isEmpty()) {
        request.outcome = JobOutcome::Exception;
        request.errorDescription = failure;
    }
    const JobPtr job = host.startJob(request);
    call.setOutput(QStringLiteral("Job"), Value::reference(fullPath(call.repository, concreteJobRelPath(job->instanceId()))));
    call.setReturnValue(kReturnJobStarted);
}

void createSwitch(MethodCall &call, HostState &host)
{
    const std::optional<QString> name = textInput(call, QStringLiteral("Name"));
    const QString friendlyName = textInput(call, QStringLiteral("FriendlyName")).value_or(QString());
    if (!name || name->isEmpty() || friendlyName.isEmpty()) {
        call.setReturnValue(kReturnInvalidParameter);
        return;
    }
    // Name is the key; the display name is what the host's adapters connect by.
    if (host.switchByGuid(*name) || host.switchNamed(friendlyName)) {
        call.setReturnValue(kReturnInvalidParameter);
        return;
    }
    SwitchDescription sw;
    sw.id = *name;
    sw.elementName = friendlyName;
    // This flag keeps the switch out of the fileSwitch lookups and makes deleteSwitch judge it by
    // its ports instead of its kind.
    sw.builtByService = true;
    host.switches().push_back(sw);
    host.noteSwitchesChanged();
    call.setOutput(QStringLiteral("CreatedVirtualSwitch"),
                   Value::reference(fullPath(call.repository, QStringLiteral("Msvm_VirtualSwitch.CreationClassName=\"Msvm_VirtualSwitch\","
                                                                             "Name=\"%1\"").arg(key(*name)))));
    call.setReturnValue(kReturnCompleted);
}

// Resolves the switch twice, first to the repository's instance and then to the host's description
// by its GUID, and removes nothing until each connection check has passed.
void deleteSwitch(MethodCall &call, HostState &host)
{
    const std::optional<wmi::ObjectData> sw = referenced(call, QStringLiteral("VirtualSwitch"), QStringLiteral("Msvm_VirtualSwitch"));
    if (!sw) {
        call.setReturnValue(kReturnInvalidParameter);
        return;
    }
    const QString guid = textOf(*sw, QStringLiteral("Name"));
    const SwitchDescription *described = host.switchByGuid(guid);
    if (!described) {
        call.setReturnValue(kReturnInvalidParameter);
        return;
    }
    // A switch whose ports still connect the host or a machine stays.
    if (described->builtByService) {
        for (const SwitchPortState &p : host.switchPorts())
            if (same(p.switchGuid, guid) && portInUse(host, p.name)) {
                call.setReturnValue(kReturnInUse);
                return;
            }
    } else if (described->kind != SwitchKind::Private) {
        // The lab file's switch still has its host interface or its adapter.
        call.setReturnValue(kReturnInUse);
        return;
    }
    // Applies to both sorts of switch. A device that names the switch but has no switch port is
    // not connected and does not hold it.
    for (const auto &m : host.machines())
        for (const DeviceDescription &d : m->description().devices)
            if (same(d.switchName, described->elementName) && !d.switchPort.isEmpty()) {
                call.setReturnValue(kReturnInUse);
                return;
            }
    host.removeSwitch(guid);
    call.setReturnValue(kReturnCompleted);
}

void createInternalEthernetPort(MethodCall &call, HostState &host)
{
    const std::optional<QString> name = textInput(call, QStringLiteral("Name"));
    const QString friendlyName = textInput(call, QStringLiteral("FriendlyName")).value_or(QString());
    if (!name || name->isEmpty() || friendlyName.isEmpty() || host.hostInterface(*name)) {
        call.setReturnValue(kReturnInvalidParameter);
        return;
    }
    host.hostInterfaces().push_back({*name, friendlyName, QString()});
    host.noteSwitchesChanged();
    // The path upper-cases the name while the stored one keeps its case; interfaceName and the
    // comparisons without case bring the two together again.
    call.setOutput(QStringLiteral("CreatedInternalEthernetPort"),
                   Value::reference(fullPath(call.repository, ethernetPortRelPath(host, QStringLiteral("Msvm_InternalEthernetPort"),
                                                                                  QStringLiteral("Microsoft:") + name->toUpper()))));
    call.setReturnValue(kReturnCompleted);
}

void deleteInternalEthernetPort(MethodCall &call, HostState &host)
{
    const std::optional<wmi::ObjectData> port =
        referenced(call, QStringLiteral("InternalEthernetPort"), QStringLiteral("Msvm_InternalEthernetPort"));
    const QString name = port ? interfaceName(*port) : QString();
    std::vector<HostInterfaceState> &interfaces = host.hostInterfaces();
    const auto it = std::find_if(interfaces.begin(), interfaces.end(), [&](const HostInterfaceState &i) { return same(i.name, name); });
    if (it == interfaces.end()) {
        // Interfaces made by the service are erased; that of a lab file switch follows from the
        // switch's kind and flag, so the switch is changed instead.
        SwitchDescription *sw = port ? fileSwitchOfInterface(host, *port) : nullptr;
        if (!sw) {
            call.setReturnValue(kReturnInvalidParameter);
            return;
        }
        dropInterface(*sw);
        host.noteSwitchesChanged();
        call.setReturnValue(kReturnCompleted);
        return;
    }
    interfaces.erase(it);
    host.noteSwitchesChanged();
    call.setReturnValue(kReturnCompleted);
}

// The host interface whose LAN endpoint the reference names (through Msvm_DeviceSAPImplementation).
HostInterfaceState *interfaceOfEndpoint(MethodCall &call, HostState &host)
{
    const Value ref = call.input(QStringLiteral("LANEndpoint"));
    if (ref.isNull() || ref.isArray())
        return nullptr;
    const std::optional<InstanceId> lan = call.repository.find(ref.toString());
    if (!lan)
        return nullptr;
    // Paths are compared as the repository writes them, so the caller's spelling of the reference
    // does not matter.
    const QString lanPath = call.repository.path(*lan);
    for (InstanceId id : call.repository.instancesOf(QStringLiteral("Msvm_DeviceSAPImplementation"))) {
        const wmi::ObjectData a = call.repository.stored(id);
        const std::optional<InstanceId> dependent = call.repository.find(textOf(a, QStringLiteral("Dependent")));
        if (!dependent || call.repository.path(*dependent) != lanPath)
            continue;
        const std::optional<InstanceId> device = call.repository.find(textOf(a, QStringLiteral("Antecedent")));
        if (!device)
            continue;
        // Associations whose device is of another class are passed over, and the first internal
        // port decides.
        const wmi::ObjectData d = call.repository.stored(*device);
        if (call.repository.schema().isA(d.className, QStringLiteral("Msvm_InternalEthernetPort")))
            return host.hostInterface(interfaceName(d));
    }
    return nullptr;
}

// Connects a free host interface to a free port. An unresolved reference is an invalid parameter,
// while either end being taken, even by each other, is in use.
void connectSwitchPort(MethodCall &call, HostState &host)
{
    const std::optional<wmi::ObjectData> port = referenced(call, QStringLiteral("SwitchPort"), QStringLiteral("Msvm_SwitchPort"));
    HostInterfaceState *i = interfaceOfEndpoint(call, host);
    const QString portName = port ? textOf(*port, QStringLiteral("Name")) : QString();
    if (!port || !i || !host.switchPort(portName)) {
        call.setReturnValue(kReturnInvalidParameter);
        return;
    }
    if (!i->connectedPort.isEmpty() || portInUse(host, portName)) {
        call.setReturnValue(kReturnInUse);
        return;
    }
    i->connectedPort = portName;
    host.noteSwitchesChanged();
    // The two references become quoted keys inside another path, so their own quotes and
    // backslashes must be escaped. They are repeated as the caller gave them.
    call.setOutput(QStringLiteral("ActiveConnection"),
                   Value::reference(fullPath(call.repository, QStringLiteral("Msvm_ActiveConnection.Antecedent=\"%1\",Dependent=\"%2\"")
                                                                  .arg(key(call.input(QStringLiteral("SwitchPort")).toString()),
                                                                       key(call.input(QStringLiteral("LANEndpoint")).toString())))));
    call.setReturnValue(kReturnCompleted);
}

// Binds the adapter to the external port and gives the host an interface on the internal port.
void setupSwitch(MethodCall &call, HostState &host)
{
    const std::optional<wmi::ObjectData> external =
        referenced(call, QStringLiteral("ExternalSwitchPort"), QStringLiteral("Msvm_SwitchPort"));
    const std::optional<wmi::ObjectData> internal =
        referenced(call, QStringLiteral("InternalSwitchPort"), QStringLiteral("Msvm_SwitchPort"));
    const std::optional<wmi::ObjectData> adapter =
        referenced(call, QStringLiteral("ExternalEthernetPort"), QStringLiteral("Msvm_ExternalEthernetPort"));
    const std::optional<QString> name = textInput(call, QStringLiteral("InternalEthernetPortName"));
    const QString friendlyName = textInput(call, QStringLiteral("InternalEthernetPortFriendlyName")).value_or(QString());
    const QString externalName = external ? textOf(*external, QStringLiteral("Name")) : QString();
    const QString internalName = internal ? textOf(*internal, QStringLiteral("Name")) : QString();
    // The order matters: the last clause dereferences both ports, which the clause before has
    // shown to exist. The ports must be two different ones of the same switch.
    if (!external || !internal || !adapter || !name || name->isEmpty() || same(externalName, internalName)
        || !host.switchPort(externalName) || !host.switchPort(internalName)
        || !same(host.switchPort(externalName)->switchGuid, host.switchPort(internalName)->switchGuid)) {
        call.setReturnValue(kReturnInvalidParameter);
        return;
    }
    const QString nic = adapterName(*adapter);
    // From here on the input is well formed, so conflicts with the host's state come back as a
    // failed job and not as an error code.
    if (host.adapterBound(nic)) {
        startJob(call, host, QStringLiteral("Setting up switch"),
                 QStringLiteral("The network adapter \"%1\" is already bound to a virtual network.").arg(nic));
        return;
    }
    if (portInUse(host, externalName) || portInUse(host, internalName) || host.hostInterface(*name)) {
        startJob(call, host, QStringLiteral("Setting up switch"), QStringLiteral("The switch port is in use."));
        return;
    }
    // Made only after all checks, so a failed setup leaves neither half behind: the adapter goes
    // to the external port and the new interface starts out connected to the internal one.
    host.setAdapterBinding(nic, externalName);
    host.hostInterfaces().push_back({*name, friendlyName.isEmpty() ? *name : friendlyName, internalName});
    host.noteSwitchesChanged();
    startJob(call, host, QStringLiteral("Setting up switch"));
}

// The internal port is required and the adapter optional; without the adapter its binding stays.
// Interfaces made by the service are tried first, then the lab file's switches.
void teardownSwitch(MethodCall &call, HostState &host)
{
    const std::optional<wmi::ObjectData> internal =
        referenced(call, QStringLiteral("InternalEthernetPort"), QStringLiteral("Msvm_InternalEthernetPort"));
    const std::optional<wmi::ObjectData> adapter =
        referenced(call, QStringLiteral("ExternalEthernetPort"), QStringLiteral("Msvm_ExternalEthernetPort"));
    HostInterfaceState *i = internal ? host.hostInterface(interfaceName(*internal)) : nullptr;
    if (!i) {
        SwitchDescription *sw = internal ? fileSwitchOfInterface(host, *internal) : nullptr;
        if (!sw) {
            call.setReturnValue(kReturnInvalidParameter);
            return;
        }
        const QString guid = host.switchGuidOf(*sw);
        // The interface goes first. For an external switch with both parts given, this clears
        // allowManagementOS and leaves the kind external, so fileSwitchOfAdapter still finds it
        // and dropBinding then makes it private. An adapter bound to a different switch is left
        // alone.
        dropInterface(*sw);
        if (adapter)
            if (SwitchDescription *bound = fileSwitchOfAdapter(host, adapterName(*adapter)); bound && same(host.switchGuidOf(*bound), guid))
                dropBinding(*bound);
        host.noteSwitchesChanged();
        startJob(call, host, QStringLiteral("Tearing down switch"));
        return;
    }
    // Copied because i points into the list that is about to be compacted, and the comparison
    // needs the name until the end.
    const QString name = i->name;
    std::vector<HostInterfaceState> &interfaces = host.hostInterfaces();
    interfaces.erase(std::remove_if(interfaces.begin(), interfaces.end(), [&](const HostInterfaceState &x) { return same(x.name, name); }),
                     interfaces.end());
    if (adapter)
        host.setAdapterBinding(adapterName(*adapter), QString());
    host.noteSwitchesChanged();
    startJob(call, host, QStringLiteral("Tearing down switch"));
}

void unbindExternalEthernetPort(MethodCall &call, HostState &host)
{
    const std::optional<wmi::ObjectData> adapter =
        referenced(call, QStringLiteral("ExternalEthernetPort"), QStringLiteral("Msvm_ExternalEthernetPort"));
    if (!adapter) {
        call.setReturnValue(kReturnInvalidParameter);
        return;
    }
    const QString nic = adapterName(*adapter);
    // An empty binding means no service port holds the adapter; a lab file switch may still do so.
    // If neither does, the answer is a failed job, since only an unresolved reference gets an
    // error code.
    if (host.adapterBinding(nic).isEmpty()) {
        SwitchDescription *sw = fileSwitchOfAdapter(host, nic);
        if (!sw) {
            startJob(call, host, QStringLiteral("Unbinding external Ethernet port"),
                     QStringLiteral("The network adapter \"%1\" is not bound.").arg(nic));
            return;
        }
        dropBinding(*sw);
        host.noteSwitchesChanged();
        startJob(call, host, QStringLiteral("Unbinding external Ethernet port"));
        return;
    }
    host.setAdapterBinding(nic, QString());
    startJob(call, host, QStringLiteral("Unbinding external Ethernet port"));
}

} // namespace

void bindSwitchMethods(Repository &repo, HostState &host, VirtualizationVersion version)
{
    if (version != VirtualizationVersion::V1)
        return;
    HostState *h = &host;
    const QString service = QStringLiteral("Msvm_VirtualSwitchManagementService");
    auto bind = [&](const char *method, void (*f)(MethodCall &, HostState &)) {
        // The stored function copies h and f, as bind's captures by reference end with this
        // function. The host must outlive the repository's use of the methods.
        repo.bindMethod(service, QString::fromLatin1(method), [h, f](MethodCall &call) { f(call, *h); });
    };
    bind("CreateSwitch", createSwitch);
    bind("DeleteSwitch", deleteSwitch);
    bind("CreateInternalEthernetPortDynamicMac", createInternalEthernetPort);
    bind("DeleteInternalEthernetPort", deleteInternalEthernetPort);
    bind("ConnectSwitchPort", connectSwitchPort);
    bind("SetupSwitch", setupSwitch);
    bind("TeardownSwitch", teardownSwitch);
    bind("UnbindExternalEthernetPort", unbindExternalEthernetPort);
}

} // namespace lab
