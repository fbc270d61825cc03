#pragma once
// The engine component: it owns every machine, host and cluster of the program, holds the poll
// settings that the polling threads of every host read, keeps the machine the user focused and
// carries the events through which the threads report to the windows. Its operations are spread
// over engine/core, engine/vmstate, engine/vmconfig and engine/hostres.
//
// Threads: the GUI thread writes the settings, Active, the current machine, host and cluster and
// the event handlers; the polling threads read them on every pass, so the settings and the current
// references are atomic. The event handlers are read on the GUI thread only (the relays run there).
// The collections are inventory records under InventoryLock. No lock is held across a WMI call or a
// relay to the GUI thread.
#include "engine/core/EngineTypes.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <QHash>

#include <atomic>
#include <mutex>
#include <memory>
#include <vector>

class TVirtualMachineCollection;
class THyperVServerCollection;
class THyperVClusterCollection;
class TClusterThread;
class TServerThread;
struct TBitmap;

class TExecThread;        // Worker dispatch and blocking operations
class TPropertyBag;
class THyperVDeviceItem;
class TVirtualSystemSettingDataItem;
struct TNWAdaptersObject;

namespace wmi {
class SWbemServices;
class SWbemObject;
}

class THyperV_Manager {
public:
    THyperV_Manager();            // Create
    virtual ~THyperV_Manager();   // Destroy; do not hold InventoryLock: it waits for the threads
    // The first step of the destruction, once: deactivates the component, stops and awaits every
    // polling thread, the cluster thread and every worker, and frees the hosts (removed ones too)
    // and the clusters. The destructor begins with it; a subclass whose overrides the threads call
    // calls it first in its own destructor, so that no thread runs into a part already destroyed.
    void BeforeDestruction();
    THyperV_Manager(const THyperV_Manager &) = delete;
    THyperV_Manager &operator=(const THyperV_Manager &) = delete;

    // Published settings.
    bool Active() const { return FActive.load(); }
    void SetActive(bool Value);   // False also makes every host inactive
    TVirtualMachineCollection *VirtualMachineCollection() const { return FVirtualMachineCollection.get(); }
    THyperVServerCollection *HyperVServerCollection() const { return FHyperVServerCollection.get(); }
    THyperVClusterCollection *HyperVClusterCollection() const { return FHyperVClusterCollection.get(); }
    qint32 WMILocatorTimeOutMilliSec() const { return FWMILocatorTimeOutMilliSec.load(); }
    void SetWMILocatorTimeOutMilliSec(qint32 v) { FWMILocatorTimeOutMilliSec = v; }
    qint32 PollMachinesMilliSec() const { return FPollMachinesMilliSec.load(); }
    void SetPollMachinesMilliSec(qint32 v) { FPollMachinesMilliSec = v; }
    bool PollMachinesActive() const { return FPollMachinesActive.load(); }
    void SetPollMachinesActive(bool v) { FPollMachinesActive = v; }
    qint32 PollFocusedMachineMilliSec() const { return FPollFocusedMachineMilliSec.load(); }
    void SetPollFocusedMachineMilliSec(qint32 v) { FPollFocusedMachineMilliSec = v; }
    bool PollFocusedMachineActive() const { return FPollFocusedMachineActive.load(); }
    void SetPollFocusedMachineActive(bool v) { FPollFocusedMachineActive = v; }
    qint32 PollJobsMilliSec() const { return FPollJobsMilliSec.load(); }
    void SetPollJobsMilliSec(qint32 v) { FPollJobsMilliSec = v; }
    bool PollJobsActive() const { return FPollJobsActive.load(); }
    void SetPollJobsActive(bool v) { FPollJobsActive = v; }
    qint32 ImageSize() const { return FImageSize.load(); }
    void SetImageSize(qint32 v) { FImageSize = v; }
    qint32 PollServerDisksMilliSec() const { return FPollServerDisksMilliSec.load(); }
    void SetPollServerDisksMilliSec(qint32 v) { FPollServerDisksMilliSec = v; }
    qint32 PollServerPerfDataMilliSec() const { return FPollServerPerfDataMilliSec.load(); }
    void SetPollServerPerfDataMilliSec(qint32 v) { FPollServerPerfDataMilliSec = v; }
    qint32 PollFocusedServerMilliSec() const { return FPollFocusedServerMilliSec.load(); }
    void SetPollFocusedServerMilliSec(qint32 v) { FPollFocusedServerMilliSec = v; }
    bool PollServerDisksActive() const { return FPollServerDisksActive.load(); }
    void SetPollServerDisksActive(bool v) { FPollServerDisksActive = v; }
    bool PollServerDisksLogicalOnly() const { return FPollServerDisksLogicalOnly.load(); }
    void SetPollServerDisksLogicalOnly(bool v) { FPollServerDisksLogicalOnly = v; }
    bool HandleAutoAttach() const { return FHandleAutoAttach.load(); }
    void SetHandleAutoAttach(bool v) { FHandleAutoAttach = v; }
    bool PollServerPerfData() const { return FPollServerPerfData.load(); }
    void SetPollServerPerfData(bool v) { FPollServerPerfData = v; }
    qint32 ReconnectMilliSec() const { return FReconnectMilliSec.load(); }
    void SetReconnectMilliSec(qint32 v) { FReconnectMilliSec = v; }
    // Hosts added from now on get their two polling threads, and the cluster thread refreshes the
    // connected clusters (the default). Without them hosts and clusters are read only when asked:
    // for tools that drive the reads themselves.
    bool PollingThreads() const { return FPollingThreads.load(); }
    void SetPollingThreads(bool v) { FPollingThreads = v; }

