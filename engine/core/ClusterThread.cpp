/*
 * Keeps connected clusters up to date from a background thread. The loop wakes every 200 ms,
 * checks whether a pass is due, and then takes the clusters one by one: claim it under the lock,
 * poll it unlocked, release it, report on the GUI thread. m_terminated asks the loop to end and
 * m_finished tells the destructor that it has.
 */
#include "engine/core/ClusterThread.h"

#include "engine/core/GuiRelay.h"
#include "engine/core/HyperVClusterItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "platform/Clock.h"

namespace {

constexpr qint64 kRefreshEveryMs = 5000;
constexpr qint64 kFirstRefreshAfterMs = 3000;
constexpr qint64 kPassSleepMs = 200;

platform::TDateTime now()
{
    return platform::Clock::current().now();
}

} // namespace

TClusterThread::TClusterThread(THyperV_Manager *ARAVivezaz)
    : RAVivezaz(ARAVivezaz), wmiLocator(std::make_unique<wmi::SWbemLocator>())
{
    m_thread = std::thread([this] { Execute(); });
}

TClusterThread::~TClusterThread()
{
    Terminate();
    // The join comes only after the loop has reported its end, so the GUI thread can run relays
    // until then instead of blocking in join.
    GuiRelay::instance().waitFor([this] { return Finished(); });
    if (m_thread.joinable())
        m_thread.join();
}

void TClusterThread::Terminate()
{
    // The flag is raised before the clock's waiters are woken, so the sleeping loop finds it set
    // and ends without sitting out its pause.
    GuiRelay::instance().stop(m_terminated);
    platform::Clock::current().wakeWaiters();
}

void TClusterThread::Execute()
{
    // The first refresh comes 3 s after the start.
    LastRun = platform::incMilliSeconds(now(), kFirstRefreshAfterMs - kRefreshEveryMs);
    platform::Clock &clock = platform::Clock::current();
    while (!Terminated()) {
        // LastRun starts 2000 ms in the past (3000 - 5000), so adding 5000 makes the first pass
        // due just after 3000 ms. Later it is set after a pass, so the 5 s run from the end of one
        // pass.
        if (platform::incMilliSeconds(LastRun, kRefreshEveryMs) < now() && RAVivezaz->Active()
            && RAVivezaz->PollingThreads()) {
            RefreshClusters();
            LastRun = now();
        }
        if (Terminated())
            break;
        clock.waitUntilMsUnless(clock.monotonicMs() + kPassSleepMs, m_terminated);
    }
    // Set before the wake-up, or the destructor's wait could test the old value and go on waiting.
    m_finished = true;
    GuiRelay::instance().wakeWaiters();
}

void TClusterThread::RefreshClusters()
{
    int count = 0;
    {
        InventoryLock lock;
        count = RAVivezaz->HyperVClusterCollection()->Count();
    }
    // The count is only a snapshot, as clusters may go during the pass; RefreshCluster tests the
    // index again under the lock.
    for (int i = 0; i < count && !Terminated(); ++i)
        if (!RefreshCluster(i))
            break;
}

bool TClusterThread::RefreshCluster(int index)
{
    THyperVClusterItem *cluster = nullptr;
    {
        InventoryLock lock;
        THyperVClusterCollection *clusters = RAVivezaz->HyperVClusterCollection();
        if (index >= clusters->Count())
            return false;
        cluster = clusters->GetItem(index);
        if (cluster->Destroying || cluster->Status() != ssConnected)
            return true;
        ++cluster->RunningWorkers;   // holds off the cluster's destruction until the refresh is done
    }
    bool refreshed = false;
    try {
        cluster->GetClusterMembers();
        cluster->GetClusteredResources();
        refreshed = true;
    } catch (...) {
        // This cluster raises no event in this pass; the next cluster follows.
    }
    // Also reached after a failed poll, since the catch above takes everything. Once the count
    // drops the cluster may be freed, so it is not used below, and the relay captures only this.
    --cluster->RunningWorkers;
    GuiRelay::instance().wakeWaiters();
    if (refreshed)
        GuiRelay::instance().synchronize(
            [this] {
                if (!Terminated())
                    ClusterUpdatedSync();
            },
            &m_terminated);
    return true;
}

void TClusterThread::ClusterUpdatedSync()
{
    if (RAVivezaz->OnClusterUpdated)
        RAVivezaz->OnClusterUpdated();
}
