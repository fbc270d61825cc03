#pragma once
// One registered Hyper-V host, and the component's collection of hosts.
//
// Threads: the host is shared by the GUI thread, its two polling threads, the cluster thread and
// the workers of the blocking operations. The connection state, the flags and the stamps that the
// threads test on every pass are atomic. Text fields and the owned lists and collections are
// inventory records: read and write them under InventoryLock (the accessors take it for the
// copy). Never hold the lock across a WMI call, a relay to the GUI thread or the freeing of a host
// (which waits for its polling threads).
#include "engine/core/Collection.h"
#include "engine/core/SerialIndex.h"
#include "engine/core/EngineTypes.h"
#include "engine/core/InventoryLock.h"
#include "platform/DateTime.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class TVMList;
class THyperVNWSwitchCollection;
class THyperVNWSwitchPortCollection;
class TConcreteJobCollection;
class TServerLogicalDisksCollection;
class TServerPhysicalDisksCollection;
class TqlWMIEventLogList;
class TServerThread;
namespace wmi { class SWbemLocator; }   // Registry, processes, performance
namespace wmi { class SWbemServices; }   // Connection

// A string list that calls its OnChange after every change (the load histories, whose handler
// trims them).
class TNotifyStringList {
public:
    int Count() const;
    QString Strings(int Index) const;   // EStringListError outside the list
    void Insert(int Index, const QString &S);
    void Add(const QString &S);
    void Delete(int Index);
    void Clear();
    QStringList Items() const;

    std::function<void(TNotifyStringList *Sender)> OnChange;

private:
    void changed();
    QStringList m_items;
};

class THyperVServerItem : public TCollectionItem {
public:
    explicit THyperVServerItem(TCollection *Collection);
    ~THyperVServerItem() override;   // do not hold InventoryLock: it waits for the polling threads

    // Every last-read stamp of the summary refresh, the job poll and the all-machines poll 65 s
    // back, so that the next polls re-read everything.
    void ResetPolls();
    QString UpTimeAsString() const;   // the time since the host's last boot
    static QString ServerStatusAsString(TServerStatusType AStatus);
    static QString ResourceStateAsString(qint32 AState);

    // The change handler of both load histories: keeps 240 entries, dropping the oldest (last).
    void CPUHistoryAdd(TNotifyStringList *Sender);

    // Registry, processes, performance
    // The host's registry under HKEY_LOCAL_MACHINE (sSubKeyName like "SOFTWARE\Quorvel-IT\Tarnwick"),
    // one connection per call, on the calling thread. Reads that fail append nothing to the caller's
    // Keys or give the empty text. The writes answer true only when the host took them (ReturnValue
    // 0); a refused write, a missing value to delete or an unreachable host gives false.
    void GetRegSubKeys(const QString &sSubKeyName, QStringList &Keys) const;
    void GetRegValueNames(const QString &sSubKeyName, QStringList &Keys) const;
    QString GetRegStr(const QString &sSubKeyName, const QString &sValueName) const;
    bool DelRegValue(const QString &sSubKeyName, const QString &sValueName) const;
    bool SetRegStr(const QString &sSubKeyName, const QString &sValueName, const QString &AValue) const;
    // The host is this computer: ServerNameOrIP is "." or "localhost" (any case).
    bool LocalManagement() const;
    // Starts CommandLine hidden on the host and answers its process id (NoRemoteProcess when the
    // host names none). Raises the connection's WbemError, or ERemoteProcessError (RemoteProcess.h)
    // when the host did not start the command. Build PowerShell lines with PowerShellCommandLine.
    qint32 CreateRemoteProcess(const QString &CommandLine) const;
    // Polls every 50 ms (engine clock) until process APid is gone: 0. After ATimeOut seconds (none
    // below 1): 1, or 2 once told to terminate with KillOnTimeOut. Raises a failed connection or
    // query. On the GUI thread relays and events run between polls: callers must allow re-entry.
    int WaitForRemoteProcess(qint32 APid, int ATimeOut, bool KillOnTimeOut) const;
    // Connected hosts only: the processor load ("_Total") and committed memory in percent, stored
    // and put at the front of the histories. A failed connection raises; a failed read sets
    // ssNotConnected and the other value is still read.
    void GetPerfData(const wmi::SWbemLocator &wmiLocator);

