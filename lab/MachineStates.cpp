/*
 * Moves machines between states over time. A request is turned into an action, checked against the
 * present state and, if allowed, stored as a transition with an end time; until settleMachines
 * runs at or after that time, the machine keeps its old state while the reported codes show the
 * transition. One transition at a time is allowed, and requests made during it are refused.
 * bindStateChanges connects this to the repository's methods.
 */
#include "lab/MachineStates.h"

#include <algorithm>
#include <limits>

namespace lab {

namespace {

enum class Action { Start, TurnOff, Save, Pause, Reboot, Reset };

// Maps a request code to an action. Save and pause have different codes per version: pause is
// 32768 on v1 and 9 on v2. A code of the other version gives no action, like an unknown one.
std::optional<Action> actionOf(uint16_t code, VirtualizationVersion version)
{
    const bool v1 = version == VirtualizationVersion::V1;
    switch (code) {
    case 2: return Action::Start;
    case 3: return Action::TurnOff;
    case 10: return Action::Reboot;
    case 11: return Action::Reset;
    case 6: return v1 ? std::nullopt : std::optional(Action::Save);
    case 9: return v1 ? std::nullopt : std::optional(Action::Pause);
    case 32768: return v1 ? std::optional(Action::Pause) : std::nullopt;
    case 32769: return v1 ? std::optional(Action::Save) : std::nullopt;
    default: return std::nullopt;
    }
}

// EnabledState codes of the transitional states (v1, v2).
struct Transitional {
    uint16_t v1, v2;
};
constexpr Transitional kStarting{32770, 10};
constexpr Transitional kStopping{32774, 4};
constexpr Transitional kSaving{32773, 32773};
constexpr Transitional kPausing{32776, 32776};
constexpr Transitional kResuming{32777, 32777};

struct Plan {
    MachineState target;
    Transitional shows;
    int64_t durationMs;
    // Set when the machine goes from on to on through a reset or reboot. The target alone may
    // equal the present state, so this flag tells settleMachines to start the on time again.
    bool restart = false;
};

// The table of allowed changes; an empty result means the action is refused in that state. A
// paused machine can be reset but not rebooted, and a saved one can only be started or turned off.
std::optional<Plan> planFor(MachineState from, Action action)
{
    switch (from) {
    case MachineState::Off:
        if (action == Action::Start)
            return Plan{MachineState::Running, kStarting, kStartingMs};
        return std::nullopt;
    case MachineState::Running:
        switch (action) {
        case Action::Start: return std::nullopt;
        case Action::TurnOff: return Plan{MachineState::Off, kStopping, kStoppingMs};
        case Action::Save: return Plan{MachineState::Saved, kSaving, kSavingMs};
        case Action::Pause: return Plan{MachineState::Paused, kPausing, kPausingMs};
        case Action::Reboot:
        case Action::Reset: return Plan{MachineState::Running, kStarting, kRestartingMs, true};
        }
        return std::nullopt;
    case MachineState::Paused:
        switch (action) {
        case Action::Start: return Plan{MachineState::Running, kResuming, kResumingMs};
        case Action::TurnOff: return Plan{MachineState::Off, kStopping, kStoppingMs};
        case Action::Save: return Plan{MachineState::Saved, kSaving, kSavingMs};
        case Action::Reset: return Plan{MachineState::Running, kStarting, kRestartingMs, true};
        case Action::Pause:
        case Action::Reboot: return std::nullopt;
        }
        return std::nullopt;
    case MachineState::Saved:
        // Starting restores the saved state; turning off discards it.
        if (action == Action::Start)
            return Plan{MachineState::Running, kStarting, kStartingMs};
        if (action == Action::TurnOff)
            return Plan{MachineState::Off, kStopping, kStoppingMs};
        return std::nullopt;
    }
    return std::nullopt;
}

// No time is spent queued or starting, so the job's whole length is the transition's duration and
// the two end together.
JobPtr startStateJob(HostState &host, const MachineRuntime &machine, int64_t durationMs)
{
    JobRequest job;
    job.machineId = machine.description().id;
    job.kind = QStringLiteral("Changing State");
    job.queuedMs = 0;
    job.startingMs = 0;
    job.runningMs = durationMs;
    return host.startJob(job);
}

QString jobPath(const Repository &repo, const JobPtr &job)
{
    return QStringLiteral("\\\\%1\\%2:%3").arg(repo.server(), repo.nameSpace(), concreteJobRelPath(job->instanceId()));
}

} // namespace

// Keeps m_nextSettleMono at the earliest end time, on which the early return in settleMachines
// depends.
void HostState::beginTransition(MachineRuntime &machine, StateTransition transition)
{
    m_nextSettleMono = std::min(m_nextSettleMono, transition.endMono);
    machine.m_transition = std::move(transition);
}

void HostState::settleMachines()
{
    const int64_t now = nowMono();
    if (m_nextSettleMono > now)
        return;
    // Found anew from the transitions still running; with none left it stays at the maximum and
    // later calls return at once.
    m_nextSettleMono = std::numeric_limits<int64_t>::max();
    for (const auto &m : m_machines) {
        MachineRuntime &machine = *m;
        if (!machine.m_transition)
            continue;
        if (machine.m_transition->endMono > now) {
            m_nextSettleMono = std::min(m_nextSettleMono, machine.m_transition->endMono);
            continue;
        }
        // Copied, because the reset on the next line destroys the original.
        const StateTransition done = *machine.m_transition;
        machine.m_transition.reset();
        const bool wasOn = machine.isOn();
        // Must be read before state and mark change, since it is worked out from the old ones, up
        // to the end of the transition.
        const int64_t onTime = machine.onTimeMs(done.endMono);
        machine.m_state = done.target;
        machine.m_markMono = done.endMono;
        // On time carries over only when the machine was on before and after without a restart;
        // otherwise it begins at 0.
        machine.m_onTimeAtMark = machine.isOn() && wasOn && !done.restart ? onTime : 0;
        // Dated to the planned end, not to this call: with an end at 5000 and now at 5300, the
        // change is stamped 300 ms ago.
        machine.m_stateChanged = nowLocal().addMSecs(done.endMono - now);
        if (wasOn != machine.isOn() || done.restart)
            noteDevicesChanged();
    }
}

// Refuses with the default outcome, without a job, when the code is unknown, a transition is
// running or the state doesn't allow the action. Otherwise the state itself doesn't change yet.
StateChangeOutcome requestStateChange(HostState &host, MachineRuntime &machine, uint16_t requested,
                                      VirtualizationVersion version)
{
    const std::optional<Action> action = actionOf(requested, version);
    if (!action || machine.transition())
        return {};
    const std::optional<Plan> plan = planFor(machine.state(), *action);
    if (!plan)
        return {};
    JobPtr job = startStateJob(host, machine, plan->durationMs);
    host.beginTransition(machine, {plan->target, requested, plan->shows.v1, plan->shows.v2,
                                   host.nowMono() + plan->durationMs, plan->restart});
    return {kReturnJobStarted, std::move(job)};
}

// Asks a running machine's guest to shut down. It starts no job and reports completion at once,
// though the machine turns off only when the transition is settled.
uint32_t initiateShutdown(HostState &host, MachineRuntime &machine, VirtualizationVersion)
{
    // A machine already on its way to Off gives its own code, whether a shutdown or a turn-off
    // started it.
    if (machine.transition())
        return machine.transition()->target == MachineState::Off ? kReturnShutdownInProgress : kReturnInvalidState;
    if (machine.state() != MachineState::Running)
        return kReturnInvalidState;
    host.beginTransition(machine, {MachineState::Off, 3, kStopping.v1, kStopping.v2, host.nowMono() + kGuestShutdownMs});
    return kReturnCompleted;
}

uint16_t reportedEnabledState(const MachineRuntime &machine, VirtualizationVersion version)
{
    if (const auto &t = machine.transition())
        return version == VirtualizationVersion::V1 ? t->v1Code : t->v2Code;
    return enabledState(machine.state(), version);
}

uint16_t reportedRequestedState(const MachineRuntime &machine)
{
    return machine.transition() ? machine.transition()->requested : 12;
}

// Needs a guest system as well as a machine that is on; without one there is nothing to list.
bool hasShutdownComponent(const MachineRuntime &machine)
{
    return machine.isOn() && !machine.description().guestOS.isEmpty();
}

void bindStateChanges(Repository &repository, HostState &host, VirtualizationVersion version)
{
    HostState *h = &host;
    repository.bindMethod(QStringLiteral("Msvm_ComputerSystem"), QStringLiteral("RequestStateChange"),
                          [h, version](MethodCall &call) {
        const wmi::PropertyData *name = call.target.property(QStringLiteral("Name"));
        // Only machines are found by this name; the host's own computer system has the same class
        // and method, and ends in the branch below.
        MachineRuntime *machine = name ? h->machine(name->value.toString()) : nullptr;
        if (!machine) {
            call.setReturnValue(kReturnNotSupported);   // the hosting computer system
            return;
        }
        const wmi::Value requested = call.input(QStringLiteral("RequestedState"));
        const StateChangeOutcome outcome =
            requested.isNull() ? StateChangeOutcome{} : requestStateChange(*h, *machine, uint16_t(requested.toUInt64()), version);
        if (outcome.job)
            call.setOutput(QStringLiteral("Job"), wmi::Value::reference(jobPath(call.repository, outcome.job)));
        call.setReturnValue(outcome.returnValue);
    });
    // Called on the component, not the machine, so the machine is found through SystemName.
    repository.bindMethod(QStringLiteral("Msvm_ShutdownComponent"), QStringLiteral("InitiateShutdown"),
                          [h, version](MethodCall &call) {
        const wmi::PropertyData *system = call.target.property(QStringLiteral("SystemName"));
        MachineRuntime *machine = system ? h->machine(system->value.toString()) : nullptr;
        call.setReturnValue(machine ? initiateShutdown(*h, *machine, version) : kReturnInvalidState);
    });
}

} // namespace lab
