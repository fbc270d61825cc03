// A host's machines changing hands and turning on or off at the cluster's word.
#include "lab/HostState.h"

namespace lab {

std::unique_ptr<MachineRuntime> HostState::releaseMachine(const QString &id)
{
    for (auto it = m_machines.begin(); it != m_machines.end(); ++it) {
        if ((*it)->description().id.compare(id, Qt::CaseInsensitive) != 0)
            continue;
        std::unique_ptr<MachineRuntime> machine = std::move(*it);
        m_machines.erase(it);
        m_byId.remove(machine->description().id.toUpper());
        for (const SnapshotDescription &s : machine->description().snapshots)
            m_bySnapshot.remove(s.id.toUpper());
        for (const DeviceDescription &d : machine->description().devices)
            dropAdapterPorts(machine->description().id, d.id);
        noteDevicesChanged();
        return machine;
    }
    return nullptr;
}

void HostState::adoptMachine(std::unique_ptr<MachineRuntime> machine)
{
    MachineRuntime *runtime = machine.get();
    m_machines.push_back(std::move(machine));
    m_byId.insert(runtime->description().id.toUpper(), runtime);
    for (const SnapshotDescription &s : runtime->description().snapshots)
        m_bySnapshot.insert(s.id.toUpper(), {runtime, &s});
    portsForAdapters(*runtime);
    noteDevicesChanged();
}

bool HostState::switchMachine(const QString &id, MachineState state)
{
    MachineRuntime *m = machine(id);
    if (!m)
        return false;
    // The cluster's word ends a state change under way.
    m->m_transition.reset();
    if (m->m_state == state)
        return true;
    const int64_t now = nowMono();
    m->m_onTimeAtMark = state == MachineState::Off ? 0 : m->onTimeMs(now);
    m->m_markMono = now;
    m->m_state = state;
    m->m_stateChanged = nowLocal();
    noteDevicesChanged();
    return true;
}

} // namespace lab
