#include "engine/core/ExecThread.h"

#include "engine/core/GuiRelay.h"
#include "engine/core/HyperVClusterItem.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"

#include <thread>

// --- TExecCompletion -----------------------------------------------------------------------------

void TExecCompletion::Finish(const QVariant &AResult)
{
    {
        std::lock_guard lock(m_mutex);
        m_result = AResult;
        m_finished.store(true, std::memory_order_release);
    }
    m_changed.notify_all();
}

void TExecCompletion::End()
{
    {
        std::lock_guard lock(m_mutex);
        m_ended.store(true, std::memory_order_release);
    }
    m_changed.notify_all();
}

QVariant TExecCompletion::Result() const
{
    std::lock_guard lock(m_mutex);
    return m_result;
}

bool TExecCompletion::WaitFinished(std::chrono::milliseconds timeout, const std::function<bool()> &stopEarly) const
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(m_mutex);
    while (!m_finished.load(std::memory_order_acquire)) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end)
            break;
        if (stopEarly) {
            lock.unlock();
            const bool stop = stopEarly();
            lock.lock();
            if (stop)
                break;
            m_changed.wait_for(lock, std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(1)));
        } else {
            m_changed.wait_until(lock, end);
        }
    }
    return m_finished.load(std::memory_order_acquire);
}

// --- TExecThread ---------------------------------------------------------------------------------

TExecThread::TExecThread(const QString &AExecMethod)
    : ExecMethod(AExecMethod), m_completion(std::make_shared<TExecCompletion>())
{
}

std::shared_ptr<TExecThread> TExecThread::Create(const QString &AExecMethod)
{
    return std::shared_ptr<TExecThread>(new TExecThread(AExecMethod));
}

bool TExecThread::Start()
{
    if (m_started.exchange(true))
        return true;
    if (!CountInHosts())
        return false;
    // The thread holds itself until it has ended, so an operation that gave up may let go first.
    std::shared_ptr<TExecThread> self = shared_from_this();
    try {
        std::thread worker([self] {
            self->Execute();
            self->m_completion->End();
            self->CountOutHosts();
        });
        m_completion->m_worker = worker.get_id();
        worker.detach();
    } catch (...) {
        CountOutHosts();
        throw;
    }
    return true;
}

bool TExecThread::CountInHosts()
{
    m_countedServer = Server;
    m_countedDestServer = DestServer != Server ? DestServer : nullptr;
    m_countedCluster = Cluster;
    if (m_countedServer)
        ++m_countedServer->RunningWorkers;
    if (m_countedDestServer)
        ++m_countedDestServer->RunningWorkers;
    if (m_countedCluster)
        ++m_countedCluster->RunningWorkers;
    // Counted in first, tested after: a destruction that sets Destroying and then finds the count
    // at zero never meets a worker that got past this test.
    const bool going = (m_countedServer && m_countedServer->Destroying) || (m_countedDestServer && m_countedDestServer->Destroying)
                       || (m_countedCluster && m_countedCluster->Destroying);
    if (going)
        CountOutHosts();
    return !going;
}

void TExecThread::CountOutHosts()
{
    // After the count drops a host may be freed at once: nothing of it is touched from here on.
    if (m_countedDestServer)
        --m_countedDestServer->RunningWorkers;
    if (m_countedServer)
        --m_countedServer->RunningWorkers;
    if (m_countedCluster)
        --m_countedCluster->RunningWorkers;
    GuiRelay::instance().wakeWaiters();
}

void TExecThread::Execute()
{
    try {
        if (Server && StringVMIPath.isEmpty()) {
            InventoryLock lock;
            StringVMIPath = Server->StringVMIPath;
        }
        wmiServices = nullptr;

        // A host that is neither connected nor connecting runs nothing; the operation then waits
        // out its deadline and applies its time-out rule. So does an operation without a host.
        if (!SkipConnectionTest) {
            const TServerStatusType status = Server ? Server->Status() : ssUnknown;
            if (status != ssConnected && status != ssConnecting)
                return;
        }

        QVariant result;
        if (!Dispatch(result))
            return;   // no worker of that name: no result, so the operation yields False
        m_completion->Finish(result);
    } catch (...) {
        // A worker that raises reports no completion; the exception goes no further.
    }
}

