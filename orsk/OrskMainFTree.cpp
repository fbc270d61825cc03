// The management window's inventory tree: its refresh from the engine, the engine events that ask
// for one, the selection, expansion and double click, "Goto VM" and the detail pages that fit the
// current item.
#include "orsk/OrskMainF.h"

#include "engine/core/ClusteredResource.h"
#include "engine/core/HyperVClusterItem.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/VirtualMachineItem.h"
#include "orsk/tree/HeaderColumnMenu.h"
#include "orsk/tree/InventoryLookup.h"
#include "orsk/tree/InventoryReader.h"
#include "orsk/tree/InventoryTreeModel.h"
#include "orsk/tree/NodeIcon.h"
#include "orsk/tree/SearchBar.h"
#include "orsk/tree/SlicedRowUpdate.h"
#include "orsk/tree/TreeColumns.h"
#include "orsk/tree/TreeItemDelegate.h"
#include "orsk/tree/TreeSearch.h"
#include "orsk/NestedWait.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QImage>
#include <QPixmap>

#include <algorithm>
#include <chrono>
#include <utility>

using orsk::NodeKey;
using orsk::NodeKind;

void ThvMGMMainF::SetupTree()
{
    TreeModel = new orsk::InventoryTreeModel(this);
    MainTree->setModel(TreeModel);
    MainTree->setItemDelegate(new orsk::TreeItemDelegate(MainTree));
    MainTree->setIconSize(orsk::kNodeIconSize);
    QHeaderView *header = MainTree->header();
    header->setStretchLastSection(false);
    // The widths fit an uptime such as "14:00:00:04" in a font where it takes 60 pixels; a wider
    // font widens every column alike.
    const double scale = std::max(1.0, MainTree->fontMetrics().horizontalAdvance(QStringLiteral("00:00:00:00")) / 60.0);
    for (int c = 0; c < orsk::TreeColumnCount; ++c) {
        header->resizeSection(c, int(orsk::treeColumnInfo(c).width * scale));
        header->setSectionHidden(c, orsk::treeColumnInfo(c).hidden);
    }
    // A host's longest status text stays whole.
    const int stateWidth = MainTree->fontMetrics().horizontalAdvance(QStringLiteral("Not Connected")) + 12;
    header->resizeSection(orsk::StateCOL, std::max(header->sectionSize(orsk::StateCOL), stateWidth));
    orsk::attachColumnMenu(header);
    FRowSlices = new orsk::SlicedRowUpdate(*HyperV_Manager1, *TreeModel, [this](uint64_t serial, bool inLine) {
        // The refresh still runs for a host in line, for what follows a pass (the actions, a
        // row first shown connected), without reading it again.
        FSlicedHosts.insert(serial, inLine);
        FRefreshHosts.insert(serial);
        PostTreeRefresh();
    }, this);
    SetupSearch();
    connect(MainTree->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!FTreeSignalsHeld)
            MainTreeSelectionChanged();
    });
    connect(MainTree, &QTreeView::expanded, this, &ThvMGMMainF::MainTreeExpanded);
    connect(MainTree, &QAbstractItemView::doubleClicked, this, &ThvMGMMainF::MainTreeDblClick);
    connect(MainTree, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        // The menu's items act on the row it was opened on, whatever becomes current meanwhile.
        const QModelIndex row = MainTree->indexAt(at);
        FMenuNode = row.isValid() ? TreeModel->keyOf(row) : SelectedNode();
        PopupMenu1->popup(MainTree->viewport()->mapToGlobal(at));
    });
    connect(PopupMenu1, &QMenu::aboutToHide, this, [this] {
        // The triggered item runs after the menu hid: the row is forgotten on the next turn.
        QMetaObject::invokeMethod(this, [this] { FMenuNode = {}; }, Qt::QueuedConnection);
    });
}

void ThvMGMMainF::SetupSearch()
{
    SearchPanel = new orsk::SearchBar(this);
    MainLayout->insertWidget(0, SearchPanel);
    orsk::TreeSearchHooks hooks;
    hooks.isMachine = [](const QModelIndex &index) {
        return NodeKind(index.data(orsk::InventoryTreeModel::NodeKindRole).toInt()) == NodeKind::Machine;
    };
    TreeSearch = std::make_unique<orsk::TreeSearchRunner>(*MainTree, ProgressPanel, std::move(hooks));
    // The walk connects hosts as it expands them, serving events meanwhile.
    connect(SearchPanel, &orsk::SearchBar::searchRequested, this, [this](const QString &text) {
        const TNestedWait wait;
        TreeSearch->Search(text);
    });
    connect(SearchPanel, &orsk::SearchBar::searchNextRequested, this, [this](const QString &text) {
        const TNestedWait wait;
        TreeSearch->SearchNext(text);
    });
    connect(SearchPanel, &orsk::SearchBar::refreshRequested, this, &ThvMGMMainF::RefreshClick);
}

