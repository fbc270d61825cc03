// Many lab hosts with their polling threads and a cluster with its thread, while another thread
// adds, removes, renames, disconnects and reconnects hosts and the GUI thread serves the relays,
// walks the inventory and moves the clock; then the component goes in the middle of a pass. Kept
// short (a bounded number of changes and clock steps): it is there for the sanitizer builds.
#include "ClusterLabFixture.h"

#include "engine/core/InventoryLock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <random>
#include <thread>

namespace {

constexpr int kHosts = 8;
constexpr int kChanges = 120;

QString hostName(int i)
{
    return QStringLiteral("HVS%1").arg(i);
}

// The cluster lab with kHosts stand-alone hosts of two machines each.
QByteArray stressLab()
{
    QJsonDocument doc = QJsonDocument::fromJson(clustertest::clusterLab());
    QJsonObject root = doc.object();
    QJsonArray hosts = root.value(QLatin1String("hosts")).toArray();
    for (int i = 0; i < kHosts; ++i) {
        QJsonArray machines;
        for (int m = 0; m < 2; ++m)
            machines.append(QJsonObject{
                {QStringLiteral("name"), QStringLiteral("D%1D%2D3D4-0000-4000-8000-000000000001").arg(i).arg(m)},
                {QStringLiteral("elementName"), QStringLiteral("VM%1-%2").arg(i).arg(m)},
                {QStringLiteral("state"), m == 0 ? QStringLiteral("running") : QStringLiteral("off")}});
        hosts.append(QJsonObject{{QStringLiteral("name"), hostName(i)},
                                 {QStringLiteral("generation"), i % 2 ? QStringLiteral("2008R2") : QStringLiteral("2012R2")},
                                 {QStringLiteral("machines"), machines}});
    }
    root.insert(QLatin1String("hosts"), hosts);
    return QJsonDocument(root).toJson();
}

class EngineStressTest : public connecttest::LabEngine<THyperV_Manager> {
protected:
    void SetUp() override
    {
        LabEngine::SetUp();
        startLab(stressLab());
        manager->SetPollingThreads(true);
        manager->SetReconnectMilliSec(1000);
        manager->SetPollMachinesMilliSec(400);
        manager->SetPollFocusedMachineMilliSec(200);
        manager->SetPollJobsMilliSec(400);
        manager->SetPollServerPerfData(true);
        manager->SetPollServerPerfDataMilliSec(400);
        manager->SetPollServerDisksActive(true);
        manager->SetPollServerDisksMilliSec(600);
    }

    // What a window does on the GUI thread: walk the hosts and machines it shows, under the lock,
    // and focus a machine now and then.
    void walkInventory(int step)
    {
        THyperVServerCollection *hosts = manager->HyperVServerCollection();
        // A walk that only counts and finds holds no lock: the collection's own operations take it.
        for (int i = 0; i < hosts->Count(); ++i) {
            try {
                seen += hosts->IndexOf(hosts->GetItem(i)) >= 0;
            } catch (const EListError &) {
                // Removed meanwhile.
            }
        }
        InventoryLock lock;
        for (int i = 0; i < hosts->Count(); ++i) {
            THyperVServerItem *h = hosts->GetItem(i);
            seen += h->ServerNameOrIP().size() + int(h->Status());
        }
        TVirtualMachineCollection *machines = manager->VirtualMachineCollection();
        if (machines->Count() > 0 && step % 7 == 0)
            manager->SelectMachine(machines->GetItem(step % machines->Count()));
    }

    qint64 seen = 0;
};

TEST_F(EngineStressTest, HostsChangeOnAnotherThreadWhileThePollsRunAndThenTheComponentGoes)
{
    int events = 0;
    manager->OnMachinesUpdated = [&](THyperVServerItem *h) { events += h->ServerNameOrIP().isEmpty() ? 0 : 1; };
    manager->OnServerPerfDataUpdated = [&](THyperVServerItem *h) { events += int(h->Status()) >= 0; };
    manager->OnSelectedMachineUpdated = [&](TVirtualMachineItem *) { ++events; };
    manager->OnClusterUpdated = [&] { ++events; };

    THyperVClusterItem *cluster = manager->HyperVClusterCollection()->Add();
    cluster->SetClusterNameOrIP(QStringLiteral("HVCLUSTER"));
    cluster->SetUserName(QStringLiteral("LAB\\clusadmin"));
    cluster->SetPassword(QStringLiteral("Clus#2"));
    ASSERT_EQ(cluster->ConnectInt(), ssConnected);
    for (int i = 0; i < kHosts; ++i)
        addHost(hostName(i), ssNotConnected);

    std::atomic<bool> done{false};
    std::thread changes([&] {
        std::mt19937 random(20);
        THyperVServerCollection *hosts = manager->HyperVServerCollection();
        for (int n = 0; n < kChanges; ++n) {
            THyperVServerItem *h = nullptr;
            {
                InventoryLock lock;
                if (hosts->Count() > 0)
                    h = hosts->GetItem(int(random() % unsigned(hosts->Count())));
            }
            // Only this thread removes hosts, so the one picked stays until it does.
            const QString name = hostName(int(random() % kHosts));
            switch (h ? random() % 5 : 0) {
            case 0: {
                THyperVServerItem *added = hosts->Add();
                added->SetServerNameOrIP(name);
                added->SetStatus(ssNotConnected);
                added->SetActive(true);
                break;
            }
            case 1:
                hosts->Remove(h);
                break;
            case 2:
                h->SetServerNameOrIP(name);
                break;
            case 3:
                h->SetActive(false);
                h->SetStatus(ssNotConnected);
                manager->ClearMachines(h);
                break;
            default:
                h->ConnectInt();
                break;
            }
            std::this_thread::yield();
        }
        done = true;
    });

    // The GUI thread serves the relays the changes and the threads wait for.
    for (int step = 0; !done; ++step) {
        ProcessPendingMessages();
        walkInventory(step);
        clock->advance(50);
        std::this_thread::yield();
    }
    changes.join();
    EXPECT_GT(events, 0);
    EXPECT_GT(seen, 0);

    clock->advance(200);   // the threads are mid-pass when the component goes
    manager.reset();
}

} // namespace
