/*
 * Walks clusters, hosts and machines under the inventory lock and flattens them into a list of
 * rows for the tree. A Reader serves one call: its add methods append a row and hand it to a fill
 * function, which writes the cells and pictures of one item. Cells that are not written keep their
 * keep bit, which tells the model to leave them alone. For machines the raw inputs are gathered
 * first, so that a row the model already shows can be passed over without making its texts.
 */
#include "orsk/tree/InventoryReader.h"

#include "engine/core/ClusteredResource.h"
#include "engine/core/HyperVClusterItem.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/ItemLink.h"
#include "engine/core/ServerList.h"
#include "engine/core/VMList.h"
#include "engine/core/VirtualMachineItem.h"
#include "orsk/tree/InventoryLookup.h"
#include "orsk/tree/NodeImages.h"

#include <QSet>

#include <algorithm>
#include <bit>
#include <cmath>

namespace orsk {

namespace {

// One keep bit per column, all set; the shift needs fewer than 32 columns.
constexpr uint32_t kKeepAll = (1u << TreeColumnCount) - 1;

// Halves round away from zero, so 2.5 gives 3.
QString whole(double value)
{
    return QString::number(std::llround(value));
}

QString percent(double value)
{
    return whole(value) + QLatin1Char('%');
}

QString labelled(const QString &description, const QString &name)
{
    return description + QStringLiteral(" (") + name + QLatin1Char(')');
}

// The exact bits let a double sit among the integers of a row source. Even a change too small to
// alter the rounded text counts as a change.
int64_t bitsOf(double value)
{
    return std::bit_cast<int64_t>(value);
}

// Everything fillMachineValues reads, answering included.
void readMachineSource(RowSourceView &source, const TVirtualMachineItem &m, bool answering)
{
    const THyperVServerItem *host = m.FHost;
    // A machine without a host gets -1 as its status. The seventh number packs two flags: bit 0
    // for an answering host, bit 1 for a machine and host that both have a cluster, so both
    // together give 1 | 2 = 3.
    source.numbers = {m.FEnabledState,
                      bitsOf(m.FCPULoad),
                      bitsOf(m.FMemoryVirtualQuantity),
                      bitsOf(m.FMemory),
                      m.FUptime,
                      host ? int64_t(host->Status()) : -1,
                      int64_t(answering) | int64_t(host && host->HyperVCluster() && m.FHyperVCluster) << 1,
                      0};
    // These point at the machine's own strings, so the view is good only while the lock keeps the
    // machine in place; a row that outlives the reading takes a copy.
    source.texts = {&m.FElementName, &m.FGuestOperatingSystem, &m.FDynamicMemoryEnabled,
                    &m.FStatusDescriptions, &m.FHBStatusDescriptions, &m.FLatestJob};
}

// Good for one reading only: the rows are moved out at its end and m_hosts is not cleared.
class Reader {
public:
    Reader(THyperV_Manager &manager, const ShownRows *shown) : m_manager(manager), m_shown(shown) {}

    std::vector<NodeValues> read()
    {
        InventoryLock lock;
        // Clusters and resources are not counted here, so the list may still grow and move its
        // rows.
        m_rows.reserve(size_t(m_manager.VirtualMachineCollection()->Count() + m_manager.HyperVServerCollection()->Count()));
        // Clusters go first so that member hosts land under them; the host loop below then passes
        // over those already met.
        THyperVClusterCollection *clusters = m_manager.HyperVClusterCollection();
        for (int i = 0; i < clusters->Count(); ++i)
            addCluster(*clusters->GetItem(i));
        THyperVServerCollection *hosts = m_manager.HyperVServerCollection();
        for (int i = 0; i < hosts->Count(); ++i)
            addHost(*hosts->GetItem(i), NodeKey{});
        return std::move(m_rows);
    }

