// Stand-in for the summary refresh of a host's machines, which lives with the VM inventory
// operations. This file goes when they arrive; until then the refresh reads nothing.
#include "engine/core/HyperV_Manager.h"

bool THyperV_Manager::GetVMSummaryInformationInt(wmi::SWbemServices *wmiServices, const QString &AMachineName,
                                                 THyperVServerItem *AServer, const QString &ResInfo,
                                                 const QString &ReqInfo, TServerThread *FromThread)
{
    return false;
}
