#include "engine/core/ServerThread.h"

#include "engine/core/AsciiCase.h"
#include "engine/core/ConcreteJobItem.h"
#include "engine/core/GuiRelay.h"
#include "engine/core/HostWmiConnection.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/VMList.h"
#include "engine/core/VirtualMachineItem.h"
#include "platform/Clock.h"
#include "wmi/WbemScripting.h"

namespace {

constexpr qint64 kPassSleepMs = 200;
constexpr int kReconnectAttempts = 6;
constexpr qint64 kDayMs = 24 * 3600 * 1000;

const QString kFocusedResultCodes = QStringLiteral("0,1,2,3");
const QString kAllMachinesResultCodes = QStringLiteral("3");
const QString kAllMachinesRequestCodes =
    QStringLiteral("0,1,2,3,4,100,101,102,103,104,105,106,109,110,111,112,113");
const QString kDeviceChangingJobs =
    QStringLiteral("\"Taking Snapshot\",Restoring,\"Adding Resource\",\"Removing Resource\"");

platform::TDateTime now()
{
    return platform::Clock::current().now();
}

QString thumbnailCode(qint32 imageSize)
{
    switch (imageSize) {
    case 1: return QStringLiteral("6");
    case 2: return QStringLiteral("7");
    default: return QStringLiteral("5");
    }
}

// What the focused-machine poll needs of the component's current machine, copied under the lock.
struct FocusedMachine {
    TVirtualMachineItem *item = nullptr;
    uint64_t serial = 0;
    QString name;
    platform::TDateTime lastGotDevices = 0;
    bool gotDevices = false;
};

} // namespace

TServerThread::TServerThread(THyperVServerItem *AServer, bool DoFocusedMachine)
    : FServer(AServer), DoSelMachine(DoFocusedMachine), wmiLocator(std::make_unique<wmi::SWbemLocator>())
{
    m_thread = std::thread([this] { Execute(); });
}

TServerThread::~TServerThread()
{
    Terminate();
    GuiRelay::instance().waitFor([this] { return Finished(); });
    if (m_thread.joinable())
        m_thread.join();
}

void TServerThread::Terminate()
{
    GuiRelay::instance().stop(m_terminated);
    platform::Clock::current().wakeWaiters();
}

bool TServerThread::Synchronize(std::function<void()> work)
{
    if (Terminated())
        return false;
    return GuiRelay::instance().synchronize(std::move(work), &m_terminated);
}

void TServerThread::Relay(void (TServerThread::*sync)())
{
    Synchronize([this, sync] {
        if (!Terminated() && !FServer->Destroying)
            (this->*sync)();
    });
}

bool TServerThread::Due(platform::TDateTime stamp, qint64 intervalMs) const
{
    return platform::incMilliSeconds(stamp, intervalMs) < now();
}

void TServerThread::Secure()
{
    if (!FServer->UnCryptedConnection)
        wmiLocator->Security_().AuthenticationLevel = wmi::wbemAuthenticationLevelPktPrivacy;
    wmiLocator->Security_().ImpersonationLevel = wmi::wbemImpersonationLevelImpersonate;
}

void TServerThread::Guarded(const std::function<void()> &step)
{
    try {
        step();
    } catch (...) {
        wmiServices = wmi::SWbemServices();
    }
}

bool TServerThread::StepDue(TPollStep step) const
{
    return !(now() < RetryAfter[step]);
}

void TServerThread::StepFailed(TPollStep step, const std::exception *error)
{
    wmiServices = wmi::SWbemServices();
    const THyperV_Manager *manager = FServer->MyRAVivezaz;
    RetryAfter[step] = platform::incMilliSeconds(now(), manager ? manager->ReconnectMilliSec() : 0);
    const auto *wbem = dynamic_cast<const wmi::WbemError *>(error);
    if (wbem && wbem->code() == wmi::eAccessDenied) {
        TServerStatusType connected = ssConnected;
        if (FServer->FStatus.compare_exchange_strong(connected, ssNotConnected))
            Relay(&TServerThread::ServerPerfDataUpdatedSync);
    }
}

