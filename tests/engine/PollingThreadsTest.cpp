// The polling threads of hosts and the component's cluster thread, against lab hosts on a manual
// clock: connection and reconnection, pings, the machine polls, failing steps, and hosts freed while
// their threads run or deliver an event.
#include "ConnectTestSupport.h"

#include "engine/core/BlockingWait.h"
#include "engine/core/GuiRelay.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/VMList.h"
#include "engine/core/VirtualMachineItem.h"
#include "lab/MachineConfigMethods.h"

#include <chrono>
#include <thread>

namespace {

QByteArray labJson()
{
    return QByteArrayLiteral(R"({"hosts": [
        {"name": ".", "aliases": ["LOCALHOST"], "generation": "2012R2"},
        {"name": "HV12", "generation": "2012R2", "machines": [
            {"name": "A1B2C3D4-0000-4000-8000-000000000001", "elementName": "WEB", "state": "running"},
            {"name": "A1B2C3D4-0000-4000-8000-000000000002", "elementName": "DB", "state": "off"}]},
        {"name": "HV08", "generation": "2008R2", "machines": [
            {"name": "B1B2C3D4-0000-4000-8000-000000000001", "elementName": "OLD", "state": "running"}]},
        {"name": "HVB", "generation": "2012R2", "machines": [
            {"name": "C1B2C3D4-0000-4000-8000-000000000001", "elementName": "OTHER", "state": "running"}]}
    ]})");
}

class PollingThreadsTest : public connecttest::LabEngine<THyperV_Manager> {
protected:
    void SetUp() override
    {
        LabEngine::SetUp();
        manager->SetPollingThreads(true);
        manager->SetReconnectMilliSec(10000);
        manager->SetPollMachinesMilliSec(8000);
        manager->SetPollFocusedMachineMilliSec(2000);
        startLab(lab());
        manager->OnMachinesUpdated = [this](THyperVServerItem *h) { note(machinesUpdated, h); };
        manager->OnServerPerfDataUpdated = [this](THyperVServerItem *h) { note(perfUpdated, h); };
        manager->OnSelectedMachineUpdated = [this](TVirtualMachineItem *) {
            EXPECT_TRUE(GuiRelay::isGuiThread());
            ++selectedUpdated;
        };
    }
    virtual QByteArray lab() const { return labJson(); }

    void TearDown() override
    {
        if (manager) {
            manager->OnMachinesUpdated = nullptr;
            manager->OnServerPerfDataUpdated = nullptr;
            manager->OnSelectedMachineUpdated = nullptr;
        }
        LabEngine::TearDown();
    }

    void note(std::map<QString, int> &counts, THyperVServerItem *h)
    {
        EXPECT_TRUE(GuiRelay::isGuiThread());
        ++counts[h->ServerNameOrIP()];
    }

    // Two threads per host and the cluster thread.
    int pollingThreads() const { return 2 * manager->HyperVServerCollection()->Count() + 1; }

    // Serves the relays until every polling thread waits for the clock again.
    void settle()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (clock->blockedWaiters() < pollingThreads()) {
            ProcessPendingMessages();
            std::this_thread::yield();
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the polling threads did not come to rest";
        }
    }
    // Engine time passes in the threads' own steps.
    void runFor(qint64 ms)
    {
        for (qint64 t = 0; t < ms; t += 200) {
            settle();
            clock->advance(200);
        }
        settle();
    }

    int machinesOf(THyperVServerItem *h) const { return h->VMList()->Count(); }

    std::map<QString, int> machinesUpdated, perfUpdated;
    int selectedUpdated = 0;
};

TEST_F(PollingThreadsTest, AnActiveHostIsConnectedByItsThreadsAndItsMachinesPolledOnBothGenerations)
{
    const struct {
        const char *name;
        int machines;
    } cases[] = {{"HV12", 2}, {"HV08", 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name);
        THyperVServerItem *h = addHost(name, ssNotConnected);
        runFor(9000);   // the first reconnection is due ReconnectMilliSec after the threads start
        settle();
        runFor(2000);
        ASSERT_EQ(h->Status(), ssConnected);
        EXPECT_EQ(machinesOf(h), c.machines);
        const int afterConnect = machinesUpdated[name];
        EXPECT_GE(afterConnect, 1);

        runFor(8400);
        EXPECT_GT(machinesUpdated[name], afterConnect) << "the all-machine poll comes every PollMachinesMilliSec";
        delete h;
    }
}

