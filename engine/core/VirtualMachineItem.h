#pragma once
// One virtual machine of one host as the polls last saw it, and the component's collection of all
// machines of all hosts. The collection owns the machines; a host's TVMList and a cluster's TVMList
// only refer to them.
//
// Threads: a machine's fields are inventory records. Text and number fields are shared between the
// GUI thread and the polling threads: read and write them under InventoryLock (the accessors below
// take it for the copy); the focus flag, the "got" flags and the stamps that the polling threads
// test on every pass are atomic. Keep holding the lock while using a machine a lookup returned.
// Never hold it across a WMI call or a relay to the GUI thread.
#include "engine/core/Collection.h"
#include "engine/core/SerialIndex.h"
#include "engine/core/EngineTypes.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/ItemLink.h"
#include "platform/DateTime.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>

class THyperVDeviceCollection;
class TVirtualSystemSettingDataCollection;
class TVirtualMachineCollection;

// A guest-screen thumbnail as the host sends it: 16-bit 5-6-5 RGB pixels, row after row. Empty
// until the first thumbnail read.
struct TBitmap {
    int Width = 0;
    int Height = 0;
    QByteArray Pixels;
};

class TVirtualMachineItem : public TCollectionItem {
public:
    explicit TVirtualMachineItem(TCollection *Collection);
    ~TVirtualMachineItem() override;

    QString EnabledStateAsString() const;
    QString HeartBeatAsString() const;
    QString UpTimeAsString() const;
    QString BootOrderAsString() const;

    qint32 EnabledState() const;
    void SetEnabledState(qint32 AEnabledState);   // keeps the old value in PreviousEnabledState

    // Reads the memory settings from the host first while the size is still below 1; may run a WMI
    // read on the calling thread, so call it without holding the inventory lock.
    double ReadMemoryVirtualQuantity();
    double MemoryVirtualQuantity() { return ReadMemoryVirtualQuantity(); }
    void SetMemoryVirtualQuantity(double value);

    // Host and cluster, with their machine lists kept in step.
    THyperVServerItem *Host() const;
    void SetHost(THyperVServerItem *Value);
    THyperVClusterItem *HyperVCluster() const;
    void SetHyperVCluster(THyperVClusterItem *Value);

    // Raises the component's OnGotMachineDevices for this machine; a polling thread hands it to the
    // GUI thread.
    void OnGotMachineDevicesSync();

    THyperVDeviceCollection *HyperVDeviceCollection() const { return FHyperVDeviceCollection.get(); }
    TVirtualSystemSettingDataCollection *VirtualSystemSettingDataCollection() const
    {
        return FVirtualSystemSettingDataCollection.get();
    }