bool TServerThread::Step(TPollStep step, const std::function<void()> &work)
{
    if (!StepDue(step))
        return false;
    try {
        work();
        return true;
    } catch (const std::exception &e) {
        StepFailed(step, &e);
    } catch (...) {
        StepFailed(step, nullptr);
    }
    return false;
}

void TServerThread::Execute()
{
    LastReconnect = now();
    LastPing = platform::incMilliSeconds(now(), -kDayMs);
    Guarded([this] { Secure(); });

    platform::Clock &clock = platform::Clock::current();
    while (!Terminated()) {
        Guarded([this] { Pass(); });
        if (Terminated())
            break;
        clock.waitUntilMsUnless(clock.monotonicMs() + kPassSleepMs, m_terminated);
        FirstPass = false;
    }
    wmiServices = wmi::SWbemServices();
    m_finished = true;
    GuiRelay::instance().wakeWaiters();
}

void TServerThread::Pass()
{
    if (!DoSelMachine && FServer->DropPollingConnection.exchange(false))
        wmiServices = wmi::SWbemServices();

    if (!(FServer->Active() && FServer->Status() == ssConnected)) {
        TryReconnect();
        return;
    }

    THyperV_Manager *manager = FServer->MyRAVivezaz;
    // The name is read under the inventory lock, so only once a ping is due.
    if (manager && Due(LastPing, manager->ReconnectMilliSec()) && FServer->ServerNameOrIP() != QLatin1String(".")) {
        if (!FServer->PingServer()) {
            FServer->FStatus = ssOffline;
            Relay(&TServerThread::ServerPerfDataUpdatedSync);
        }
        LastPing = now();
    }
    if (Terminated())
        return;

    // Without its connection the thread polls nothing: every poll would log on by itself.
    if (FServer->Status() == ssConnected && !wmiServices
        && !Step(psConnection, [this] { wmiServices = ConnectHostWmi(*FServer); }))
        return;

    if (!DoSelMachine && manager)
        GeneralPolls();
    if (Terminated())
        return;
    GetMachines();
    if (Terminated())
        return;

    if (!TryReconnect()) {
        LastReconnect = now();
        ReconnectCount = 0;
    }
}

bool TServerThread::TryReconnect()
{
    THyperV_Manager *manager = FServer->MyRAVivezaz;
    const TServerStatusType status = FServer->Status();
    if (!manager || !FServer->Active() || (status != ssNotConnected && status != ssOffline)
        || !Due(LastReconnect, manager->ReconnectMilliSec()) || ReconnectCount >= kReconnectAttempts)
        return false;
    ++ReconnectCount;
    FServer->ConnectInt();
    LastReconnect = now();
    Relay(&TServerThread::ServerPerfDataUpdatedSync);
    return true;
}

void TServerThread::GeneralPolls()
{
    THyperV_Manager &manager = *FServer->MyRAVivezaz;
    auto connected = [this] { return FServer->Active() && FServer->Status() == ssConnected; };

    // The once-per-host reads set their flags themselves after a read that ran through; one that
    // failed is tried again, at most once every ReconnectMilliSec.
    const bool switchesDue = Due(LastSwitchRead, manager.ReconnectMilliSec());
    if (switchesDue && (!FServer->GotNWSwitches || !FServer->GotNWSwitchPorts))
        LastSwitchRead = now();
    if (switchesDue && !FServer->GotNWSwitches)
        Step(psSwitches, [this] { FServer->UpdateNWSwitches(nullptr); });
    if (switchesDue && !FServer->GotNWSwitchPorts && !Terminated())
        Step(psSwitches, [this] { FServer->UpdateNWSwitchPorts(nullptr); });
    if (!FServer->GotServerGeneralData && !Terminated())
        Step(psProcessors, [&] {
            FServer->FNrOfLogicalProcessors = manager.GetNrOfHostLogicalProcessors(FServer);
            FServer->GotServerGeneralData = true;
        });
    if (Terminated())
        return;

    if (manager.PollJobsActive() && Due(FServer->LastGotConcreteJobs, manager.PollJobsMilliSec())) {
        Step(psJobs, [this] { FServer->GetConcreteJobs(wmiServices ? &wmiServices : nullptr, this); });
        FServer->LastGotConcreteJobs = now();
    }
    if (Terminated())
        return;

    if (connected() && manager.PollServerPerfData() && Due(FServer->LastSvrPerfPoll, manager.PollServerPerfDataMilliSec())) {
        Step(psPerfData, [this] {
            FServer->GetPerfData(*wmiLocator);
            Relay(&TServerThread::ServerPerfDataUpdatedSync);
        });
        FServer->LastSvrPerfPoll = now();
    }
    if (Terminated())
        return;

    if (connected() && manager.PollServerPerfData() && manager.CurrentServer.load() == FServer
        && Due(FServer->LastFocSvrPerfPoll, manager.PollFocusedServerMilliSec())) {
        Step(psFocusedPerfData, [this] {
            FServer->GetPerfData(*wmiLocator);
            Relay(&TServerThread::ServerPerfDataUpdatedSync);
        });
        FServer->LastFocSvrPerfPoll = now();
    }
    if (Terminated())
        return;

    if (connected() && manager.PollServerDisksActive() && Due(FServer->LastSvrDiskPoll, manager.PollServerDisksMilliSec())) {
        Step(psDisks, [&] { manager.GetServerDisks(FServer, manager.PollServerDisksLogicalOnly()); });
        FServer->LastSvrDiskPoll = now();
        if (manager.HandleAutoAttach()) {
            try {
                manager.DoAttachDetach(wmiServices ? &wmiServices : nullptr, FServer, FirstPass);
            } catch (...) {
            }
        }
    }
}