void ThvMGMMainF::RefreshClick()
{
    RefreshTree();
}

void ThvMGMMainF::RefreshTree()
{
    RunTreeRefresh(true);
}

void ThvMGMMainF::RunTreeRefresh(bool whole)
{
    if (!HyperV_Manager1 || !HyperV_Manager1->Active())
        return;
    // A refresh asked for while one runs comes right after it, once, with what changed meanwhile.
    if (InRefresh) {
        FRefreshPending = true;
        FWholeRefreshWanted |= whole;
        return;
    }
    if (!whole && !FWholeRefreshWanted && FRefreshHosts.isEmpty())
        return;
    InRefresh = true;
    struct Guard {
        ThvMGMMainF *w;
        ~Guard()
        {
            w->FTreeSignalsHeld = false;
            w->InRefresh = false;
            w->FRefreshPending = false;
        }
    } guard{this};
    do {
        FRefreshPending = false;
        const auto started = std::chrono::steady_clock::now();
        const NodeKey selected = SelectedNode();
        FTreeSignalsHeld = true;
        // The top rows that were read; none: every row.
        std::optional<QSet<NodeKey>> tops;
        if (whole || FWholeRefreshWanted) {
            FWholeRefreshWanted = false;
            FRefreshHosts.clear();
            TreeModel->apply(orsk::readInventory(*HyperV_Manager1, TreeModel));
            ++TreeRefreshes.wholeReadings;
        } else {
            tops = ApplyHostRows(std::exchange(FRefreshHosts, {}));
        }
        whole = false;
        // The view moves the selection to a neighbour of a removed row; a vanished item leaves
        // nothing selected instead.
        if (!selected.isNull() && !TreeModel->indexOf(selected).isValid())
            MainTree->selectionModel()->clear();
        FTreeSignalsHeld = false;
        AddSvrButt->setVisible(TreeModel->rowCount() == 0);
        ExpandConnectedRows(tops);
        // The row of a vanished item took the selection with it.
        if (SelectedNode() != selected)
            MainTreeSelectionChanged();
        SelectCurrentHostRow();
        UpdateTreeActions();
        // A pass that only handed hosts to the slices read nothing.
        if (!tops || !tops->isEmpty()) {
            ++TreeRefreshes.passes;
            TreeRefreshes.nanoseconds +=
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count();
        }
    } while (FRefreshPending);
}

void ThvMGMMainF::SelectCurrentHostRow()
{
    // The selected host row and the current host agree: a host that became current without a
    // click (added, connected from its page or by a switch, expanded) gets its row selected, and a
    // host row stays selected only while its host is current. Machine, cluster and resource rows
    // are the user's choice and stay.
    if (!TreeModel || FCurrentMachine)
        return;
    const NodeKey selected = SelectedNode();
    if (selected.kind != NodeKind::None && selected.kind != NodeKind::Host)
        return;
    NodeKey key;
    if (FCurrentServer) {
        InventoryLock lock;
        if (HyperV_Manager1->HyperVServerCollection()->Contains(FCurrentServer))
            key = orsk::keyOf(FCurrentServer);
    }
    if (selected == key)
        return;
    const QModelIndex row = key.isNull() ? QModelIndex() : TreeModel->indexOf(key);
    if (!row.isValid() && selected.isNull())
        return;
    const bool held = FTreeSignalsHeld;
    FTreeSignalsHeld = true;
    if (row.isValid())
        MainTree->selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    else
        MainTree->selectionModel()->clear();
    FTreeSignalsHeld = held;
    UpdateTreeActions();
}

