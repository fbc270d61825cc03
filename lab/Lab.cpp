/*
 * Builds hosts and clusters from a parsed description and registers them in a directory under
 * their names. The constructor's steps depend on one another: all hosts first, then the network
 * each host is given, then the clusters, which look up their nodes among the hosts. fromFile,
 * fromJson and demo all end in that constructor, and a description that does not parse throws
 * before a Lab exists. uninstall works out the names afresh instead of remembering what install
 * added, so the two must walk the same names.
 */
#include "lab/Lab.h"

#include "lab/Schema.h"

#include <QFile>
#include <QSysInfo>

namespace lab {

namespace {

// The local computer's full DNS name, which reaches it as "." does; empty outside a domain.
QString localDnsName(const Host &host)
{
    if (!host.isLocal() || host.description().domain.isEmpty())
        return QString();
    return host.computerName() + QLatin1Char('.') + host.description().domain;
}

} // namespace

Lab::Lab(const LabDescription &description, LabOptions options) : m_clock(std::move(options.clock))
{
    const std::shared_ptr<platform::Clock> clock = m_clock;
    // The lambda holds its own share of the clock, so a host that outlives the lab can still read
    // it. Without a given clock it asks for the current one at each call, which picks up a process
    // clock replaced later.
    ClockSource source = [clock]() -> platform::Clock & { return clock ? *clock : platform::Clock::current(); };
    const QString localName = options.localComputerName.isEmpty() ? QSysInfo::machineHostName() : options.localComputerName;
    for (const HostDescription &h : description.hosts) {
        const bool local = h.name == QLatin1String(".");
        QString computerName = h.computerName;
        if (computerName.isEmpty())
            computerName = local ? localName : h.name;
        m_hosts.push_back(std::make_shared<Host>(h, computerName, source));
    }
    // The hosts know each other through weak pointers, since shared ones would form a cycle that
    // is never freed. The list is handed out only once every host is in it.
    const std::vector<std::weak_ptr<Host>> network(m_hosts.begin(), m_hosts.end());
    for (const auto &h : m_hosts)
        h->setNetwork(network);
    addClusters(description, source);
}

void Lab::addClusters(const LabDescription &description, const ClockSource &source)
{
    for (const ClusterDescription &c : description.clusters) {
        std::vector<std::shared_ptr<Host>> nodes;
        // A node name that no host answers to is left out, so the cluster can have fewer nodes
        // than its description lists.
        for (const QString &name : c.nodes)
            if (std::shared_ptr<Host> h = host(name))
                nodes.push_back(h);
        auto cluster = std::make_shared<Cluster>(c, nodes, source);
        for (const auto &n : nodes)
            n->joinCluster(cluster);
        m_clusters.push_back(cluster);
    }
}

std::shared_ptr<Cluster> Lab::cluster(const QString &name) const
{
    for (const auto &c : m_clusters)
        if (c->names().contains(name, Qt::CaseInsensitive))
            return c;
    return nullptr;
}

Lab::~Lab()
{
    // A pointer held elsewhere can keep a host alive past the lab, so the shutdown is explicit and
    // not left to the host's destruction.
    for (const auto &h : m_hosts)
        h->shutdown();
}

std::unique_ptr<Lab> Lab::fromJson(const QByteArray &json, LabOptions options, const QString &origin)
{
    return std::make_unique<Lab>(parseLabFile(json, origin), std::move(options));
}

std::unique_ptr<Lab> Lab::fromFile(const QString &path, LabOptions options)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw LabFileError(QStringLiteral("%1: cannot be read: %2").arg(path, file.errorString()));
    return fromJson(file.readAll(), std::move(options), path);
}

QByteArray Lab::demoJson()
{
    // Comes before the open because a path starting with ":/" is looked up among the registered Qt
    // resources.
    initResources();
    QFile file(QStringLiteral(":/lab/demo/demo-lab.json"));
    if (!file.open(QIODevice::ReadOnly))
        throw LabFileError(QStringLiteral("the demo lab is missing from the program"));
    return file.readAll();
}

std::unique_ptr<Lab> Lab::demo(LabOptions options)
{
    return fromJson(demoJson(), std::move(options), QStringLiteral("demo-lab.json"));
}

void Lab::install(wmi::Directory &directory)
{
    for (const auto &h : m_hosts) {
        // A computer name given in the description wins over the directory's. The renaming comes
        // before the registration because localDnsName builds on it: PC1 in the domain lab.test is
        // added as PC1.lab.test.
        if (h->isLocal() && h->description().computerName.isEmpty() && !directory.localComputerName().isEmpty())
            h->setComputerName(directory.localComputerName());
        for (const QString &name : h->names())
            directory.add(name, h);
        if (const QString dns = localDnsName(*h); !dns.isEmpty())
            directory.add(dns, h);
    }
    for (const auto &c : m_clusters)
        for (const QString &name : c->names())
            directory.add(name, c->accessPoint());
}

void Lab::uninstall(wmi::Directory &directory)
{
    for (const auto &h : m_hosts) {
        for (const QString &name : h->names())
            directory.remove(name);
        if (const QString dns = localDnsName(*h); !dns.isEmpty())
            directory.remove(dns);
    }
    for (const auto &c : m_clusters)
        for (const QString &name : c->names())
            directory.remove(name);
}

std::shared_ptr<Host> Lab::host(const QString &name) const
{
    for (const auto &h : m_hosts) {
        for (const QString &n : h->names()) {
            if (n.compare(name, Qt::CaseInsensitive) == 0)
                return h;
        }
        // Checked host by host, so an earlier host's computer name wins over the same name listed
        // for a later host.
        if (h->computerName().compare(name, Qt::CaseInsensitive) == 0)
            return h;
    }
    return nullptr;
}

// Makes the same choice as the constructor's clock source, so the lab and its hosts read the same
// clock.
platform::Clock &Lab::clock() const
{
    return m_clock ? *m_clock : platform::Clock::current();
}

} // namespace lab