void TServerThread::GetMachines()
{
    try {
        Secure();
    } catch (...) {
        FServer->FStatus = ssNotConnected;
        return;
    }
    THyperV_Manager *manager = FServer->MyRAVivezaz;
    if (!manager || !FServer->Active() || !manager->Active() || FServer->Status() != ssConnected)
        return;
    Step(psMachines, [&] {
        if (DoSelMachine)
            FocusedMachinePoll(*manager);
        else
            AllMachinesPoll(*manager);
    });
}

void TServerThread::FocusedMachinePoll(THyperV_Manager &manager)
{
    FocusedMachine m;
    {
        InventoryLock lock;
        // The machine a freed item leaves behind is cleared under this lock, so one found here lives.
        TVirtualMachineItem *vm = manager.CurrentMachine();
        if (!vm || !manager.PollFocusedMachineActive() || vm->FHost != FServer || !vm->IsFocused
            || !Due(vm->LastFocusPoll, manager.PollFocusedMachineMilliSec()))
            return;
        m = {vm, vm->ItemSerial, vm->FName, vm->LastGotDevices.load(), vm->GotDevices.load()};
    }
    // A relay that is dropped may still run on the GUI thread after this pass: its work holds
    // copies only.
    THyperV_Manager *const owner = &manager;
    TVirtualMachineItem *const item = m.item;
    const uint64_t serial = m.serial;
    auto stillThere = [owner, item, serial] { return owner->VirtualMachineCollection()->Holds(item, serial); };

    const QString requested = QStringLiteral("0,1,2,3,4,") + thumbnailCode(manager.ImageSize())
                              + QStringLiteral(",100,101,102,103,104,105,106,110,111,112,113,500");
    try {
        manager.GetVMSummaryInformationInt(wmiServices ? &wmiServices : nullptr, m.name, FServer,
                                           kFocusedResultCodes, requested, this);
    } catch (...) {
        wmiServices = wmi::SWbemServices();
    }
    if (Terminated())
        return;
    {
        InventoryLock lock;
        if (!stillThere())
            return;
        m.item->LastFocusPoll = now();
        m.lastGotDevices = m.item->LastGotDevices.load();
        m.gotDevices = m.item->GotDevices.load();
    }

    const qint32 changes = FServer->CountNewJobs(m.lastGotDevices, QStringLiteral("7"), kDeviceChangingJobs);
    if (changes > 0 || !m.gotDevices) {
        manager.GetVirtualMachineRecourcesInt(nullptr, m.name, FServer, nullptr);
        if (Terminated())
            return;
        // The handler is assigned on the GUI thread, so it is looked at there.
        Synchronize([this, owner, stillThere, item] {
            if (!Terminated() && owner->OnGotMachineDevices && stillThere())
                item->OnGotMachineDevicesSync();
        });
    }
    if (Terminated() || !stillThere())
        return;
    Synchronize([this, stillThere, item] {
        if (!Terminated() && stillThere()) {
            AVMItem = item;
            SelMachineUpdatedSync();
        }
    });
}

