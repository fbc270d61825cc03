// The component and its hosts going away while work for them still runs: workers that are still
// busy when the component is freed, blocking operations asked for a host that is being freed, and
// collections that grow on one thread while another deletes from them.
#include "ConnectTestSupport.h"

#include "engine/core/ConcreteJobItem.h"
#include "engine/core/ServerDisksItem.h"
#include "engine/core/SwitchItem.h"
#include "engine/core/SwitchPortItem.h"

#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using connecttest::ClockDriver;

const QByteArray kLab = R"({"hosts": [
    {"name": ".", "generation": "2012R2"},
    {"name": "HV1", "generation": "2012R2",
     "machines": [{"name": "0F6E1C2A-8D3B-4C5E-9A7F-1B2C3D4E5F60", "elementName": "SQL01", "state": "running"}]}]})";

// Records the workers that run.
class CountingManager : public THyperV_Manager {
public:
    // Its overrides are called by the threads: they stop before this part goes.
    ~CountingManager() override { BeforeDestruction(); }
    bool GetVirtualMachinesCPUInt(wmi::SWbemServices *, THyperVServerItem *, const QString &) override
    {
        ++cpuReads;
        return true;
    }
    std::atomic<int> cpuReads{0};
};

class EngineLifeCycleTest : public connecttest::LabEngine<CountingManager> {
protected:
    void SetUp() override
    {
        LabEngine::SetUp();
        startLab(kLab);
    }
};

// The component itself, not a subclass: a subclass's own part would be gone before the
// component's destructor could wait for the workers that call into it.
class ComponentLifeCycleTest : public connecttest::LabEngine<THyperV_Manager> {
protected:
    void SetUp() override
    {
        LabEngine::SetUp();
        startLab(kLab);
    }
};

TEST_F(ComponentLifeCycleTest, TheComponentFreedWhileAWorkerStillRunsWaitsForItCleanly)
{
    const std::vector<std::pair<const char *, std::function<void(THyperVServerItem *)>>> starts = {
        {"summary refresh without a wait",
         [this](THyperVServerItem *hv) {
             EXPECT_FALSE(manager->GetVMSummaryInformation(QString(), hv, QStringLiteral("0,1"),
                                                           QStringLiteral("0,1,100"), 0));
         }},
        {"connection without a wait", [](THyperVServerItem *hv) { EXPECT_EQ(hv->Connect(0), ssConnecting); }},
    };
    for (const auto &[what, start] : starts) {
        SCOPED_TRACE(what);
        THyperVServerItem *hv = addHost(QStringLiteral("HV1"), ssNotConnected);
        ASSERT_EQ(hv->Connect(-1), ssConnected);
        finishWorkers();   // the connection's worker counts itself out just after it finished
        hv->SetActive(true);
        labHost("HV1").setSlowMs(4000);
        start(hv);
        ASSERT_EQ(hv->RunningWorkers, 1);
        {
            // The worker looks its host up in the component's collection after each call.
            ClockDriver driver(*clock);
            manager.reset();
        }
        labHost("HV1").setSlowMs(0);
        manager = std::make_unique<THyperV_Manager>();
        manager->SetPollingThreads(false);
        manager->SetActive(true);
    }
}

TEST_F(EngineLifeCycleTest, NoNewWorkerStartsForAHostThatIsBeingFreed)
{
    THyperVServerItem *hv = addHost(QStringLiteral("HV1"));
    THyperVServerItem *other = addHost(QStringLiteral("."));
    // A handler that the host's destruction runs while it waits for its workers asks for work on
    // the host that is going.
    bool answered = true;
    TServerStatusType connectAnswer = ssUnknown;
    int workersThen = -1;
    std::thread raiser([&] {
        GuiRelay::instance().synchronize([&] {
            answered = manager->GetVirtualMachinesCPU(hv, 5000, QString());
            connectAnswer = hv->Connect(0);
            workersThen = hv->RunningWorkers;
        });
    });
    while (GuiRelay::instance().pendingCount() == 0)
        std::this_thread::yield();
    delete hv;
    raiser.join();
    EXPECT_FALSE(answered);
    EXPECT_EQ(connectAnswer, ssConnected);   // refused: the status stays as it was
    EXPECT_EQ(workersThen, 0);
    EXPECT_EQ(manager->cpuReads, 0);
    // Other hosts are served as before.
    EXPECT_TRUE(manager->GetVirtualMachinesCPU(other, 5000, QString()));
    EXPECT_EQ(manager->cpuReads, 1);
}

