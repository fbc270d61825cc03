#include "lab/Cluster.h"

#include "lab/Host.h"
#include "lab/Registry.h"

#include "wmi/WbemError.h"

#include <QUuid>

namespace lab {

wmi::WbemError clusterError(uint32_t win32)
{
    QString text;
    switch (win32) {
    case ClusterInvalidFunction: text = QStringLiteral("Incorrect function."); break;
    case ClusterInvalidParameter: text = QStringLiteral("The parameter is incorrect."); break;
    case ClusterInvalidState:
        text = QStringLiteral("The group or resource is not in the correct state to perform the requested operation.");
        break;
    case ClusterNodeNotFound: text = QStringLiteral("The cluster node was not found."); break;
    case ClusterNodeDown: text = QStringLiteral("The cluster node is down."); break;
    default: text = QStringLiteral("Generic failure"); break;
    }
    return {kWin32Facility | win32, text};
}

namespace {

using wmi::Value;

Value text(const QString &s) { return Value::string(s); }

QString derivedId(const QString &clusterName, const QString &what)
{
    static const QUuid space(QStringLiteral("{5d2e8c41-93a7-4f06-b1e8-7c4a0f29d6b3}"));
    return QUuid::createUuidV5(space, clusterName.toUpper() + QLatin1Char('/') + what).toString(QUuid::WithoutBraces).toLower();
}

// Resource states (MSCluster_Resource.State) and group states (MSCluster_ResourceGroup.State).
enum : int { ResourceOnline = 2, ResourceOffline = 3, ResourceOnlinePending = 129, ResourceOfflinePending = 130 };
enum : int { GroupOnline = 0, GroupOffline = 1, GroupPending = 4 };

QString nameFromBuffer(const Value &buffer, bool &ok)
{
    ok = false;
    if (!buffer.isArray())
        return QString();
    const std::vector<Value> &bytes = buffer.elements();
    if (bytes.empty() || bytes.size() % 2 != 0)
        return QString();
    QString name;
    for (size_t i = 0; i < bytes.size(); i += 2)
        name.append(QChar(char16_t(bytes[i].toUInt64() | (bytes[i + 1].toUInt64() << 8))));
    // A terminating zero is taken as a C string's end.
    while (name.endsWith(QChar(u'\0')))
        name.chop(1);
    ok = !name.isEmpty();
    return name;
}

class AccessPoint final : public wmi::Provider {
public:
    explicit AccessPoint(std::weak_ptr<Cluster> cluster) : m_cluster(std::move(cluster)) {}
    std::unique_ptr<wmi::Session> connect(const wmi::ConnectRequest &request) override
    {
        const std::shared_ptr<Cluster> cluster = m_cluster.lock();
        const std::shared_ptr<Host> node = cluster ? cluster->servingNode() : nullptr;
        if (!node)
            throw wmi::WbemError::rpcUnavailable();
        return node->connect(request);
    }

private:
    std::weak_ptr<Cluster> m_cluster;
};

} // namespace

Cluster::Cluster(ClusterDescription description, std::vector<std::shared_ptr<Host>> nodes, ClockSource clock)
    : m_description(std::move(description)), m_nodes(nodes.begin(), nodes.end()), m_clock(std::move(clock))
{
    for (const std::shared_ptr<Host> &n : nodes)
        m_nodeNames << n->computerName();
    const QString first = m_nodeNames.value(0);
    m_groups.push_back({QStringLiteral("Cluster Group"), derivedId(name(), QStringLiteral("group/Cluster Group")), first, true});
    m_resources.push_back({QStringLiteral("Cluster Name"), derivedId(name(), QStringLiteral("Cluster Name")),
                           QStringLiteral("Network Name"), 0, true});
    m_resources.push_back({QStringLiteral("Cluster IP Address"), derivedId(name(), QStringLiteral("Cluster IP Address")),
                           QStringLiteral("IP Address"), 0, true});
    for (const QString &machineId : m_description.machines) {
        for (size_t n = 0; n < nodes.size(); ++n) {
            for (const MachineDescription &m : nodes[n]->description().machines) {
                if (m.id != machineId)
                    continue;
                Group g{m.elementName, derivedId(name(), QStringLiteral("group/") + m.id), m_nodeNames[n], false, m.id};
                m_groups.push_back(g);
                const bool on = m.state == MachineState::Running || m.state == MachineState::Paused;
                m_resources.push_back({QStringLiteral("Virtual Machine ") + m.elementName, derivedId(name(), m.id),
                                       QStringLiteral("Virtual Machine"), m_groups.size() - 1, false,
                                       on ? ResourceOnline : ResourceOffline});
            }
        }
    }
    // The cluster's registry hive is on every node.
    for (const std::shared_ptr<Host> &n : nodes) {
        for (const Resource &r : m_resources) {
            const QString key = QStringLiteral("Cluster\\Resources\\%1\\Parameters").arg(r.id);
            const QString machineId = m_groups[r.group].machineId;
            if (!machineId.isEmpty())
                setRegistryValue(*n, key, QStringLiteral("VmID"), machineId);
            else
                setRegistryValue(*n, key, QStringLiteral("Name"), r.core ? name() : r.name);
        }
    }
}

QStringList Cluster::names() const
{
    QStringList result{name()};
    const std::shared_ptr<Host> first = m_nodes.empty() ? nullptr : m_nodes.front().lock();
    if (first && !first->description().domain.isEmpty() && !name().contains(QLatin1Char('.')))
        result << name() + QLatin1Char('.') + first->description().domain;
    return result;
}

bool Cluster::acceptsCredentials(const QString &user, const QString &password) const
{
    return !m_description.user.isEmpty() && user.compare(m_description.user, Qt::CaseInsensitive) == 0
        && password == m_description.password;
}

std::shared_ptr<Host> Cluster::servingNode() const
{
    for (const std::weak_ptr<Host> &weak : m_nodes) {
        std::shared_ptr<Host> n = weak.lock();
        if (n && !n->isDown())
            return n;
    }
    return nullptr;
}

std::shared_ptr<wmi::Provider> Cluster::accessPoint()
{
    std::lock_guard lock(m_mutex);
    if (!m_accessPoint)
        m_accessPoint = std::make_shared<AccessPoint>(weak_from_this());
    return m_accessPoint;
}

int64_t Cluster::nowMono() const
{
    return m_clock().monotonicMs();
}

std::shared_ptr<Host> Cluster::node(const QString &computerName) const
{
    for (qsizetype i = 0; i < m_nodeNames.size(); ++i)
        if (m_nodeNames[i].compare(computerName, Qt::CaseInsensitive) == 0)
            return m_nodes[size_t(i)].lock();
    return nullptr;
}

QString Cluster::nodeComputerName(size_t index) const
{
    return m_nodeNames.value(qsizetype(index));
}

QString Cluster::ownerOf(const QString &machineId) const
{
    std::lock_guard lock(m_mutex);
    for (const Group &g : m_groups)
        if (g.machineId.compare(machineId, Qt::CaseInsensitive) == 0)
            return g.ownerNode;
    return QString();
}

int Cluster::resourceState(const QString &resourceName) const
{
    std::lock_guard lock(m_mutex);
    for (const Resource &r : m_resources)
        if (r.name.compare(resourceName, Qt::CaseInsensitive) == 0)
            return r.state;
    return -1;
}

uint32_t Cluster::checkMove(const Group &group, const QString &target) const
{
    const std::shared_ptr<Host> to = node(target);
    if (!to)
        return ClusterNodeNotFound;
    if (to->isDown())
        return ClusterNodeDown;
    if (group.busyUntil >= 0 || group.ownerNode.compare(target, Qt::CaseInsensitive) == 0)
        return ClusterInvalidState;
    return 0;
}

uint32_t Cluster::startMove(size_t group, const QString &target, bool live, int64_t ms)
{
    Group &g = m_groups[group];
    if (const uint32_t refused = checkMove(g, target))
        return refused;
    for (const Resource &r : m_resources)
        if (r.group == group && r.dueMono >= 0)
            return ClusterInvalidState;
    g.busyUntil = nowMono() + ms;
    // The node's name as the cluster lists it (a host's own lock may be held here).
    for (const QString &n : m_nodeNames)
        if (n.compare(target, Qt::CaseInsensitive) == 0)
            g.moveTarget = n;
    g.live = live;
    return 0;
}

uint32_t Cluster::startOnlineOffline(size_t resource, bool online)
{
    Resource &r = m_resources[resource];
    if (r.dueMono >= 0 || m_groups[r.group].busyUntil >= 0 || r.state != (online ? ResourceOffline : ResourceOnline))
        return ClusterInvalidState;
    r.state = online ? ResourceOnlinePending : ResourceOfflinePending;
    r.dueMono = nowMono() + kOnlineOfflineMs;
    return 0;
}

void Cluster::advance()
{
    struct Move {
        QString machineId, from, to;
    };
    struct Switch {
        QString machineId, owner;
        bool online;
    };
    std::vector<Move> moves;
    std::vector<Switch> switches;
    {
        std::lock_guard lock(m_mutex);
        const int64_t now = nowMono();
        for (Group &g : m_groups) {
            if (g.busyUntil < 0 || g.busyUntil > now)
                continue;
            if (!g.machineId.isEmpty())
                moves.push_back({g.machineId, g.ownerNode, g.moveTarget});
            g.ownerNode = g.moveTarget;
            g.busyUntil = -1;
            g.moveTarget.clear();
        }
        for (Resource &r : m_resources) {
            if (r.dueMono < 0 || r.dueMono > now)
                continue;
            const bool online = r.state == ResourceOnlinePending;
            r.state = online ? ResourceOnline : ResourceOffline;
            r.dueMono = -1;
            const Group &g = m_groups[r.group];
            if (!g.machineId.isEmpty())
                switches.push_back({g.machineId, g.ownerNode, online});
        }
    }
    // The hosts' locks are taken one at a time, with the cluster's released.
    for (const Move &m : moves) {
        const std::shared_ptr<Host> from = node(m.from);
        const std::shared_ptr<Host> to = node(m.to);
        if (!from || !to)
            continue;
        if (std::unique_ptr<MachineRuntime> machine = from->releaseMachine(m.machineId))
            to->adoptMachine(std::move(machine));
    }
    for (const Switch &s : switches) {
        if (const std::shared_ptr<Host> owner = node(s.owner))
            owner->withState([&](HostState &h) { return h.switchMachine(s.machineId, s.online ? MachineState::Running : MachineState::Off); });
    }
}

void Cluster::populate(Repository &repo)
{
    const std::weak_ptr<Cluster> weak = weak_from_this();
    for (size_t i = 0; i < m_nodes.size(); ++i) {
        const std::weak_ptr<Host> hostRef = m_nodes[i];
        repo.add(QStringLiteral("MSCluster_Node"),
                 {{QStringLiteral("Name"), text(nodeComputerName(i))},
                  {QStringLiteral("Caption"), text(nodeComputerName(i))},
                  {QStringLiteral("Description"), text(QString())},
                  {QStringLiteral("NodeWeight"), Value::uint32(1)},
                  {QStringLiteral("DynamicWeight"), Value::uint32(1)},
                  {QStringLiteral("Id"), Value::uint32(uint32_t(i + 1))}},
                 [hostRef](wmi::ObjectData &o) {
                     const std::shared_ptr<Host> h = hostRef.lock();
                     o.property(QStringLiteral("State"))->value = Value::sint32(h && !h->isDown() ? 0 : 1);
                 });
    }
    std::lock_guard lock(m_mutex);
    for (size_t gi = 0; gi < m_groups.size(); ++gi) {
        const Group &g = m_groups[gi];
        repo.add(QStringLiteral("MSCluster_ResourceGroup"),
                 {{QStringLiteral("Name"), text(g.name)},
                  {QStringLiteral("Id"), text(g.id)},
                  {QStringLiteral("IsCore"), Value::boolean(g.core)},
                  {QStringLiteral("GroupType"), Value::uint32(g.core ? 1 : 111)}},
                 [weak, gi](wmi::ObjectData &o) {
                     const std::shared_ptr<Cluster> c = weak.lock();
                     if (!c)
                         return;
                     std::lock_guard l(c->m_mutex);
                     const Group &now = c->m_groups[gi];
                     bool online = false;
                     for (const Resource &r : c->m_resources)
                         online = online || (r.group == gi && r.state == ResourceOnline);
                     o.property(QStringLiteral("OwnerNode"))->value = text(now.ownerNode);
                     o.property(QStringLiteral("State"))->value =
                         Value::sint32(now.busyUntil >= 0 && !now.live ? GroupPending : online || now.core ? GroupOnline : GroupOffline);
                 });
    }
    for (size_t ri = 0; ri < m_resources.size(); ++ri) {
        const Resource &r = m_resources[ri];
        repo.add(QStringLiteral("MSCluster_Resource"),
                 {{QStringLiteral("Name"), text(r.name)},
                  {QStringLiteral("Caption"), text(r.name)},
                  {QStringLiteral("Id"), text(r.id)},
                  {QStringLiteral("Type"), text(r.type)},
                  {QStringLiteral("OwnerGroup"), text(m_groups[r.group].name)},
                  {QStringLiteral("CoreResource"), Value::boolean(r.core)},
                  {QStringLiteral("IsClusterSharedVolume"), Value::boolean(false)}},
                 [weak, ri](wmi::ObjectData &o) {
                     const std::shared_ptr<Cluster> c = weak.lock();
                     if (!c)
                         return;
                     std::lock_guard l(c->m_mutex);
                     const Resource &now = c->m_resources[ri];
                     o.property(QStringLiteral("State"))->value = Value::sint32(now.state);
                     o.property(QStringLiteral("OwnerNode"))->value = text(c->m_groups[now.group].ownerNode);
                 });
    }
    bind(repo);
}

void Cluster::bind(Repository &repo)
{
    const std::weak_ptr<Cluster> weak = weak_from_this();
    // The object a call is made on, found again by its key.
    auto groupOf = [](Cluster &c, const MethodCall &call) -> std::optional<size_t> {
        const QString name = call.target.property(QStringLiteral("Name"))->value.toString();
        for (size_t i = 0; i < c.m_groups.size(); ++i)
            if (c.m_groups[i].name.compare(name, Qt::CaseInsensitive) == 0)
                return i;
        return std::nullopt;
    };
    auto resourceOf = [](Cluster &c, const MethodCall &call) -> std::optional<size_t> {
        const QString name = call.target.property(QStringLiteral("Name"))->value.toString();
        for (size_t i = 0; i < c.m_resources.size(); ++i)
            if (c.m_resources[i].name.compare(name, Qt::CaseInsensitive) == 0)
                return i;
        return std::nullopt;
    };
    // The methods return nothing; a refusal is raised as the cluster's Win32 error.
    auto handler = [weak](auto body) {
        return [weak, body](MethodCall &call) {
            const std::shared_ptr<Cluster> c = weak.lock();
            if (!c)
                throw wmi::WbemError::rpcUnavailable();
            std::lock_guard lock(c->m_mutex);
            if (const uint32_t refused = body(*c, call))
                throw clusterError(refused);
        };
    };

    repo.bindMethod(QStringLiteral("MSCluster_ResourceGroup"), QStringLiteral("MoveToNewNode"),
                    handler([groupOf](Cluster &c, MethodCall &call) -> uint32_t {
                        const auto g = groupOf(c, call);
                        if (!g)
                            throw wmi::WbemError::notFound();
                        return c.startMove(*g, call.input(QStringLiteral("NodeName")).toString(), false, kGroupMoveMs);
                    }));
    for (const bool online : {true, false}) {
        const QString method = online ? QStringLiteral("BringOnline") : QStringLiteral("TakeOffline");
        repo.bindMethod(QStringLiteral("MSCluster_Resource"), method,
                        handler([resourceOf, online](Cluster &c, MethodCall &call) -> uint32_t {
                            const auto r = resourceOf(c, call);
                            if (!r)
                                throw wmi::WbemError::notFound();
                            return c.startOnlineOffline(*r, online);
                        }));
        repo.bindMethod(QStringLiteral("MSCluster_ResourceGroup"), method,
                        handler([groupOf, online](Cluster &c, MethodCall &call) -> uint32_t {
                            const auto g = groupOf(c, call);
                            if (!g)
                                throw wmi::WbemError::notFound();
                            uint32_t result = ClusterInvalidState;
                            for (size_t i = 0; i < c.m_resources.size(); ++i)
                                if (c.m_resources[i].group == *g && c.startOnlineOffline(i, online) == 0)
                                    result = 0;
                            return result;
                        }));
    }
    repo.bindMethod(QStringLiteral("MSCluster_Resource"), QStringLiteral("ExecuteResourceControl"),
                    handler([resourceOf](Cluster &c, MethodCall &call) -> uint32_t {
                        const auto r = resourceOf(c, call);
                        if (!r)
                            throw wmi::WbemError::notFound();
                        call.setOutput(QStringLiteral("OutputBufferSize"), Value::sint32(0));
                        const Resource &res = c.m_resources[*r];
                        if (call.input(QStringLiteral("ControlCode")).toInt64() != kVmStartMigration
                            || res.type != QLatin1String("Virtual Machine"))
                            return ClusterInvalidFunction;
                        bool ok = false;
                        const QString target = nameFromBuffer(call.input(QStringLiteral("InputBuffer")), ok);
                        if (!ok)
                            return ClusterInvalidParameter;
                        if (res.state != ResourceOnline)
                            return ClusterInvalidState;
                        return c.startMove(res.group, target, true, kLiveMigrationMs);
                    }));
}

} // namespace lab