    // The subtree that shows the host: its cluster's, when a cluster lists it, else its own.
    std::vector<NodeValues> readSubtreeOf(uint64_t hostSerial, NodeKey &top)
    {
        InventoryLock lock;
        THyperVServerItem *host = hostOf(m_manager, NodeKey{NodeKind::Host, hostSerial, {}});
        if (!host)
            return {};
        THyperVClusterCollection *clusters = m_manager.HyperVClusterCollection();
        for (int i = 0; i < clusters->Count(); ++i) {
            THyperVClusterItem &cluster = *clusters->GetItem(i);
            // The first cluster that lists the host wins, as in read(), where m_hosts keeps the
            // first place a host was met.
            if (cluster.ServerList->IndexOf(host) >= 0) {
                top = NodeKey{NodeKind::Cluster, cluster.ItemSerial, {}};
                addCluster(cluster);
                return std::move(m_rows);
            }
        }
        top = NodeKey{NodeKind::Host, hostSerial, {}};
        addHost(*host, NodeKey{});
        return std::move(m_rows);
    }

    // A slice of the host's rows, as its subtree's reading has them.
    std::vector<NodeValues> readSliceOf(uint64_t hostSerial, HostSlice &slice)
    {
        InventoryLock lock;
        slice.total = 0;
        // Taken under the same lock as the rows, so the counts belong to exactly this reading.
        // They are set even when the host is gone.
        slice.machineChanges = {m_manager.VirtualMachineCollection()->Changes(), MachineLinkChanges()};
        THyperVServerItem *host = hostOf(m_manager, NodeKey{NodeKind::Host, hostSerial, {}});
        if (!host)
            return {};
        slice.hostParent = NodeKey{};
        THyperVClusterCollection *clusters = m_manager.HyperVClusterCollection();
        for (int i = 0; i < clusters->Count() && slice.hostParent.isNull(); ++i)
            if (clusters->GetItem(i)->ServerList->IndexOf(host) >= 0)
                slice.hostParent = NodeKey{NodeKind::Cluster, clusters->GetItem(i)->ItemSerial, {}};
        fillHostValues(add(NodeKey{NodeKind::Host, hostSerial, {}}, slice.hostParent), *host);
        TVMList &machines = *host->VMList();
        slice.total = machines.Count();
        // The range is cut to the list: from 90 with count 50 and a total of 120 reads machines 90
        // to 119. A start past the end gives an empty range, and the result is the host row alone.
        addMachines(*host, machines, std::max(slice.from, 0), std::min(slice.from + slice.count, slice.total),
                    slice.hostParent);
        return std::move(m_rows);
    }

private:
    void addCluster(THyperVClusterItem &cluster)
    {
        const NodeKey key{NodeKind::Cluster, cluster.ItemSerial, {}};
        NodeValues &row = add(key, NodeKey{});
        // Filled before anything else is added, because the next add may reallocate m_rows and
        // leave this reference dangling.
        fillClusterValues(row, cluster);
        // Count cleans the list each time it is asked: once per list.
        TServerList &members = *cluster.ServerList;
        const int memberCount = members.Count();
        for (int i = 0; i < memberCount; ++i)
            if (THyperVServerItem *host = members.GetItem(i))
                addHost(*host, key);
        TClusteredResourceCollection &resources = *cluster.ClusteredResources;
        for (int i = 0; i < resources.Count(); ++i) {
            const TClusteredResourceItem &resource = *resources.GetItem(i);
            if (resource.rType != QLatin1String("Virtual Machine"))
                continue;
            const NodeKey resourceKey{NodeKind::Resource, cluster.ItemSerial, resource.Id};
            // An id listed twice in one cluster gives one row. The set is cleared after each
            // cluster, since the same id elsewhere makes a different key through the cluster's
            // serial.
            if (m_resources.contains(resource.Id))
                continue;
            m_resources.insert(resource.Id);
            fillResourceValues(add(resourceKey, key), resource);
        }
        m_resources.clear();
    }

    void addHost(THyperVServerItem &host, const NodeKey &parent)
    {
        // Keeps a cluster's member from showing again at the top level, and a host that two
        // clusters list from showing twice.
        if (m_hosts.contains(host.ItemSerial))
            return;
        m_hosts.insert(host.ItemSerial);
        const NodeKey key{NodeKind::Host, host.ItemSerial, {}};
        fillHostValues(add(key, parent), host);
        TVMList &machines = *host.VMList();
        addMachines(host, machines, 0, machines.Count(), parent);
    }