std::optional<QSet<orsk::NodeKey>> ThvMGMMainF::ApplyHostRows(const QSet<uint64_t> &hosts)
{
    // Members of one cluster share its subtree: it is read once.
    QSet<NodeKey> done;
    for (const uint64_t serial : hosts) {
        // A large host's rows come in slices first; the reading here, which is not split, is
        // needed only when the slices could not place every row.
        if (const auto sliced = FSlicedHosts.constFind(serial); sliced != FSlicedHosts.cend()) {
            const bool inLine = *sliced;
            FSlicedHosts.erase(sliced);
            if (inLine) {
                done.insert(NodeKey{NodeKind::Host, serial, {}});
                continue;
            }
        } else if (FRowSlices->start(serial)) {
            continue;
        }
        NodeKey top;
        std::vector<orsk::NodeValues> rows = orsk::readHostSubtree(*HyperV_Manager1, serial, top, TreeModel);
        if (rows.empty() || done.contains(top))
            continue;   // a host that is gone went with the refresh that removed it
        done.insert(top);
        ++TreeRefreshes.subtreeReadings;
        if (!TreeModel->applySubtree(top, rows)) {
            // A new row, or one that moved: only the whole reading places it.
            TreeModel->apply(orsk::readInventory(*HyperV_Manager1, TreeModel));
            ++TreeRefreshes.wholeReadings;
            return std::nullopt;
        }
    }
    return done;
}

void ThvMGMMainF::ExpandConnectedRows(const std::optional<QSet<NodeKey>> &tops)
{
    // A connected host or cluster opens once, when its row first shows connected, so its
    // machines show without a click; the user's collapsing is kept afterwards.
    auto visit = [this](const QModelIndex &row) {
        const NodeKey key = TreeModel->keyOf(row);
        if ((key.kind != NodeKind::Host && key.kind != NodeKind::Cluster) || FExpandedOnce.contains(key)
            || row.data(orsk::InventoryTreeModel::StateImageIndexRole).toInt() != 12)
            return;
        FExpandedOnce.insert(key);
        FExpandHeld = true;
        MainTree->expand(row);
        FExpandHeld = false;
    };
    auto visitTop = [&](const QModelIndex &top) {
        visit(top);
        if (TreeModel->keyOf(top).kind == NodeKind::Cluster)
            for (int j = 0; j < TreeModel->rowCount(top); ++j)
                visit(TreeModel->index(j, 0, top));
    };
    // Only the rows read can have come to show connected.
    if (tops) {
        for (const NodeKey &key : *tops)
            if (const QModelIndex top = TreeModel->indexOf(key); top.isValid())
                visitTop(top);
        return;
    }
    for (int i = 0; i < TreeModel->rowCount(); ++i)
        visitTop(TreeModel->index(i, 0));
}

orsk::NodeKey ThvMGMMainF::SelectedNode() const
{
    if (!TreeModel || !MainTree->selectionModel())
        return {};
    const QModelIndexList rows = MainTree->selectionModel()->selectedRows();
    return rows.isEmpty() ? NodeKey{} : TreeModel->keyOf(rows.first());
}

TClusteredResourceItem *ThvMGMMainF::CurrentClusterResource() const
{
    InventoryLock lock;
    return HyperV_Manager1 ? orsk::resourceOf(*HyperV_Manager1, FCurrentCluerRecource) : nullptr;
}

void ThvMGMMainF::MainTreeSelectionChanged()
{
    const NodeKey key = SelectedNode();
    TVirtualMachineItem *machine = nullptr;
    THyperVServerItem *host = nullptr;
    THyperVClusterItem *cluster = nullptr;
    bool resource = false;
    {
        InventoryLock lock;
        switch (key.kind) {
        case NodeKind::Machine:
            if ((machine = orsk::machineOf(*HyperV_Manager1, key))) {
                host = machine->Host();
                cluster = machine->HyperVCluster();
            }
            break;
        case NodeKind::Host:
            if ((host = orsk::hostOf(*HyperV_Manager1, key)))
                cluster = host->HyperVCluster();
            break;
        case NodeKind::Cluster: cluster = orsk::clusterOf(*HyperV_Manager1, key); break;
        case NodeKind::Resource:
            if (TClusteredResourceItem *r = orsk::resourceOf(*HyperV_Manager1, key)) {
                resource = true;
                machine = r->VM();
            }
            break;
        case NodeKind::None: break;
        }
    }
    try {
        if (resource) {
            FCurrentCluerRecource = key;
            if (machine)
                SetCMachine(machine);
        } else if (key.kind == NodeKind::Machine && machine) {
            SetCMachine(machine);
            FCurrentServer = host;
            FCurrentCluster = cluster;
        } else if (key.kind == NodeKind::Host && host) {
            SetCMachine(nullptr);
            SetCServer(host);
            FCurrentCluster = cluster;
        } else if (key.kind == NodeKind::Cluster && cluster) {
            SetCMachine(nullptr);
            SetCServer(nullptr);
            SetCluster(cluster);
        } else {
            SetCMachine(nullptr);
            SetCServer(nullptr);
            SetCluster(nullptr);
        }
    } catch (...) {
    }
    MainTree->setFocus();
    UpdateTreeActions();
}