    // Published values.
    ENGINE_GUARDED_PROPERTY(QString, MachineWmiPath)
    ENGINE_GUARDED_PROPERTY(QString, VMSettingsWMIPath)
    ENGINE_GUARDED_PROPERTY(QString, Caption)
    ENGINE_GUARDED_PROPERTY(QString, ConcreteJobs)
    ENGINE_GUARDED_PROPERTY(QString, LatestJob)
    ENGINE_GUARDED_PROPERTY(QString, CreationClassName)
    ENGINE_GUARDED_PROPERTY(QString, Dedicated)
    ENGINE_GUARDED_PROPERTY(QString, Description)
    ENGINE_GUARDED_PROPERTY(QString, ElementName)
    ENGINE_GUARDED_PROPERTY(QString, IdentifyingDescriptions)
    ENGINE_GUARDED_PROPERTY(QString, InstallDate)
    ENGINE_GUARDED_PROPERTY(QString, Name)
    ENGINE_GUARDED_PROPERTY(QString, NameFormat)
    ENGINE_GUARDED_PROPERTY(QString, OtherDedicatedDescriptions)
    ENGINE_GUARDED_PROPERTY(QString, OperationalStatus)
    ENGINE_GUARDED_PROPERTY(QString, OtherEnabledState)
    ENGINE_GUARDED_PROPERTY(QString, OtherIdentifyingInfo)
    ENGINE_GUARDED_PROPERTY(QString, PowerManagementCapabilities)
    ENGINE_GUARDED_PROPERTY(QString, PrimaryOwnerName)
    ENGINE_GUARDED_PROPERTY(QString, PrimaryOwnerContact)
    ENGINE_GUARDED_PROPERTY(QString, Roles)
    ENGINE_GUARDED_PROPERTY(QString, Status)
    ENGINE_GUARDED_PROPERTY(QString, StatusDescriptions)
    ENGINE_GUARDED_PROPERTY(QString, AvailableMemoryBuffer)
    ENGINE_GUARDED_PROPERTY(QString, MemoryAvailable)
    QString StatusDescriptionsHB() const { InventoryLock lock; return FHBStatusDescriptions; }
    void SetStatusDescriptionsHB(const QString &value) { InventoryLock lock; FHBStatusDescriptions = value; }
    ENGINE_GUARDED_PROPERTY(QString, TimeOfLastConfigurationChange)
    ENGINE_GUARDED_PROPERTY(QString, TimeOfLastStateChange)
    ENGINE_GUARDED_PROPERTY(qint32, EnabledDefault)
    ENGINE_GUARDED_PROPERTY(qint32, HealthState)
    ENGINE_GUARDED_PROPERTY(qint32, ProcessID)
    ENGINE_GUARDED_PROPERTY(qint32, RequestedState)
    ENGINE_GUARDED_PROPERTY(qint32, ResetCapability)
    ENGINE_GUARDED_PROPERTY(qint32, ReplicationHealth)
    ENGINE_GUARDED_PROPERTY(qint32, ReplicationMode)
    ENGINE_GUARDED_PROPERTY(qint32, ReplicationState)
    ENGINE_GUARDED_PROPERTY(qint32, FailedOverReplicationType)
    ENGINE_GUARDED_PROPERTY(QString, BaseBoardSerialNumber)
    ENGINE_GUARDED_PROPERTY(QString, BIOSGUID)
    ENGINE_GUARDED_PROPERTY(QString, BIOSNumLock)
    ENGINE_GUARDED_PROPERTY(QString, BIOSSerialNumber)
    ENGINE_GUARDED_PROPERTY(QString, BootOrder)
    ENGINE_GUARDED_PROPERTY(QString, ChassisAssetTag)
    ENGINE_GUARDED_PROPERTY(QString, ChassisSerialNumber)
    ENGINE_GUARDED_PROPERTY(QString, CreationTime)
    ENGINE_GUARDED_PROPERTY(QString, InstanceID)
    ENGINE_GUARDED_PROPERTY(QString, Notes)
    ENGINE_GUARDED_PROPERTY(QString, Parent)
    ENGINE_GUARDED_PROPERTY(QString, SystemName)
    ENGINE_GUARDED_PROPERTY(QString, SnapShots)
    ENGINE_GUARDED_PROPERTY(QString, AsynchronousTasks)
    ENGINE_GUARDED_PROPERTY(qint32, SettingType)
    ENGINE_GUARDED_PROPERTY(qint32, VirtualSystemType)
    ENGINE_GUARDED_PROPERTY(QString, AdditionalRecoveryInformation)
    ENGINE_GUARDED_PROPERTY(QString, AllowFullSCSICommandSet)
    ENGINE_GUARDED_PROPERTY(QString, DebugChannelId)
    ENGINE_GUARDED_PROPERTY(QString, AutomaticStartupActionDelay)
    ENGINE_GUARDED_PROPERTY(QString, ExternalDataRoot)
    ENGINE_GUARDED_PROPERTY(QString, ScopeOfResidence)
    ENGINE_GUARDED_PROPERTY(QString, SnapshotDataRoot)
    ENGINE_GUARDED_PROPERTY(QString, Version)
    ENGINE_GUARDED_PROPERTY(qint32, AutomaticRecoveryAction)
    ENGINE_GUARDED_PROPERTY(qint32, AutomaticShutdownAction)
    ENGINE_GUARDED_PROPERTY(qint32, AutomaticStartupAction)
    ENGINE_GUARDED_PROPERTY(QString, ProcessorLoadHistory)
    ENGINE_GUARDED_PROPERTY(qint32, Heartbeat)
    ENGINE_GUARDED_PROPERTY(qint64, Uptime)
    ENGINE_GUARDED_PROPERTY(QString, DynamicMemoryEnabled)
    ENGINE_GUARDED_PROPERTY(double, MemoryLimit)
    ENGINE_GUARDED_PROPERTY(double, MemoryReservation)
    ENGINE_GUARDED_PROPERTY(QString, GuestOperatingSystem)
    ENGINE_GUARDED_PROPERTY(double, CPULoad)
    ENGINE_GUARDED_PROPERTY(qint32, CPUCount)
    ENGINE_GUARDED_PROPERTY(qint32, CPUWeight)
    ENGINE_GUARDED_PROPERTY(qint32, CPULimit)
    ENGINE_GUARDED_PROPERTY(qint32, CPUReservation)
    ENGINE_GUARDED_PROPERTY(double, Memory)
    ENGINE_GUARDED_PROPERTY(qint32, DefaultState)
    ENGINE_GUARDED_PROPERTY(double, OnTimeMilliSec)
    ENGINE_GUARDED_PROPERTY(TWMIVersionType, wmiVersion)

