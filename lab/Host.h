#pragma once
// One simulated Windows host: a wmi::Provider whose sessions reach the namespaces its
// generation serves. Faults can be switched on and off at any time, from any thread.
#include "lab/HostState.h"
#include "lab/Repository.h"

#include "wmi/Provider.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

namespace lab {

class Cluster;

class Host final : public wmi::Provider, public std::enable_shared_from_this<Host> {
public:
    // computerName: the host's own name (for ".", the local computer's); empty: description.name.
    Host(HostDescription description, QString computerName, ClockSource clock);
    ~Host() override;

    std::unique_ptr<wmi::Session> connect(const wmi::ConnectRequest &request) override;

    QString name() const { return m_name; }          // as the lab file names it
    const HostDescription &description() const { return m_description; }  // as the lab file describes it
    QStringList names() const;                       // every name the directory resolves to this host
    bool isLocal() const { return m_name == QLatin1String("."); }
    QString computerName() const;
    QStringList nameSpaces() const;                  // as the host writes them
    // Renames the host and rebuilds what it serves (the local computer learns its name late).
    void setComputerName(const QString &computerName);

    // The hosts this one reaches over the network (its pings): the lab's hosts.
    void setNetwork(std::vector<std::weak_ptr<Host>> hosts);
    // The host of the network that answers to the name: any of its names, its computer name or
    // DNS name, in any case; nullptr when none does. Takes each host's lock in turn.
    std::shared_ptr<Host> reach(const QString &name) const;
    bool isDown() const;   // down, in one of its outages, or the lab is gone

    // Faults on demand.
    void setDown(bool down);
    void setSlowMs(int64_t ms);        // every call waits this long on the lab's clock first
    void hang();                       // every call blocks until release()
    void release();
    int blockedCalls() const;          // calls that the hang holds now
    void setQueryFailure(std::optional<QueryFailure> failure);
    void setCredentials(const QString &user, const QString &password);   // empty user: accept all
    // Whether a logon with these credentials passes the host's check (as its WMI connections do).
    bool acceptsCredentials(const QString &user, const QString &password) const;
    // The lab is going away: calls that wait are let go and every later call fails.
    void shutdown();

    // Starts a job as the host's methods do, for tests that need one running: returns its
    // InstanceID, or an empty text when the host has no such machine.
    QString startJob(JobRequest request);
    // What a machine's guest reports of its heartbeat (nullopt: no heartbeat service); false
    // when the host has no such machine.
    bool setHeartbeat(const QString &machineId, std::optional<uint16_t> status);

    // Failover clustering: a node of a cluster serves root\MSCluster, takes the cluster's
    // credentials and answers to the cluster's names while it serves them. A machine the cluster
    // moves leaves one node (nullptr when it has no such machine) and arrives on another.
    void joinCluster(std::shared_ptr<Cluster> cluster);
    std::shared_ptr<Cluster> cluster() const;
    std::unique_ptr<MachineRuntime> releaseMachine(const QString &machineId);
    void adoptMachine(std::unique_ptr<MachineRuntime> machine);

    // Runs f(HostState &) under the host's lock, for behaviour that changes the host's state.
    template <typename F>
    auto withState(F &&f)
    {
        std::lock_guard lock(m_mutex);
        return f(*m_state);
    }

    // For the host's sessions: waits and fails as the host's faults say.
    void enterCall();
    // Runs f(Repository &) for the namespace under the host's lock. Throws "Invalid namespace".
    template <typename F>
    auto withNamespace(const QString &key, F &&f)
    {
        std::lock_guard lock(m_mutex);
        return f(currentRepositoryLocked(key));
    }
    std::optional<QueryFailure> queryFailure() const;
    static QString namespaceKey(const QString &nameSpace);

private:
    void buildLocked();
    Repository &repositoryLocked(const QString &key);
    // The namespace brought up to the host's state (instances that come and go with it) first.
    Repository &currentRepositoryLocked(const QString &key);
    void checkCredentials(const wmi::ConnectRequest &request) const;
    bool inOutage() const;   // now, on the lab clock

    const QString m_name;
    const HostDescription m_description;
    const ClockSource m_clock;
    const int64_t m_madeAtMs;   // the lab clock's monotonic time when the host was made; outages count from here

    // Guards the host's state and namespaces.
    mutable std::mutex m_mutex;
    std::unique_ptr<HostState> m_state;
    std::map<QString, std::unique_ptr<Repository>> m_namespaces;   // by namespaceKey()
    std::map<QString, std::function<void(Repository &)>> m_syncs;   // by namespaceKey(); see currentRepositoryLocked

    // Guards the faults and the credentials; the hang waits on m_released.
    mutable std::mutex m_faultMutex;
    std::condition_variable m_released;
    bool m_down = false;
    bool m_hung = false;
    bool m_shutdown = false;
    int m_blocked = 0;
    std::optional<QueryFailure> m_queryFailure;
    std::vector<std::weak_ptr<Host>> m_network;
    QString m_user, m_password;
    std::atomic<int64_t> m_slowMs{0};
    std::shared_ptr<Cluster> m_cluster;   // set once, before the lab is used
};

} // namespace lab
