/*
 * Lets a client end a job through methods bound in the repository. Both handlers read the
 * InstanceID from the call's target and pass it to the host's endJob, whose yes or no becomes the
 * method's return value. RequestStateChange checks the time limit first and the requested state
 * second, so a call that asks for a time limit never reaches the job.
 */
#include "lab/JobMethods.h"

#include "lab/Jobs.h"

namespace lab {

namespace {

// CIM_ConcreteJob.RequestStateChange's documented return values.
enum : uint32_t {
    kChangeCompleted = 0,
    kChangeNotSupported = 1,
    kChangeInvalidParameter = 5,
    kChangeInvalidTransition = 4097,
    kChangeTimeoutUnsupported = 4098,
};

// CIM_Job.KillJob's.
enum : uint32_t {
    kKillSuccess = 0,
    kKillFailed = 4,
};

// The RequestedState values.
enum : uint16_t {
    kRequestStart = 2,
    kRequestSuspend = 3,
    kRequestTerminate = 4,
    kRequestKill = 5,
    kRequestService = 6,
};

const QString kJobClass = QStringLiteral("Msvm_ConcreteJob");

// A target without an InstanceID gives an empty string, which endJob gets like any other id.
QString instanceIdOf(const MethodCall &call)
{
    const wmi::PropertyData *id = call.target.property(QStringLiteral("InstanceID"));
    return id ? id->value.toString() : QString();
}

// A TimeoutPeriod of Null or a zero interval asks for no time limit.
bool noTimeLimit(const wmi::Value &timeout)
{
    if (timeout.isNull())
        return true;
    const QString text = timeout.toString();
    return text.isEmpty() || text == QLatin1String("00000000000000.000000:000");
}

} // namespace

void bindJobMethods(Repository &repository, HostState &host, VirtualizationVersion version)
{
    // The handlers capture this pointer by value and run after this function has returned, so the
    // host state must outlive the bindings.
    HostState *h = &host;
    repository.bindMethod(kJobClass, QStringLiteral("RequestStateChange"), [h](MethodCall &call) {
        if (!noTimeLimit(call.input(QStringLiteral("TimeoutPeriod")))) {
            call.setReturnValue(kChangeTimeoutUnsupported);
            return;
        }
        const uint64_t requested = call.input(QStringLiteral("RequestedState")).toUInt64();
        switch (requested) {
        case kRequestTerminate:
        case kRequestKill: {
            // Both requests end the job and differ only in the state they leave: 4 gives
            // Terminated (8), 5 gives Killed (9).
            const uint16_t state = requested == kRequestKill ? kJobKilled : kJobTerminated;
            call.setReturnValue(h->endJob(instanceIdOf(call), state) ? kChangeCompleted : kChangeInvalidTransition);
            return;
        }
        case kRequestStart:
        case kRequestSuspend:
        case kRequestService:
            // A Hyper-V job can be neither suspended nor put into service.
            call.setReturnValue(kChangeNotSupported);
            return;
        default:
            call.setReturnValue(kChangeInvalidParameter);
            return;
        }
    });
    if (version == VirtualizationVersion::V2) {
        repository.bindMethod(kJobClass, QStringLiteral("KillJob"), [h](MethodCall &call) {
            const bool deleteOnKill = call.input(QStringLiteral("DeleteOnKill")).toBool();
            call.setReturnValue(h->endJob(instanceIdOf(call), kJobKilled, deleteOnKill) ? kKillSuccess : kKillFailed);
        });
    }
}

} // namespace lab
