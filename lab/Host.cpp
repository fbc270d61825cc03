#include "lab/Host.h"

#include "lab/Cimv2.h"
#include "lab/Cluster.h"
#include "lab/Disks.h"
#include "lab/EventLogs.h"
#include "lab/FileMethods.h"
#include "lab/FileSystem.h"
#include "lab/ImageManagement.h"
#include "lab/NetworkAdapters.h"
#include "lab/Ping.h"
#include "lab/Processes.h"
#include "lab/QueryEngine.h"
#include "lab/ReleaseSchema.h"
#include "lab/ServiceSettings.h"
#include "lab/StdRegProv.h"
#include "lab/Switches.h"
#include "lab/Virtualization.h"
#include "lab/wql/Wql.h"
#include "wmi/ObjectPath.h"
#include "wmi/WbemError.h"

namespace lab {

namespace {

wmi::WbemError providerNotCapable()
{
    return {0x80041024, QStringLiteral("Provider is not capable of the attempted operation")};
}

wmi::WbemError invalidObjectPath()
{
    return {0x8004103A, QStringLiteral("Invalid object path")};
}

// The class a query reads from, for the query-failure fault.
QString queriedClass(const QString &wql)
{
    try {
        const wql::Query q = wql::parse(wql);
        if (const auto *s = std::get_if<wql::SelectQuery>(&q))
            return s->className;
        if (const auto *a = std::get_if<wql::AssociatorsQuery>(&q))
            return a->resultClass;
        return std::get<wql::ReferencesQuery>(q).resultClass;
    } catch (const wmi::WbemError &) {
        return QString();
    }
}

class HostSession final : public wmi::Session {
public:
    HostSession(std::shared_ptr<Host> host, QString key) : m_host(std::move(host)), m_key(std::move(key)) {}

    wmi::QueryResult execQuery(const QString &wql, int) override
    {
        m_host->enterCall();
        noteFiles(queriedClass(wql));
        // Pings and event records are made per query; the rest comes from the namespace.
        std::optional<wmi::QueryResult> answered = answerPing(*m_host, m_key, wql);
        if (!answered)
            answered = answerEventLogQuery(*m_host, m_key, wql);
        wmi::QueryResult result = answered ? std::move(*answered)
                                       : m_host->withNamespace(m_key, [&](Repository &repo) { return executeQuery(repo, wql); });
        if (const auto failure = m_host->queryFailure()) {
            const QString cls = queriedClass(wql);
            if (failure->className.isEmpty() || cls.compare(failure->className, Qt::CaseInsensitive) == 0) {
                if (result.objects.size() > size_t(failure->afterObjects))
                    result.objects.resize(size_t(failure->afterObjects));
                result.failureCode = wmi::wbemErrFailed;
                result.failureText = QStringLiteral("Generic failure");
            }
        }
        return result;
    }

    wmi::ObjectData getObject(const QString &objectPath) override
    {
        m_host->enterCall();
        noteFiles(classOfPath(objectPath));
        return m_host->withNamespace(m_key, [&](Repository &repo) {
            const auto parsed = wmi::ObjectPath::tryParse(objectPath);
            if (!parsed)
                throw invalidObjectPath();
            const ClassInfo *info = repo.schema().find(parsed->className);
            if (!info)
                throw wmi::WbemError::notFound();
            if (parsed->isClass())
                return repo.classObject(info->def.name);
            const auto id = repo.find(objectPath);
            if (!id)
                throw wmi::WbemError::notFound();
            return repo.object(*id);
        });
    }

    wmi::ClassDef getClass(const QString &className) override
    {
        m_host->enterCall();
        return m_host->withNamespace(m_key, [&](Repository &repo) {
            const ClassInfo *info = repo.schema().find(className);
            if (!info)
                throw wmi::WbemError::notFound();
            wmi::ClassDef def = info->def;
            def.server = repo.server();
            return def;
        });
    }