TEST_F(PollingThreadsTest, AnUnreachableHostIsTriedSixTimesByEachThreadAndThenLeftAlone)
{
    labHost("HV12").setDown(true);
    THyperVServerItem *h = addHost(QStringLiteral("HV12"), ssNotConnected);
    runFor(10 * 10000 + 2000);
    EXPECT_EQ(perfUpdated[QStringLiteral("HV12")], 12) << "six attempts by each of the two threads";
    EXPECT_EQ(h->Status(), ssOffline);

    labHost("HV12").setDown(false);
    runFor(30000);
    EXPECT_EQ(h->Status(), ssOffline) << "no attempts are left until the host is connected by other means";

    EXPECT_EQ(h->ConnectInt(), ssConnected);
    labHost("HV12").setDown(true);
    runFor(10200);
    EXPECT_EQ(h->Status(), ssOffline) << "the ping of a connected pass finds the host gone";
    labHost("HV12").setDown(false);
    runFor(12000);
    EXPECT_EQ(h->Status(), ssConnected) << "a connected pass gave the threads their attempts back";
}

TEST_F(PollingThreadsTest, AnInactiveHostIsNeitherPingedNorReconnected)
{
    THyperVServerItem *h = addHost(QStringLiteral("HV12"), ssNotConnected, false);
    runFor(25000);
    EXPECT_EQ(h->Status(), ssNotConnected);
    EXPECT_EQ(perfUpdated[QStringLiteral("HV12")], 0);
}

TEST_F(PollingThreadsTest, TheFocusedMachineIsPolledOnItsOwnScheduleWhateverOtherHostsPoll)
{
    manager->SetPollMachinesMilliSec(1000);
    THyperVServerItem *a = addHost(QStringLiteral("HV12"));
    THyperVServerItem *b = addHost(QStringLiteral("HVB"));
    ASSERT_EQ(a->ConnectInt(), ssConnected);
    ASSERT_EQ(b->ConnectInt(), ssConnected);
    // A pass the connections woke ends first, so that it cannot stamp the poll below anew.
    settle();
    // HV12's own all-machine poll, which defers its focused machine, stays out of the way.
    a->LastPoll = platform::incMilliSeconds(clock->now(), 86400000);
    TVirtualMachineItem *web = manager->VirtualMachineCollection()->ItemByName(a, QStringLiteral("A1B2C3D4-0000-4000-8000-000000000001"));
    ASSERT_NE(web, nullptr);
    manager->SelectMachine(web);

    runFor(10000);
    EXPECT_GE(selectedUpdated, 4) << "HVB's polls every second must not defer HV12's machine";
    EXPECT_GE(machinesUpdated[QStringLiteral("HVB")], 8);
}

TEST_F(PollingThreadsTest, TheAllMachinePollLearnsTheMemoryOfMachinesWhoseUsageTheHostReports)
{
    THyperVServerItem *h = addHost(QStringLiteral("HV12"));
    ASSERT_EQ(h->ConnectInt(), ssConnected);
    settle();
    runFor(8400);
    TVirtualMachineItem *web = manager->VirtualMachineCollection()->ItemByName(h, QStringLiteral("A1B2C3D4-0000-4000-8000-000000000001"));
    ASSERT_NE(web, nullptr);
    {
        InventoryLock lock;
        EXPECT_GT(web->FMemory, 0) << "the running machine's usage comes with the summary";
        EXPECT_TRUE(web->GotMemInfo);
        EXPECT_EQ(web->FMemoryVirtualQuantity, 1024) << "the memory it was given";
    }

    // A change of the machine's memory marks its settings unread, as the engine's memory writes do.
    labHost("HV12").withState([](lab::HostState &state) {
        lab::setMemory(*state.machine(QStringLiteral("A1B2C3D4-0000-4000-8000-000000000001")), false, 2048, 2048, 2048);
    });
    web->GotMemInfo = false;
    runFor(8400);
    InventoryLock lock;
    EXPECT_TRUE(web->GotMemInfo);
    EXPECT_EQ(web->FMemoryVirtualQuantity, 2048);
}