    // Connection
    // The host answers a ping from the local computer (Win32_PingStatus); any failure is False.
    bool PingServer() const;
    // The blocking connection (GUI thread): ConnectInt runs on a worker while the GUI thread waits
    // up to WaitTime ms (-1: 15000; 0 or less: not at all), serving relays and events. Answers
    // ssConnecting when the worker has not finished; the connection then goes on alone. Callers
    // read Status() afterwards.
    TServerStatusType Connect(qint32 WaitTime);
    // The whole connection on the calling thread (GUI, worker or polling thread); answers FStatus.
    // On the GUI thread events run during it, and a handler may free the host: the connection then
    // touches it no more and answers the status it had reached, so a caller finds the host again
    // before it uses it.
    TServerStatusType ConnectInt();
    // The tool directory, the registry value "Directory" of the host; empty when it cannot be read.
    QString GetInstallPath() const;
    // The generation and the virtualization namespace that a host's Win32_OperatingSystem.Version
    // stands for; a version the rules do not place gives wmi2008 with root\virtualization.
    static TWMIVersionType GenerationOfVersion(const QString &AVersion, QString &AStringVMIPath);
    // The last step but one of ConnectInt: the first inventory read, the summary refresh of every
    // machine of the host on the connection just made.
    void FirstInventoryRead(wmi::SWbemServices &wmiServices);
    // Set by every connection that reaches the virtualization namespace; the general polling thread
    // takes it (exchange(false)) at the start of its next pass and drops its own connection.
    std::atomic<bool> DropPollingConnection{false};
    // Workers of blocking operations that run for this host (TExecThread counts them in and out).
    std::atomic<int> RunningWorkers{0};
    // The host's destruction has begun: its workers' events are no longer raised.
    std::atomic<bool> Destroying{false};
    // First step of the destruction: waits for RunningWorkers to drop to zero, running the relays
    // meanwhile on the GUI thread, so that no worker outlives the host it runs for.
    void WaitForWorkers();

    // Published values.
    ENGINE_GUARDED_PROPERTY(QString, ServerNameOrIP)
    ENGINE_GUARDED_PROPERTY(QString, RDPServerNameOrIP)
    TConcreteJobCollection *ConcreteJobCollection() const { return FConcreteJobCollection.get(); }
    TServerLogicalDisksCollection *ServerLogicalDisksCollection() const { return FServerLogicalDisksCollection.get(); }
    TServerPhysicalDisksCollection *ServerPhysicalDisksCollection() const { return FServerPhysicalDisksCollection.get(); }
    TqlWMIEventLogList *EventLogList() const { return FEventLogList; }
    TVMList *VMList() const { return FVMList.get(); }
    THyperVNWSwitchCollection *HyperVNWSwitchCollection() const { return FHyperVNWSwitchCollection.get(); }
    THyperVNWSwitchPortCollection *HyperVNWSwitchPortCollection() const { return FHyperVNWSwitchPortCollection.get(); }
    ENGINE_GUARDED_PROPERTY(QString, UserName)
    ENGINE_GUARDED_PROPERTY(QString, Password)
    ENGINE_GUARDED_PROPERTY(QString, RDPUserName)
    ENGINE_GUARDED_PROPERTY(QString, RDPPassword)
    ENGINE_GUARDED_PROPERTY(QString, RDPPort)
    QString InstanceGUID() const { return FInstanceGUID; }   // fixed at creation
    ENGINE_GUARDED_PROPERTY(QString, Description)
    ENGINE_ATOMIC_PROPERTY(bool, Active)
    ENGINE_ATOMIC_PROPERTY(TServerStatusType, Status)
    ENGINE_ATOMIC_PROPERTY(bool, AutoConnect)
    ENGINE_ATOMIC_PROPERTY(qint32, NrOfLogicalProcessors)
    ENGINE_ATOMIC_PROPERTY(qint32, ServerCPUUsage)
    ENGINE_ATOMIC_PROPERTY(qint32, ServerMemUsage)
    ENGINE_ATOMIC_PROPERTY(double, ServerMemory)
    TWMIVersionType ServerVersion() const { return FServerVersion.load(); }
    ENGINE_GUARDED_PROPERTY(QString, OperatingSystem)
    ENGINE_GUARDED_PROPERTY(QString, OperatingSystemVersion)
    ENGINE_GUARDED_PROPERTY(QString, CSName)
    ENGINE_GUARDED_PROPERTY(QString, SystemDirectory)
    ENGINE_GUARDED_PROPERTY(QString, WindowsDirectory)
    ENGINE_ATOMIC_PROPERTY(platform::TDateTime, LastBootTime)
    ENGINE_GUARDED_PROPERTY(QString, InstallPath)
    ENGINE_GUARDED_PROPERTY(QString, DefaultVHDPath)
    ENGINE_GUARDED_PROPERTY(QString, DefaultVMPath)
    ENGINE_ATOMIC_PROPERTY(bool, NalvadInstalled)
    THyperVClusterItem *HyperVCluster() const { return FHyperVCluster.load(); }
    // Sets the cluster only while the host has none; once set, later values (none too) are ignored.
    void SetHVCluster(THyperVClusterItem *ACluster);

