/*
 * Takes, removes and applies snapshots of a machine and keeps the host's index of them valid. Each
 * operation edits the machine's snapshot list, its current snapshot or its captured states, then
 * calls snapshotsChanged, without which the index could keep pointers to moved or erased entries.
 * Captured states are keyed by the id in upper case, so every lookup must convert first.
 */
#include "lab/MachineSnapshots.h"

#include <QUuid>

#include <set>

namespace lab {

// Rebuilds the whole index and moves the revision on. Call it after the last edit to a list, not
// before.
void HostState::snapshotsChanged()
{
    // The index points into the machines' snapshot lists, which a change may have moved.
    m_bySnapshot.clear();
    for (const auto &m : m_machines)
        for (const SnapshotDescription &snap : m->description().snapshots)
            m_bySnapshot.insert(snap.id.toUpper(), {m.get(), &snap});
    ++m_snapshotsRevision;
}

// Sets the state at once, without a transition or job, and starts the on time again from 0.
void HostState::restoreSnapshotState(MachineRuntime &machine, MachineState state)
{
    machine.m_state = state;
    machine.m_markMono = nowMono();
    machine.m_onTimeAtMark = 0;
    machine.m_stateChanged = nowLocal();
    noteDevicesChanged();
}

namespace {

std::vector<SnapshotDescription>::iterator findSnapshot(MachineRuntime &machine, const QString &id)
{
    auto &list = machine.description().snapshots;
    return std::find_if(list.begin(), list.end(), [&](const SnapshotDescription &s) { return s.id.compare(id, Qt::CaseInsensitive) == 0; });
}

} // namespace

QString takeSnapshot(HostState &host, MachineRuntime &machine)
{
    MachineDescription &d = machine.description();
    SnapshotDescription s;
    s.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    s.created = host.nowLocal();
    s.elementName = QStringLiteral("%1 - (%2)").arg(d.elementName, s.created.toString(QStringLiteral("M/d/yyyy - h:mm:ss AP")));
    // Read before currentSnapshot is overwritten below: the former current snapshot becomes the
    // parent.
    s.parentId = d.currentSnapshot;
    s.notes = d.notes;
    d.snapshots.push_back(s);
    d.currentSnapshot = s.id;
    machine.captured()[s.id.toUpper()] = {machine.configuration(), machine.state()};
    host.snapshotsChanged();
    return s.id;
}

bool removeSnapshot(HostState &host, MachineRuntime &machine, const QString &snapshotId, bool withChildren)
{
    MachineDescription &d = machine.description();
    const auto it = findSnapshot(machine, snapshotId);
    if (it == d.snapshots.end())
        return false;
    // Copied, because the erase below invalidates the iterator.
    const QString id = it->id;
    const QString parent = it->parentId;
    std::set<QString> gone{id.toUpper()};
    if (withChildren) {
        // Parents come before children, so one pass in order finds every descendant.
        for (const SnapshotDescription &s : d.snapshots)
            if (gone.count(s.parentId.toUpper()))
                gone.insert(s.id.toUpper());
    }
    // With A, B, C in a chain, removing B alone gives C the parent A. With children, B and C both
    // go and nothing is left to move.
    for (SnapshotDescription &s : d.snapshots)
        if (!gone.count(s.id.toUpper()) && gone.count(s.parentId.toUpper()))
            s.parentId = parent;
    // The current snapshot falls back to the removed one's parent, which is empty for a root.
    if (gone.count(d.currentSnapshot.toUpper()))
        d.currentSnapshot = parent;
    std::erase_if(d.snapshots, [&](const SnapshotDescription &s) { return gone.count(s.id.toUpper()) > 0; });
    for (const QString &g : gone)
        machine.captured().erase(g);
    host.snapshotsChanged();
    return true;
}

bool canApplySnapshot(const MachineRuntime &machine, const QString &snapshotId)
{
    if (!machine.snapshot(snapshotId) || machine.transition())
        return false;
    return machine.state() == MachineState::Off || machine.state() == MachineState::Saved;
}

bool applySnapshot(HostState &host, MachineRuntime &machine, const QString &snapshotId)
{
    if (!canApplySnapshot(machine, snapshotId))
        return false;
    const QString id = machine.snapshot(snapshotId)->id;
    // Stays Off, with the configuration untouched, when nothing was captured for this snapshot.
    MachineState state = MachineState::Off;
    if (const auto c = machine.captured().find(id.toUpper()); c != machine.captured().end()) {
        machine.configuration() = c->second.configuration;
        // A snapshot of a machine that ran holds its memory: applied, the machine is saved.
        state = c->second.state == MachineState::Off ? MachineState::Off : MachineState::Saved;
    }
    machine.description().currentSnapshot = id;
    host.restoreSnapshotState(machine, state);
    host.snapshotsChanged();
    return true;
}

} // namespace lab