    // The focused machine; setting it (DOSelectMachine) reads the machine's summary at once.
    TVirtualMachineItem *CurrentMachine() const { return FCurrentMachine.load(); }
    void DOSelectMachine(TVirtualMachineItem *AMachine);
    // Focus flags only, without a read: AMachine (or none) becomes the current machine.
    void SelectMachine(TVirtualMachineItem *AMachine);
    void DeSelectAll();
    // Removes the machines of AServer, or of every host when AServer is none, resetting the polls
    // of their hosts.
    void ClearMachines(THyperVServerItem *AServer);

    // The local computer.
    static QString CreateGuid(bool StripBrackets);   // empty when the system makes none
    static QString ComputerName();
    static QString GetLocalComputerDomainName();
    static QString GetLocalComputerDomainName2();     // no domain membership to ask here: empty
    static QString GetFullQComputerName();

    // The summary refresh of a host's machines (wmiServices none: it opens its own connection;
    // AMachineName empty: every machine of the host; FromThread none: not on a polling thread).
    virtual bool GetVMSummaryInformationInt(wmi::SWbemServices *wmiServices, const QString &AMachineName,
                                            THyperVServerItem *AServer, const QString &ResInfo,
                                            const QString &ReqInfo, TServerThread *FromThread);
    // The machine list of a host: an all-machine summary refresh. AMachineName and ClearOld are
    // accepted and not used; an error of the refresh reaches the caller.
    virtual bool GetVirtualMachinesInt(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer,
                                       const QString &AMachineName, bool ClearOld);
    // Their blocking forms (query family: refused unless AServer and the component are active;
    // wait Waitime ms, and a positive wait that runs out makes the host Offline).
    bool GetVMSummaryInformation(const QString &MachineName, THyperVServerItem *AServer, const QString &ResultInfo,
                                 const QString &ReqInfo, qint32 Waitime);
    bool GetVirtualMachines(THyperVServerItem *AServer, qint32 Waitime, const QString &AMachineName, bool ClearOld);
    // WQL texts. StringAsWQLString escapes a value for a double-quoted string literal;
    // StringAsWQLLikeString also makes %, _ and [ match themselves in a LIKE pattern.
    static QString StringAsWQLString(const QString &ASource);
    static QString StringAsWQLLikeString(const QString &ASource);
    // The InstanceID key of an object path, its doubled backslashes undone (empty when the path
    // holds no "Microsoft:"); and the machine part of an instance identifier (before the first
    // backslash).
    static QString ExtractInstanceID(const QString &ASource);
    static QString ExtractVMIDFromInstanceID(const QString &ASource);
    // The memory settings of one machine.
    virtual bool GetVirtualMachineMemoryInt(wmi::SWbemServices *wmiServices, const QString &MachineName,
                                            THyperVServerItem *AServer);
    // The memory settings of the host's machines named in AMachineNames (upper-cased a..z), read
    // with one query of all the host's memory settings; false when the query fails.
    bool GetHostMemorySettingsInt(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer,
                                  const QSet<QString> &AMachineNames);
    // A picture of the machine's screen in any size, drawn into the caller's bitmap (wmiServices
    // none: it opens its own connection). True once a picture is drawn; a host that sends none
    // leaves the bitmap in the no-picture colour and gives False, and so does any failure.
    bool GetVirtualSystemThumbnailImageInt(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer,
                                           const QString &AMachineName, TBitmap *ABitmap, qint32 Xres,
                                           qint32 YRes);
    // Its blocking form (query family: refused unless AServer and the component are active; waits
    // Waitime ms). The worker draws into a copy of ABitmap that is copied back only when it
    // finished in time, so a late worker never writes the caller's bitmap.
    bool GetVirtualSystemThumbnailImage(THyperVServerItem *AServer, const QString &AMachineName, TBitmap *ABitmap,
                                        qint32 Xres, qint32 YRes, qint32 Waitime);

