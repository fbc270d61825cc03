// The summary refresh of a host's machines: the opening, the light query, stages "0" to "2" and
// the closing step. Stage "3" is in SummaryInformationStage.cpp.
//
// Every record section runs under InventoryLock after HostAlive, finds its machine anew through
// the pass's index and ends before the next WMI call or message loop.
#include "engine/core/AsciiCase.h"
#include "engine/core/CommaText.h"
#include "engine/core/HostWmiConnection.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/VMList.h"
#include "engine/core/VirtualMachineItem.h"
#include "engine/core/VirtualSystemSettingData.h"
#include "engine/vmstate/SummaryRefreshPass.h"
#include "platform/Clock.h"
#include "wmi/SWbemLocator.h"
#include "wmi/ValueText.h"

#include <stdexcept>
#include <utility>
#include <vector>

namespace {

using platform::TDateTime;
using Machine = TVirtualMachineItem;
using Setting = TVirtualSystemSettingDataItem;

struct MachineText {
    const char *property;
    QString Machine::*field;
};
struct MachineInt {
    const char *property;
    qint32 Machine::*field;
};
struct SettingText {
    const char *property;
    QString Setting::*field;
};

#define MT(P) {#P, &Machine::F##P}

// Stores each value the object has; a property it lacks leaves its field as it was.
void storeTexts(Machine *vm, const wmi::SWbemObject &o, std::initializer_list<MachineText> fields)
{
    for (const MachineText &f : fields)
        if (const auto text = TryPropText(o, QLatin1String(f.property)))
            vm->*f.field = *text;
}

void storeInts(Machine *vm, const wmi::SWbemObject &o, std::initializer_list<MachineInt> fields)
{
    for (const MachineInt &f : fields)
        if (const auto text = TryPropText(o, QLatin1String(f.property)))
            vm->*f.field = TextAsInt(*text);
}

void storeEnabledState(Machine *vm, const wmi::SWbemObject &o)
{
    if (const auto text = TryPropText(o, QStringLiteral("EnabledState")))
        vm->SetEnabledState(TextAsInt(*text));
}

void storeUptime(Machine *vm, const wmi::SWbemObject &o)
{
    // 64 bits: a machine up for more than 24.8 days keeps its real uptime.
    if (const auto text = TryPropText(o, QStringLiteral("OnTimeInMilliseconds")))
        vm->FUptime = TextAsInt64(*text);
}

// The machine of an object of a read that may add machines.
Machine *lookupOrAdd(TSummaryPass &pass, const QString &name)
{
    if (Machine *vm = pass.Index->ItemByName(name))
        return vm;
    return pass.Index->Add(name, pass.ServerVersion);
}

TDateTime now()
{
    return platform::Clock::current().now();
}

// --- Opening -------------------------------------------------------------------------------------

qint32 requestCode(const QString &entry)
{
    // Two fallbacks tell a text that is no integer from one that reads as either.
    const int a = wmi::TextToInt(entry, 0);
    if (a != wmi::TextToInt(entry, 1))
        throw std::invalid_argument(QStringLiteral("'%1' is not a valid integer value").arg(entry).toStdString());
    return a;
}

void fillLists(TSummaryPass &pass, const QString &ResInfo, const QString &ReqInfo)
{
    pass.ResultInformation = CommaTextToList(ResInfo);
    pass.RequestList = CommaTextToList(ReqInfo);
    if (!pass.RequestList.contains(QLatin1String("0")))
        pass.RequestList.append(QStringLiteral("0"));
    if (!pass.RequestList.contains(QLatin1String("1")))
        pass.RequestList.append(QStringLiteral("1"));
    std::vector<wmi::Value> codes;
    for (const QString &entry : pass.RequestList) {
        codes.push_back(wmi::Value::sint32(requestCode(entry)));
        bool ok = false;
        const uint code = entry.toUInt(&ok);
        if (ok && code < pass.RequestedCodes.size() && entry == QString::number(code))
            pass.RequestedCodes.set(code);
    }
    pass.RequestedInformation = wmi::Value::array(wmi::CimType::SInt32, std::move(codes));
}

// --- Light query and stage "0" -------------------------------------------------------------------

void readComputerSystems(TSummaryPass &pass, bool full)
{
    TDateTime stamp;
    {
        InventoryLock lock;
        pass.HostAlive();
        stamp = pass.Server->LastGot_Msvm_ComputerSystem;
    }
    if (!pass.Due(stamp))
        return;

    const QString select = full ? QStringLiteral("SELECT * FROM Msvm_ComputerSystem WHERE ")
                                : QStringLiteral("SELECT Name,ElementName,EnabledState,HealthState,OperationalStatus,"
                                                 "OtherEnabledState,OnTimeInMilliseconds FROM Msvm_ComputerSystem WHERE ");
    const QString where = pass.AllMachines() ? QStringLiteral("Caption <> \"Hosting Computer System\"")
                                             : pass.ForMachine(QStringLiteral("Name"));
    for (const wmi::SWbemObject &o : pass.Query(select + where)) {
        TSummaryPass::ProcessMessages();
        const QString name = PropText(o, QStringLiteral("Name"));
        const QString path = o.Path_().Path();
        pass.NoteListed(name);

        InventoryLock lock;
        pass.HostAlive();
        Machine *vm = lookupOrAdd(pass, name);
        vm->FMachineWmiPath = path;
        vm->LastUpdate = pass.StartTime;
        if (!full) {
            storeTexts(vm, o, {MT(ElementName), MT(Name), MT(OperationalStatus), MT(OtherEnabledState)});
            storeEnabledState(vm, o);
            storeInts(vm, o, {MT(HealthState)});
            storeUptime(vm, o);
            continue;
        }
        storeTexts(vm, o, {MT(Caption), MT(CreationClassName), MT(Dedicated), MT(Description), MT(ElementName),
                           MT(IdentifyingDescriptions), MT(InstallDate), MT(Name), MT(NameFormat),
                           MT(OtherDedicatedDescriptions), MT(OperationalStatus), MT(OtherEnabledState),
                           MT(OtherIdentifyingInfo), MT(PowerManagementCapabilities), MT(PrimaryOwnerName),
                           MT(PrimaryOwnerContact), MT(Roles), MT(StatusDescriptions),
                           MT(TimeOfLastConfigurationChange), MT(TimeOfLastStateChange)});
        storeInts(vm, o, {MT(EnabledDefault)});
        storeEnabledState(vm, o);
        storeInts(vm, o, {MT(HealthState), MT(ProcessID), MT(RequestedState), MT(ResetCapability)});
        storeUptime(vm, o);
        if (pass.ServerVersion == wmi2012)
            storeInts(vm, o, {MT(ReplicationHealth), MT(ReplicationMode), MT(ReplicationState),
                              MT(FailedOverReplicationType)});
    }

    if (!pass.AllMachines())
        return;
    pass.StampingReadCompleted = true;
    if (full) {
        InventoryLock lock;
        pass.HostAlive();
        pass.Server->LastGot_Msvm_ComputerSystem = now();
    }
}

// --- Stage "1" -----------------------------------------------------------------------------------

void readHeartbeatsAndGlobalSettings(TSummaryPass &pass)
{
    {
        InventoryLock lock;
        pass.HostAlive();
        if (!pass.Due(pass.Server->LastGot_Msvm_HeartbeatComponent))
            return;
    }

    QString wql = QStringLiteral("SELECT SystemName,StatusDescriptions FROM Msvm_HeartbeatComponent");
    if (!pass.AllMachines())
        wql += QStringLiteral(" WHERE ") + pass.ForMachine(QStringLiteral("SystemName"));
    for (const wmi::SWbemObject &o : pass.Query(wql)) {
        TSummaryPass::ProcessMessages();
        const QString name = PropText(o, QStringLiteral("SystemName"));
        pass.NoteListed(name);
        InventoryLock lock;
        pass.HostAlive();
        if (Machine *vm = pass.Index->ItemByName(name))
            if (const auto text = TryPropText(o, QStringLiteral("StatusDescriptions")))
                vm->FHBStatusDescriptions = *text;
    }

    const QString key = pass.V2() ? QStringLiteral("ConfigurationID") : QStringLiteral("SystemName");
    wql = pass.V2() ? QStringLiteral("SELECT * FROM Msvm_VirtualSystemSettingData")
                    : QStringLiteral("SELECT * FROM Msvm_VirtualSystemGlobalSettingData");
    if (!pass.AllMachines())
        wql += QStringLiteral(" WHERE ") + pass.ForMachine(key);
    for (const wmi::SWbemObject &o : pass.Query(wql)) {
        TSummaryPass::ProcessMessages();
        const QString name = PropText(o, key);
        InventoryLock lock;
        pass.HostAlive();
        Machine *vm = pass.Index->ItemByName(name);
        if (!vm)
            continue;
        pass.NoteListed(name);
        vm->FVMSettingsWMIPath = o.Path_().Path();
        storeTexts(vm, o, {MT(AdditionalRecoveryInformation), MT(AllowFullSCSICommandSet), MT(DebugChannelId),
                           MT(AutomaticStartupActionDelay)});
        if (const auto root = TryPropText(o, pass.V2() ? QStringLiteral("ConfigurationDataRoot")
                                                       : QStringLiteral("ExternalDataRoot")))
            vm->FExternalDataRoot = *root;
        storeTexts(vm, o, {MT(SnapshotDataRoot), MT(Version)});
        storeInts(vm, o, {MT(AutomaticRecoveryAction), MT(AutomaticShutdownAction), MT(AutomaticStartupAction)});
    }

    if (pass.AllMachines()) {
        InventoryLock lock;
        pass.HostAlive();
        pass.Server->LastGot_Msvm_HeartbeatComponent = now();
    }
}

// --- Stage "2" -----------------------------------------------------------------------------------

#define ST(P) {#P, &Setting::F##P}

void storeSetting(TSummaryPass &pass, Machine *vm, Setting *item, const wmi::SWbemObject &o)
{
    auto texts = [&](std::initializer_list<SettingText> fields) {
        for (const SettingText &f : fields)
            if (const auto text = TryPropText(o, QLatin1String(f.property)))
                item->*f.field = *text;
    };
    if (!pass.V2()) {
        texts({ST(SystemName)});
        if (const auto type = TryPropText(o, QStringLiteral("SettingType")))
            item->FSettingType = TextAsInt(*type);
    } else {
        if (const auto id = TryPropText(o, QStringLiteral("VirtualSystemIdentifier")))
            item->FSystemName = *id;
        item->FSettingType = PropText(o, QStringLiteral("VirtualSystemType")).contains(QLatin1String("Snapshot")) ? 5 : 3;
    }
    texts({ST(Caption), ST(Description), ST(ElementName), ST(InstanceID), ST(VirtualSystemType)});
    if (const auto created = TryPropText(o, QStringLiteral("CreationTime")))
        item->FCreationTime = CimTextAsDateTimeText(*created);
    texts({ST(Notes), ST(BIOSGUID), ST(BIOSSerialNumber), ST(BaseBoardSerialNumber), ST(ChassisSerialNumber),
           ST(ChassisAssetTag), ST(BIOSNumLock), ST(BootOrder), ST(Parent)});
    if (pass.V2())
        texts({ST(ConfigurationID)});

    // The machine's own configuration also fills the machine.
    const bool own = (pass.V2() && item->FVirtualSystemType.contains(QLatin1String("System"))) || item->FSettingType == 3;
    if (!own)
        return;
    vm->FVMSettingsWMIPath = o.Path_().Path();
    storeTexts(vm, o, {MT(BaseBoardSerialNumber), MT(BIOSGUID), MT(BIOSNumLock), MT(BIOSSerialNumber), MT(BootOrder),
                       MT(ChassisAssetTag), MT(ChassisSerialNumber), MT(CreationTime), MT(InstanceID), MT(Notes),
                       MT(Parent)});
    if (!pass.V2()) {
        storeTexts(vm, o, {MT(SystemName)});
        storeInts(vm, o, {MT(SettingType)});
    } else {
        if (const auto id = TryPropText(o, QStringLiteral("VirtualSystemIdentifier")))
            vm->FSystemName = *id;
        storeTexts(vm, o, {MT(AdditionalRecoveryInformation), MT(AllowFullSCSICommandSet), MT(DebugChannelId),
                           MT(AutomaticStartupActionDelay)});
        if (const auto root = TryPropText(o, QStringLiteral("ConfigurationDataRoot")))
            vm->FExternalDataRoot = *root;
        storeTexts(vm, o, {MT(SnapshotDataRoot), MT(Version)});
        storeInts(vm, o, {MT(AutomaticRecoveryAction), MT(AutomaticShutdownAction), MT(AutomaticStartupAction)});
    }
    storeInts(vm, o, {MT(VirtualSystemType)});
}

void readSettingData(TSummaryPass &pass)
{
    {
        InventoryLock lock;
        pass.HostAlive();
        if (!pass.Due(pass.Server->LastGot_Msvm_VirtualSystemsettingData))
            return;
    }

    const QString key = pass.V2() ? QStringLiteral("VirtualSystemIdentifier") : QStringLiteral("SystemName");
    QString wql = QStringLiteral("SELECT * FROM Msvm_VirtualSystemsettingData");
    if (!pass.AllMachines())
        wql += QStringLiteral(" WHERE ") + pass.ForMachine(key);
    QStringList received;   // Names of the machines that got at least one object, in order
    QSet<QString> receivedKeys;
    for (const wmi::SWbemObject &o : pass.Query(wql)) {
        TSummaryPass::ProcessMessages();
        const QString name = PropText(o, key);
        InventoryLock lock;
        pass.HostAlive();
        Machine *vm = pass.Index->ItemByName(name);
        if (!vm)
            continue;
        pass.NoteListed(name);
        const QString instanceId = PropText(o, QStringLiteral("InstanceID"));
        TVirtualSystemSettingDataCollection *settings = vm->VirtualSystemSettingDataCollection();
        int from = 0;
        Setting *item = settings->ItemByInstanceID(instanceId, from);
        if (!item)
            item = settings->Add(vm->FwmiVersion);
        item->LastPoll = pass.StartTime;
        storeSetting(pass, vm, item, o);
        if (!receivedKeys.contains(AnsiUpperAZ(vm->FName))) {
            receivedKeys.insert(AnsiUpperAZ(vm->FName));
            received.append(vm->FName);
        }
    }

    // Setting data the host no longer reports (a removed snapshot) goes.
    for (const QString &name : received) {
        InventoryLock lock;
        pass.HostAlive();
        Machine *vm = pass.Index->ItemByName(name);
        if (!vm)
            continue;
        TVirtualSystemSettingDataCollection *settings = vm->VirtualSystemSettingDataCollection();
        for (int i = settings->Count() - 1; i >= 0; --i)
            if (settings->GetItem(i)->LastPoll < pass.StartTime)
                settings->Delete(i);
    }

    if (pass.AllMachines()) {
        InventoryLock lock;
        pass.HostAlive();
        pass.Server->LastGot_Msvm_VirtualSystemsettingData = now();
    }
}

// --- Closing step --------------------------------------------------------------------------------

void removeMachinesNotFound(TSummaryPass &pass)
{
    InventoryLock lock;
    pass.HostAlive();
    TVirtualMachineCollection *machines = pass.Manager->VirtualMachineCollection();
    TVMList *list = pass.Server->VMList();
    const TDateTime limit = pass.StartTime;
    // The host's own list, not the whole inventory: a pass costs what its host holds.
    std::vector<std::pair<Machine *, uint64_t>> gone;
    for (int i = list->Count() - 1; i >= 0; --i) {
        Machine *vm = list->GetItem(i);
        if (!vm || vm->FHost != pass.Server || !(platform::incMilliSeconds(vm->LastUpdate, 2000) < limit))
            continue;
        // A machine that the host still lists stays, stamped or not.
        if (pass.Listed.contains(AnsiUpperAZ(vm->FName)))
            continue;
        gone.emplace_back(vm, vm->ItemSerial);
    }
    for (const auto &[vm, serial] : gone) {
        if (!machines->Holds(vm, serial))
            continue;
        // Nothing may go on using the focused machine once it is freed.
        if (pass.Manager->CurrentMachine() == vm)
            pass.Manager->SelectMachine(nullptr);
        // Its entry in the host's list is dropped by the list's clean-up below, which knows a freed
        // machine without reading it: one clean-up for all, where each machine leaving the list by
        // itself would clean the whole list once more.
        vm->FHost = nullptr;
        delete vm;
    }
    if (!gone.empty())
        list->Count();
}

} // namespace