bool TExecThread::Dispatch(QVariant &AResult)
{
    // Compared exactly, in the order of the table; every worker connects by itself.
    THyperV_Manager *const m = RAVivezaz;
    const QString &name = ExecMethod;
    if (name == QLatin1String("Call")) {
        if (!CallWork)
            return false;
        AResult = CallWork();
        return true;
    }
    if (!m && name != QLatin1String("Connect"))
        return false;
    if (name == QLatin1String("GetVirtualMachines"))
        AResult = m->GetVirtualMachinesInt(wmiServices, Server, MachineName, ClearOld);
    else if (name == QLatin1String("GetVirtualMachineCPUInformation"))
        AResult = m->GetVirtualMachineCPUInformationInt(wmiServices, Server, MachineName);
    else if (name == QLatin1String("GetVirtualMachinesCPU"))
        AResult = m->GetVirtualMachinesCPUInt(wmiServices, Server, MachineName);
    else if (name == QLatin1String("SetVirtualMachineMemory"))
        AResult = m->SetVirtualMachineMemoryInt(wmiServices, MachineName, Server, &NewValues);
    else if (name == QLatin1String("SetVirtualMachineCPUCount"))
        AResult = m->SetVirtualMachineCPUCountInt(wmiServices, MachineName, Server, &NewValues);
    else if (name == QLatin1String("GetVirtualMachineRecources"))
        AResult = m->GetVirtualMachineRecourcesInt(wmiServices, MachineName, Server, this);
    else if (name == QLatin1String("GetVirtualMachineMemory"))
        AResult = m->GetVirtualMachineMemoryInt(wmiServices, MachineName, Server);
    else if (name == QLatin1String("SetMachine_SettingData"))
        AResult = m->SetMachine_SettingDataInt(wmiServices, MachineName, InstanceID, Server, &NewValues);
    else if (name == QLatin1String("CreateVirtualMachine"))
        AResult = m->CreateVirtualMachineInt(wmiServices, Server, &NewValues, false) != nullptr;
    else if (name == QLatin1String("DestroyVirtualMachine"))
        AResult = m->DestroyVirtualMachineInt(nullptr, MachineName, Server);
    else if (name == QLatin1String("GetVMSummaryInformation"))
        AResult = m->GetVMSummaryInformationInt(wmiServices, MachineName, Server, ResultInfo, ReqInfo, nullptr);
    else if (name == QLatin1String("GetVirtualSystemThumbnailImage"))
        AResult = m->GetVirtualSystemThumbnailImageInt(wmiServices, Server, MachineName, &ABitmap, XRes, YRes);
    else if (name == QLatin1String("RemoveDevice"))
        AResult = m->RemoveDeviceInt(wmiServices, Server, MachineName, nullptr, QString(), InstanceID);
    else if (name == QLatin1String("SetMachineState"))
        AResult = m->SetMachineStateInt(wmiServices, MachineName, NewState, Server);
    else if (name == QLatin1String("ShutdownMachine"))
        AResult = m->ShutdownMachineInt(wmiServices, MachineName, NewSValue, Server);
    else if (name == QLatin1String("MigrateMachine"))
        AResult = m->MigrateMachineInt(wmiServices, Server, DestServer, NewSValue);
    else if (name == QLatin1String("QuickMigrateMachine"))
        AResult = m->QuickMigrateMachineInt(wmiServices, Server, DestServer, NewSValue);
    else if (name == QLatin1String("BringOnlineOffline"))
        AResult = m->BringOnlineOfflineInt(wmiServices, Server, NewSValue, ClearOld, NewState);
    else if (name == QLatin1String("Connect") && Server)
        AResult = QVariant::fromValue<int>(Server->ConnectInt());
    else if (name == QLatin1String("Connect") && Cluster)
        AResult = QVariant::fromValue<int>(Cluster->ConnectInt());
    else if (name == QLatin1String("GetVirtualMachineGlobSettings"))
        AResult = m->GetVirtualMachineGlobSettingsInt(wmiServices, Server, MachineName);
    else
        return false;
    return true;
}
