// Stand-ins for the VM inventory and state workers that arrive later: the cluster migrations and
// online/offline. Each does nothing and answers False. This file goes when they arrive.
#include "engine/core/HyperV_Manager.h"

bool THyperV_Manager::MigrateMachineInt(wmi::SWbemServices *, THyperVServerItem *, THyperVServerItem *, const QString &)
{
    return false;
}

bool THyperV_Manager::QuickMigrateMachineInt(wmi::SWbemServices *, THyperVServerItem *, THyperVServerItem *,
                                             const QString &)
{
    return false;
}

bool THyperV_Manager::BringOnlineOfflineInt(wmi::SWbemServices *, THyperVServerItem *, const QString &, bool, qint32)
{
    return false;
}