    // Switch and switch-port inventory (SwitchInventory.cpp), connected hosts only, on the calling
    // thread; wmiServices none: its own connection to the virtualization namespace. No error
    // leaves them; the records a pass did not reach are removed. UpdateNWSwitches also works out
    // each switch's internal and external interface and then refreshes the ports. GotNWSwitches and
    // GotNWSwitchPorts are set by a pass that ran through, and only by it.
    void UpdateNWSwitches(wmi::SWbemServices *wmiServices);
    void UpdateNWSwitchPorts(wmi::SWbemServices *wmiServices);
    // Serialises the host's switch and port passes (the GUI thread's and the polling thread's).
    // Never taken with InventoryLock held.
    std::recursive_mutex FSwitchPasses;

    // Host jobs. GetConcreteJobs re-reads the host's Msvm_ConcreteJob list over wmiServices (the
    // caller's open connection), newest first, and drops the jobs the host no longer lists; a job
    // that ends in this pass raises OnJobComplete on the GUI thread when FromThread is given.
    // Errors of the pass are swallowed. CountNewJobs counts the jobs first seen at or after
    // NewerThan whose state and kind are in the comma lists (an empty list matches every job).
    void GetConcreteJobs(wmi::SWbemServices *wmiServices, TServerThread *FromThread);
    qint32 CountNewJobs(platform::TDateTime NewerThan, const QString &WithJobState,
                        const QString &WithElementName) const;

    // Fields, in declared order.
    QString FServerNameOrIP;      // "." is the local computer
    QString FUserName;
    QString FPassword;
    QString FRDPServerNameOrIP;
    QString FRDPUserName;
    QString FRDPPassword;
    QString FDescription;
    QString FRDPPort;
    QString FOperatingSystem;
    QString FOperatingSystemVersion;
    QString FSystemDirectory;
    QString FWindowsDirectory;
    QString FDefaultVHDPath;
    QString FDefaultVMPath;
    QString FCSName;
    std::unique_ptr<TVMList> FVMList;
    std::atomic<bool> FActive{false};
    std::atomic<bool> FAutoConnect{false};
    std::atomic<TServerStatusType> FStatus{ssUnknown};
    std::unique_ptr<THyperVNWSwitchCollection> FHyperVNWSwitchCollection;
    std::unique_ptr<THyperVNWSwitchPortCollection> FHyperVNWSwitchPortCollection;
    std::unique_ptr<TConcreteJobCollection> FConcreteJobCollection;
    std::unique_ptr<TServerLogicalDisksCollection> FServerLogicalDisksCollection;
    std::unique_ptr<TServerPhysicalDisksCollection> FServerPhysicalDisksCollection;
    std::atomic<qint32> FNrOfLogicalProcessors{0};
    std::atomic<qint32> FServerCPUUsage{0};
    std::atomic<qint32> FServerMemUsage{0};
    std::atomic<double> FServerMemory{0};   // MiB
    QString FInstanceGUID;        // without braces; written once, in the constructor
    QString FInstallPath;
    // The event-log reader: made with the host, owned and freed by it; GUI thread only.
    TqlWMIEventLogList *FEventLogList = nullptr;
    std::atomic<platform::TDateTime> GenUpdateTime{0};
    std::atomic<bool> DebugMode{false};
    std::atomic<bool> Temporary{false};
    std::atomic<bool> UnCryptedConnection{false};
    QString StringVMIPath;        // the host's virtualization namespace
    QString ConnectError;
    std::unique_ptr<TNotifyStringList> CPUHistory;   // newest first
    std::unique_ptr<TNotifyStringList> MemHistory;
    std::atomic<TWMIVersionType> FServerVersion{wmi2008};
    std::atomic<platform::TDateTime> LastPoll{0};
    std::atomic<platform::TDateTime> LastGot_Msvm_ComputerSystem{0};
    std::atomic<platform::TDateTime> LastGot_Msvm_HeartbeatComponent{0};
    std::atomic<platform::TDateTime> LastGot_Msvm_VirtualSystemsettingData{0};
    std::atomic<platform::TDateTime> LastGotConcreteJobs{0};
    std::atomic<platform::TDateTime> LastSvrDiskPoll{0};
    std::atomic<platform::TDateTime> LastNewJobsCheck{0};
    std::atomic<platform::TDateTime> LastSvrPerfPoll{0};
    std::atomic<platform::TDateTime> LastFocSvrPerfPoll{0};
    std::atomic<platform::TDateTime> LastSvrCPUPerfPoll{0};
    std::atomic<platform::TDateTime> FLastBootTime{0};
    // The general and the focused-machine polling thread; made, started, stopped and freed here once
    // they exist. Until then none.
    TServerThread *UpdateThread = nullptr;
    TServerThread *UpdateFocusedMThread = nullptr;
    THyperV_Manager *MyRAVivezaz = nullptr;   // set by the collection's Add, before the threads start
    std::atomic<bool> GotNWSwitches{false};
    std::atomic<bool> GotNWSwitchPorts{false};
    std::atomic<bool> GotServerGeneralData{false};
    std::atomic<bool> FNalvadInstalled{false};
    void *Data = nullptr;         // the host's tree node (GUI thread only)
    // valid or none: a cluster that is freed clears it
    std::atomic<THyperVClusterItem *> FHyperVCluster{nullptr};

