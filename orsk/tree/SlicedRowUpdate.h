#pragma once
// Brings the rows of a large host in line with the engine a slice at a time, one slice per turn of
// the event loop, so that key presses and paints are served between slices (a poll changes nearly
// every running machine's row, and reading and placing 10,000 of them at once takes longer than a
// key press may wait). Only rows that stay where they are change here. When the host lists the
// machines its rows show and none had to move, the host is in line once its last slice is placed;
// otherwise (a machine came, went, moved or was renamed, or its cluster shows it) the host's own
// refresh has to follow, which then finds the rows the slices placed unchanged.
#include "orsk/tree/InventoryReader.h"

#include <QObject>

#include <cstdint>
#include <deque>
#include <functional>

class THyperV_Manager;

namespace orsk {

class InventoryTreeModel;

class SlicedRowUpdate : public QObject {
public:
    // A host with more machines than this is brought in line in slices of this many.
    static constexpr int kSliceRows = 500;

    // done(serial, inLine) comes once a host's last slice was placed (or once it is gone); with
    // inLine false its refresh has to follow.
    SlicedRowUpdate(THyperV_Manager &manager, InventoryTreeModel &model, std::function<void(uint64_t, bool)> done,
                    QObject *parent = nullptr);

    // Starts on the host's rows; one under way starts over, since what changed may lie in rows
    // already placed. False, with nothing started, when the host has too few machines to need
    // slices (or is gone): its refresh can run at once.
    bool start(uint64_t hostSerial);

    // What the slices have cost so far: how many, and the GUI thread's time in them.
    struct Counts {
        quint64 slices = 0;
        qint64 nanoseconds = 0;
    };
    const Counts &counts() const { return m_counts; }

private:
    struct Host {
        uint64_t serial = 0;
        int next = 0;          // the first machine of the next slice
        int placed = 0;        // machine rows read so far
        bool inLine = true;    // no row was left for the refresh
        std::pair<uint64_t, uint64_t> machineChanges;   // at the first slice
    };
    void post();
    void runSlice();

    THyperV_Manager &m_manager;
    InventoryTreeModel &m_model;
    const std::function<void(uint64_t, bool)> m_done;
    std::deque<Host> m_queue;   // hosts take turns, a slice each
    bool m_posted = false;
    Counts m_counts;
};

}