TEST_F(PollingThreadsTest, AMachineNotFocusedOrOfAnInactiveComponentIsNotPolled)
{
    THyperVServerItem *a = addHost(QStringLiteral("HV12"));
    ASSERT_EQ(a->ConnectInt(), ssConnected);
    TVirtualMachineItem *web = manager->VirtualMachineCollection()->ItemByName(a, QStringLiteral("A1B2C3D4-0000-4000-8000-000000000001"));
    manager->SelectMachine(web);
    web->IsFocused = false;
    runFor(5000);
    EXPECT_EQ(selectedUpdated, 0);

    web->IsFocused = true;
    manager->SetActive(false);   // clears every host's Active too
    a->SetActive(true);
    const int before = machinesUpdated[QStringLiteral("HV12")];
    runFor(10000);
    EXPECT_EQ(selectedUpdated, 0);
    EXPECT_EQ(machinesUpdated[QStringLiteral("HV12")], before);
}

TEST_F(PollingThreadsTest, AFailingPollStepIsTriedAgainAndTheThreadGoesOn)
{
    manager->SetPollServerPerfData(true);
    manager->SetPollServerPerfDataMilliSec(2000);
    THyperVServerItem *h = addHost(QStringLiteral("HV12"));
    ASSERT_EQ(h->ConnectInt(), ssConnected);
    runFor(2400);
    const int early = perfUpdated[QStringLiteral("HV12")];
    EXPECT_GE(early, 1);

    // Every connection is refused: the performance read raises on each pass that comes due.
    labHost("HV12").setCredentials(QStringLiteral("someone"), QStringLiteral("else"));
    runFor(6000);
    labHost("HV12").setCredentials(QString(), QString());
    h->SetStatus(ssConnected);
    // A failed step waits ReconnectMilliSec before its next try.
    runFor(manager->ReconnectMilliSec() + 4400);
    EXPECT_GT(perfUpdated[QStringLiteral("HV12")], early) << "the performance poll resumed after its failures";
}

// Counts the logons a host is asked for.
class LogonCounter final : public wmi::Provider {
public:
    explicit LogonCounter(std::shared_ptr<wmi::Provider> host) : m_host(std::move(host)) {}
    std::unique_ptr<wmi::Session> connect(const wmi::ConnectRequest &request) override
    {
        ++logons;
        return m_host->connect(request);
    }
    std::shared_ptr<wmi::Provider> host() const { return m_host; }
    std::atomic<int> logons{0};

private:
    std::shared_ptr<wmi::Provider> m_host;
};

TEST_F(PollingThreadsTest, AHostThatStopsTakingItsCredentialsIsNoLongerConnectedAndNotAskedOnEveryPass)
{
    manager->SetPollServerPerfData(true);
    manager->SetPollServerPerfDataMilliSec(2000);
    auto counter = std::make_shared<LogonCounter>(wmi::Directory::global()->resolve(QStringLiteral("HV12")));
    wmi::Directory::global()->add(QStringLiteral("HV12"), counter);
    THyperVServerItem *h = addHost(QStringLiteral("HV12"));
    ASSERT_EQ(h->ConnectInt(), ssConnected);
    runFor(2400);

    labHost("HV12").setCredentials(QStringLiteral("someone"), QStringLiteral("else"));
    const int before = counter->logons;
    runFor(60000);
    // Not connected (the reconnection's own refusals leave it Offline).
    EXPECT_NE(h->Status(), ssConnected);
    // The reconnection's attempts (six per thread, one every ReconnectMilliSec), not one a pass.
    EXPECT_LE(counter->logons - before, 2 * 6 * 2 + 4);
    EXPECT_GT(perfUpdated[QStringLiteral("HV12")], 0) << "the change of status is told";
    wmi::Directory::global()->add(QStringLiteral("HV12"), counter->host());
}