void TServerThread::AllMachinesPoll(THyperV_Manager &manager)
{
    if (!manager.PollMachinesActive() || !Due(FServer->LastPoll, manager.PollMachinesMilliSec()))
        return;
    try {
        manager.GetVMSummaryInformationInt(wmiServices ? &wmiServices : nullptr, QString(), FServer,
                                           kAllMachinesResultCodes, kAllMachinesRequestCodes, this);
    } catch (...) {
        wmiServices = wmi::SWbemServices();
    }
    const platform::TDateTime polled = now();
    FServer->LastPoll = polled;
    // Defers the focused poll of this host's machines only: another host's focused machine keeps
    // its own schedule.
    {
        InventoryLock lock;
        TVMList &machines = *FServer->VMList();
        for (int i = 0, n = machines.Count(); i < n; ++i)
            machines.GetItem(i)->LastFocusPoll = polled;
    }
    ReadUnknownMemory(manager);
    Relay(&TServerThread::MachinesUpdatedSync);
}

void TServerThread::ReadUnknownMemory(THyperV_Manager &manager)
{
    // The summary reads a machine's memory settings only where the host reports no memory
    // usage, so the assigned memory of the others would not be known: the poll reads them, all
    // with one query of the host's memory settings, and again once a change marked them unread.
    // A machine whose read does not succeed is not tried again by this thread.
    std::vector<std::pair<uint64_t, QString>> unread;
    QSet<QString> names;
    {
        InventoryLock lock;
        TVMList &machines = *FServer->VMList();
        for (int i = 0, n = machines.Count(); i < n; ++i) {
            TVirtualMachineItem *vm = machines.GetItem(i);
            if (vm && !vm->GotMemInfo && !vm->FName.isEmpty() && !MemoryReadFailed.contains(vm->ItemSerial)) {
                unread.emplace_back(vm->ItemSerial, vm->FName);
                names.insert(AnsiUpperAZ(vm->FName));
            }
        }
    }
    if (unread.empty() || Terminated())
        return;
    bool read = false;
    try {
        read = manager.GetHostMemorySettingsInt(wmiServices ? &wmiServices : nullptr, FServer, names);
    } catch (...) {
        wmiServices = wmi::SWbemServices();
    }
    if (!read)
        return;   // the next pass asks again
    InventoryLock lock;
    for (const auto &[serial, name] : unread) {
        const TVirtualMachineItem *vm = manager.VirtualMachineCollection()->ItemBySerial(serial);
        if (!vm || !vm->GotMemInfo)
            MemoryReadFailed.insert(serial);
    }
}

void TServerThread::BitmapChanged(TVirtualMachineItem *VMItem)
{
    AVMItem = VMItem;
    Relay(&TServerThread::BitMapChangedSync);
}

// The relays run on the GUI thread while this thread waits in Synchronize.

void TServerThread::BitMapChangedSync()
{
    THyperV_Manager *manager = FServer->MyRAVivezaz;
    if (manager && manager->OnMachineBitMapUpdated)
        manager->OnMachineBitMapUpdated(AVMItem);
}

void TServerThread::MachinesUpdatedSync()
{
    THyperV_Manager *manager = FServer->MyRAVivezaz;
    if (manager && manager->OnMachinesUpdated)
        manager->OnMachinesUpdated(FServer);
}

void TServerThread::JobCompletedSync()
{
    THyperV_Manager *manager = FServer->MyRAVivezaz;
    if (manager && manager->OnJobComplete)
        manager->OnJobComplete(FServer, static_cast<TConcreteJobItem *>(FObject));
}

void TServerThread::SelMachineUpdatedSync()
{
    THyperV_Manager *manager = FServer->MyRAVivezaz;
    if (manager && manager->OnSelectedMachineUpdated)
        manager->OnSelectedMachineUpdated(AVMItem);
}

void TServerThread::ServerPerfDataUpdatedSync()
{
    THyperV_Manager *manager = FServer->MyRAVivezaz;
    if (manager && manager->OnServerPerfDataUpdated)
        manager->OnServerPerfDataUpdated(FServer);
}