    // Worker dispatch and blocking operations
    // The workers that the dispatch of TExecThread (ExecThread.h) runs. Each runs on the calling
    // thread, opens its own connection when wmiServices is none, does nothing unless its host is
    // connected and catches its own WMI failures. The bag is the caller's and only read.
    virtual bool GetVirtualMachineCPUInformationInt(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer,
                                                    const QString &AMachineName);
    virtual bool GetVirtualMachinesCPUInt(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer,
                                          const QString &AMachineName);
    virtual bool SetVirtualMachineMemoryInt(wmi::SWbemServices *wmiServices, const QString &MachineName,
                                            THyperVServerItem *AServer, const TPropertyBag *NewValues);
    virtual bool SetVirtualMachineCPUCountInt(wmi::SWbemServices *wmiServices, const QString &MachineName,
                                              THyperVServerItem *AServer, const TPropertyBag *NewValues);
    // FromThread: the worker thread that runs the read, through which OnGotMachineDevices is raised;
    // none raises no event. True when every query was read; a failed read keeps the devices and
    // leaves GotDevices and LastGotDevices as they were.
    virtual bool GetVirtualMachineRecourcesInt(wmi::SWbemServices *wmiServices, const QString &MachineName,
                                               THyperVServerItem *AServer, TExecThread *FromThread);
    virtual bool SetMachine_SettingDataInt(wmi::SWbemServices *wmiServices, const QString &MachineName,
                                           const QString &SettingInstanceID, THyperVServerItem *AServer,
                                           const TPropertyBag *NewValues);
    // Defines a machine from system settings (ElementName; ExternalDataRoot, written to the
    // generation's own folder property) and answers its item once the host's list shows it, or
    // nullptr: refused, failed, or not listed within MachineCreationWaitMs. DestroyVirtualMachineInt
    // answers True only when the host deleted the machine.
    static qint64 MachineCreationWaitMs();
    virtual TVirtualMachineItem *CreateVirtualMachineInt(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer,
                                                         const TPropertyBag *NewValues, bool WaitForInstance);
    virtual bool DestroyVirtualMachineInt(wmi::SWbemServices *wmiServices, const QString &MachineName,
                                          THyperVServerItem *AServer);
    // Removes the device (Recource, or the setting RecourceID names in RecourceDefClass) with
    // everything below it, children first; an adapter's switch port goes after the adapter. True
    // only when every removal completed (a job the host started is followed to its end).
    // RecourceDefClass: empty, or one of the device classes (anything else is refused).
    virtual bool RemoveDeviceInt(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer,
                                 const QString &AMachineName, THyperVDeviceItem *Recource,
                                 const QString &RecourceDefClass, const QString &RecourceID);
    // Adds one device of the kind (ResourceType, ResourceSubType, RecourceDefClass) to the machine:
    // the WMI method's ReturnValue (4096: Job holds the host's job), or -1 when nothing was added
    // by WMI, also for the kinds a 2012 host adds by PowerShell. A "Create" entry leaves NewValues.
    int CreateNewDeviceInt(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer, const QString &AMachineName,
                           THyperVDeviceItem *RecourceParent, const QString &ResourceType,
                           const QString &ResourceSubType, TPropertyBag *NewValues, wmi::SWbemObject &OutParam,
                           wmi::SWbemObject &Job, const QString &RecourceDefClass);
    // Makes a port on the switch of that ElementName (an empty Name: a new GUID text; an empty
    // FriendlyName: the Name): the new port's path (2012 generation: its allocation's), empty when
    // none was made.
    QString CreateSwitchPortInt(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer, const QString &SwitchName,
                                const QString &Name, const QString &FriendlyName);
    // Deletes the 2008-generation switch port of that Name; True only when the host deleted it.
    bool RemoveSwitchPortInt(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer, const QString &SwitchPortName);
    // Connects the machine's adapter (NetWorkCardClass, NetCardInstanceID) to the switch of that
    // ElementName, or disconnects it. True only for a change that completed (2012 generation: the
    // host lists the adapter so afterwards). On the 2008 generation the adapter is connected
    // through a new port of its own, deleted again when the change fails; the port it was
    // connected through before goes once the change is done.
    bool ConnectNWCardInt(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer, const QString &MachineName,
                          const QString &NetWorkCardClass, const QString &NetCardInstanceID, const QString &SwitchName);
    bool DisConnectNWCardInt(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer, const QString &MachineName,
                             const QString &NetWorkCardClass, const QString &NetCardInstanceID);
    // Adds nothing: False.
    bool CreateNewDevice2Int(THyperVServerItem *AServer, const QString &AMachineName, THyperVDeviceItem *RecourceParent,
                             const QString &ResourceType, const QString &ResourceSubType, TPropertyBag *NewValues);
    // Removes every device setting of the host whose properties match AFilter (comma text of
    // Name=Value); always False.
    bool RemoveDeviceFromSetingsDataInt(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer,
                                        const QString &AMachineName, const QString &AFilter, bool DeleteAssociated);
    // True only when a machine matched and its host took the request (0 or 4096). Pause (9) and
    // save (6) reach the 2008 generation as its 32768 and 32769.
    virtual bool SetMachineStateInt(wmi::SWbemServices *wmiServices, const QString &MachineName, qint32 NewState,
                                    THyperVServerItem *AServer);
    virtual bool ShutdownMachineInt(wmi::SWbemServices *wmiServices, const QString &MachineName,
                                    const QString &Reason, THyperVServerItem *AServer);
    virtual bool MigrateMachineInt(wmi::SWbemServices *wmiServices, THyperVServerItem *ASourceServer,
                                   THyperVServerItem *ADestination, const QString &VmName);
    virtual bool QuickMigrateMachineInt(wmi::SWbemServices *wmiServices, THyperVServerItem *ASourceServer,
                                        THyperVServerItem *ADestination, const QString &VmGroupName);
    virtual bool BringOnlineOfflineInt(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer,
                                       const QString &AClusterID, bool Online, qint32 ATimeOut);
    virtual bool GetVirtualMachineGlobSettingsInt(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer,
                                                  const QString &AMachineName);
    // One resource setting of the machine (RecourceDefClass: processor, memory or network adapter
    // setting data; RecourceInstanceID: the setting's full InstanceID, or the machine's Name for
    // the one setting of that class in its present configuration). True only when the host
    // accepted the change. Raises EConfigValueError for another class or a text the host cannot
    // read, EConfigObjectMissing (engine/vmconfig/ConfigWrite.h) when the host has no such machine
    // or not exactly one such setting: nothing is sent then.
    virtual bool SetRecource_SettingDataInt(wmi::SWbemServices *wmiServices, const QString &MachineName,
                                            THyperVServerItem *AServer, const TPropertyBag *NewValues,
                                            const QString &RecourceInstanceID, const QString &RecourceDefClass);
    // Snapshots, on the calling thread: a command line on 2012-generation hosts, the management
    // service's method on older ones. True only when the host carried it out; no item (or an
    // identifier that is not a GUID on a 2012-generation host) does nothing. The snapshot must
    // be one of AMachine.
    virtual bool CreateVirtualSystemSnapshotInt(wmi::SWbemServices *wmiServices, const QString &MachineName,
                                                THyperVServerItem *AServer);
    virtual bool RemoveVirtualSystemSnapshotInt(wmi::SWbemServices *wmiServices, TVirtualMachineItem *AMachine,
                                                TVirtualSystemSettingDataItem *VSSItem, THyperVServerItem *AServer);
    virtual bool RemoveVirtualSystemSnapshotTreeInt(wmi::SWbemServices *wmiServices, TVirtualMachineItem *AMachine,
                                                    TVirtualSystemSettingDataItem *VSSItem, THyperVServerItem *AServer);
    virtual bool ApplyVirtualSystemSnapshotInt(wmi::SWbemServices *wmiServices, TVirtualMachineItem *AMachine,
                                               TVirtualSystemSettingDataItem *VSSItem, THyperVServerItem *AServer);
    // The host's default folders (Msvm_VirtualSystemManagementServiceSettingData) into its
    // DefaultVMPath and DefaultVHDPath; wmiServices none: its own connection. False on failure,
    // when both keep their values.
    bool GetServiceSettings(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer);
    // Sends the bag's values (DefaultExternalDataRoot, DefaultVirtualHardDiskPath) to the host in
    // a new settings instance; connected hosts only. True only when the host accepted them
    // (ReturnValue 0, or a job that completed within WMILocatorTimeOutMilliSec); once the host
    // has answered, the host's polls are reset. The bag is the caller's and only read.
    bool ModifyServiceSettings(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer,
                               const TPropertyBag *NewValues);