    wmi::ObjectData execMethod(const QString &objectPath, const QString &method,
                               const std::optional<wmi::ObjectData> &inParameters) override
    {
        m_host->enterCall();
        noteFiles(classOfPath(objectPath));
        return m_host->withNamespace(m_key, [&](Repository &repo) {
            const auto parsed = wmi::ObjectPath::tryParse(objectPath);
            if (!parsed)
                throw invalidObjectPath();
            const ClassInfo *info = repo.schema().find(parsed->className);
            if (!info)
                throw wmi::WbemError::notFound();
            wmi::ObjectData target;
            if (parsed->isClass()) {
                target = repo.classObject(info->def.name);
            } else {
                const auto id = repo.find(objectPath);
                if (!id)
                    throw wmi::WbemError::notFound();
                target = repo.object(*id);
                info = repo.schema().find(target.className);
            }
            const wmi::MethodDef *def = info->def.method(method);
            if (!def)
                throw wmi::WbemError::invalidMethod();
            if (target.isClass && !def->isStatic)
                throw wmi::WbemError::invalidMethod();
            if (inParameters) {
                for (const wmi::PropertyData &p : inParameters->properties) {
                    bool declared = false;
                    for (const wmi::PropertyDef &d : def->in)
                        declared = declared || d.name.compare(p.name, Qt::CaseInsensitive) == 0;
                    if (!declared)
                        throw wmi::WbemError::invalidParameter();
                }
            }
            const MethodHandler *handler = repo.handler(target.className, def->name);
            if (!handler)
                throw providerNotCapable();

            wmi::ObjectData out;
            out.className = QStringLiteral("__PARAMETERS");
            for (const wmi::PropertyDef &d : def->out)
                out.properties.push_back({d.name, wmi::Value::null(d.type, d.isArray)});
            MethodCall call{repo, target, inParameters ? &*inParameters : nullptr, std::move(out)};
            (*handler)(call);
            return std::move(call.out);
        });
    }

    QString putInstance(const wmi::ObjectData &instance, int) override
    {
        m_host->enterCall();
        return m_host->withNamespace(m_key, [&](Repository &repo) -> QString {
            if (!repo.schema().find(instance.className))
                throw wmi::WbemError::invalidClass();
            throw providerNotCapable();
        });
    }

    void deleteInstance(const QString &objectPath) override
    {
        m_host->enterCall();
        m_host->withNamespace(m_key, [&](Repository &repo) {
            if (!repo.find(objectPath))
                throw wmi::WbemError::notFound();
            throw providerNotCapable();
        });
    }

private:
    // A host lists its files from the first call that names a file class on.
    void noteFiles(const QString &className)
    {
        if (FileSystem::isFileClass(className))
            m_host->withState([](HostState &s) { s.files().want(); });
    }
    static QString classOfPath(const QString &objectPath)
    {
        const auto parsed = wmi::ObjectPath::tryParse(objectPath);
        return parsed ? parsed->className : QString();
    }

