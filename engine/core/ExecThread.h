#pragma once
// The one-shot worker of a blocking operation: TExecThread runs the worker that its operation name
// selects from the dispatch table, on a thread of its own, and hands the result to the waiting
// operation through a completion record.
//
// Threads: the operation (GUI thread) fills the fields, starts the thread and from then on reads
// only the completion record. The worker reads the fields and writes the record: the result first,
// Finished after it. The operation and the thread each hold the record and the thread object by
// shared_ptr, so whichever lets go last frees them, and after a time-out neither touches the other.
// The hosts a worker runs for (Server, DestServer) count it in RunningWorkers from Start until the
// worker is done with them; a host's destruction waits for that count to drop to zero.
#include "engine/core/PropertyBag.h"
#include "engine/core/VirtualMachineItem.h"   // TBitmap

#include "wmi/SWbemLocator.h"

#include <QString>
#include <QVariant>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class THyperV_Manager;
class THyperVServerItem;
class THyperVDeviceItem;

namespace wmi {
class SWbemServices;
}

// What a worker hands to its operation.
class TExecCompletion {
public:
    // Stores the result and then sets Finished; wakes a waiting operation.
    void Finish(const QVariant &AResult);
    bool Finished() const { return m_finished.load(std::memory_order_acquire); }
    QVariant Result() const;   // the worker's result once Finished(); invalid before
    // Waits up to timeout in real time for Finished; stops early when stopEarly() holds (tested
    // about every millisecond). Answers Finished().
    bool WaitFinished(std::chrono::milliseconds timeout, const std::function<bool()> &stopEarly = {}) const;
    // The thread that runs the worker; set by TExecThread::Start before it returns.
    std::thread::id WorkerThread() const { return m_worker; }
    // The worker's thread is done, finished or not: a worker that did not finish never will.
    bool Ended() const { return m_ended.load(std::memory_order_acquire); }

private:
    friend class TExecThread;
    void End();
    std::thread::id m_worker;
    std::atomic<bool> m_ended{false};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    QVariant m_result;   // written before m_finished, under m_mutex
    std::atomic<bool> m_finished{false};
};

class TExecThread : public std::enable_shared_from_this<TExecThread> {
public:
    // Create: a thread not yet started, for the operation AExecMethod.
    static std::shared_ptr<TExecThread> Create(const QString &AExecMethod);
    TExecThread(const TExecThread &) = delete;
    TExecThread &operator=(const TExecThread &) = delete;

    // Starts the thread (once). It ends on its own; nothing waits for it but the completion record
    // and the hosts it counts in.
    // False, starting nothing, when a host or cluster it runs for is being destroyed.
    bool Start();
    // The thread body: connection test, dispatch, Finished. Called by the thread Start makes.
    void Execute();

    const std::shared_ptr<TExecCompletion> &Completion() const { return m_completion; }

    // Fields, in declared order. The operation sets them before Start; the worker only reads them.
    bool SkipConnectionTest = false;   // run the worker whatever the host's status
    QString StringVMIPath;             // the host's, when empty at the start of Execute
    bool DoNotCreateWMI = false;       // declared; not read
    // The worker's own copy of the caller's bag, so a worker that outlives its operation never
    // reads a bag the caller has freed.
    TPropertyBag NewValues;
    QString RecourceDefClass;          // set by one operation; not read by the dispatch
    THyperVServerItem *Server = nullptr;
    THyperVServerItem *DestServer = nullptr;   // the destination of a migration
    THyperVClusterItem *Cluster = nullptr;     // the cluster whose Connect runs (Server then none)
    THyperV_Manager *RAVivezaz = nullptr;      // the component whose worker runs
    THyperVServerItem *HVServerItem = nullptr; // declared; not read
    TVirtualMachineItem *VMItem = nullptr;     // declared; not read
    // Result and Finished: in the completion record.
    bool ClearOld = false;
    QString ExecMethod;
    QString MachineName;
    QString InstanceID;
    qint32 NewState = 0;
    qint32 XRes = 0;
    qint32 YRes = 0;
    QString NewSValue;
    QString VMName;                    // declared; not read
    QString VMPath;                    // declared; not read
    QString ResultInfo;
    QString ReqInfo;
    // The worker draws its thumbnail here; the operation copies it into the caller's bitmap only
    // when the worker finished in time, so a late worker writes nothing of the caller's.
    TBitmap ABitmap;
    wmi::SWbemServices *wmiServices = nullptr;   // cleared before the dispatch: every worker connects itself
    wmi::SWbemLocator wmiLocator;      // made and freed with the thread; the dispatch does not use it
    QString VHDName;                   // declared; not read
    qint64 VHDSize = 0;                // declared; not read
    bool IsDynamic = false;            // declared; not read
    THyperVDeviceItem *RecourceParent = nullptr;   // the device to remove; not owned
    qint32 Address = 0;                // declared; not read
    QString ResourceType;              // declared; not read
    QString ResourceSubType;           // declared; not read
    // The work of a served call (ServedCall.h), run by the name "Call"; read by the worker only.
    std::function<QVariant()> CallWork;

private:
    explicit TExecThread(const QString &AExecMethod);
    // The dispatch table: runs the worker named ExecMethod; false when no entry has the name.
    bool Dispatch(QVariant &AResult);
    bool CountInHosts();
    void CountOutHosts();

    std::shared_ptr<TExecCompletion> m_completion;
    std::atomic<bool> m_started{false};
    THyperVServerItem *m_countedServer = nullptr;   // as counted in by Start
    THyperVServerItem *m_countedDestServer = nullptr;
    THyperVClusterItem *m_countedCluster = nullptr;
};