    // Virtual hard disks, on the calling thread (a window runs them through CallServingEvents).
    // A new disk file AVHDName (full path with its extension) of AVHDSize GiB: a VHD, fixed or
    // dynamically expanding, on a 2008-generation host; on a 2012 host AFormat 2 VHD or 3 VHDX and
    // AType 2 fixed or 3 dynamically expanding. The method's ReturnValue (0 made, 4096 Job holds the
    // host's job, any other the host's refusal code), or -1 when the host is not connected or the
    // method did not answer. OutParam receives the method's output whenever it ran; Job is written
    // only for 4096 (none when the job cannot be read).
    int CreateNewVHDInt(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer, const QString &AVHDName,
                        qint64 AVHDSize, bool IsDynamic, wmi::SWbemObject &OutParam, wmi::SWbemObject &Job);
    int CreateNewVHDIntv2(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer, const QString &AVHDName,
                          qint64 AVHDSize, qint32 AFormat, qint32 AType, wmi::SWbemObject &OutParam,
                          wmi::SWbemObject &Job);
    // The job read again from the host by its path, whatever the host's status (wmiServices none: a
    // connection of its own to the job's namespace). Raises WbemError when the host or the job is gone.
    wmi::SWbemObject UpdateJob(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer, const wmi::SWbemObject &Job);
    // Follows the job on AServer for at most WaitMaxSeconds (engine clock, 500 ms between reads),
    // StrOutput holding its PercentComplete meanwhile. True only when it completed; a job that is not
    // done when the time is up, ended otherwise or cannot be read gives False. The calling thread
    // serves nothing meanwhile.
    bool WaitForJob(QString &StrOutput, THyperVServerItem *AServer, const wmi::SWbemObject &Job, qint32 WaitMaxSeconds);
    // The properties of the disk file AVHDFile as Name=Value lines set in ResultStr (a name set again
    // replaces its line, an empty value removes it; other lines stay). A 2012 host's FileSize comes
    // from the disk's state, since its setting data has none. The host's answer: 0 read, its refusal
    // code (32779: file not found) with no line set, or -1 when the host is not connected or did
    // not answer.
    int GetVHDInfoInt(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer, const QString &AVHDFile,
                      QStringList &ResultStr);
    // Merges the differencing disk AVHDFile into AdestVHDFile, a disk below it. The method's
    // ReturnValue (4096: the host's job goes to Job when given), or -1 as above.
    int MergeVHDInt(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer, const QString &AVHDFile,
                    const QString &AdestVHDFile, wmi::SWbemObject *Job = nullptr);

