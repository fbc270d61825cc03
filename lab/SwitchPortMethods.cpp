// How a host's switch management service makes and deletes switch ports: root\virtualization
// Msvm_VirtualSwitchManagementService.CreateSwitchPort and DeleteSwitchPort, root\virtualization\v2
// Msvm_VirtualEthernetSwitchManagementService.AddResourceSettings and RemoveResourceSettings with
// embedded Msvm_EthernetPortAllocationSettingData, with the return codes each documents.
#include "lab/DeviceMethods.h"
#include "lab/MethodReturnCodes.h"
#include "lab/SwitchIdentity.h"
#include "lab/Switches.h"
#include "lab/ValueArrays.h"

#include "wmi/CimXml.h"
#include "wmi/WbemError.h"

#include <QUuid>

namespace lab {

namespace {

using wmi::Value;

// Compared with a stored object's class in connectable and also written as SystemCreationClassName
// of the service instance.
const QString kComputerSystem = QStringLiteral("Msvm_ComputerSystem");
const QString kAllocationClass = QStringLiteral("Msvm_EthernetPortAllocationSettingData");
const char *kPortDefaultGuid = "72027BD6-EFE6-4B3E-A1BF-1D6C2F4E2B1E";

// Thrown inside addPortSettings to leave its nested checks with one return code; the catch at the
// end of that method turns it into the call's return value.
struct Refused {
    uint32_t code;
};

bool isA(const Repository &repo, const wmi::ObjectData &o, const QString &cls)
{
    return repo.schema().isA(o.className, cls);
}

// Reads a property as text without failing: a missing property, a null and an empty array give an
// empty string, and an array gives its first element. Callers therefore can't tell a missing value
// from an empty one.
QString textOf(const wmi::ObjectData &o, const QString &name)
{
    const wmi::PropertyData *p = o.property(name);
    if (!p || p->value.isNull())
        return QString();
    if (p->value.isArray())
        return p->value.elements().empty() ? QString() : p->value.elements().front().toString();
    return p->value.toString();
}

// The stored instance a reference names; none for a null, a malformed path or an object the host
// does not have.
std::optional<wmi::ObjectData> referenced(const Repository &repo, const Value &ref)
{
    // An array holds no single path, so it counts as no reference, just as a null does.
    if (ref.isNull() || ref.isArray())
        return std::nullopt;
    // The path comes from the caller of the method, so an exception from the lookup means "no such
    // object" here and ends as a return code instead of escaping the method.
    try {
        const std::optional<InstanceId> id = repo.find(ref.toString());
        if (!id)
            return std::nullopt;
        return repo.stored(*id);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// Lets a parameter come as an array or as one value: an array gives its elements in order, a
// single value gives a list of one, and a null gives an empty list, which both v2 methods refuse.
QStringList texts(const Value &value)
{
    QStringList list;
    if (value.isArray())
        for (const Value &e : value.elements())
            list << e.toString();
    else if (!value.isNull())
        list << value.toString();
    return list;
}

// Puts server and namespace before a relative path, giving the form
// \\HOST\root\virtualization:Class.Key="x". All three parts go into one arg call, so a percent
// sign in one of them is not taken for a placeholder.
QString fullPath(const Repository &repo, const QString &relPath)
{
    return QStringLiteral("\\\\%1\\%2:%3").arg(repo.server(), repo.nameSpace(), relPath);
}

QString allocationPath(const Repository &repo, const QString &switchGuid, const QString &portName)
{
    QString id = switchPortAllocationId(switchGuid, portName);
    // Backslashes must be doubled before the quotes are escaped; the other way round, the
    // backslash put before a quote would itself be doubled and the quote would end the key early.
    // An id Microsoft:S\P becomes Microsoft:S\\P inside the path.
    id.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
    return fullPath(repo, QStringLiteral("%1.InstanceID=\"%2\"").arg(kAllocationClass, id));
}

// Starts a job on the host and answers the call with a reference to it and the "job started" code.
// It does no work of its own, so the caller must have made its changes already or make them
// separately.
void startJob(MethodCall &call, HostState &host, const QString &kind)
{
    JobRequest request;
    request.kind = kind;
    request.queuedMs = 0;
    request.startingMs = 50;
    request.runningMs = 200;
    const JobPtr job = host.startJob(request);
    call.setOutput(QStringLiteral("Job"), Value::reference(fullPath(call.repository, concreteJobRelPath(job->instanceId()))));
    call.setReturnValue(kReturnJobStarted);
}

// --- root\virtualization ---------------------------------------------------------------------------

void createSwitchPort(MethodCall &call, HostState &host)
{
    // A reference that can't be resolved comes back empty, so one test below covers a null, a bad
    // path, an unknown object and an object of the wrong class.
    const std::optional<wmi::ObjectData> sw = referenced(call.repository, call.input(QStringLiteral("VirtualSwitch")));
    const Value name = call.input(QStringLiteral("Name"));
    if (!sw || !isA(call.repository, *sw, QStringLiteral("Msvm_VirtualSwitch")) || name.isNull() || name.isArray()) {
        call.setReturnValue(kReturnInvalidParameter);
        return;
    }
    SwitchPortState port;
    // The GUID is taken from the stored instance, not from the caller's path, so it has the
    // spelling under which populateAll later looks up the switch.
    port.switchGuid = textOf(*sw, QStringLiteral("Name"));
    port.name = name.toString();
    const Value friendlyName = call.input(QStringLiteral("FriendlyName"));
    port.elementName = friendlyName.isNull() || friendlyName.isArray() ? QString() : friendlyName.toString();
    // The name must be unique among all ports, the host's own interface ports too.
    bool taken = false;
    // The repository is searched as well as the host's list, because ports that populateV1 makes
    // for the host's own interfaces exist as instances and have no SwitchPortState for
    // addSwitchPort to find.
    for (InstanceId id : call.repository.instancesOf(QStringLiteral("Msvm_SwitchPort")))
        taken = taken || textOf(call.repository.stored(id), QStringLiteral("Name")).compare(port.name, Qt::CaseInsensitive) == 0;
    // Both are copied here because the port is moved into the host below, and the output path
    // still needs them.
    const QString guid = port.switchGuid;
    const QString portName = port.name;
    // addSwitchPort itself refuses an empty name, a name already in the host's list and an unknown
    // switch. It is not reached when the name is taken, so a refusal leaves the host unchanged.
    if (taken || !host.addSwitchPort(std::move(port))) {
        call.setReturnValue(kReturnInvalidParameter);
        return;
    }
    // The path is put together from the keys, since addSwitchPort changes the host's list and not
    // the repository; the instance appears when the namespace is next synchronized.
    call.setOutput(QStringLiteral("CreatedSwitchPort"), Value::reference(fullPath(call.repository, switchPortRelPath(guid, portName))));
    call.setReturnValue(kReturnCompleted);
}

// Resolves the reference to a stored port and deletes it by name through the host, which also
// disconnects the adapters that used it. A bad reference is an invalid parameter; a port the
// host's list doesn't hold is reported as in use.
void deleteSwitchPort(MethodCall &call, HostState &host)
{
    const std::optional<wmi::ObjectData> port = referenced(call.repository, call.input(QStringLiteral("SwitchPort")));
    if (!port || !isA(call.repository, *port, QStringLiteral("Msvm_SwitchPort"))) {
        call.setReturnValue(kReturnInvalidParameter);
        return;
    }
    // The ports of the host's own interfaces carry their connections; they go with the switch.
    if (!host.deleteSwitchPort(textOf(*port, QStringLiteral("Name")))) {
        call.setReturnValue(kReturnInUse);
        return;
    }
    call.setReturnValue(kReturnCompleted);
}

// --- root\virtualization\v2 ------------------------------------------------------------------------

// What a new port's allocation may connect: this switch, the host itself or one of its physical
// adapters.
bool connectable(const Repository &repo, const HostState &host, const QString &path, const QString &switchGuid)
{
    const std::optional<wmi::ObjectData> o = referenced(repo, Value::string(path));
    if (!o)
        return false;
    if (isA(repo, *o, QStringLiteral("Msvm_VirtualEthernetSwitch")))
        return textOf(*o, QStringLiteral("Name")).compare(switchGuid, Qt::CaseInsensitive) == 0;
    if (isA(repo, *o, kComputerSystem))
        return textOf(*o, QStringLiteral("Name")).compare(host.computerName(), Qt::CaseInsensitive) == 0;
    return isA(repo, *o, QStringLiteral("Msvm_ExternalEthernetPort"));
}

// Works in two passes: the first checks every embedded instance and collects the ports, the second
// adds them. A refusal at the third of three settings therefore adds none of them.
void addPortSettings(MethodCall &call, HostState &host)
{
    try {
        const std::optional<wmi::ObjectData> settings = referenced(call.repository, call.input(QStringLiteral("AffectedConfiguration")));
        if (!settings || !isA(call.repository, *settings, QStringLiteral("Msvm_VirtualEthernetSwitchSettingData")))
            throw Refused{kReturnCimInvalidParameter};
        // The settings instance carries its switch's GUID in this property, as populateV2 writes
        // it, which leads from the configuration back to the switch.
        const QString guid = textOf(*settings, QStringLiteral("VirtualSystemIdentifier"));
        const QStringList embedded = texts(call.input(QStringLiteral("ResourceSettings")));
        // The settings may still be in the repository although the host has no such switch;
        // checking here also makes the dereference of switchByGuid in the loop valid.
        if (embedded.isEmpty() || !host.switchByGuid(guid))
            throw Refused{kReturnCimInvalidParameter};
        std::vector<SwitchPortState> ports;
        for (const QString &text : embedded) {
            wmi::ObjectData o;
            try {
                o = wmi::objectFromCimXml(text);
            } catch (const wmi::WbemError &) {
                // Text that can't be parsed is the caller's mistake, so the parser's error becomes
                // an ordinary return code through the outer catch.
                throw Refused{kReturnCimInvalidParameter};
            }
            // The allocation must name exactly one resource in an array; zero, two or a plain
            // string are refused, so that front() below has an element to read.
            const wmi::PropertyData *resource = o.property(QStringLiteral("HostResource"));
            if (o.className.compare(kAllocationClass, Qt::CaseInsensitive) != 0 || !resource || !resource->value.isArray()
                || resource->value.elements().size() != 1)
                throw Refused{kReturnCimInvalidParameter};
            const QString hostResource = resource->value.elements().front().toString();
            if (!connectable(call.repository, host, hostResource, guid))
                throw Refused{kReturnCimInvalidParameter};
            SwitchPortState port;
            // Takes the GUID as the host spells it and not as the settings gave it, because
            // populateAll finds the switch by an exact, case-sensitive key.
            port.switchGuid = host.switchGuidOf(*host.switchByGuid(guid));
            // The client doesn't choose the name on v2. A fresh upper-case GUID without braces
            // fits the form that allocation ids and the port index use.
            port.name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
            port.elementName = textOf(o, QStringLiteral("ElementName"));
            port.hostResource = hostResource;
            ports.push_back(port);
        }
        std::vector<Value> resulting;
        for (SwitchPortState &port : ports) {
            // The reference must be built before the next line moves the port away. Results keep
            // the order of the embedded settings.
            resulting.push_back(Value::reference(allocationPath(call.repository, port.switchGuid, port.name)));
            host.addSwitchPort(std::move(port));
        }
        call.setOutput(QStringLiteral("ResultingResourceSettings"), Value::array(wmi::CimType::Reference, std::move(resulting)));
        call.setReturnValue(kReturnCompleted);
    } catch (const Refused &r) {
        call.setReturnValue(r.code);
    }
}

// Checks all references before it deletes anything, so one bad path leaves every port in place.
// Success is answered with a job, unlike adding, which completes at once.
void removePortSettings(MethodCall &call, HostState &host)
{
    const QStringList paths = texts(call.input(QStringLiteral("ResourceSettings")));
    QStringList names;
    for (const QString &path : paths) {
        const std::optional<wmi::ObjectData> o = referenced(call.repository, Value::string(path));
        const QString id = o ? textOf(*o, QStringLiteral("InstanceID")) : QString();
        // Points into the host's port list, which stays unchanged during this loop; the name is
        // copied out before the deletions below shift the list.
        const SwitchPortState *port = nullptr;
        // An allocation instance doesn't lead back to its port, so each port's allocation id is
        // built again and compared. Ports without a host resource are passed over, and an
        // unresolved path gives an empty id that matches none.
        for (const SwitchPortState &p : host.switchPorts())
            if (!p.hostResource.isEmpty() && switchPortAllocationId(p.switchGuid, p.name).compare(id, Qt::CaseInsensitive) == 0)
                port = &p;
        if (!o || !isA(call.repository, *o, kAllocationClass) || !port) {
            call.setReturnValue(kReturnCimInvalidParameter);
            return;
        }
        names << port->name;
    }
    // An empty or null parameter passes the loop without an error and has to be refused here.
    if (names.isEmpty()) {
        call.setReturnValue(kReturnCimInvalidParameter);
        return;
    }
    // The ports leave the switch at once; the job only reports it.
    for (const QString &name : names)
        host.deleteSwitchPort(name);
    startJob(call, host, QStringLiteral("Removing Resource"));
}

} // namespace

// Adds the one service instance through which clients reach the methods bound below. Both versions
// share the property values and differ in class name; v2 also gets a default allocation.
void addSwitchManagementService(Repository &repo, const HostState &host, VirtualizationVersion version)
{
    const bool v1 = version == VirtualizationVersion::V1;
    const QString cls = v1 ? QStringLiteral("Msvm_VirtualSwitchManagementService") : QStringLiteral("Msvm_VirtualEthernetSwitchManagementService");
    PropertyValues p = {
        {QStringLiteral("Caption"), Value::string(QStringLiteral("Virtual Switch Management Service"))},
        {QStringLiteral("Description"), Value::string(QStringLiteral("Service for creating and managing virtual switches"))},
        {QStringLiteral("ElementName"), Value::string(QStringLiteral("Virtual Switch Management Service"))},
        {QStringLiteral("OperationalStatus"), u16Array({2})},
        {QStringLiteral("HealthState"), Value::uint16(5)},
        {QStringLiteral("EnabledState"), Value::uint16(2)},
        {QStringLiteral("RequestedState"), Value::uint16(12)},
        {QStringLiteral("EnabledDefault"), Value::uint16(2)},
        {QStringLiteral("SystemCreationClassName"), Value::string(kComputerSystem)},
        {QStringLiteral("SystemName"), Value::string(host.computerName())},
        {QStringLiteral("CreationClassName"), Value::string(cls)},
        {QStringLiteral("Name"), Value::string(QStringLiteral("nvspwmi"))},
        {QStringLiteral("StartMode"), Value::string(QStringLiteral("Automatic"))},
        {QStringLiteral("Started"), Value::boolean(true)},
    };
    repo.add(cls, p);
    if (v1)
        return;
    // The default a client clones for a new port, found as every default is.
    addResourceDefault(repo, kAllocationClass, QLatin1String(kPortDefaultGuid), 33,
                       QStringLiteral("Microsoft:Hyper-V:Ethernet Connection"),
                       {{QStringLiteral("EnabledState"), Value::uint16(2)}});
}

// Connects the method names of each version's service class to the functions above. The handlers
// keep a pointer to the host, so the host must outlive the repository's use of them.
void bindSwitchPortMethods(Repository &repo, HostState &host, VirtualizationVersion version)
{
    HostState *h = &host;
    if (version == VirtualizationVersion::V1) {
        const QString service = QStringLiteral("Msvm_VirtualSwitchManagementService");
        repo.bindMethod(service, QStringLiteral("CreateSwitchPort"), [h](MethodCall &call) { createSwitchPort(call, *h); });
        repo.bindMethod(service, QStringLiteral("DeleteSwitchPort"), [h](MethodCall &call) { deleteSwitchPort(call, *h); });
        // The return keeps the v2 bindings, which belong to another service class, out of a V1
        // namespace.
        return;
    }
    const QString service = QStringLiteral("Msvm_VirtualEthernetSwitchManagementService");
    repo.bindMethod(service, QStringLiteral("AddResourceSettings"), [h](MethodCall &call) { addPortSettings(call, *h); });
    repo.bindMethod(service, QStringLiteral("RemoveResourceSettings"), [h](MethodCall &call) { removePortSettings(call, *h); });
}

} // namespace lab
