// The component's life cycle, settings and machine selection.
#include "engine/core/HyperV_Manager.h"

#include "engine/core/ClusterThread.h"

#include "engine/core/HyperVClusterItem.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/VirtualMachineItem.h"

namespace {
// A step of the destruction that may fail without stopping the others.
template <class Step>
void guarded(Step step) noexcept
{
    try {
        step();
    } catch (...) {
    }
}

// The hosts, the last first, each freed without the lock held (it waits for its threads).
void FreeHosts(THyperVServerCollection &hosts)
{
    for (;;) {
        THyperVServerItem *last;
        {
            InventoryLock lock;
            if (hosts.Count() == 0)
                return;
            last = hosts.GetItem(hosts.Count() - 1);
        }
        delete last;
    }
}
// The clusters, the last first, each freed without the lock held (it waits for its workers).
void FreeClusters(THyperVClusterCollection &clusters)
{
    for (;;) {
        THyperVClusterItem *last;
        {
            InventoryLock lock;
            if (clusters.Count() == 0)
                return;
            last = clusters.GetItem(clusters.Count() - 1);
        }
        delete last;
    }
}
} // namespace

THyperV_Manager::THyperV_Manager()
{
    FHyperVClusterCollection = std::make_unique<THyperVClusterCollection>(this);

    FReconnectMilliSec = 10000;
    FWMILocatorTimeOutMilliSec = 5000;
    FPollMachinesMilliSec = 8000;
    FPollFocusedMachineMilliSec = 2000;
    FPollJobsMilliSec = 2000;
    FPollFocusedMachineActive = true;
    FPollMachinesActive = true;
    FPollJobsActive = true;
    FPollServerDisksMilliSec = 10000;
    FPollServerPerfDataMilliSec = 8000;
    FPollFocusedServerMilliSec = 2000;
    FPollServerDisksActive = false;
    FPollServerPerfData = false;

    FVirtualMachineCollection = std::make_unique<TVirtualMachineCollection>(this);
    FHyperVServerCollection = std::make_unique<THyperVServerCollection>(this);

    StartClusterThread();
}

THyperV_Manager::~THyperV_Manager()
{
    BeforeDestruction();
    guarded([&] { FHyperVClusterCollection.reset(); });
    guarded([&] { FHyperVServerCollection.reset(); });
    guarded([&] { FVirtualMachineCollection.reset(); });
}

void THyperV_Manager::BeforeDestruction()
{
    if (FDestroying.exchange(true))
        return;
    SetActive(false);
    // Every polling thread is told first: a relay of theirs still queued then raises nothing while
    // the component goes.
    guarded([&] {
        InventoryLock lock;
        for (int i = 0; i < FHyperVServerCollection->Count(); ++i)
            FHyperVServerCollection->GetItem(i)->TerminatePollingThreads();
    });
    guarded([&] { StopClusterThread(); });
    // Freeing a host waits for its polling threads and workers before its machines go. The hosts
    // go while every collection is still in place, since a worker a host waits for may still look
    // its host up. Hosts removed earlier are freed by threads of their own, awaited here.
    guarded([&] { FreeHosts(*FHyperVServerCollection); });
    // A cluster waits for its own workers; the member hosts a cluster's connection added
    // meanwhile go after it.
    guarded([&] { FreeClusters(*FHyperVClusterCollection); });
    guarded([&] { FreeHosts(*FHyperVServerCollection); });
    guarded([&] { FHyperVServerCollection->WaitForRemovedHosts(); });
}

void THyperV_Manager::StartClusterThread()
{
    FClusterThread = new TClusterThread(this);
}

void THyperV_Manager::StopClusterThread()
{
    delete std::exchange(FClusterThread, nullptr);
}

void THyperV_Manager::SetActive(bool Value)
{
    FActive = Value;
    if (Value)
        return;
    // A host becomes active again only through its next successful connection.
    InventoryLock lock;
    if (THyperVServerCollection *hosts = FHyperVServerCollection.get())
        for (int i = 0; i < hosts->Count(); ++i)
            hosts->GetItem(i)->FActive = false;
}

void THyperV_Manager::SelectMachine(TVirtualMachineItem *AMachine)
{
    // Only the current machine is ever focused (the flags are written here and in DeSelectAll
    // alone), so the others need no visit: a key press in a large inventory touches two machines.
    InventoryLock lock;
    TVirtualMachineItem *previous = FCurrentMachine.exchange(nullptr);
    TVirtualMachineCollection *machines = FVirtualMachineCollection.get();
    if (!machines)
        return;
    if (previous && previous != AMachine && machines->Contains(previous))
        previous->IsFocused = false;
    if (AMachine && machines->Contains(AMachine)) {
        AMachine->IsFocused = true;
        FCurrentMachine = AMachine;
    }
}

void THyperV_Manager::DOSelectMachine(TVirtualMachineItem *AMachine)
{
    if (AMachine == FCurrentMachine.load())
        return;
    SelectMachine(AMachine);

    THyperVServerItem *host = nullptr;
    QString name;
    {
        InventoryLock lock;
        if (TVirtualMachineItem *current = FCurrentMachine.load()) {
            host = current->FHost;
            name = current->FName;
        }
    }
    if (!host)
        return;
    const qint32 size = ImageSize();
    const QString thumb = size == 1 ? QStringLiteral("6") : size == 2 ? QStringLiteral("7") : QStringLiteral("5");
    GetVMSummaryInformationInt(nullptr, name, host, QStringLiteral("0,1,2,3"),
                               QStringLiteral("0,1,2,3,4,") + thumb
                                   + QStringLiteral(",100,101,102,103,104,105,106,109,110,111,112,113"),
                               nullptr);
}

void THyperV_Manager::DeSelectAll()
{
    DOSelectMachine(nullptr);
    InventoryLock lock;
    TVirtualMachineCollection *machines = FVirtualMachineCollection.get();
    for (int i = 0; machines && i < machines->Count(); ++i)
        machines->GetItem(i)->IsFocused = false;
}

void THyperV_Manager::ClearMachines(THyperVServerItem *AServer)
{
    InventoryLock lock;
    TVirtualMachineCollection *machines = FVirtualMachineCollection.get();
    if (!machines)
        return;
    for (int i = machines->Count() - 1; i >= 0; --i) {
        if (i >= machines->Count())
            continue;
        TVirtualMachineItem *machine = machines->GetItem(i);
        if (AServer && machine->FHost != AServer)
            continue;
        if (machine->FHost)
            guarded([&] { machine->FHost->ResetPolls(); });
        delete machine;   // also takes it out of its host's machine list
    }
}

void THyperV_Manager::ItemFreed(const TVirtualMachineItem *AMachine)
{
    auto *expected = const_cast<TVirtualMachineItem *>(AMachine);
    FCurrentMachine.compare_exchange_strong(expected, nullptr);
}

void THyperV_Manager::ItemFreed(const THyperVServerItem *AServer)
{
    auto *expected = const_cast<THyperVServerItem *>(AServer);
    CurrentServer.compare_exchange_strong(expected, nullptr);
}

void THyperV_Manager::ItemFreed(const THyperVClusterItem *ACluster)
{
    auto *expected = const_cast<THyperVClusterItem *>(ACluster);
    CurrentCluster.compare_exchange_strong(expected, nullptr);
}