    // Host resources. Each runs on the calling thread with a root\CIMV2 connection of its own and
    // does nothing unless AServer is connected; its WMI failures are caught inside.
    // The host's physical disks (unless OnlyLogical; never removed) and volumes, keyed by
    // PNPDeviceID and VolumeSerialNumber, each volume linked to its disk; a volume the pass did not
    // find again goes, but only after a pass that succeeded.
    void GetServerDisks(THyperVServerItem *AServer, bool OnlyLogical);
    // ResultStr receives one line Drive=DeviceID per optical drive (a name set again replaces its
    // line; an empty value removes it).
    void EnumeratePhysicalDVD(THyperVServerItem *AServer, QStringList &ResultStr);
    // The sum of NumberOfLogicalProcessors over the host's processors; a failure gives the sum so far.
    qint32 GetNrOfHostLogicalProcessors(THyperVServerItem *AServer);
    // The host's enabled physical network adapters with their IP configuration, in the host's
    // order; RemoveUsedCards drops those an external switch of the host's switch list is bound to
    // (one per switch), RemoveNotConfigured those without a configuration. A host not connected
    // leaves ResultStr as it was; a failure keeps what was read until then.
    void EnumerateNWCards(THyperVServerItem *AServer, std::vector<TNWAdaptersObject> &ResultStr, bool RemoveUsedCards,
                          bool RemoveNotConfigured);

