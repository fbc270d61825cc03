#pragma once
// The two polling threads of a host: the general one (switches, processors, jobs, performance,
// disks, all machines) and the focused-machine one. Each pings and reconnects its host and hands the
// component's events to the GUI thread through its relays.
//
// Threads: a TServerThread is made, stopped and freed by its host on the GUI thread; everything
// else of it runs on its own thread. The host outlives the thread (its destructor stops the thread
// first), so the thread reads its host without a check; machines and the component's current
// machine are found again under the inventory lock before each use, since the GUI thread frees
// them at any time.
#include "platform/DateTime.h"
#include "wmi/SWbemLocator.h"
#include "wmi/SWbemServices.h"

#include <QSet>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class THyperVServerItem;
class THyperV_Manager;
class TVirtualMachineItem;

class TServerThread {
public:
    TServerThread(THyperVServerItem *AServer, bool DoFocusedMachine);
    // Tells the thread to stop and waits for it; on the GUI thread the relays run meanwhile, and a
    // relay that the thread still waits for is dropped.
    ~TServerThread();

    // The machine polls of one pass.
    void GetMachines();
    // Hands OnMachineBitMapUpdated for VMItem to the GUI thread and waits for it.
    void BitmapChanged(TVirtualMachineItem *VMItem);
    // Runs work on the GUI thread and waits, unless the thread is told to stop first: then the work
    // is dropped and false is returned. Work that runs tests Terminated() before it raises anything.
    bool Synchronize(std::function<void()> work);

    void Terminate();
    bool Terminated() const { return m_terminated.load(); }
    bool Finished() const { return m_finished.load(); }

    // Relays; each runs on the GUI thread and raises its event when it has a handler.
    void BitMapChangedSync();
    void MachinesUpdatedSync();
    void JobCompletedSync();
    void SelMachineUpdatedSync();
    void ServerPerfDataUpdatedSync();

    // Fields, in declared order.
    THyperVServerItem *const FServer;
    bool FShown = false;                   // declared; not used
    TVirtualMachineItem *AVMItem = nullptr;   // the machine of the next machine relay (the thread, or its relay while it waits)
    void *FObject = nullptr;               // this thread only: the job of the next job relay
    const bool DoSelMachine;               // false: the general thread; true: the focused-machine one
    bool SelectedInProgress = false;       // declared; not used
    wmi::SWbemServices wmiServices;        // this thread only: its connection, none until opened
    std::unique_ptr<wmi::SWbemLocator> wmiLocator;   // this thread only

private:
    void Execute();
    void Pass();
    void GeneralPolls();
    void FocusedMachinePoll(THyperV_Manager &manager);
    void AllMachinesPoll(THyperV_Manager &manager);
    void ReadUnknownMemory(THyperV_Manager &manager);
    bool TryReconnect();   // true when it ran a reconnection
    void Secure();
    // Runs a step; an exception drops the thread's connection, so that a later pass opens a new one.
    void Guarded(const std::function<void()> &step);

    // The steps of a pass that may fail on their own.
    enum TPollStep { psConnection, psSwitches, psProcessors, psJobs, psPerfData, psFocusedPerfData, psDisks, psMachines, psCount };
    // Runs the step unless it failed less than ReconnectMilliSec ago; true when it ran through. A
    // failure drops the thread's connection and holds the step back for ReconnectMilliSec, so a
    // host that refuses is not asked again on every pass; a host that denies access is no longer
    // connected, and the reconnection's rules (and its limited attempts) take over.
    bool Step(TPollStep step, const std::function<void()> &work);
    bool StepDue(TPollStep step) const;
    void StepFailed(TPollStep step, const std::exception *error);
    void Relay(void (TServerThread::*sync)());
    bool Due(platform::TDateTime stamp, qint64 intervalMs) const;

    // Pass state, this thread only.
    bool FirstPass = true;
    int ReconnectCount = 0;
    platform::TDateTime LastReconnect = 0;
    platform::TDateTime LastPing = 0;
    platform::TDateTime LastSwitchRead = 0;   // the last try of the switch and port reads
    QSet<uint64_t> MemoryReadFailed;          // machines whose memory settings could not be read
    platform::TDateTime RetryAfter[psCount] = {};   // a failed step waits until then

    std::atomic<bool> m_terminated{false};
    std::atomic<bool> m_finished{false};
    std::thread m_thread;
};