    // The host's machines from..to-1; parent is the host row's.
    void addMachines(THyperVServerItem &host, TVMList &machines, int from, int to, const NodeKey &parent)
    {
        const NodeKey key{NodeKind::Host, host.ItemSerial, {}};
        // A host that does not answer leaves its machines' last readings unknown.
        const bool answering = host.Status() == ssConnected;
        // Grows at least twofold: with room for 100 and 110 needed it reserves 200. Reserving just
        // the need would move all rows again for nearly every host.
        if (const size_t need = m_rows.size() + size_t(std::max(to - from, 0)); m_rows.capacity() < need)
            m_rows.reserve(std::max(need, 2 * m_rows.capacity()));
        for (int i = from; i < to; ++i) {
            TVirtualMachineItem *machine = machines.GetItem(i);
            if (!machine)
                continue;
            NodeValues &row = add(NodeKey{NodeKind::Machine, machine->ItemSerial, {}}, key);
            readMachineSource(m_source, *machine, answering);
            // The row's place is compared as well as its source, hence both key and parent. An
            // unchanged row stays in the list, without texts, because the model must still count
            // it as met or it would be removed.
            if (m_shown && m_shown->showsSource(row.key, key, parent, m_source)) {
                row.unchanged = true;
                continue;
            }
            // Goes with the row into the model, where the next reading is compared with it.
            row.source = m_source.copy();
            fillMachineValues(row, *machine);
            // Has to follow fillMachineValues, which has just written these cells from the last
            // readings.
            if (!answering)
                for (int column : {CPUCol, MemoryCol, MemoryUsageCOL, UpTimeCOL})
                    row.set(column, QString());
        }
    }

    // The reference holds only until the next add. A new row keeps every cell until a fill
    // function sets it.
    NodeValues &add(const NodeKey &key, const NodeKey &parent)
    {
        NodeValues &row = m_rows.emplace_back();
        row.key = key;
        row.parent = parent;
        row.keep = kKeepAll;
        return row;
    }