    // Virtual switches, on the calling thread (a window runs them through CallServingEvents; the
    // pauses go by the engine clock). Name is the display name (empty: "Switch"), made unique
    // against the host's switch list: Switch, Switch1, Switch2. Each step's answer is checked; when
    // a later step fails, what the earlier ones built is taken apart again. The result is the new
    // switch's Name, empty when the host is not connected or refused any step.
    QString CreateSwitchInt(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer, const QString &Name);
    QString CreateInternalSwitchInt(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer, const QString &Name);
    QString CreateExternalSwitchInt(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer,
                                    const QString &PhysicalAdapterElementName, const QString &Name);
    // Removes the switch of that Name (not its display name) with its ports, its host interface and
    // its adapter's binding; machine adapters on it are disconnected. The Name when the host no
    // longer lists the switch afterwards, else empty.
    QString RemovewitchInt(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer, const QString &Name);
    // 2008 generation: unbinds every physical adapter, ending at the first refusal. Always empty.
    QString UnbindAllExternal(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer);
    // Host files (root\CIMV2 CIM_DataFile; full paths as the host sees them). Each opens its own
    // connection with the engine's conventions. FileExistsInt: the host reports the file (a host
    // not connected and any failure: False). DeleteHostFileInt: calls Delete on the file the
    // query finds and answers 0, the last refusal's code, or -1 for a host not connected; a
    // failure raises. DeleteFileInt does that, logs a refusal or failure and answers nothing.
    // RenameFileInt: Rename(NewName) on the file, its ReturnValue (-1: host not connected); a
    // failed connection, a name that is no file or a failed call raises to the caller.
    bool FileExistsInt(THyperVServerItem *AServer, const QString &AFileName);
    qint64 DeleteHostFileInt(THyperVServerItem *AServer, const QString &AFileName);
    void DeleteFileInt(THyperVServerItem *AServer, const QString &AFileName);
    int RenameFileInt(THyperVServerItem *AServer, const QString &OldName, const QString &NewName);
    // One pass of the automatic attach/detach rules (TAutoAttachRule, read from the local
    // registry) for the host: each rule's disk is attached to its running machine while its volume
    // is present and its drive removed when the volume is gone. wmiServices is not used; every step
    // opens its own connection. RefreshVirtualMachines runs the snapshot repair for every rule.
    void DoAttachDetach(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer, bool RefreshVirtualMachines);
    // Strips ADriveName (a disk file's full path) from the host's snapshot configurations other
    // than AVMName's present one, rewriting each file through the local files. True when at least
    // one file was rewritten; a failed rewrite goes to SnapshotRepairLogFile().
    bool RemoveDriveInSnapshots(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer, const QString &AVMName,
                                const QString &ADriveName);
    static QString SnapshotRepairLogFile();   // in the program's data folder, replaced at each failure

