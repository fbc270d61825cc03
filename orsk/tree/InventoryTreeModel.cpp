/*
 * Holds the inventory as a tree of nodes and merges flat readings into it, telling the views only
 * what changed. Each parent owns its children, while m_nodes finds a node by key. A merge stamps
 * the rows it meets with a new generation, updates those it knows, removes unstamped ones within
 * its scope, and inserts new ones in blocks at their sorted places. updateInPlace is the lighter
 * way, for readings that move nothing. The reader asks showsSource which machine rows need no
 * texts, so its answer must still hold when the reading is applied.
 */
#include "orsk/tree/InventoryTreeModel.h"

#include "orsk/tree/NodeIcon.h"

#include <algorithm>
#include <functional>

namespace orsk {

// A node's address is the internal pointer of its model indexes, so it must stay put while its row
// moves; that is why the children are held by pointer.
struct InventoryTreeModel::Node {
    NodeKey key;
    Node *parent = nullptr;
    std::vector<std::unique_ptr<Node>> children;
    // The node's position in its parent's children, kept by renumber after each change so that an
    // index can be made without a search.
    int row = 0;
    // False until the views are told of the row; children can be added to such a node without
    // signals.
    bool inModel = false;
    // The generation of the last merge that met this row.
    unsigned seen = 0;
    std::array<QString, TreeColumnCount> cells;
    int image = kNoImage;
    int stateImage = kEmptyStateImage;
    RowSource source;
    bool sourceShown = false;   // the row shows what source makes, and nothing since
};

namespace {

// Takes raw and owning pointers alike. Texts that differ only in case count as equal, and the
// stable sorts then keep their order.
template <class NodePtr>
bool textLess(const NodePtr &a, const NodePtr &b)
{
    return QString::compare(a->cells[TreeCOL], b->cells[TreeCOL], Qt::CaseInsensitive) < 0;
}

// A reading that still says not connected does not undo the picture set by setConnecting; any
// other state replaces it. Without a connection attempt under way the result is 16.
int resolvedStateImage(int wanted, int current)
{
    if (wanted != kStateImageNotConnected)
        return wanted;
    return current == kConnectingImage ? kConnectingImage : 16;
}

} // namespace

InventoryTreeModel::InventoryTreeModel(QObject *parent) : QAbstractItemModel(parent), m_root(std::make_unique<Node>())
{
    // The root is never shown itself but counts as in the model, so new top rows are inserted with
    // signals. Its default key equals the null parent key of such rows.
    m_root->inModel = true;
}

InventoryTreeModel::~InventoryTreeModel() = default;

// Takes a complete reading: a row missing from it is removed from the tree.
void InventoryTreeModel::apply(const std::vector<NodeValues> &rows)
{
    ++m_generation;
    // Rows are accepted only under a stamped parent, and no row of the reading stands for the
    // root.
    m_root->seen = m_generation;
    applyWithin(m_root.get(), rows);
}

// False means that nothing was changed and the tree needs a full reading. The first row must be
// the top itself, already shown under the same parent.
bool InventoryTreeModel::applySubtree(const NodeKey &top, const std::vector<NodeValues> &rows)
{
    Node *scope = m_nodes.value(top);
    if (!scope || !scope->inModel || rows.empty() || rows.front().key != top)
        return false;
    Node *scopeParent = rows.front().parent.isNull() ? m_root.get() : m_nodes.value(rows.front().parent);
    if (scope->parent != scopeParent)
        return false;
    // A row shown elsewhere in the tree, outside this subtree, moves: only a full reading knows
    // where it belongs.
    for (const NodeValues &v : rows) {
        if (v.unchanged)
            continue;   // shown under its parent, a row of this reading
        const Node *node = m_nodes.value(v.key);
        if (!node)
            continue;
        // Climbs from the row towards the root; passing the root without meeting scope means the
        // row lies outside the subtree.
        while (node && node != scope)
            node = node->parent;
        if (!node)
            return false;
    }
    ++m_generation;
    // Lets the top row be accepted. The top's siblings stay unstamped but are not lost, as removal
    // starts below scope.
    scopeParent->seen = m_generation;
    applyWithin(scope, rows);
    return true;
}

// The order of the stages matters: known rows are updated and new ones collected, then unmet rows
// go, then parents with changed texts are sorted, then new rows are inserted by binary search,
// which needs sorted children. Changes are reported last, when the row numbers are final.
void InventoryTreeModel::applyWithin(Node *scope, const std::vector<NodeValues> &rows)
{
    const unsigned generation = m_generation;
    std::vector<Changed> changed;
    std::vector<Node *> resort;                      // parents whose children's texts changed
    std::vector<std::pair<Node *, std::vector<Node *>>> pending;   // new rows of rows in the model
    // Maps a parent to its place in pending; a number stays right when that vector grows, where a
    // pointer would not.
    QHash<Node *, size_t> pendingOf;
    std::vector<std::unique_ptr<Node>> unplaced;     // owners of the pending rows

    // Rows come in runs of one parent: its look-up is kept for the run.
    const NodeKey *lastParentKey = nullptr;
    Node *lastParent = nullptr;
    for (const NodeValues &v : rows) {
        Node *parent = lastParentKey && *lastParentKey == v.parent ? lastParent
                       : v.parent.isNull()                        ? m_root.get()
                                                                  : m_nodes.value(v.parent);
        lastParentKey = &v.parent;
        lastParent = parent;
        // A row whose parent was not met in this pass is dropped, which is why parents must come
        // before their children.
        if (!parent || parent->seen != generation)
            continue;
        Node *node = m_nodes.value(v.key);
        if (node && node->seen == generation)
            continue;   // shown once, where it was met first
        if (v.unchanged) {
            // Read against this model as showing its source: a row that is not there any more
            // comes whole with the next reading.
            if (node)
                node->seen = generation;
            continue;
        }
        // A node cannot change parents in place: it is removed with its whole subtree and made
        // anew below. Its descendants are made anew too when their own rows come.
        if (node && node->parent != parent) {
            removeNode(node);
            node = nullptr;
        }
        if (node) {
            node->seen = generation;
            const uint32_t columns = updateNode(*node, v);
            // This bit is also set when just the picture changed; sortChildren returns at once if
            // the order still holds.
            if (columns & (1u << TreeCOL))
                resort.push_back(parent);
            if (columns)
                changed.push_back({node, columns});
            continue;
        }
        auto created = std::make_unique<Node>();
        node = created.get();
        node->key = v.key;
        node->seen = generation;
        for (int c = 0; c < TreeColumnCount; ++c)
            if (!(v.keep & (1u << c)))
                node->cells[c] = v.cells[c];
        node->image = v.image;
        node->stateImage = resolvedStateImage(v.stateImage, kNoImage);
        node->sourceShown = v.source.has_value();
        if (v.source)
            node->source = *v.source;
        node->parent = parent;
        m_nodes.insert(v.key, node);
        // A new row under a shown parent waits for its insertion. Under a parent that is itself
        // new it is attached directly: a new host with three machines becomes one inserted row
        // that brings its children along.
        if (parent->inModel) {
            auto it = pendingOf.find(parent);
            if (it == pendingOf.end()) {
                it = pendingOf.insert(parent, pending.size());
                pending.push_back({parent, {}});
            }
            pending[*it].second.push_back(node);
            unplaced.push_back(std::move(created));
        } else {
            parent->children.push_back(std::move(created));
        }
    }

    // The waiting rows are in no children list yet, so this pass does not see them.
    removeUnseen(scope);
    std::sort(resort.begin(), resort.end());
    resort.erase(std::unique(resort.begin(), resort.end()), resort.end());
    for (Node *parent : resort)
        sortChildren(parent);

    // The pending rows leave their owners' list as they are inserted.
    QHash<Node *, std::unique_ptr<Node> *> owners;
    // Points into unplaced, which must not grow or shrink until the rows have been moved out.
    for (auto &owner : unplaced)
        owners.insert(owner.get(), &owner);
    for (auto &[parent, nodes] : pending) {
        std::stable_sort(nodes.begin(), nodes.end(), textLess<Node *>);
        std::vector<std::unique_ptr<Node>> owned;
        owned.reserve(nodes.size());
        for (Node *n : nodes)
            owned.push_back(std::move(*owners.value(n)));
        auto &children = parent->children;
        const QModelIndex parentIndex = indexOfNode(parent);
        size_t j = 0;
        while (j < owned.size()) {
            // One insertion takes all new rows that fit in the same gap. With A, D, F shown and B,
            // C, E new, B finds position 1 and C joins it before D, giving rows 1 to 2; E is then
            // looked up afresh and goes in at 4. A text equal to a shown one goes after it.
            const size_t pos = std::upper_bound(children.begin(), children.end(), owned[j], textLess<std::unique_ptr<Node>>)
                               - children.begin();
            size_t k = j + 1;
            while (k < owned.size() && (pos == children.size() || textLess(owned[k], children[pos])))
                ++k;
            beginInsertRows(parentIndex, int(pos), int(pos + (k - j) - 1));
            // Readies a whole new subtree, sorted and numbered, before the views can ask for it.
            // The node's own row is set by the renumber of its parent.
            std::function<void(Node *)> place = [&](Node *n) {
                n->inModel = true;
                std::stable_sort(n->children.begin(), n->children.end(), textLess<std::unique_ptr<Node>>);
                renumber(n, 0);
                for (auto &c : n->children)
                    place(c.get());
            };
            for (size_t i = j; i < k; ++i)
                place(owned[i].get());
            children.insert(children.begin() + pos, std::make_move_iterator(owned.begin() + j),
                            std::make_move_iterator(owned.begin() + k));
            // Before endInsertRows, since views ask for indexes as soon as it signals.
            renumber(parent, pos);
            endInsertRows();
            j = k;
        }
    }

    reportChanged(changed);
}

// Returns a bit for each column that needs repainting, 0 if none. The pictures are drawn in the
// tree column, so a change of either sets that column's bit.
uint32_t InventoryTreeModel::updateNode(Node &node, const NodeValues &v)
{
    uint32_t columns = 0;
    for (int c = 0; c < TreeColumnCount; ++c)
        if (!(v.keep & (1u << c)) && node.cells[c] != v.cells[c]) {
            node.cells[c] = v.cells[c];
            columns |= 1u << c;
        }
    const int stateImage = resolvedStateImage(v.stateImage, node.stateImage);
    if (node.image != v.image || node.stateImage != stateImage) {
        node.image = v.image;
        node.stateImage = stateImage;
        columns |= 1u << TreeCOL;
    }
    // A row that came without a source must not pass for one that shows its old source.
    node.sourceShown = v.source.has_value();
    if (v.source)
        node.source = *v.source;
    return columns;
}

// Writes values without stamping, adding, removing or sorting, so it also suits a partial reading.
// Returns how many rows it had to leave; when that is not 0, a merge is needed to place them.
int InventoryTreeModel::updateInPlace(const std::vector<NodeValues> &rows)
{
    std::vector<Changed> changed;
    int left = 0;
    for (const NodeValues &v : rows) {
        if (v.unchanged)
            continue;   // shown under its parent, the reading asked
        Node *node = m_nodes.value(v.key);
        // A row that would move, among its siblings or to another parent, waits for apply().
        if (!node || !node->inModel || !node->parent || node->parent->key != v.parent
            || (!(v.keep & (1u << TreeCOL)) && node->cells[TreeCOL] != v.cells[TreeCOL])) {
            ++left;
            continue;
        }
        if (const uint32_t columns = updateNode(*node, v))
            changed.push_back({node, columns});
    }
    reportChanged(changed);
    return left;
}

void InventoryTreeModel::reportChanged(std::vector<Changed> &changed)
{
    // Neighbouring rows of one parent that changed are reported together: a poll changes most
    // running machines, and the view takes one report of a block as cheaply as one of a row.
    std::sort(changed.begin(), changed.end(), [](const Changed &a, const Changed &b) {
        // std::less orders pointers to unrelated objects reliably, which a plain < does not
        // promise.
        return a.node->parent != b.node->parent ? std::less<const Node *>()(a.node->parent, b.node->parent)
                                                : a.node->row < b.node->row;
    });
    for (size_t i = 0; i < changed.size();) {
        size_t j = i + 1;
        // Changed rows 3, 4, 5 and 8 of one parent give two reports, 3 to 5 and 8. The columns of
        // a block are joined: bits 1 and 4 report columns 1 to 4. The searches below end because
        // callers list only rows with some bit set.
        uint32_t columns = changed[i].columns;
        while (j < changed.size() && changed[j].node->parent == changed[i].node->parent
               && changed[j].node->row == changed[j - 1].node->row + 1)
            columns |= changed[j++].columns;
        int first = 0;
        while (!(columns & (1u << first)))
            ++first;
        int last = TreeColumnCount - 1;
        while (!(columns & (1u << last)))
            --last;
        Q_EMIT dataChanged(indexOfNode(changed[i].node, first), indexOfNode(changed[j - 1].node, last));
        i = j;
    }
}

void InventoryTreeModel::removeSubtreeFromHash(Node *node)
{
    m_nodes.remove(node->key);
    for (auto &child : node->children)
        removeSubtreeFromHash(child.get());
}

void InventoryTreeModel::removeNode(Node *node)
{
    Node *parent = node->parent;
    const int row = node->row;
    beginRemoveRows(indexOfNode(parent), row, row);
    // Before the erase, which frees the nodes; m_nodes would otherwise keep pointers to them.
    removeSubtreeFromHash(node);
    parent->children.erase(parent->children.begin() + row);
    renumber(parent, size_t(row));
    endRemoveRows();
}

// Goes from the last child to the first, so a removal does not shift the rows still to be checked.
// Neighbouring unmet rows go in one removal, each with its whole subtree; rows that were met are
// searched further down.
void InventoryTreeModel::removeUnseen(Node *parent)
{
    auto &children = parent->children;
    for (int last = int(children.size()) - 1; last >= 0;) {
        Node *node = children[size_t(last)].get();
        if (node->seen == m_generation) {
            removeUnseen(node);
            --last;
            continue;
        }
        int first = last;
        while (first > 0 && children[size_t(first - 1)]->seen != m_generation)
            --first;
        beginRemoveRows(indexOfNode(parent), first, last);
        for (int i = first; i <= last; ++i)
            removeSubtreeFromHash(children[size_t(i)].get());
        children.erase(children.begin() + first, children.begin() + last + 1);
        renumber(parent, size_t(first));
        endRemoveRows();
        last = first - 1;
    }
}

void InventoryTreeModel::sortChildren(Node *parent)
{
    auto &children = parent->children;
    if (std::is_sorted(children.begin(), children.end(), textLess<std::unique_ptr<Node>>))
        return;
    const QPersistentModelIndex parentIndex = indexOfNode(parent);
    Q_EMIT layoutAboutToBeChanged({parentIndex}, QAbstractItemModel::VerticalSortHint);
    std::stable_sort(children.begin(), children.end(), textLess<std::unique_ptr<Node>>);
    renumber(parent, 0);
    const QModelIndexList persistent = persistentIndexList();
    // Selection and expansion hang on persistent indexes. Each still carries its node's address,
    // so its new row is read from the node. Only direct children of the sorted parent have moved;
    // deeper indexes stay valid.
    for (const QModelIndex &old : persistent) {
        Node *node = nodeOf(old);
        if (node && node->parent == parent)
            changePersistentIndex(old, createIndex(node->row, old.column(), node));
    }
    Q_EMIT layoutChanged({parentIndex}, QAbstractItemModel::VerticalSortHint);
}

// Rows before from must already be numbered right.
void InventoryTreeModel::renumber(Node *parent, size_t from)
{
    for (size_t i = from; i < parent->children.size(); ++i)
        parent->children[i]->row = int(i);
}

bool InventoryTreeModel::showsSource(const NodeKey &key, const NodeKey &parent, const NodeKey &grandparent,
                                     const RowSourceView &source) const
{
    const Node *node = m_nodes.value(key);
    if (!node || !node->sourceShown || !node->inModel || !node->parent || node->parent->key != parent)
        return false;
    // The grandparent counts because a host that moves is removed together with its machines. A
    // machine row reported as unchanged would then have no node left to keep, so it has to come
    // whole.
    const Node *above = node->parent->parent;
    return (above ? above->key : NodeKey{}) == grandparent && source.sameAs(node->source);
}

NodeKey InventoryTreeModel::keyOf(const QModelIndex &index) const
{
    const Node *node = nodeOf(index);
    return node ? node->key : NodeKey{};
}

QModelIndex InventoryTreeModel::indexOf(const NodeKey &key, int column) const
{
    const Node *node = m_nodes.value(key);
    return node && node->inModel ? indexOfNode(node, column) : QModelIndex();
}

void InventoryTreeModel::setConnecting(const QModelIndex &index)
{
    Node *node = nodeOf(index);
    if (!node)
        return;
    node->stateImage = kConnectingImage;
    node->cells[StateCOL] = QStringLiteral("Connecting...");
    // The cell no longer shows what the source makes. Without this, an equal source would pass as
    // unchanged and the text set here would stay.
    node->sourceShown = false;
    // The range starts at column 0 and ends at the state column, to cover both the picture and the
    // text.
    Q_EMIT dataChanged(indexOfNode(node, 0), indexOfNode(node, StateCOL));
}

void InventoryTreeModel::setStateText(const QModelIndex &index, const QString &AText)
{
    Node *node = nodeOf(index);
    if (!node)
        return;
    node->cells[StateCOL] = AText;
    node->sourceShown = false;
    Q_EMIT dataChanged(indexOfNode(node, StateCOL), indexOfNode(node, StateCOL));
}

InventoryTreeModel::Node *InventoryTreeModel::nodeOf(const QModelIndex &index) const
{
    // An index of another model, such as a proxy, gives null, as its internal pointer is not a
    // Node.
    return index.isValid() && index.model() == this ? static_cast<Node *>(index.internalPointer()) : nullptr;
}

QModelIndex InventoryTreeModel::indexOfNode(const Node *node, int column) const
{
    // The root maps to the invalid index, which is how Qt names the top level.
    if (!node || node == m_root.get())
        return {};
    return createIndex(node->row, column, const_cast<Node *>(node));
}

QModelIndex InventoryTreeModel::index(int row, int column, const QModelIndex &parent) const
{
    const Node *p = parent.isValid() ? nodeOf(parent) : m_root.get();
    if (!p || row < 0 || size_t(row) >= p->children.size() || column < 0 || column >= TreeColumnCount)
        return {};
    return createIndex(row, column, p->children[size_t(row)].get());
}

QModelIndex InventoryTreeModel::parent(const QModelIndex &child) const
{
    const Node *node = nodeOf(child);
    return node ? indexOfNode(node->parent) : QModelIndex();
}

int InventoryTreeModel::rowCount(const QModelIndex &parent) const
{
    // By Qt's convention only column 0 has children.
    if (parent.column() > 0)
        return 0;
    const Node *p = parent.isValid() ? nodeOf(parent) : m_root.get();
    return p ? int(p->children.size()) : 0;
}

int InventoryTreeModel::columnCount(const QModelIndex &) const
{
    return TreeColumnCount;
}

bool InventoryTreeModel::hasChildren(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return !m_root->children.empty();
    if (parent.column() > 0)
        return false;
    const Node *node = nodeOf(parent);
    // Hosts and clusters always offer to expand: expanding one connects it.
    return node && (node->key.kind == NodeKind::Host || node->key.kind == NodeKind::Cluster || !node->children.empty());
}

QVariant InventoryTreeModel::data(const QModelIndex &index, int role) const
{
    const Node *node = nodeOf(index);
    if (!node)
        return {};
    switch (role) {
    case Qt::DisplayRole: return node->cells[size_t(index.column())];
    case Qt::DecorationRole:
        if (index.column() == TreeCOL)
            return nodeIcon(node->image, node->stateImage);
        return {};
    // The picture numbers and the node kind are given for any column, unlike the icon.
    case ImageIndexRole: return node->image;
    case StateImageIndexRole: return node->stateImage;
    case NodeKindRole: return int(node->key.kind);
    default: return {};
    }
}

QVariant InventoryTreeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= TreeColumnCount)
        return {};
    return QString::fromLatin1(treeColumnInfo(section).caption);
}

Qt::ItemFlags InventoryTreeModel::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

}