    THyperV_Manager &m_manager;
    const ShownRows *const m_shown;
    RowSourceView m_source;   // the machine being read
    std::vector<NodeValues> m_rows;
    // Serials of the hosts that already have a row in this reading.
    QSet<uint64_t> m_hosts;
    // Resource ids met in the cluster being read.
    QSet<QString> m_resources;
};

} // namespace

// A new Reader for each call, so that no rows or met hosts carry over.
std::vector<NodeValues> readInventory(THyperV_Manager &manager, const ShownRows *shown)
{
    return Reader(manager, shown).read();
}

std::vector<NodeValues> readHostSubtree(THyperV_Manager &manager, uint64_t hostSerial, NodeKey &top,
                                        const ShownRows *shown)
{
    return Reader(manager, shown).readSubtreeOf(hostSerial, top);
}

std::vector<NodeValues> readHostSlice(THyperV_Manager &manager, uint64_t hostSerial, HostSlice &slice,
                                      const ShownRows *shown)
{
    return Reader(manager, shown).readSliceOf(hostSerial, slice);
}

// Whatever this reads from the machine must also be in readMachineSource: a field left out there
// could change while the row is still taken for unchanged, and its old text would stay. Load,
// memory, uptime and guest system are blanked unless the state is 2, so that old readings do not
// linger.
void fillMachineValues(NodeValues &row, const TVirtualMachineItem &m)
{
    const qint32 state = m.FEnabledState;
    const bool running = state == 2;
    row.set(TreeCOL, m.FElementName);
    row.set(NameCOL, m.FElementName);
    row.set(StateCOL, m.EnabledStateAsString());
    // The memory the polls read; a machine whose memory settings were not read yet shows none.
    const QString memory = m.FMemoryVirtualQuantity >= 1 ? whole(m.FMemoryVirtualQuantity) : QString();
    row.set(CPUCol, running ? percent(m.FCPULoad) : QString());
    row.set(MemoryCol, running ? memory : QString());
    row.set(MemoryUsageCOL, running ? whole(m.FMemory) : QString());
    row.set(UpTimeCOL, running ? m.UpTimeAsString() : QString());
    row.set(OperatingsystemCOL, running ? m.FGuestOperatingSystem : QString());
    row.set(DynMemCOL, m.FDynamicMemoryEnabled);
    row.set(statusCOL, !m.FStatusDescriptions.isEmpty() && state != 3 ? m.FStatusDescriptions : QString());
    const QString heartbeat = running && !m.FHBStatusDescriptions.isEmpty()
                                  ? QLatin1Char('[') + m.FHBStatusDescriptions + QLatin1Char(']')
                                  : QString();
    // A job shows in any state, with the heartbeat right behind it, as in "[JOB: a][b]"; without a
    // job the heartbeat stands alone.
    if (!m.FLatestJob.isEmpty())
        row.set(InfoCOL, QStringLiteral("[JOB: ") + m.FLatestJob + QLatin1Char(']') + heartbeat);
    else
        row.set(InfoCOL, state != 3 ? heartbeat : QString());
    row.image = machineImage(state);
    const THyperVServerItem *host = m.FHost;
    // The same condition as the second flag in readMachineSource; change both together.
    row.stateImage = host && host->HyperVCluster() && m.FHyperVCluster ? 40 : kEmptyStateImage;
}

void fillHostValues(NodeValues &row, const THyperVServerItem &h)
{
    const TServerStatusType status = h.Status();
    row.set(TreeCOL, labelled(h.FDescription, h.FServerNameOrIP));
    row.set(StateCOL, THyperVServerItem::ServerStatusAsString(status));
    row.set(OperatingsystemCOL, h.FOperatingSystem);
    if (status == ssConnected) {
        row.set(CPUCol, percent(h.ServerCPUUsage()));
        row.set(MemoryCol, whole(h.ServerMemory()));
        row.set(UpTimeCOL, h.UpTimeAsString());
    } else {
        row.set(CPUCol, QString());
        row.set(UpTimeCOL, QString());   // the memory cell keeps what it showed
    }
    row.set(InfoCOL, h.ConnectError.isEmpty() ? QString() : QStringLiteral("Error: ") + h.ConnectError);
    row.image = 13;
    row.stateImage = statusStateImage(status);
}

// Only three cells are written. The others keep their bits, so the model leaves them as they are,
// which in a new row means empty.
void fillClusterValues(NodeValues &row, const THyperVClusterItem &c)
{
    row.set(TreeCOL, labelled(c.FDescription, c.FClusterNameOrIP));
    row.set(StateCOL, THyperVServerItem::ServerStatusAsString(c.Status()));
    row.set(OperatingsystemCOL, QStringLiteral("Cluster"));
    row.image = 41;
    row.stateImage = statusStateImage(c.Status());
}

void fillResourceValues(NodeValues &row, const TClusteredResourceItem &r)
{
    const QString state = THyperVServerItem::ResourceStateAsString(r.State);
    // A resource with a machine takes over the machine's row and then replaces what differs; the
    // order matters, as the state text is built from the one fillMachineValues has just written.
    if (const TVirtualMachineItem *machine = r.VM()) {
        fillMachineValues(row, *machine);
        row.set(StateCOL, state + QStringLiteral(" | ") + row.cells[StateCOL]);
        row.stateImage = 40;
    } else {
        // Blanked explicitly, as cells left unset would go on showing the values of a machine the
        // resource had before.
        for (int column : {CPUCol, MemoryCol, UpTimeCOL, MemoryUsageCOL, DynMemCOL, OperatingsystemCOL})
            row.set(column, QString());
        row.set(StateCOL, state);
        row.stateImage = kEmptyStateImage;
    }
    // After both branches, since fillMachineValues puts the machine's own name and picture here.
    row.set(TreeCOL, r.OwnerGroup + QStringLiteral(" [") + r.OwnerNode + QLatin1Char(']'));
    row.image = resourceImage(r.State);
}

}
