/*
 * Runs one operation on a worker thread while the caller waits, and turns the outcome into a
 * Boolean. A request passes the family's refusal test, gets a deadline, has its thread filled and
 * started, and then waits on the completion object that the thread shares. False covers a refusal,
 * a failed start, a time-out and a worker that answered false, so a caller cannot tell them apart
 * by the result alone.
 */
#include "engine/core/BlockingFamilies.h"

#include "engine/core/BlockingWait.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "platform/Clock.h"

namespace {

bool refused(THyperV_Manager *manager, TBlockingFamily family, const THyperVServerItem *server)
{
    if (!manager || !server)
        return true;
    // A worker started now could outlive the host.
    if (server->Destroying)
        return true;
    // Each family answers inside the switch; a value outside the enumeration falls through to the
    // refusal at the end.
    switch (family) {
    case TBlockingFamily::StateAndConfiguration:
    case TBlockingFamily::MachineCreation:
    case TBlockingFamily::Query:
        return !server->Active() || !manager->Active();
    case TBlockingFamily::MachineDeletion:
        return server->Status() != ssConnected;
    case TBlockingFamily::MigrationOnlineOffline:
        return false;
    }
    return true;
}

} // namespace

bool RunBlockingOperation(THyperV_Manager *AManager, TBlockingFamily AFamily, const QString &AExecMethod,
                          THyperVServerItem *AServer, qint32 AWaitime,
                          const std::function<void(TExecThread &)> &Fill,
                          const std::function<void(const TExecThread &)> &Finished)
{
    if (refused(AManager, AFamily, AServer))
        return false;

    qint64 wait = AFamily == TBlockingFamily::Query ? AWaitime : AManager->WMILocatorTimeOutMilliSec();
    if (AFamily == TBlockingFamily::MachineCreation)
        wait += AWaitime;
    // The deadline is fixed before the thread is made, so time spent in Fill and Start counts
    // against the wait. With a component time-out of 20000 and AWaitime 5000, machine creation may
    // last 25000 ms from here.
    const qint64 deadline = platform::Clock::current().monotonicMs() + wait;
    // A handler may free the host during the wait; the serial tells whether it is still the same.
    const uint64_t serial = AServer->ItemSerial;

    std::shared_ptr<TExecThread> thread = TExecThread::Create(AExecMethod);
    thread->RAVivezaz = AManager;
    thread->Server = AServer;
    thread->SkipConnectionTest = AFamily == TBlockingFamily::MigrationOnlineOffline;
    if (Fill)
        Fill(*thread);
    // Fill has to be done by now, because the worker may read its fields as soon as it starts.
    if (!thread->Start())
        return false;

    if (AFamily == TBlockingFamily::Query && wait <= 0)
        return false;   // nothing to wait for; the status stays whatever the worker does

    const std::shared_ptr<TExecCompletion> completion = thread->Completion();
    if (BlockingWait(*completion, deadline)) {
        if (Finished)
            Finished(*thread);
        return completion->Result().toBool();
    }

    const bool marksOffline = AFamily == TBlockingFamily::StateAndConfiguration
                              || AFamily == TBlockingFamily::MachineCreation
                              || AFamily == TBlockingFamily::MachineDeletion
                              || (AFamily == TBlockingFamily::Query && wait > 0);
    // Holds comes first because AServer may already be freed; SetStatus is reached only when both
    // address and serial still match.
    if (marksOffline && AManager->HyperVServerCollection()->Holds(AServer, serial))
        AServer->SetStatus(ssOffline);
    return false;
}
