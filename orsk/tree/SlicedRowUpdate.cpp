/*
 * Works through a queue of hosts, one slice for each queued call on the event loop. start() queues
 * a host and post() schedules runSlice(), which reads a slice, places its rows in the model and
 * puts an unfinished host back at the end. The progress kept with each host decides what m_done is
 * told after the last slice.
 */
#include "orsk/tree/SlicedRowUpdate.h"

#include "engine/core/HyperVServerItem.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/VMList.h"
#include "orsk/tree/InventoryLookup.h"
#include "orsk/tree/InventoryTreeModel.h"

#include <algorithm>
#include <chrono>

namespace orsk {

SlicedRowUpdate::SlicedRowUpdate(THyperV_Manager &manager, InventoryTreeModel &model,
                                 std::function<void(uint64_t, bool)> done, QObject *parent)
    : QObject(parent), m_manager(manager), m_model(model), m_done(std::move(done))
{
}

bool SlicedRowUpdate::start(uint64_t hostSerial)
{
    const auto under = std::find_if(m_queue.begin(), m_queue.end(), [&](const Host &h) { return h.serial == hostSerial; });
    if (under != m_queue.end()) {
        // The restart resets the counters but keeps a false inLine, so the refresh already found
        // necessary still follows.
        const bool inLine = under->inLine;
        *under = Host{hostSerial};
        under->inLine = inLine;
        return true;
    }
    {
        // The lock covers both the lookup and the use of the host, and is released before anything
        // is queued.
        InventoryLock lock;
        THyperVServerItem *host = hostOf(m_manager, NodeKey{NodeKind::Host, hostSerial, {}});
        if (!host || host->VMList()->Count() <= kSliceRows)
            return false;
    }
    m_queue.push_back(Host{hostSerial});
    post();
    return true;
}

void SlicedRowUpdate::post()
{
    // At most one call is pending however many hosts wait; runSlice() clears the flag and posts
    // again while the queue has entries.
    if (m_posted)
        return;
    m_posted = true;
    // Queued behind whatever input came meanwhile.
    QMetaObject::invokeMethod(this, [this] { runSlice(); }, Qt::QueuedConnection);
}

void SlicedRowUpdate::runSlice()
{
    m_posted = false;
    if (m_queue.empty())
        return;
    const auto started = std::chrono::steady_clock::now();
    // The destructor counts the slice on either return below, so the time spent in m_done is
    // included.
    struct Count {
        Counts &counts;
        std::chrono::steady_clock::time_point started;
        ~Count()
        {
            ++counts.slices;
            counts.nanoseconds +=
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count();
        }
    } count{m_counts, started};
    Host host = m_queue.front();
    m_queue.pop_front();
    HostSlice slice;
    slice.from = host.next;
    slice.count = kSliceRows;
    const std::vector<NodeValues> rows = readHostSlice(m_manager, host.serial, slice, &m_model);
    // The first slice's value is the reference; a later slice that reads another one makes inLine
    // false for good.
    if (host.next == 0)
        host.machineChanges = slice.machineChanges;
    const int left = m_model.updateInPlace(rows);
    // A cluster's subtree shows the host's machines in its resource rows too: its refresh places them.
    host.inLine = host.inLine && left == 0 && slice.total > 0 && slice.hostParent.isNull()
                  && slice.machineChanges == host.machineChanges;
    // Each slice brings the host's row too, as its machines' rows were read.
    host.placed += std::max(int(rows.size()) - 1, 0);
    // With 1200 machines the slices start at 0, 500 and 1000 and add 500, 500 and 200 to placed;
    // next then reaches 1500 and ends the run.
    host.next += kSliceRows;
    const bool last = host.next >= slice.total;
    if (!last)
        m_queue.push_back(host);
    if (!m_queue.empty())
        post();
    if (!last)
        return;
    // Every machine the host lists was read, and the host shows no other row.
    const QModelIndex hostRow = m_model.indexOf(NodeKey{NodeKind::Host, host.serial, {}});
    m_done(host.serial, host.inLine && hostRow.isValid() && host.placed == slice.total
                            && m_model.rowCount(hostRow) == slice.total);
}

}