    const uint64_t ItemSerial;    // tells this host from a later one at the same address

    // Tells both polling threads to stop without waiting for them (the destruction waits).
    void TerminatePollingThreads();

private:
    friend class THyperVServerCollection;
    // Starts the two polling threads; the collection calls it once MyRAVivezaz and
    // UnCryptedConnection are set, which the threads read.
    void StartPollingThreads();
    // Tells both polling threads to stop, waits for them and frees them (UpdateThread first).
    void StopPollingThreads();
};

class THyperVServerCollection : public TOwnedCollection<THyperVServerItem> {
public:
    explicit THyperVServerCollection(THyperV_Manager *AOwner = nullptr);
    // Frees the hosts, the last first, without the lock held, and waits for the removed ones.
    ~THyperVServerCollection() override;

    // A new host (appended, or at Index 0..Count; another index throws std::out_of_range and adds
    // nothing), with the component's UnCryptedConnection.
    THyperVServerItem *Add();
    THyperVServerItem *Insert(int Index);

    // The first host of ACluster (none: a stand-alone host) whose ServerNameOrIP equals AName
    // ignoring the case of a..z.
    THyperVServerItem *ItemByName(const THyperVClusterItem *ACluster, const QString &AName) const;

    // AServer is one of these hosts and the same one that had the serial; reads AServer only after
    // its address was found here.
    bool Holds(const THyperVServerItem *AServer, uint64_t serial) const;
    // The host that has the serial, or none once it is gone. Hold InventoryLock while using it.
    THyperVServerItem *ItemBySerial(uint64_t serial) const;

    // Removes the host and returns at once, whatever its threads are doing (a connection attempt
    // that hangs): the host leaves this collection, the current host and its machines leave the
    // component, and its threads are told to stop; the host itself is freed on a thread of its
    // own once its polling threads and every worker for it have ended. Nothing of it may be used
    // afterwards. A host that is not one of these is left alone.
    void Remove(THyperVServerItem *AServer);
    // Delete and Clear remove that way.
    void Delete(int Index) override;
    void Clear() override;
    // Waits until every removed host has been freed; on the GUI thread the relays run meanwhile.
    void WaitForRemovedHosts();
    int RemovedHostsPending() const { return m_removing.load(); }

    THyperV_Manager *MyRAVivezaz = nullptr;

private:
    friend class THyperVServerItem;
    std::atomic<int> m_removing{0};   // hosts removed and not yet freed
    TSerialIndex<THyperVServerItem> m_bySerial;
    THyperVServerItem *Configure(THyperVServerItem *item);
    void Detach(THyperVServerItem *item);   // under the lock, from the host's destructor
};
