#pragma once
// The component's cluster thread: every 5 s, while the component is active, it refreshes the
// members and clustered resources of each connected cluster and raises OnClusterUpdated on the GUI
// thread for each.
//
// Threads: made, stopped and freed by the component on the GUI thread. A cluster that the GUI
// thread frees meanwhile is found again by its serial before it is used, and its destruction waits
// for a refresh that runs for it (THyperVClusterItem::RunningWorkers).
#include "platform/DateTime.h"
#include "wmi/SWbemLocator.h"
#include "wmi/SWbemServices.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class THyperV_Manager;
class THyperVClusterItem;

class TClusterThread {
public:
    explicit TClusterThread(THyperV_Manager *ARAVivezaz);
    ~TClusterThread();   // tells the thread to stop and waits for it, running relays meanwhile

    void Terminate();
    bool Terminated() const { return m_terminated.load(); }
    bool Finished() const { return m_finished.load(); }

    void ClusterUpdatedSync();

    // Fields, in declared order.
    THyperV_Manager *const RAVivezaz;
    bool FShown = false;                 // declared; not used
    void *AVMItem = nullptr;             // declared; not used
    void *FObject = nullptr;             // declared; not used
    THyperVClusterItem *Cluster = nullptr;   // declared; not used
    wmi::SWbemServices wmiServices;      // declared; the passes open their own connections
    std::unique_ptr<wmi::SWbemLocator> wmiLocator;

private:
    void Execute();
    void RefreshClusters();
    bool RefreshCluster(int index);   // false once the collection ended

    platform::TDateTime LastRun = 0;   // this thread only
    std::atomic<bool> m_terminated{false};
    std::atomic<bool> m_finished{false};
    std::thread m_thread;
};