bool THyperV_Manager::GetVMSummaryInformationInt(wmi::SWbemServices *wmiServices, const QString &AMachineName,
                                                 THyperVServerItem *AServer, const QString &ResInfo,
                                                 const QString &ReqInfo, TServerThread *FromThread)
{
    TSummaryPass pass;
    pass.StartTime = now();
    {
        InventoryLock lock;
        if (!AServer || HyperVServerCollection()->IndexOf(AServer) < 0)
            return false;
        if (AServer->Status() != ssConnected)
            return false;
        pass.ServerSerial = AServer->ItemSerial;
        pass.ServerVersion = AServer->ServerVersion();
    }
    pass.Manager = this;
    pass.Server = AServer;
    pass.MachineName = AMachineName;
    pass.FromThread = FromThread;
    pass.Services = wmiServices ? *wmiServices : ConnectHostWmi(*AServer);
    fillLists(pass, ResInfo, ReqInfo);

    TMachineIndex index(VirtualMachineCollection(), AServer);
    pass.Index = &index;
    try {
        index.Prepare(pass);
        if (pass.ResultInformation.isEmpty())
            readComputerSystems(pass, false);
        if (pass.Shows("0"))
            readComputerSystems(pass, true);
        if (pass.Shows("1"))
            readHeartbeatsAndGlobalSettings(pass);
        if (pass.Shows("2"))
            readSettingData(pass);
        if (pass.Shows("3"))
            RunSummaryInformationStage(pass);
        // Only a pass that read the whole list knows which machines the host no longer has.
        if (pass.AllMachines() && pass.StampingReadCompleted)
            removeMachinesNotFound(pass);
    } catch (const EHostGone &) {
        return false;
    }
    return true;
}
