// The blocking forms of the VM configuration and lifecycle operations whose workers run on a
// TExecThread. Each gives its worker a copy of the caller's bag, which the caller may free as soon
// as the operation has returned.
#include "engine/core/BlockingFamilies.h"
#include "engine/core/DeviceItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/vmconfig/ConfigWrite.h"
#include "engine/core/InventoryLock.h"

namespace {
TPropertyBag copyOf(const TPropertyBag *ABag)
{
    return ABag ? *ABag : TPropertyBag();
}
} // namespace

bool THyperV_Manager::SetVirtualMachineMemory(const QString &MachineName, THyperVServerItem *AServer,
                                              const TPropertyBag *NewValues)
{
    // A bag the command line cannot be built from is refused here, not by a worker that would end
    // without an answer and leave the host marked offline.
    try {
        if (AServer && AServer->ServerVersion() >= wmi2012)
            RequireMemoryValues(copyOf(NewValues));
    } catch (const EConfigValueError &) {
        return false;
    }
    return RunBlockingOperation(this, TBlockingFamily::StateAndConfiguration, QStringLiteral("SetVirtualMachineMemory"),
                                AServer, 0, [&](TExecThread &t) {
                                    t.MachineName = MachineName;
                                    t.NewValues = copyOf(NewValues);
                                });
}

bool THyperV_Manager::SetVirtualMachineCPUCount(const QString &MachineName, THyperVServerItem *AServer,
                                                const TPropertyBag *NewValues)
{
    return RunBlockingOperation(this, TBlockingFamily::StateAndConfiguration,
                                QStringLiteral("SetVirtualMachineCPUCount"), AServer, 0, [&](TExecThread &t) {
                                    t.MachineName = MachineName;
                                    t.NewValues = copyOf(NewValues);
                                });
}

bool THyperV_Manager::SetMachine_SettingData(const QString &MachineName, const QString &SettingInstanceID,
                                             THyperVServerItem *AServer, const TPropertyBag *NewValues,
                                             const QString &RecourceDefClass)
{
    // A value the host cannot take is refused here, before a worker is started for it.
    try {
        RequireSystemSettingValues(copyOf(NewValues));
    } catch (const EConfigValueError &) {
        return false;
    }
    return RunBlockingOperation(this, TBlockingFamily::StateAndConfiguration, QStringLiteral("SetMachine_SettingData"),
                                AServer, 0, [&](TExecThread &t) {
                                    t.MachineName = MachineName;
                                    t.InstanceID = SettingInstanceID;
                                    t.NewValues = copyOf(NewValues);
                                    t.RecourceDefClass = RecourceDefClass;
                                });
}

bool THyperV_Manager::CreateVirtualMachine(THyperVServerItem *AServer, const TPropertyBag *NewValues)
{
    // The worker follows the define's job (up to the locator time-out) and then waits for the host's
    // list to show the machine: the wait covers both.
    return RunBlockingOperation(this, TBlockingFamily::MachineCreation, QStringLiteral("CreateVirtualMachine"), AServer,
                                qint32(ConfigJobWaitMs(WMILocatorTimeOutMilliSec()) + MachineCreationWaitMs()),
                                [&](TExecThread &t) { t.NewValues = copyOf(NewValues); });
}

bool THyperV_Manager::DestroyVirtualMachine(const QString &MachineName, THyperVServerItem *AServer)
{
    return RunBlockingOperation(this, TBlockingFamily::MachineDeletion, QStringLiteral("DestroyVirtualMachine"),
                                AServer, 0, [&](TExecThread &t) { t.MachineName = MachineName; });
}

bool THyperV_Manager::RemoveDevice(THyperVServerItem *AServer, const QString &AMachineName,
                                   THyperVDeviceItem *Recource, qint32 Waitime)
{
    return RunBlockingOperation(this, TBlockingFamily::Query, QStringLiteral("RemoveDevice"), AServer, Waitime,
                                [&](TExecThread &t) {
                                    t.MachineName = AMachineName;
                                    // The worker may outlive the wait and the item: it gets the device's key.
                                    InventoryLock lock;
                                    t.InstanceID = Recource ? Recource->FInstanceID : QString();
                                });
}