    // Fields, in declared order. Guarded by InventoryLock unless atomic.
    TItemLink<THyperVServerItem> FHost;   // valid or none: a host that is freed clears it
    QString FCaption;
    QString FCreationClassName;
    QString FDedicated;
    QString FDescription;
    QString FElementName;
    QString FIdentifyingDescriptions;
    QString FInstallDate;
    QString FName;                // the machine's identifier, by which every operation addresses it
    QString FNameFormat;
    QString FOtherDedicatedDescriptions;
    QString FOperationalStatus;
    QString FOtherEnabledState;
    QString FOtherIdentifyingInfo;
    QString FPowerManagementCapabilities;
    QString FPrimaryOwnerContact;
    QString FPrimaryOwnerName;
    QString FRoles;
    QString FStatus;
    QString FAvailableMemoryBuffer;
    QString FMemoryAvailable;
    QString FStatusDescriptions;
    QString FHBStatusDescriptions;
    QString FTimeOfLastConfigurationChange;
    QString FTimeOfLastStateChange;
    QString FConcreteJobs;
    QString FLatestJob;
    qint32 FEnabledDefault = 0;
    qint32 FEnabledState = 0;
    qint32 FHealthState = 0;
    qint32 FProcessID = 0;
    qint32 FRequestedState = 0;
    qint32 FResetCapability = 0;
    qint32 FReplicationHealth = 0;
    qint32 FReplicationMode = 0;
    qint32 FReplicationState = 0;
    qint32 FFailedOverReplicationType = 0;
    QString FBaseBoardSerialNumber;
    QString FBIOSGUID;
    QString FBIOSNumLock;
    QString FBIOSSerialNumber;
    QString FBootOrder;           // boot device codes separated by "|"
    QString FChassisAssetTag;
    QString FChassisSerialNumber;
    QString FCreationTime;
    QString FInstanceID;
    QString FNotes;
    QString FParent;
    QString FSystemName;
    qint32 FSettingType = 0;
    qint32 FVirtualSystemType = 0;
    QString FAdditionalRecoveryInformation;
    QString FAllowFullSCSICommandSet;
    QString FAutomaticStartupActionDelay;
    QString FDebugChannelId;
    QString FExternalDataRoot;
    QString FScopeOfResidence;
    QString FSnapshotDataRoot;
    QString FVersion;
    qint32 FAutomaticRecoveryAction = 0;
    qint32 FAutomaticShutdownAction = 0;
    qint32 FAutomaticStartupAction = 0;
    double FCPULoad = 0;
    double FOnTimeMilliSec = 0;
    qint32 FCPUCount = 0;
    qint32 FCPUWeight = 0;
    qint32 FCPUReservation = 0;
    qint32 FCPULimit = 0;
    qint32 FMemoryUsage = 0;
    double FMemory = 0;
    double FMemoryLimit = 0;
    double FMemoryReservation = 0;
    double FMemoryVirtualQuantity = 0;
    qint32 FHeartbeat = 0;
    qint32 FDefaultState = 0;
    qint64 FUptime = 0;           // ms; 64 bits, so that a machine up for more than 24.8 days does not wrap
    QString FDynamicMemoryEnabled;
    QString FGuestOperatingSystem;
    QString FProcessorLoadHistory;
    QString FSnapShots;
    QString FAsynchronousTasks;
    std::unique_ptr<THyperVDeviceCollection> FHyperVDeviceCollection;
    std::unique_ptr<TVirtualSystemSettingDataCollection> FVirtualSystemSettingDataCollection;
    QString FMachineWmiPath;
    QString FVMSettingsWMIPath;
    TWMIVersionType FwmiVersion = wmi2008;
    TItemLink<THyperVClusterItem> FHyperVCluster;   // valid or none: a cluster that is freed clears it
    void *Data = nullptr;         // the machine's tree node (GUI thread only)
    std::atomic<platform::TDateTime> GenUpdateTime{0};
    qint32 PreviousEnabledState = 0;
    TBitmap FThumb;
    std::atomic<bool> IsFocused{false};
    std::atomic<platform::TDateTime> LastFocusPoll{0};
    std::atomic<platform::TDateTime> LastUpdate{0};
    std::atomic<platform::TDateTime> LastGotDevices{0};
    THyperV_Manager *MyRAVivezaz = nullptr;   // set by the collection's Add before anyone else sees the machine
    QString ResultInformation;
    QString Reqinfo;
    std::atomic<bool> GotProcessorInformation{false};
    std::atomic<bool> GotMachineInfo{false};
    std::atomic<bool> GotMemInfo{false};
    std::atomic<bool> GotDevices{false};
    QString ClusterID;
    QString ClusterOwnerGroup;

