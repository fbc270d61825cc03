// How a host's switch management service makes and deletes switch ports: root\virtualization
// Msvm_VirtualSwitchManagementService.CreateSwitchPort and DeleteSwitchPort, with the return codes
// each documents.
#include "lab/SwitchIdentity.h"
#include "lab/Switches.h"
#include "lab/ValueArrays.h"


namespace lab {

namespace {

using wmi::Value;

// root\virtualization's codes.
constexpr uint32_t kV1Completed = 0;
constexpr uint32_t kV1InvalidParameter = 32773;
constexpr uint32_t kV1InUse = 32774;

const QString kComputerSystem = QStringLiteral("Msvm_ComputerSystem");

struct Refused {
    uint32_t code;
};

bool isA(const Repository &repo, const wmi::ObjectData &o, const QString &cls)
{
    return repo.schema().isA(o.className, cls);
}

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
    if (ref.isNull() || ref.isArray())
        return std::nullopt;
    try {
        const std::optional<InstanceId> id = repo.find(ref.toString());
        if (!id)
            return std::nullopt;
        return repo.stored(*id);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

QString fullPath(const Repository &repo, const QString &relPath)
{
    return QStringLiteral("\\\\%1\\%2:%3").arg(repo.server(), repo.nameSpace(), relPath);
}

// --- root\virtualization ---------------------------------------------------------------------------

void createSwitchPort(MethodCall &call, HostState &host)
{
    const std::optional<wmi::ObjectData> sw = referenced(call.repository, call.input(QStringLiteral("VirtualSwitch")));
    const Value name = call.input(QStringLiteral("Name"));
    if (!sw || !isA(call.repository, *sw, QStringLiteral("Msvm_VirtualSwitch")) || name.isNull() || name.isArray()) {
        call.setReturnValue(kV1InvalidParameter);
        return;
    }
    SwitchPortState port;
    port.switchGuid = textOf(*sw, QStringLiteral("Name"));
    port.name = name.toString();
    const Value friendlyName = call.input(QStringLiteral("FriendlyName"));
    port.elementName = friendlyName.isNull() || friendlyName.isArray() ? QString() : friendlyName.toString();
    // The name must be unique among all ports, the host's own interface ports too.
    bool taken = false;
    for (InstanceId id : call.repository.instancesOf(QStringLiteral("Msvm_SwitchPort")))
        taken = taken || textOf(call.repository.stored(id), QStringLiteral("Name")).compare(port.name, Qt::CaseInsensitive) == 0;
    const QString guid = port.switchGuid;
    const QString portName = port.name;
    if (taken || !host.addSwitchPort(std::move(port))) {
        call.setReturnValue(kV1InvalidParameter);
        return;
    }
    call.setOutput(QStringLiteral("CreatedSwitchPort"), Value::reference(fullPath(call.repository, switchPortRelPath(guid, portName))));
    call.setReturnValue(kV1Completed);
}

void deleteSwitchPort(MethodCall &call, HostState &host)
{
    const std::optional<wmi::ObjectData> port = referenced(call.repository, call.input(QStringLiteral("SwitchPort")));
    if (!port || !isA(call.repository, *port, QStringLiteral("Msvm_SwitchPort"))) {
        call.setReturnValue(kV1InvalidParameter);
        return;
    }
    // The ports of the host's own interfaces carry their connections; they go with the switch.
    if (!host.deleteSwitchPort(textOf(*port, QStringLiteral("Name")))) {
        call.setReturnValue(kV1InUse);
        return;
    }
    call.setReturnValue(kV1Completed);
}

} // namespace

void addSwitchManagementService(Repository &repo, const HostState &host, VirtualizationVersion version)
{
    if (version != VirtualizationVersion::V1)
        return;
    const QString cls = QStringLiteral("Msvm_VirtualSwitchManagementService");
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
}

void bindSwitchPortMethods(Repository &repo, HostState &host, VirtualizationVersion version)
{
    HostState *h = &host;
    if (version != VirtualizationVersion::V1)
        return;
    const QString service = QStringLiteral("Msvm_VirtualSwitchManagementService");
    repo.bindMethod(service, QStringLiteral("CreateSwitchPort"), [h](MethodCall &call) { createSwitchPort(call, *h); });
    repo.bindMethod(service, QStringLiteral("DeleteSwitchPort"), [h](MethodCall &call) { deleteSwitchPort(call, *h); });
}

} // namespace lab