void ThvMGMMainF::MainTreeExpanded(const QModelIndex &index)
{
    if (FExpandHeld)
        return;
    const QPointer<ThvMGMMainF> self(this);
    const TNestedWait wait;
    const NodeKey key = TreeModel->keyOf(index);
    if (key.kind == NodeKind::Host) {
        TServerStatusType status;
        THyperVServerItem *host;
        {
            InventoryLock lock;
            host = orsk::hostOf(*HyperV_Manager1, key);
            if (!host)
                return;
            status = host->Status();
        }
        TreeModel->setConnecting(index);
        QCoreApplication::processEvents();
        if (!self)
            return;
        {
            // A handler that ran meanwhile may have removed the host.
            InventoryLock lock;
            host = orsk::hostOf(*HyperV_Manager1, key);
        }
        if (!host) {
            RefreshClick();
            return;
        }
        if (status == ssOffline || status == ssNotConnected) {
            SetCServer(nullptr);
            // The blocking connection serves events while it waits: the window stays alive, and
            // the host may be gone when it returns.
            host->Connect(-1);
            if (!self)
                return;
        }
        {
            InventoryLock lock;
            host = orsk::hostOf(*HyperV_Manager1, key);
        }
        if (host)
            SetCServer(host);
    } else if (key.kind == NodeKind::Cluster) {
        TServerStatusType status;
        THyperVClusterItem *cluster;
        {
            InventoryLock lock;
            cluster = orsk::clusterOf(*HyperV_Manager1, key);
            if (!cluster)
                return;
            status = cluster->Status();
        }
        TreeModel->setConnecting(index);
        QCoreApplication::processEvents();
        if (!self)
            return;
        {
            InventoryLock lock;
            cluster = orsk::clusterOf(*HyperV_Manager1, key);
        }
        if (!cluster) {
            RefreshClick();
            return;
        }
        if (status == ssOffline || status == ssNotConnected) {
            SetCluster(nullptr);
            cluster->Connect();
            if (!self)
                return;
            {
                InventoryLock lock;
                cluster = orsk::clusterOf(*HyperV_Manager1, key);
            }
            if (cluster)
                SetCluster(cluster);
        }
    }
    RefreshClick();
}

void ThvMGMMainF::MainTreeDblClick()
{
    const NodeKey key = SelectedNode();
    TVirtualMachineItem *machine = nullptr;
    {
        InventoryLock lock;
        if (TClusteredResourceItem *r = orsk::resourceOf(*HyperV_Manager1, key))
            machine = r->VM();
        else
            machine = orsk::machineOf(*HyperV_Manager1, key);
    }
    // Hosts and clusters only open or close, as the tree does by itself.
    if (machine && machine == FCurrentMachine)
        ConnectRDP(machine, false);
}

void ThvMGMMainF::GotoVM1Click()
{
    NodeKey machineKey, hostKey, clusterKey;
    {
        InventoryLock lock;
        TClusteredResourceItem *r = orsk::resourceOf(*HyperV_Manager1, SelectedNode());
        TVirtualMachineItem *machine = r ? r->VM() : nullptr;
        if (!machine)
            return;
        machineKey = orsk::keyOf(machine);
        hostKey = orsk::keyOf(machine->Host());
        clusterKey = orsk::keyOf(machine->HyperVCluster());
    }
    // Expanding connects a host or cluster that is not connected and refreshes the tree.
    for (const NodeKey &k : {clusterKey, hostKey}) {
        const QModelIndex index = TreeModel->indexOf(k);
        if (index.isValid() && !MainTree->isExpanded(index))
            MainTree->expandRecursively(index);
    }
    const QModelIndex index = TreeModel->indexOf(machineKey);
    if (!index.isValid())
        return;
    MainTree->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    MainTree->scrollTo(index, QAbstractItemView::PositionAtTop);
}

void ThvMGMMainF::Find1Click()
{
    SearchPanel->open();
}

void ThvMGMMainF::HyperV_Manager1MachinesUpdated(THyperVServerItem *AServer)
{
    if (HyperV_Manager1->Active())
        RequestHostRefresh(AServer);
}

