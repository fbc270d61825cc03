#pragma once
// The pattern every blocking operation of the component follows, with the rules of its family:
// the refusal test, the worker made, filled and started, the wait (BlockingWait.h), the result of a
// finished worker, or the family's time-out rule.
//
//   Family                  refused unless                      waits                       time-out
//   StateAndConfiguration   host and component active           WMILocatorTimeOutMilliSec   host Offline
//   MachineCreation         host and component active           WMILocatorTimeOutMilliSec   host Offline
//                                                               + Waitime (the worker's own
//                                                               wait for the new machine)
//   MachineDeletion         host connected                      WMILocatorTimeOutMilliSec   host Offline
//   MigrationOnlineOffline  (never; the worker skips the        WMILocatorTimeOutMilliSec   no change
//                           connection test)
//   Query                   host and component active           Waitime                     host Offline when
//                                                                                           Waitime > 0
//
// Every family also refuses an operation without a host. A wait of 0 or less starts the worker and
// answers False at once. After a time-out the operation answers at once and the worker goes on
// alone; a host that a handler removed during the wait is not touched.
#include "engine/core/ExecThread.h"

#include <functional>

enum class TBlockingFamily {
    StateAndConfiguration,
    MachineCreation,
    MachineDeletion,
    MigrationOnlineOffline,
    Query,
};

// Runs the worker named AExecMethod for AServer under AFamily's rules. Fill sets the operation's
// fields on the new thread (Server and RAVivezaz are set already); Finished, when given, runs on
// the calling thread when the worker finished in time, before its Boolean result is answered.
// AWaitime is the query family's wait, and what machine creation adds to the component's; the
// other families read the component's.
bool RunBlockingOperation(THyperV_Manager *AManager, TBlockingFamily AFamily, const QString &AExecMethod,
                          THyperVServerItem *AServer, qint32 AWaitime,
                          const std::function<void(TExecThread &)> &Fill = {},
                          const std::function<void(const TExecThread &)> &Finished = {});