    const uint64_t ItemSerial;    // tells this machine from a later one at the same address
};

class TVirtualMachineCollection : public TOwnedCollection<TVirtualMachineItem> {
public:
    explicit TVirtualMachineCollection(THyperV_Manager *AOwner = nullptr);
    ~TVirtualMachineCollection() override;

    // A new machine (appended, or at Index 0..Count; another index throws std::out_of_range and
    // adds nothing) entered into AServer's machine list.
    TVirtualMachineItem *Add(THyperVServerItem *AServer, TWMIVersionType AwmiVersion);
    TVirtualMachineItem *Insert(int Index, THyperVServerItem *AServer, TWMIVersionType AwmiVersion);

    // The first machine of AServer whose Name equals AName ignoring the case of a..z.
    TVirtualMachineItem *ItemByName(const THyperVServerItem *AServer, const QString &AName) const;
    // The first machine of AServer whose ElementName equals AName exactly.
    TVirtualMachineItem *ItemByElementName(const THyperVServerItem *AServer, const QString &AName) const;

    // AMachine is one of these machines and the same one that had the serial; reads AMachine only
    // after its address was found here, so a freed machine is never touched.
    bool Holds(const TVirtualMachineItem *AMachine, uint64_t serial) const;
    // The machine that has the serial, or none once it is gone. Hold InventoryLock while using it.
    TVirtualMachineItem *ItemBySerial(uint64_t serial) const;

    THyperV_Manager *MyRAVivezaz = nullptr;
    TVirtualMachineItem *NewItem = nullptr;   // the machine added last; none once it is freed

private:
    friend class TVirtualMachineItem;
    TVirtualMachineItem *Configure(TVirtualMachineItem *item, THyperVServerItem *AServer, TWMIVersionType AwmiVersion);
    void Detach(TVirtualMachineItem *item);   // under the lock, from the machine's destructor
    TSerialIndex<TVirtualMachineItem> m_bySerial;
};