void ThvMGMMainF::HyperV_Manager1ClusterUpdated()
{
    // The cluster poll refreshes the tree only while a cluster or resource row is selected.
    const NodeKind kind = SelectedNode().kind;
    if (kind == NodeKind::Cluster || kind == NodeKind::Resource)
        RequestRefresh();
}

void ThvMGMMainF::RequestRefresh()
{
    FWholeRefreshWanted = true;
    PostTreeRefresh();
}

void ThvMGMMainF::RequestHostRefresh(THyperVServerItem *AServer)
{
    // The events are raised while their host lives (its thread waits for the handler): its
    // serial is read now, its rows when the refresh runs.
    if (AServer)
        RequestHostRefresh(AServer->ItemSerial);
    else
        RequestRefresh();
}

void ThvMGMMainF::RequestHostRefresh(uint64_t AHostSerial)
{
    FRefreshHosts.insert(AHostSerial);
    FSlicedHosts.remove(AHostSerial);   // what the slices placed is out of date again
    PostTreeRefresh();
}

void ThvMGMMainF::PostTreeRefresh()
{
    // Every host's polls raise their events apart; a burst of them becomes one refresh, and the
    // polling thread that raised one does not wait for the tree.
    if (FRefreshPosted)
        return;
    FRefreshPosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            FRefreshPosted = false;
            RunTreeRefresh(false);
        },
        Qt::QueuedConnection);
}

void ThvMGMMainF::HyperV_Manager1MachineBitMapUpdated(TVirtualMachineItem *)
{
    if (!HyperV_Manager1->Active() || !FCurrentMachine)
        return;
    try {
        QImage picture;
        {
            InventoryLock lock;
            if (!HyperV_Manager1->VirtualMachineCollection()->Contains(FCurrentMachine) || FCurrentMachine->FName.isEmpty())
                return;
            const TBitmap &thumb = FCurrentMachine->FThumb;
            if (thumb.Width > 0 && thumb.Height > 0 && thumb.Pixels.size() >= thumb.Width * thumb.Height * 2)
                picture = QImage(reinterpret_cast<const uchar *>(thumb.Pixels.constData()), thumb.Width, thumb.Height,
                                 thumb.Width * 2, QImage::Format_RGB16)
                              .copy();
        }
        // Painted with the next turn of the event loop: a picture painted at once, while its page
        // is being shown, paints the whole page within the key press that showed it.
        Image1->setPixmap(QPixmap::fromImage(picture));
    } catch (...) {
    }
}

void ThvMGMMainF::ShowHidePages()
{
    try {
        auto visible = [this](QWidget *page) { return PageControl1->isTabVisible(PageControl1->indexOf(page)); };
        // The page shown stays; a page the tabs fell back on while none was shown does not.
        QWidget *active = PageControl1->currentWidget();
        if (active && !visible(active))
            active = nullptr;
        const bool machine = FCurrentMachine;
        const bool host = FCurrentServer && !machine;
        const bool connected = host && FCurrentServer->Status() == ssConnected;
        const bool cluster = FCurrentCluster && !FCurrentServer && !machine;
        const std::pair<QWidget *, bool> pages[] = {{vmSummary, machine}, {SnapTab, machine},   {svrSummary, host},
                                                    {SrvPerf, connected},  {svrNet, connected}, {SvrDisks, connected},
                                                    {cluTab, cluster}};
        auto shownAfter = [&](QWidget *page) {
            for (const auto &[p, shown] : pages)
                if (p == page)
                    return shown;
            return visible(page);
        };
        QWidget *current = nullptr;
        if (active && shownAfter(active))
            current = active;
        else if (machine)
            current = vmSummary;
        else if (FCurrentServer && shownAfter(SrvPerf))
            current = SrvPerf;
        else if (FCurrentServer)
            current = svrSummary;
        // Each change lays the tab bar out anew: only a page whose visibility changes is touched,
        // and the pages to come are shown and made current before the others go, so that the
        // tabs never fall back on a page in between.
        for (const auto &[page, shown] : pages)
            if (shown && !visible(page))
                PageControl1->setTabVisible(PageControl1->indexOf(page), true);
        if (current)
            PageControl1->setCurrentWidget(current);
        for (const auto &[page, shown] : pages)
            if (!shown && visible(page))
                PageControl1->setTabVisible(PageControl1->indexOf(page), false);
    } catch (...) {
    }
}