TEST_F(PollingThreadsTest, AHostFreedByAHandlerOfItsOwnEventGoesCleanly)
{
    THyperVServerItem *h = addHost(QStringLiteral("HV12"));
    ASSERT_EQ(h->ConnectInt(), ssConnected);
    bool freed = false;
    manager->OnMachinesUpdated = [&](THyperVServerItem *from) {
        if (from == h && !freed) {
            freed = true;
            delete from;   // the thread that raised this waits for the handler
        }
    };
    runFor(9000);
    EXPECT_TRUE(freed);
    EXPECT_EQ(manager->HyperVServerCollection()->Count(), 0);
    runFor(1000);
}

TEST_F(PollingThreadsTest, HostsComeAndGoWhilePollsRun)
{
    manager->SetPollMachinesMilliSec(400);
    manager->SetPollFocusedMachineMilliSec(200);
    manager->SetPollServerPerfData(true);
    manager->SetPollServerPerfDataMilliSec(400);
    const QString names[] = {QStringLiteral("HV12"), QStringLiteral("HV08"), QStringLiteral("HVB")};
    for (int round = 0; round < 6; ++round) {
        for (const QString &name : names) {
            THyperVServerItem *h = addHost(name);
            h->ConnectInt();
            if (h->VMList()->Count() > 0)
                manager->SelectMachine(h->VMList()->GetItem(0));
        }
        runFor(600 + 200 * round);
        // Free them in another order than they came, one while its threads are between passes and
        // the others after more passes.
        delete manager->HyperVServerCollection()->GetItem(round % 3);
        runFor(400);
        while (manager->HyperVServerCollection()->Count() > 0)
            delete manager->HyperVServerCollection()->GetItem(0);
    }
    EXPECT_EQ(manager->VirtualMachineCollection()->Count(), 0);
}

TEST_F(PollingThreadsTest, TheComponentGoesWhileItsThreadsRun)
{
    for (const char *name : {"HV12", "HV08", "HVB"})
        addHost(QString::fromLatin1(name))->ConnectInt();
    runFor(1000);
    clock->advance(200);   // the threads are mid-pass when the component goes
    manager.reset();
}

} // namespace

// Hosts of both generations with more machines than a pass of single reads would reach.
class MemoryPollTest : public PollingThreadsTest {
protected:
    QByteArray lab() const override
    {
        return QByteArrayLiteral(R"({"hosts": [
            {"name": ".", "generation": "2012R2"},
            {"name": "HV12", "generation": "2012R2", "generateMachines": 40},
            {"name": "HV08", "generation": "2008R2SP1", "generateMachines": 40}
        ]})");
    }
};

TEST_F(MemoryPollTest, AfterTheFirstAllMachinePollEveryRunningMachinesMemoryIsKnownOnBothGenerations)
{
    for (const char *name : {"HV12", "HV08"}) {
        SCOPED_TRACE(name);
        THyperVServerItem *h = addHost(QString::fromLatin1(name));
        ASSERT_EQ(h->ConnectInt(), ssConnected);
        settle();
        runFor(400);   // the first all-machine poll, well before the second is due
        ASSERT_GE(machinesUpdated[QString::fromLatin1(name)], 1);   // the connection's reading, then the poll
        std::map<QString, uint64_t> given;
        labHost(name).withState([&](lab::HostState &state) {
            for (const std::unique_ptr<lab::MachineRuntime> &m : state.machines())
                if (m->state() == lab::MachineState::Running)
                    given[m->description().id.toUpper()] = m->configuration().memoryMB;
        });
        ASSERT_EQ(given.size(), 28u);
        InventoryLock lock;
        TVMList &machines = *h->VMList();
        int running = 0;
        for (int i = 0; i < machines.Count(); ++i) {
            TVirtualMachineItem *vm = machines.GetItem(i);
            const auto it = given.find(vm->FName.toUpper());
            if (it == given.end())
                continue;
            ++running;
            EXPECT_TRUE(vm->GotMemInfo) << vm->FElementName.toStdString();
            EXPECT_EQ(vm->FMemoryVirtualQuantity, double(it->second)) << vm->FElementName.toStdString();
        }
        EXPECT_EQ(running, 28);
    }
}
