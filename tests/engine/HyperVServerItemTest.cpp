#include "EngineFixture.h"

#include "platform/DateTime.h"

#include <atomic>
#include <stdexcept>
#include <thread>

namespace {

using HostTest = EngineFixture;
using platform::incMilliSeconds;

TEST_F(HostTest, NewHostStartsNotConnectedWithItsPollsDue)
{
    manager->UnCryptedConnection = true;
    const platform::TDateTime due = incMilliSeconds(clock->now(), -65000);
    THyperVServerItem *host = manager->HyperVServerCollection()->Add();

    EXPECT_EQ(host->Status(), ssNotConnected);
    EXPECT_FALSE(host->Active());
    EXPECT_EQ(host->RDPPort(), "2179");
    EXPECT_EQ(host->InstanceGUID().size(), 36);
    EXPECT_FALSE(host->InstanceGUID().contains('{'));
    EXPECT_NE(host->InstanceGUID(), addHost("HV2")->InstanceGUID());
    EXPECT_EQ(host->MyRAVivezaz, manager.get());
    EXPECT_TRUE(host->UnCryptedConnection);
    EXPECT_EQ(host->VMList()->MyServerItem, host);
    for (platform::TDateTime stamp : {host->LastGot_Msvm_ComputerSystem.load(), host->LastGot_Msvm_HeartbeatComponent.load(),
                                      host->LastGot_Msvm_VirtualSystemsettingData.load(), host->LastGotConcreteJobs.load(),
                                      host->LastPoll.load()})
        EXPECT_DOUBLE_EQ(stamp, due);
    EXPECT_EQ(host->LastSvrPerfPoll.load(), 0.0);
    EXPECT_EQ(host->LastSvrDiskPoll.load(), 0.0);
}

TEST_F(HostTest, ResetPollsPutsTheFiveStampsBackFromNow)
{
    THyperVServerItem *host = addHost("HV1");
    clock->advance(3600 * 1000);
    host->LastSvrPerfPoll = clock->now();
    host->ResetPolls();
    const platform::TDateTime due = incMilliSeconds(clock->now(), -65000);
    EXPECT_DOUBLE_EQ(host->LastPoll.load(), due);
    EXPECT_DOUBLE_EQ(host->LastGotConcreteJobs.load(), due);
    EXPECT_DOUBLE_EQ(host->LastGot_Msvm_VirtualSystemsettingData.load(), due);
    EXPECT_DOUBLE_EQ(host->LastSvrPerfPoll.load(), clock->now());
}

TEST_F(HostTest, StatusAndResourceStateTexts)
{
    const std::pair<int, const char *> statuses[] = {
        {ssUnknown, "Unknown"}, {ssNotConnected, "Not Connected"}, {ssConnecting, "Connecting"},
        {ssConnected, "Connected"}, {ssNoHyperV, "No Hyper-V"}, {ssOffline, "Offline"}, {7, "Unknown"},
    };
    for (const auto &[status, text] : statuses)
        EXPECT_EQ(THyperVServerItem::ServerStatusAsString(TServerStatusType(status)), QString(text)) << status;

    const std::pair<qint32, const char *> states[] = {
        {0, "Inherited"}, {1, "TBD"}, {2, "Online"}, {3, "Offline"}, {4, "Failed"}, {5, "Unknown"},
        {128, "Pending"}, {129, "Online Pending"}, {130, "Offline Pending"}, {131, "Unknown"},
        {-1, "State Unknown"}, {-2, "Unknown"},
    };
    for (const auto &[state, text] : states)
        EXPECT_EQ(THyperVServerItem::ResourceStateAsString(state), QString(text)) << state;
}

TEST_F(HostTest, UpTimeCountsFromTheLastBoot)
{
    constexpr qint64 s = 1000, m = 60 * s, h = 60 * m, d = 24 * h;
    const std::pair<qint64, const char *> cases[] = {
        {1 * d + 1 * h + 1 * m + 1 * s, "01:01:01:01"},
        {100 * d + 5 * s, "100:00:00:05"},
        {59 * s, "00:00:00:59"},
        {30 * d, "30:00:00:00"},
    };
    THyperVServerItem *host = addHost("HV1");
    for (const auto &[ago, text] : cases) {
        host->SetLastBootTime(incMilliSeconds(clock->now(), -ago));
        EXPECT_EQ(host->UpTimeAsString(), QString(text)) << ago;
    }
}

TEST_F(HostTest, ClusterLinkIsSetOnlyOnce)
{
    THyperVServerItem *host = addHost("HV1");
    THyperVClusterItem *first = addCluster("C1");
    THyperVClusterItem *second = addCluster("C2");
    host->SetHVCluster(nullptr);
    EXPECT_EQ(host->HyperVCluster(), nullptr);
    host->SetHVCluster(first);
    host->SetHVCluster(second);
    host->SetHVCluster(nullptr);
    EXPECT_EQ(host->HyperVCluster(), first);
}

TEST_F(HostTest, LoadHistoriesKeepTheNewest240)
{
    THyperVServerItem *host = addHost("HV1");
    for (TNotifyStringList *history : {host->CPUHistory.get(), host->MemHistory.get()}) {
        for (int i = 1; i <= 241; ++i)
            history->Insert(0, QString::number(i));
        EXPECT_EQ(history->Count(), 240);
        EXPECT_EQ(history->Strings(0), "241");
        EXPECT_EQ(history->Strings(239), "2");
    }
}

TEST_F(HostTest, HostLookupByClusterAndName)
{
    THyperVClusterItem *cluster = addCluster("C1");
    THyperVServerItem *standalone = addHost("hv1.corp.local");
    THyperVServerItem *member = addHost("HV1.CORP.LOCAL");
    member->SetHVCluster(cluster);
    THyperVServerItem *local = addHost(".");
    THyperVServerCollection *hosts = manager->HyperVServerCollection();

    struct Case {
        THyperVClusterItem *cluster;
        QString name;
        THyperVServerItem *expected;
    } const cases[] = {
        {nullptr, "HV1.corp.LOCAL", standalone},
        {cluster, "hv1.corp.local", member},
        {nullptr, ".", local},
        {cluster, ".", nullptr},
        {nullptr, "hv1", nullptr},
    };
    for (const Case &c : cases)
        EXPECT_EQ(hosts->ItemByName(c.cluster, c.name), c.expected) << c.name.toStdString();

    EXPECT_THROW(hosts->Insert(4), std::out_of_range);
    THyperVServerItem *inserted = hosts->Insert(0);
    EXPECT_EQ(hosts->GetItem(0), inserted);
    EXPECT_EQ(inserted->MyRAVivezaz, manager.get());
}

TEST_F(HostTest, FreedHostTakesItsMachinesAndNoLinkOutlivesIt)
{
    THyperVServerItem *hv1 = addHost("HV1");
    THyperVServerItem *hv2 = addHost("HV2");
    addMachine(hv1, "A");
    addMachine(hv1, "B");
    TVirtualMachineItem *other = addMachine(hv2, "C");
    // A machine that names the host without being in its list.
    TVirtualMachineItem *stray = addMachine(hv2, "D");
    hv2->VMList()->Delete(hv2->VMList()->IndexOf(stray));
    stray->FHost = hv1;
    manager->CurrentServer = hv1;

    delete hv1;
    EXPECT_EQ(machineCount(), 2);
    EXPECT_EQ(manager->VirtualMachineCollection()->GetItem(0), other);
    EXPECT_EQ(stray->Host(), nullptr);
    EXPECT_EQ(manager->CurrentServer.load(), nullptr);
    EXPECT_EQ(manager->HyperVServerCollection()->Count(), 1);
    EXPECT_EQ(hv2->VMList()->Count(), 1);
}

TEST_F(HostTest, ARecordReaderNeverSeesAHalfFreedHostOrMachine)
{
    // Another thread walks the inventory as a polling thread does while hosts come and go.
    std::atomic<bool> done{false};
    std::atomic<int> seen{0};
    std::thread reader([&] {
        while (!done) {
            InventoryLock lock;
            TVirtualMachineCollection *machines = manager->VirtualMachineCollection();
            for (int i = 0; i < machines->Count(); ++i)
                if (THyperVServerItem *host = machines->GetItem(i)->FHost)
                    seen += host->FServerNameOrIP.size() > 0 ? 1 : 0;
            THyperVServerCollection *hosts = manager->HyperVServerCollection();
            for (int i = 0; i < hosts->Count(); ++i)
                seen += hosts->GetItem(i)->VMList()->Count();
        }
    });
    for (int round = 0; round < 50; ++round) {
        THyperVServerItem *host = addHost(QString("HV%1").arg(round));
        for (int m = 0; m < 3; ++m)
            addMachine(host, QString("VM%1").arg(m));
        if (round % 5 == 0)
            std::this_thread::yield();
        delete host;
    }
    done = true;
    reader.join();
    EXPECT_EQ(machineCount(), 0);
    EXPECT_EQ(manager->HyperVServerCollection()->Count(), 0);
}

} // namespace