// Adding on one thread while another deletes: the count that Add appends at must be the count
// when it inserts.
TEST(CollectionAdd, AddsWhileAnotherThreadDeletes)
{
    struct Case {
        const char *what;
        std::function<std::unique_ptr<TCollection>()> make;
        std::function<void(TCollection &)> add;
    };
    const Case cases[] = {
        {"switches", [] { return std::make_unique<THyperVNWSwitchCollection>(); },
         [](TCollection &c) { static_cast<THyperVNWSwitchCollection &>(c).Add(wmi2012R2); }},
        {"switch ports", [] { return std::make_unique<THyperVNWSwitchPortCollection>(); },
         [](TCollection &c) { static_cast<THyperVNWSwitchPortCollection &>(c).Add(wmi2012R2); }},
        {"jobs", [] { return std::make_unique<TConcreteJobCollection>(); },
         [](TCollection &c) { static_cast<TConcreteJobCollection &>(c).Add(); }},
        {"physical disks", [] { return std::make_unique<TServerPhysicalDisksCollection>(); },
         [](TCollection &c) { static_cast<TServerPhysicalDisksCollection &>(c).Add(); }},
        {"volumes", [] { return std::make_unique<TServerLogicalDisksCollection>(); },
         [](TCollection &c) { static_cast<TServerLogicalDisksCollection &>(c).Add(); }},
    };
    constexpr int kAdds = 3000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<TCollection> collection = c.make();
        std::atomic<bool> adding{true};
        std::thread deleter([&] {
            while (adding) {
                InventoryLock lock;
                if (collection->Count() > 0)
                    collection->Delete(collection->Count() - 1);
            }
        });
        int failures = 0;
        for (int i = 0; i < kAdds; ++i) {
            try {
                c.add(*collection);
            } catch (const std::exception &) {
                ++failures;
            }
        }
        adding = false;
        deleter.join();
        EXPECT_EQ(failures, 0);
        InventoryLock lock;
        collection->Clear();
    }
}

// A subclass with members of its own that its override, called by the polling threads, uses:
// the threads stop before that part of the component goes.
class RecordingManager : public THyperV_Manager {
public:
    ~RecordingManager() override { BeforeDestruction(); }
    bool GetVMSummaryInformationInt(wmi::SWbemServices *wmiServices, const QString &AMachineName,
                                    THyperVServerItem *AServer, const QString &ResInfo, const QString &ReqInfo,
                                    TServerThread *FromThread) override
    {
        {
            std::lock_guard lock(mutex);
            refreshed.push_back(AMachineName);
        }
        return THyperV_Manager::GetVMSummaryInformationInt(wmiServices, AMachineName, AServer, ResInfo, ReqInfo, FromThread);
    }
    std::mutex mutex;
    std::vector<QString> refreshed;
};

class SubclassLifeCycleTest : public connecttest::LabEngine<RecordingManager> {
protected:
    void SetUp() override
    {
        LabEngine::SetUp();
        startLab(kLab);
    }
};

TEST_F(SubclassLifeCycleTest, ASubclassWhoseOverrideThePollingThreadsCallIsFreedWhileTheyPoll)
{
    manager->SetPollingThreads(true);
    manager->SetPollMachinesMilliSec(200);
    THyperVServerItem *hv = addHost(QStringLiteral("HV1"), ssNotConnected);
    ASSERT_EQ(hv->ConnectInt(), ssConnected);
    connecttest::ClockDriver driver(*clock, 200);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        ProcessPendingMessages();
        std::lock_guard lock(manager->mutex);
        if (manager->refreshed.size() > 2 || std::chrono::steady_clock::now() > deadline)
            break;
    }
    EXPECT_GT(manager->refreshed.size(), 2u);
    manager.reset();
}

} // namespace
