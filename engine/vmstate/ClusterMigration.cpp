// Live migration, quick migration and online/offline of clustered resources, through the
// failover-cluster classes of the member host that owns them.
//
// A failed connection or query yields False at once, and so does a refusal: the result is True
// only when the cluster accepted every request (each method call raised no error and returned no
// non-zero code).
#include "engine/core/HyperV_Manager.h"

#include "engine/core/HostWmiConnection.h"
#include "engine/core/HyperVServerItem.h"
#include "wmi/WbemScripting.h"

#include <functional>

namespace {

constexpr qint32 kVmStartMigration = 0x1600004;   // CLUSCTL_RESOURCE_VM_START_MIGRATION
constexpr quint32 kMoveTimeOut = 360;

// The node name as the control code takes it: UTF-16 little-endian, no terminator, no length.
wmi::Value nodeNameBuffer(const QString &node)
{
    std::vector<wmi::Value> bytes;
    bytes.reserve(size_t(node.size()) * 2);
    for (const QChar c : node) {
        bytes.push_back(wmi::Value::uint(wmi::CimType::UInt8, c.unicode() & 0xFF));
        bytes.push_back(wmi::Value::uint(wmi::CimType::UInt8, c.unicode() >> 8));
    }
    return wmi::Value::array(wmi::CimType::UInt8, std::move(bytes));
}

// The cluster's methods return nothing: a refusal comes as a WMI error, which the caller catches.
// A provider that does return a code still refuses with a non-zero one.
bool accepted(const wmi::SWbemObject &out)
{
    if (!out)
        return true;
    for (const wmi::SWbemProperty p : out.Properties_())
        if (p.Name().compare(QLatin1String("ReturnValue"), Qt::CaseInsensitive) == 0)
            return p.Value().isNull() || p.Value().toInt64() == 0;
    return true;
}

// Runs call on each object the query returns on the host's root\mscluster. Each call is guarded
// on its own; a refused or failed one makes the result False and the next object is served.
bool forEachClusterObject(THyperVServerItem *AServer, const QString &query,
                          const std::function<wmi::SWbemObject(const wmi::SWbemObject &)> &call)
{
    if (!AServer)
        return false;
    try {
        const wmi::SWbemServices services = ConnectHostWmi(*AServer, TWmiConnectOptions::Namespace(QStringLiteral("root\\mscluster")));
        bool any = false;
        bool all = true;
        for (const wmi::SWbemObject &object : services.ExecQuery(query, QStringLiteral("WQL"), wmi::wbemFlagForwardOnly)) {
            any = true;
            try {
                all = accepted(call(object)) && all;
            } catch (...) {
                all = false;
            }
        }
        return any && all;
    } catch (...) {
        return false;
    }
}

QString destinationNode(THyperVServerItem *ADestination)
{
    return ADestination ? ADestination->CSName() : QString();
}

} // namespace

bool THyperV_Manager::MigrateMachineInt(wmi::SWbemServices *, THyperVServerItem *ASourceServer,
                                        THyperVServerItem *ADestination, const QString &VmName)
{
    const wmi::Value buffer = nodeNameBuffer(destinationNode(ADestination));
    return forEachClusterObject(
        ASourceServer, QStringLiteral("Select * from MSCluster_Resource WHERE Id=\"%1\"").arg(StringAsWQLString(VmName)),
        [&](const wmi::SWbemObject &resource) {
            const wmi::SWbemObject in =
                resource.Methods_().Item(QStringLiteral("ExecuteResourceControl")).InParameters().SpawnInstance_();
            in.Properties_().Item(QStringLiteral("ControlCode")).SetValue(wmi::Value::sint32(kVmStartMigration));
            in.Properties_().Item(QStringLiteral("InputBuffer")).SetValue(buffer);
            return resource.ExecMethod_(QStringLiteral("ExecuteResourceControl"), in);
        });
}

bool THyperV_Manager::QuickMigrateMachineInt(wmi::SWbemServices *, THyperVServerItem *ASourceServer,
                                             THyperVServerItem *ADestination, const QString &VmGroupName)
{
    const QString node = destinationNode(ADestination);
    return forEachClusterObject(
        ASourceServer,
        QStringLiteral("Select * from MSCluster_ResourceGroup WHERE Name=\"%1\"").arg(StringAsWQLString(VmGroupName)),
        [&](const wmi::SWbemObject &group) {
            const wmi::SWbemObject in = group.Methods_().Item(QStringLiteral("MoveToNewNode")).InParameters().SpawnInstance_();
            in.Properties_().Item(QStringLiteral("NodeName")).SetValue(node);
            in.Properties_().Item(QStringLiteral("TimeOut")).SetValue(wmi::Value::uint32(kMoveTimeOut));
            return group.ExecMethod_(QStringLiteral("MoveToNewNode"), in);
        });
}

bool THyperV_Manager::BringOnlineOfflineInt(wmi::SWbemServices *, THyperVServerItem *AServer, const QString &AClusterID,
                                            bool Online, qint32 ATimeOut)
{
    const QString method = Online ? QStringLiteral("BringOnline") : QStringLiteral("TakeOffline");
    return forEachClusterObject(
        AServer, QStringLiteral("Select * from MSCluster_Resource WHERE Id=\"%1\"").arg(StringAsWQLString(AClusterID)),
        [&](const wmi::SWbemObject &resource) {
            const wmi::SWbemObject in = resource.Methods_().Item(method).InParameters().SpawnInstance_();
            in.Properties_().Item(QStringLiteral("TimeOut")).SetValue(wmi::Value::uint32(quint32(ATimeOut)));
            return resource.ExecMethod_(method, in);
        });
}