    // Blocking forms, called on the GUI thread: the worker runs on a TExecThread while the GUI
    // thread waits in 100 ms steps serving relays and events, so handlers re-enter meanwhile (see
    // BlockingFamilies.h for the rules). Each answers False when refused or out of time.
    // Query family: refused unless AServer and the component are active; waits Waitime ms.
    bool GetVirtualMachineCPUInformation(THyperVServerItem *AServer, const QString &AMachineName, qint32 Waitime);
    bool GetVirtualMachinesCPU(THyperVServerItem *AServer, qint32 Waitime, const QString &AMachineName);
    bool GetVirtualMachineMemory(const QString &MachineName, THyperVServerItem *AServer, qint32 Waitime);
    bool GetVirtualMachineRecources(THyperVServerItem *AServer, const QString &MachineName, qint32 Waitime);
    bool GetVirtualMachineGlobSettings(THyperVServerItem *AServer, const QString &AMachineName, qint32 Waitime);
    bool RemoveDevice(THyperVServerItem *AServer, const QString &AMachineName, THyperVDeviceItem *Recource,
                      qint32 Waitime);
    // State and configuration family: refused unless AServer and the component are active (the
    // deletion: unless AServer is connected); waits WMILocatorTimeOutMilliSec.
    bool SetMachineState(THyperVServerItem *AServer, const QString &MachineName, qint32 NewState);
    bool SetMachineState(const QString &MachineName, qint32 NewState, THyperVServerItem *AServer);
    bool ShutdownMachine(THyperVServerItem *AServer, const QString &MachineName, const QString &Reason);
    bool SetVirtualMachineMemory(const QString &MachineName, THyperVServerItem *AServer, const TPropertyBag *NewValues);
    bool SetVirtualMachineCPUCount(const QString &MachineName, THyperVServerItem *AServer,
                                   const TPropertyBag *NewValues);
    bool SetMachine_SettingData(const QString &MachineName, const QString &SettingInstanceID,
                                THyperVServerItem *AServer, const TPropertyBag *NewValues,
                                const QString &RecourceDefClass);
    bool CreateVirtualMachine(THyperVServerItem *AServer, const TPropertyBag *NewValues);
    bool DestroyVirtualMachine(const QString &MachineName, THyperVServerItem *AServer);
    // Migration and online/offline family: no refusal, no connection test; waits
    // WMILocatorTimeOutMilliSec and leaves every status alone when it runs out.
    bool MigrateMachine(THyperVServerItem *ASourceServer, THyperVServerItem *ADestination, const QString &VmName);
    bool QuickMigrateMachine(THyperVServerItem *ASourceServer, THyperVServerItem *ADestination,
                             const QString &VmGroupName);
    bool BringOnlineOffline(THyperVServerItem *AServer, const QString &AClusterID, bool Online, qint32 ATimeOut);

