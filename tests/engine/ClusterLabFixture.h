#pragma once
// A component against a lab cluster of two 2012 R2 nodes (with the local computer that pings and a
// host that is no node), and helpers that connect the cluster and let its members' connections
// run to their end.
#include "ConnectTestSupport.h"

#include "engine/core/ClusteredResource.h"
#include "engine/core/HyperVClusterItem.h"
#include "engine/core/ServerList.h"
#include "engine/core/VMList.h"
#include "engine/core/VirtualMachineItem.h"
#include "lab/Cluster.h"

namespace clustertest {

const QString kWeb = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001");
const QString kSql = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000002");
const QString kLocal = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000003");
const QString kDb = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000004");

// domain: the nodes' DNS domain; empty: a workgroup.
inline QByteArray clusterLab(const QString &domain = QStringLiteral("lab.local"))
{
    const QString d = domain.isEmpty() ? QString() : QStringLiteral("\"domain\": \"%1\",").arg(domain);
    return QStringLiteral(R"({"hosts": [
      {"name": ".", "generation": "2012R2"},
      {"name": "HV-NODE1", "generation": "2012R2", %1 "credentials": {"user": "LAB\\hvadmin", "password": "Node#1"},
       "machines": [{"name": "%2", "elementName": "WEB", "state": "running"},
                    {"name": "%3", "elementName": "SQL", "state": "off"},
                    {"name": "%4", "elementName": "LOCAL", "state": "running"}]},
      {"name": "HV-NODE2", "generation": "2012R2", %1 "credentials": {"user": "LAB\\hvadmin", "password": "Node#1"},
       "machines": [{"name": "%5", "elementName": "DB", "state": "running"}]},
      {"name": "HV-OTHER", "generation": "2012R2"}],
     "clusters": [{"name": "HVCLUSTER", "credentials": {"user": "LAB\\clusadmin", "password": "Clus#2"},
       "nodes": ["HV-NODE1", "HV-NODE2"], "machines": ["%2", "%3", "%5"]}]})")
        .arg(d, kWeb, kSql, kLocal, kDb)
        .toUtf8();
}

class ClusterLabTest : public connecttest::LabEngine<THyperV_Manager> {
protected:
    void SetUp() override
    {
        LabEngine::SetUp();
        startLab(clusterLab());
    }

    THyperVClusterItem *addCluster(const QString &name = QStringLiteral("HVCLUSTER"),
                                   const QString &password = QStringLiteral("Clus#2"))
    {
        THyperVClusterItem *cluster = manager->HyperVClusterCollection()->Add();
        cluster->SetClusterNameOrIP(name);
        cluster->SetUserName(QStringLiteral("LAB\\clusadmin"));
        cluster->SetPassword(password);
        return cluster;
    }
    // Connects the cluster, lets the members connect, and reads the resources again so that each
    // finds its machine on the member that owns it.
    THyperVClusterItem *connectedCluster()
    {
        THyperVClusterItem *cluster = addCluster();
        EXPECT_EQ(cluster->ConnectInt(), ssConnected);
        finishWorkers();
        cluster->GetClusteredResources();
        return cluster;
    }
    THyperVServerItem *member(THyperVClusterItem *cluster, const char *node)
    {
        return cluster->ServerList->ItemByClusterSrvName(QString::fromLatin1(node));
    }
    TClusteredResourceItem *resource(THyperVClusterItem *cluster, const QString &name)
    {
        return cluster->ClusteredResources->ItemByName(name);
    }
    lab::Cluster &labCluster() { return *labCluster_(); }
    // The element names of the machines the lab host lists now.
    QStringList machinesOn(const char *node)
    {
        QStringList names;
        lab::Host &h = labHost(node);
        h.withState([&](lab::HostState &s) {
            for (const auto &m : s.machines())
                names << m->description().elementName;
            return 0;
        });
        return names;
    }
    lab::MachineState labState(const char *node, const QString &id)
    {
        return labHost(node).withState([&](lab::HostState &s) { return s.machine(id)->state(); });
    }

private:
    std::shared_ptr<lab::Cluster> labCluster_() { return labHost("HV-NODE1").cluster(); }
};

} // namespace clustertest
