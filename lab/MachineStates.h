#pragma once
// How a machine moves between its states: Msvm_ComputerSystem.RequestStateChange and
// Msvm_ShutdownComponent.InitiateShutdown as each namespace version documents them, through
// transitional states over the lab's clock.
#include "lab/MethodReturnCodes.h"
#include "lab/Virtualization.h"

namespace lab {

// How long each transition takes on the lab's clock.
constexpr int64_t kStartingMs = 2000;
constexpr int64_t kStoppingMs = 500;
constexpr int64_t kSavingMs = 2000;
constexpr int64_t kPausingMs = 500;
constexpr int64_t kResumingMs = 500;
constexpr int64_t kRestartingMs = 1000;
constexpr int64_t kGuestShutdownMs = 3000;

struct StateChangeOutcome {
    uint32_t returnValue = kReturnInvalidState;
    JobPtr job;   // the job that follows the change; nullptr when refused
};

// Starts the change the code asks for, in the codes of the version, or refuses it (a code the
// version does not know, or a change the machine cannot make now) and changes nothing.
StateChangeOutcome requestStateChange(HostState &host, MachineRuntime &machine, uint16_t requested,
                                      VirtualizationVersion version);

// The guest shuts itself down: refused unless the machine runs and no change is under way.
uint32_t initiateShutdown(HostState &host, MachineRuntime &machine, VirtualizationVersion version);

// Msvm_ComputerSystem.EnabledState now, transitional states included.
uint16_t reportedEnabledState(const MachineRuntime &machine, VirtualizationVersion version);
// Msvm_ComputerSystem.RequestedState now: the code of the change under way, else 12 (not applicable).
uint16_t reportedRequestedState(const MachineRuntime &machine);

// The guest's shutdown integration service answers while the machine is on and has a guest.
bool hasShutdownComponent(const MachineRuntime &machine);

// Binds RequestStateChange and InitiateShutdown to the namespace.
void bindStateChanges(Repository &repository, HostState &host, VirtualizationVersion version);

} // namespace lab