    const std::shared_ptr<Host> m_host;
    const QString m_key;
};

} // namespace

Host::Host(HostDescription description, QString computerName, ClockSource clock)
    : m_name(description.name), m_description(std::move(description)), m_clock(std::move(clock)),
      m_madeAtMs(m_clock().monotonicMs())
{
    m_down = m_description.faults.down;
    m_hung = m_description.faults.hang;
    m_queryFailure = m_description.faults.queryFailure;
    m_slowMs = m_description.faults.slowMs;
    m_user = m_description.user;
    m_password = m_description.password;
    std::lock_guard lock(m_mutex);
    m_state = std::make_unique<HostState>(m_description, computerName.isEmpty() ? m_description.computerName : computerName, m_clock);
    buildLocked();
}

Host::~Host()
{
    shutdown();
}

QString Host::namespaceKey(const QString &nameSpace)
{
    QString key = nameSpace.trimmed();
    key.replace(QLatin1Char('/'), QLatin1Char('\\'));
    if (key.isEmpty())
        key = QStringLiteral("root\\cimv2");
    return key.toLower();
}

void Host::buildLocked()
{
    m_namespaces.clear();
    m_syncs.clear();
    const QString server = m_state->computerName();
    auto add = [&](const QString &schemaName, auto populate) {
        auto repo = std::make_unique<Repository>(releaseSchema(schemaName, m_description.generation), server);
        populate(*repo);
        m_namespaces[namespaceKey(repo->nameSpace())] = std::move(repo);
    };
    add(QStringLiteral("cimv2"), [&](Repository &r) {
        populateCimv2(r, *m_state);
        populateNetworkAdapters(r, *m_state);
        populateFiles(r, *m_state);
        m_syncs[namespaceKey(r.nameSpace())] = [this](Repository &repo) {
            m_state->processes().syncInstances(repo, *m_state);
            m_state->disks().syncInstances(repo, *m_state);
            m_state->files().syncInstances(repo, *m_state);
        };
    });
    add(QStringLiteral("default"), [&](Repository &r) { bindStdRegProv(r, *m_state); });
    const GenerationInfo &gen = generationInfo(m_description.generation);
    auto addVirtualization = [&](const QString &schemaName, VirtualizationVersion version) {
        add(schemaName, [&](Repository &r) {
            NamespaceSync machines = populateVirtualization(r, *m_state, version);
            bindServiceSettings(r, *m_state, version);
            bindImageManagement(r, *m_state, version);
            NamespaceSync ports = populateSwitches(r, *m_state, version);
            m_syncs[namespaceKey(r.nameSpace())] = [machines, ports](Repository &repo) {
                ports(repo);
                machines(repo);
            };
        });
    };
    if (gen.servesV1)
        addVirtualization(QStringLiteral("virtualization-v1"), VirtualizationVersion::V1);
    if (gen.servesV2)
        addVirtualization(QStringLiteral("virtualization-v2"), VirtualizationVersion::V2);
    if (m_cluster)
        add(QStringLiteral("mscluster"), [&](Repository &r) { m_cluster->populate(r); });
}

QStringList Host::names() const
{
    QStringList result{m_name};
    result << m_description.aliases;
    if (!isLocal() && !m_description.domain.isEmpty() && !m_name.contains(QLatin1Char('.')))
        result << m_name + QLatin1Char('.') + m_description.domain;
    return result;
}

QString Host::computerName() const
{
    std::lock_guard lock(m_mutex);
    return m_state->computerName();
}

QStringList Host::nameSpaces() const
{
    std::lock_guard lock(m_mutex);
    QStringList result;
    for (const auto &[key, repo] : m_namespaces)
        result << repo->nameSpace();
    return result;
}

void Host::setComputerName(const QString &computerName)
{
    std::lock_guard lock(m_mutex);
    if (HostState::netBiosName(computerName) == m_state->computerName())
        return;
    auto renamed = std::make_unique<HostState>(m_description, computerName, m_clock);
    renamed->keepRuntimeOf(*m_state);
    m_state = std::move(renamed);
    buildLocked();
}

void Host::setNetwork(std::vector<std::weak_ptr<Host>> hosts)
{
    std::lock_guard lock(m_faultMutex);
    m_network = std::move(hosts);
}

std::shared_ptr<Host> Host::reach(const QString &name) const
{
    std::vector<std::weak_ptr<Host>> network;
    {
        std::lock_guard lock(m_faultMutex);
        network = m_network;
    }
    for (const std::weak_ptr<Host> &weak : network) {
        const std::shared_ptr<Host> h = weak.lock();
        if (!h)
            continue;
        QStringList known = h->names();
        const QString computer = h->computerName();
        known << computer;
        if (!h->description().domain.isEmpty())
            known << computer + QLatin1Char('.') + h->description().domain;
        if (known.contains(name.trimmed(), Qt::CaseInsensitive))
            return h;
    }
    // A cluster's name answers from the node that serves it.
    for (const std::weak_ptr<Host> &weak : network) {
        const std::shared_ptr<Host> h = weak.lock();
        const std::shared_ptr<Cluster> c = h ? h->cluster() : nullptr;
        if (c && c->names().contains(name.trimmed(), Qt::CaseInsensitive))
            return c->servingNode();
    }
    return nullptr;
}

bool Host::isDown() const
{
    {
        std::lock_guard lock(m_faultMutex);
        if (m_down || m_shutdown)
            return true;
    }
    return inOutage();
}

bool Host::inOutage() const
{
    const std::vector<OutageDescription> &outages = m_description.faults.outages;
    if (outages.empty())
        return false;
    const int64_t sinceMadeMs = m_clock().monotonicMs() - m_madeAtMs;
    for (const OutageDescription &o : outages)
        if (sinceMadeMs >= o.downAtSeconds * 1000 && (!o.upAtSeconds || sinceMadeMs < *o.upAtSeconds * 1000))
            return true;
    return false;
}

void Host::setDown(bool down)
{
    std::lock_guard lock(m_faultMutex);
    m_down = down;
}

void Host::setSlowMs(int64_t ms)
{
    m_slowMs = ms;
}

void Host::hang()
{
    std::lock_guard lock(m_faultMutex);
    m_hung = true;
}

void Host::release()
{
    {
        std::lock_guard lock(m_faultMutex);
        m_hung = false;
    }
    m_released.notify_all();
}

int Host::blockedCalls() const
{
    std::lock_guard lock(m_faultMutex);
    return m_hung ? m_blocked : 0;
}

void Host::setQueryFailure(std::optional<QueryFailure> failure)
{
    std::lock_guard lock(m_faultMutex);
    m_queryFailure = std::move(failure);
}

std::optional<QueryFailure> Host::queryFailure() const
{
    std::lock_guard lock(m_faultMutex);
    return m_queryFailure;
}

void Host::setCredentials(const QString &user, const QString &password)
{
    std::lock_guard lock(m_faultMutex);
    m_user = user;
    m_password = password;
}

void Host::shutdown()
{
    {
        std::lock_guard lock(m_faultMutex);
        m_shutdown = true;
    }
    m_released.notify_all();
}

void Host::enterCall()
{
    {
        std::unique_lock lock(m_faultMutex);
        ++m_blocked;
        m_released.wait(lock, [&] { return !m_hung || m_shutdown; });
        --m_blocked;
        if (m_shutdown || m_down)
            throw wmi::WbemError::rpcUnavailable();
    }
    if (inOutage())
        throw wmi::WbemError::rpcUnavailable();
    const int64_t slow = m_slowMs.load();
    if (slow > 0) {
        platform::Clock &clock = m_clock();
        clock.waitUntilMs(clock.monotonicMs() + slow);
    }
    if (m_cluster)
        m_cluster->advance();
}

void Host::checkCredentials(const wmi::ConnectRequest &request) const
{
    std::lock_guard lock(m_faultMutex);
    // The local computer takes empty credentials as the current user's, and refuses any other.
    if (isLocal()) {
        if (!request.user.isEmpty() || !request.password.isEmpty())
            throw wmi::WbemError::localCredentials();
        return;
    }
    if (m_user.isEmpty())
        return;
    if (m_cluster && m_cluster->acceptsCredentials(request.user, request.password))
        return;
    if (request.user.compare(m_user, Qt::CaseInsensitive) != 0 || request.password != m_password)
        throw wmi::WbemError::accessDenied();
}

bool Host::acceptsCredentials(const QString &user, const QString &password) const
{
    wmi::ConnectRequest request;
    request.user = user;
    request.password = password;
    try {
        checkCredentials(request);
        return true;
    } catch (const wmi::WbemError &) {
        return false;
    }
}

std::unique_ptr<wmi::Session> Host::connect(const wmi::ConnectRequest &request)
{
    enterCall();
    checkCredentials(request);
    const QString key = namespaceKey(request.nameSpace);
    {
        std::lock_guard lock(m_mutex);
        repositoryLocked(key);
    }
    return std::make_unique<HostSession>(shared_from_this(), key);
}

void Host::joinCluster(std::shared_ptr<Cluster> cluster)
{
    std::lock_guard lock(m_mutex);
    m_cluster = std::move(cluster);
    m_state->processes().forgetInstances();
    buildLocked();
}

std::shared_ptr<Cluster> Host::cluster() const
{
    return m_cluster;
}

std::unique_ptr<MachineRuntime> Host::releaseMachine(const QString &machineId)
{
    std::lock_guard lock(m_mutex);
    std::unique_ptr<MachineRuntime> machine = m_state->releaseMachine(machineId);
    if (machine) {
        m_state->processes().forgetInstances();
        buildLocked();
    }
    return machine;
}

void Host::adoptMachine(std::unique_ptr<MachineRuntime> machine)
{
    std::lock_guard lock(m_mutex);
    m_state->adoptMachine(std::move(machine));
    m_state->processes().forgetInstances();
    buildLocked();
}

QString Host::startJob(JobRequest request)
{
    std::lock_guard lock(m_mutex);
    const JobPtr job = m_state->startJob(std::move(request));
    return job ? job->instanceId() : QString();
}

bool Host::setHeartbeat(const QString &machineId, std::optional<uint16_t> status)
{
    std::lock_guard lock(m_mutex);
    return m_state->setHeartbeat(machineId, status);
}

Repository &Host::currentRepositoryLocked(const QString &key)
{
    // A machine defined or destroyed by an earlier call: its instances come and go with a rebuild,
    // which cannot run inside the call that made the change.
    if (m_state->takeMachinesChanged()) {
        m_state->processes().forgetInstances();
        buildLocked();
    }
    Repository &repo = repositoryLocked(key);
    // Processes end with the clock, and what they ran is done before anyone looks.
    m_state->processes().advance(*m_state);
    m_state->settleMachines();
    const auto sync = m_syncs.find(key);
    if (sync != m_syncs.end())
        sync->second(repo);
    return repo;
}

Repository &Host::repositoryLocked(const QString &key)
{
    const auto it = m_namespaces.find(key);
    if (it == m_namespaces.end())
        throw wmi::WbemError::invalidNamespace();
    return *it->second;
}

} // namespace lab