    // Events, assigned on the GUI thread and called there only; unassigned ones are not raised.
    TOnMachinesBitMapUpdated OnMachineBitMapUpdated;
    TOnMachinesBitMapUpdated OnSelectedMachineUpdated;
    TOnMachinesBitMapUpdated OnGotMachineDevices;
    TOnMachinesUpdated OnMachinesUpdated;
    TOnMachinesUpdated OnServerPerfDataUpdated;
    TOnClusterUpdated OnClusterUpdated;
    TOnJobComplete OnJobComplete;

    // Public fields.
    qint32 ScErrLine = 0;         // last script error; declared, never filled
    qint32 ScErrPos = 0;
    QString ScErrASrc;
    QString ScErrADescription;
    bool ScErr = false;
    std::atomic<bool> UnCryptedConnection{false};   // copied into every host added afterwards
    // The host and cluster the user selected. A host or cluster that is freed clears its own.
    std::atomic<THyperVServerItem *> CurrentServer{nullptr};
    std::atomic<THyperVClusterItem *> CurrentCluster{nullptr};

    // Items tell the component when they go, so that no current reference outlives its item.
    void ItemFreed(const TVirtualMachineItem *AMachine);
    void ItemFreed(const THyperVServerItem *AServer);
    void ItemFreed(const THyperVClusterItem *ACluster);

private:
    bool ConnectV1Adapter(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer, const QString &MachineName,
                          const QString &NetWorkCardClass, const QString &NetCardInstanceID, const QString &SwitchName);
    std::unique_ptr<TVirtualMachineCollection> FVirtualMachineCollection;
    std::unique_ptr<THyperVServerCollection> FHyperVServerCollection;
    std::unique_ptr<THyperVClusterCollection> FHyperVClusterCollection;
    std::atomic<bool> FActive{false};
    std::atomic<bool> FPollFocusedMachineActive{false};
    std::atomic<bool> FPollMachinesActive{false};
    std::atomic<bool> FPollJobsActive{false};
    std::atomic<bool> FPollServerDisksActive{false};
    std::atomic<bool> FPollServerDisksLogicalOnly{false};
    std::atomic<bool> FHandleAutoAttach{false};
    // What the executor last logged as failing for each rule (rule id -> state), so that a
    // failure repeated pass after pass is logged once.
    std::mutex FAutoAttachLogMutex;
    QHash<QString, QString> FAutoAttachLogged;
    std::atomic<bool> FPollServerPerfData{false};
    std::atomic<bool> FPollMachineDevicesActive{false};   // declared; nothing reads or sets it
    std::atomic<qint32> FReconnectMilliSec{0};
    std::atomic<bool> FPollingThreads{true};
    std::atomic<qint32> FWMILocatorTimeOutMilliSec{0};
    std::atomic<qint32> FPollMachinesMilliSec{0};
    std::atomic<qint32> FPollFocusedMachineMilliSec{0};
    std::atomic<qint32> FPollJobsMilliSec{0};
    std::atomic<qint32> FImageSize{0};   // thumbnail: 0 = 80x60, 1 = 160x120, 2 = 320x240
    std::atomic<qint32> FPollServerDisksMilliSec{0};
    std::atomic<qint32> FPollServerPerfDataMilliSec{0};
    std::atomic<qint32> FPollFocusedServerMilliSec{0};
    std::atomic<qint32> FPollMachineDevicesMilliSec{0};   // declared; nothing reads or sets it
    // The cluster polling thread; made and started by the constructor, stopped, awaited and freed by
    // the destructor, once it exists. Until then none.
    TClusterThread *FClusterThread = nullptr;
    std::atomic<TVirtualMachineItem *> FCurrentMachine{nullptr};
    std::atomic<bool> FDestroying{false};   // BeforeDestruction has begun

    void StartClusterThread();
    void StopClusterThread();
};
