// The blocking forms of the summary refresh and of the machine-list read: their workers run on a
// TExecThread while the caller waits.
#include "engine/core/BlockingFamilies.h"
#include "engine/core/HyperV_Manager.h"

bool THyperV_Manager::GetVMSummaryInformation(const QString &MachineName, THyperVServerItem *AServer,
                                              const QString &ResultInfo, const QString &ReqInfo, qint32 Waitime)
{
    return RunBlockingOperation(this, TBlockingFamily::Query, QStringLiteral("GetVMSummaryInformation"), AServer,
                                Waitime, [&](TExecThread &t) {
                                    t.MachineName = MachineName;
                                    t.ResultInfo = ResultInfo;
                                    t.ReqInfo = ReqInfo;
                                });
}

bool THyperV_Manager::GetVirtualMachines(THyperVServerItem *AServer, qint32 Waitime, const QString &AMachineName,
                                         bool ClearOld)
{
    return RunBlockingOperation(this, TBlockingFamily::Query, QStringLiteral("GetVirtualMachines"), AServer, Waitime,
                                [&](TExecThread &t) {
                                    t.MachineName = AMachineName;
                                    t.ClearOld = ClearOld;
                                });
}
