// The blocking forms of the VM inventory and state operations whose workers run on a TExecThread:
// the processor, memory, resource and global-settings reads (query family), the state change and
// guest shutdown (state and configuration family), and the cluster migrations and online/offline
// (their own family).
#include "engine/core/BlockingFamilies.h"
#include "engine/core/HyperV_Manager.h"

bool THyperV_Manager::GetVirtualMachineCPUInformation(THyperVServerItem *AServer, const QString &AMachineName,
                                                      qint32 Waitime)
{
    return RunBlockingOperation(this, TBlockingFamily::Query, QStringLiteral("GetVirtualMachineCPUInformation"),
                                AServer, Waitime, [&](TExecThread &t) { t.MachineName = AMachineName; });
}

bool THyperV_Manager::GetVirtualMachinesCPU(THyperVServerItem *AServer, qint32 Waitime, const QString &AMachineName)
{
    return RunBlockingOperation(this, TBlockingFamily::Query, QStringLiteral("GetVirtualMachinesCPU"), AServer,
                                Waitime, [&](TExecThread &t) { t.MachineName = AMachineName; });
}

bool THyperV_Manager::GetVirtualMachineMemory(const QString &MachineName, THyperVServerItem *AServer, qint32 Waitime)
{
    return RunBlockingOperation(this, TBlockingFamily::Query, QStringLiteral("GetVirtualMachineMemory"), AServer,
                                Waitime, [&](TExecThread &t) { t.MachineName = MachineName; });
}

bool THyperV_Manager::GetVirtualMachineRecources(THyperVServerItem *AServer, const QString &MachineName,
                                                 qint32 Waitime)
{
    return RunBlockingOperation(this, TBlockingFamily::Query, QStringLiteral("GetVirtualMachineRecources"), AServer,
                                Waitime, [&](TExecThread &t) { t.MachineName = MachineName; });
}

bool THyperV_Manager::GetVirtualMachineGlobSettings(THyperVServerItem *AServer, const QString &AMachineName,
                                                    qint32 Waitime)
{
    return RunBlockingOperation(this, TBlockingFamily::Query, QStringLiteral("GetVirtualMachineGlobSettings"),
                                AServer, Waitime, [&](TExecThread &t) { t.MachineName = AMachineName; });
}

bool THyperV_Manager::SetMachineState(THyperVServerItem *AServer, const QString &MachineName, qint32 NewState)
{
    return RunBlockingOperation(this, TBlockingFamily::StateAndConfiguration, QStringLiteral("SetMachineState"),
                                AServer, 0, [&](TExecThread &t) {
                                    t.MachineName = MachineName;
                                    t.NewState = NewState;
                                });
}

bool THyperV_Manager::SetMachineState(const QString &MachineName, qint32 NewState, THyperVServerItem *AServer)
{
    return SetMachineState(AServer, MachineName, NewState);
}

bool THyperV_Manager::ShutdownMachine(THyperVServerItem *AServer, const QString &MachineName, const QString &Reason)
{
    return RunBlockingOperation(this, TBlockingFamily::StateAndConfiguration, QStringLiteral("ShutdownMachine"),
                                AServer, 0, [&](TExecThread &t) {
                                    t.MachineName = MachineName;
                                    t.NewSValue = Reason;
                                });
}

bool THyperV_Manager::MigrateMachine(THyperVServerItem *ASourceServer, THyperVServerItem *ADestination,
                                     const QString &VmName)
{
    return RunBlockingOperation(this, TBlockingFamily::MigrationOnlineOffline, QStringLiteral("MigrateMachine"),
                                ASourceServer, 0, [&](TExecThread &t) {
                                    t.DestServer = ADestination;
                                    t.NewSValue = VmName;
                                });
}

bool THyperV_Manager::QuickMigrateMachine(THyperVServerItem *ASourceServer, THyperVServerItem *ADestination,
                                          const QString &VmGroupName)
{
    return RunBlockingOperation(this, TBlockingFamily::MigrationOnlineOffline, QStringLiteral("QuickMigrateMachine"),
                                ASourceServer, 0, [&](TExecThread &t) {
                                    t.DestServer = ADestination;
                                    t.NewSValue = VmGroupName;
                                });
}

bool THyperV_Manager::BringOnlineOffline(THyperVServerItem *AServer, const QString &AClusterID, bool Online,
                                         qint32 ATimeOut)
{
    return RunBlockingOperation(this, TBlockingFamily::MigrationOnlineOffline, QStringLiteral("BringOnlineOffline"),
                                AServer, 0, [&](TExecThread &t) {
                                    t.NewSValue = AClusterID;
                                    t.ClearOld = Online;
                                    t.NewState = ATimeOut;
                                });
}
