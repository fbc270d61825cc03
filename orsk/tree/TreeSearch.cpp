#include "orsk/tree/TreeSearch.h"

#include "engine/core/AsciiCase.h"

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QList>
#include <QPersistentModelIndex>
#include <QSet>
#include <QTreeView>

#include <utility>
#include <vector>

namespace orsk {

namespace {

// A set of nodes that stays right while rows are inserted, removed or moved: the nodes are held
// as persistent indexes, and the hash of their present positions is rebuilt after the model
// changed.
class NodeSet {
public:
    explicit NodeSet(const quint64 &modelChanges) : m_modelChanges(modelChanges) {}

    bool contains(const QModelIndex &node)
    {
        refresh();
        return m_positions.contains(node);
    }
    void insert(const QModelIndex &node)
    {
        refresh();
        if (!m_positions.contains(node)) {
            m_nodes.emplace_back(node);
            m_positions.insert(node);
        }
    }

private:
    void refresh()
    {
        if (m_seenChanges == m_modelChanges)
            return;
        m_seenChanges = m_modelChanges;
        m_positions.clear();
        std::erase_if(m_nodes, [](const QPersistentModelIndex &node) { return !node.isValid(); });
        for (const QPersistentModelIndex &node : m_nodes)
            m_positions.insert(node);
    }

    const quint64 &m_modelChanges;
    quint64 m_seenChanges = 0;
    std::vector<QPersistentModelIndex> m_nodes;
    QSet<QModelIndex> m_positions;
};

// One search: the walk with what it has tested and where it has looked, so that a search onward
// that starts again from the top tests each node once and expands each node once.
class Walk {
public:
    Walk(QTreeView &tree, QAbstractItemModel &model, const QString &text, const TreeSearchHooks &hooks,
         const QModelIndex &origin)
        : m_tree(tree), m_model(model), m_text(AnsiUpperAZ(text)), m_hooks(hooks), m_origin(origin)
    {
        const auto changed = [this] { ++m_changes; };
        m_connections = {
            QObject::connect(&model, &QAbstractItemModel::rowsInserted, changed),
            QObject::connect(&model, &QAbstractItemModel::rowsRemoved, changed),
            QObject::connect(&model, &QAbstractItemModel::rowsMoved, changed),
            QObject::connect(&model, &QAbstractItemModel::layoutChanged, changed),
            QObject::connect(&model, &QAbstractItemModel::modelReset, changed),
        };
    }
    ~Walk()
    {
        for (const QMetaObject::Connection &c : m_connections)
            QObject::disconnect(c);
    }
    Walk(const Walk &) = delete;
    Walk &operator=(const Walk &) = delete;

    // One level of the walk: the siblings from a start node chosen by ParentNode, first by their
    // own text, then inside each, then onward from ParentNode's parent.
    QModelIndex find(const QModelIndex &parentIndex)
    {
        const bool fromNode = parentIndex.isValid();
        const QPersistentModelIndex parentNode(parentIndex);
        const QPersistentModelIndex container(parentIndex.parent());
        QModelIndex start;
        NodeSet *entered = nullptr;
        if (!fromNode) {
            start = m_model.index(0, 0);
        } else if (m_model.rowCount(parentNode) > 0) {
            start = m_model.index(0, 0, parentNode);
            entered = &m_enteredInside;
        } else if (m_hooks.isMachine && m_hooks.isMachine(parentNode)) {
            start = parentNode.sibling(parentNode.row() + 1, 0);
            entered = &m_enteredAfter;
        } else {
            start = parentNode;
            entered = &m_enteredAt;
        }
        // A walk that already ran from here found nothing, and would find nothing again.
        if (entered ? entered->contains(parentNode) : m_fromTopDone)
            return {};
        if (entered)
            entered->insert(parentNode);
        else
            m_fromTopDone = true;

        const QPersistentModelIndex first(start);
        for (QModelIndex node = first; node.isValid(); node = node.sibling(node.row() + 1, 0))
            if (test(node))
                return node;

        if (QModelIndex hit = searchInside(first); hit.isValid())
            return hit;

        // The expansions may have removed ParentNode itself; its parent still says where to go on.
        if (fromNode && container.isValid()) {
            const QModelIndex next = container.sibling(container.row() + 1, 0);
            if (next.isValid() && next != QModelIndex(parentNode))
                return find(next);
        }
        return {};
    }

    // Onward from a node in tree order: its children, then its following siblings, then those of
    // its ancestors; past the last node once more from the top, up to the node. Each match is met
    // in turn, so that searching onward from each hit visits every hit.
    QModelIndex findOnward(const QModelIndex &origin)
    {
        bool wrapped = false;
        QModelIndex hit;
        QModelIndex node = step(origin);
        for (;;) {
            if (!node.isValid()) {
                if (wrapped)
                    break;
                wrapped = true;
                node = m_model.index(0, 0);
                if (!node.isValid())
                    break;
            }
            if (node == QModelIndex(m_origin))
                break;
            if (test(node)) {
                hit = node;
                break;
            }
            node = step(node);
        }
        // What the walk opened stays open only on the way to the hit.
        const QPersistentModelIndex found(hit);
        for (auto it = m_opened.rbegin(); it != m_opened.rend(); ++it) {
            const QPersistentModelIndex opened = *it;
            if (!opened.isValid() || isAncestor(opened, found))
                continue;
            collapseWithDescendants(opened);
        }
        return found;
    }

private:
    static bool isAncestor(const QModelIndex &node, const QModelIndex &of)
    {
        for (QModelIndex up = of.parent(); up.isValid(); up = up.parent())
            if (up == node)
                return true;
        return false;
    }

    // The node after node in tree order; a node that shows children is expanded first (once), and
    // the expansion may connect its host and change the rows around it.
    QModelIndex step(const QModelIndex &from)
    {
        QPersistentModelIndex node(from);
        const QPersistentModelIndex parent(from.parent());
        const int row = from.row();
        const bool topLevel = !parent.isValid();
        if (m_model.hasChildren(node) && !m_enteredInside.contains(node)) {
            m_enteredInside.insert(node);
            if (!m_tree.isExpanded(node)) {
                m_opened.emplace_back(node);
                m_tree.expand(node);   // its handlers may connect the host and refresh the model
            }
            if (node.isValid() && m_model.canFetchMore(node))
                m_model.fetchMore(node);
        }
        if (!node.isValid()) {
            // The refresh removed the node: go on with the one that took its row.
            if (topLevel || parent.isValid()) {
                const QModelIndex taken = m_model.index(row, 0, parent);
                if (taken.isValid())
                    return taken;
                return topLevel ? QModelIndex() : after(parent);
            }
            return m_model.index(0, 0);   // its parent went too; what was tested is not tested again
        }
        if (m_model.rowCount(node) > 0)
            return m_model.index(0, 0, node);
        return after(node);
    }

    // The next node that is no descendant: the next sibling, else that of the nearest ancestor.
    QModelIndex after(QModelIndex node) const
    {
        while (node.isValid()) {
            const QModelIndex sibling = node.sibling(node.row() + 1, 0);
            if (sibling.isValid())
                return sibling;
            node = node.parent();
        }
        return {};
    }

    bool test(const QModelIndex &node)
    {
        if (m_tested.contains(node))
            return false;
        m_tested.insert(node);
        if (node == QModelIndex(m_origin))
            return false;
        const QString text = m_model.data(node, Qt::DisplayRole).toString();
        return !text.isEmpty() && AnsiUpperAZ(text).contains(m_text);
    }

    // From first along its siblings: each node that shows children is expanded and searched.
    QModelIndex searchInside(const QPersistentModelIndex &first)
    {
        QPersistentModelIndex node = first;
        while (node.isValid()) {
            const QPersistentModelIndex parent(node.parent());
            const bool topLevel = !parent.isValid();
            const int row = node.row();
            if (m_model.hasChildren(node) && !m_enteredInside.contains(node)) {
                const bool wasExpanded = m_tree.isExpanded(node);
                if (!wasExpanded)
                    m_tree.expand(node);   // its handlers may connect the host and refresh the model
                // A view that lays out later fetches later: a model that lists rows on demand is asked now.
                if (node.isValid() && m_model.canFetchMore(node))
                    m_model.fetchMore(node);
                QModelIndex hit;
                if (node.isValid()) {
                    if (m_model.rowCount(node) > 0)
                        hit = find(node);
                    else
                        m_enteredInside.insert(node);   // nothing inside: a host that did not connect
                }
                if (hit.isValid())
                    return hit;
                if (!wasExpanded && node.isValid())
                    collapseWithDescendants(node);
            }
            if (node.isValid()) {
                node = node.sibling(node.row() + 1, 0);
            } else {
                // The refresh removed the node: go on with the one that took its row.
                if (!topLevel && !parent.isValid())
                    break;
                node = m_model.index(row, 0, parent);
            }
        }
        return {};
    }

    void collapseWithDescendants(const QModelIndex &node)
    {
        QList<QPersistentModelIndex> expanded;
        for (int row = 0, rows = m_model.rowCount(node); row < rows; ++row) {
            const QModelIndex child = m_model.index(row, 0, node);
            if (m_tree.isExpanded(child) || m_model.rowCount(child) > 0)
                expanded.append(child);
        }
        for (const QPersistentModelIndex &child : expanded)
            if (child.isValid())
                collapseWithDescendants(child);
        if (node.isValid())
            m_tree.collapse(node);
    }

    QTreeView &m_tree;
    QAbstractItemModel &m_model;
    const QString m_text;
    const TreeSearchHooks &m_hooks;
    const QPersistentModelIndex m_origin;
    quint64 m_changes = 0;
    std::vector<QMetaObject::Connection> m_connections;
    NodeSet m_tested{m_changes};
    // Where a level of the walk has run, by how it chose its start node.
    NodeSet m_enteredInside{m_changes};
    NodeSet m_enteredAfter{m_changes};
    NodeSet m_enteredAt{m_changes};
    bool m_fromTopDone = false;
    std::vector<QPersistentModelIndex> m_opened;   // the nodes the onward walk expanded
};

// Suspends the tree's painting and animation for a walk and gives back what it had.
class Suspend {
public:
    explicit Suspend(QTreeView &tree) : m_tree(&tree), m_updates(tree.updatesEnabled()), m_animated(tree.isAnimated())
    {
        tree.setUpdatesEnabled(false);
        tree.setAnimated(false);
    }
    ~Suspend()
    {
        if (m_tree) {
            m_tree->setAnimated(m_animated);
            m_tree->setUpdatesEnabled(m_updates);
        }
    }
    Suspend(const Suspend &) = delete;
    Suspend &operator=(const Suspend &) = delete;

private:
    QPointer<QTreeView> m_tree;
    bool m_updates;
    bool m_animated;
};

}

bool TreeTextMatches(const QString &nodeText, const QString &searchText)
{
    if (searchText.isEmpty() || nodeText.isEmpty())
        return false;
    return AnsiUpperAZ(nodeText).contains(AnsiUpperAZ(searchText));
}

QModelIndex FindChildTreeNode(QTreeView &tree, const QString &sName, const QModelIndex &ParentNode,
                              const TreeSearchHooks &hooks)
{
    QAbstractItemModel *model = tree.model();
    if (sName.isEmpty() || !model)
        return {};
    const QModelIndex origin = ParentNode.isValid() ? ParentNode.siblingAtColumn(0) : QModelIndex();
    const Suspend suspend(tree);
    Walk walk(tree, *model, sName, hooks, origin);
    return origin.isValid() ? walk.findOnward(origin) : walk.find(origin);
}

TreeSearchRunner::TreeSearchRunner(QTreeView &tree, QLabel *progressPanel, TreeSearchHooks hooks)
    : m_tree(&tree), m_progressPanel(progressPanel), m_hooks(std::move(hooks))
{
}

QModelIndex TreeSearchRunner::Search(const QString &text)
{
    return run(text, false);
}

QModelIndex TreeSearchRunner::SearchNext(const QString &text)
{
    return run(text, true);
}

QModelIndex TreeSearchRunner::run(const QString &text, bool onward)
{
    if (text.isEmpty() || !m_tree)
        return {};
    if (m_progressPanel) {
        m_progressPanel->setText(QStringLiteral("Searching for \"%1\" on available hosts").arg(text));
        QCoreApplication::processEvents();
        m_progressPanel->show();
        m_progressPanel->raise();
        QCoreApplication::processEvents();
    }
    // Afterwards, whatever happens: painting back, the panel hidden with its usual caption.
    struct Restore {
        TreeSearchRunner &runner;
        bool updates;
        bool onward;
        ~Restore()
        {
            if (!onward && runner.m_tree)
                runner.m_tree->setUpdatesEnabled(updates);
            if (runner.m_progressPanel) {
                runner.m_progressPanel->hide();
                runner.m_progressPanel->setText(QStringLiteral("Please wait..."));
            }
            QCoreApplication::processEvents();
        }
    } restore{*this, m_tree->updatesEnabled(), onward};
    if (!onward)
        m_tree->setUpdatesEnabled(false);

    QModelIndex from;
    if (onward) {
        QItemSelectionModel *selection = m_tree->selectionModel();
        if (!selection)
            return {};
        const QModelIndex current = selection->currentIndex();
        if (current.isValid() && selection->isSelected(current))
            from = current;
        else if (const QModelIndexList rows = selection->selectedRows(); !rows.isEmpty())
            from = rows.first();
        else if (const QModelIndexList cells = selection->selectedIndexes(); !cells.isEmpty())
            from = cells.first();
        if (!from.isValid())
            return {};
    }
    const QPersistentModelIndex hit(FindChildTreeNode(*m_tree, text, from, m_hooks));
    if (hit.isValid())
        select(hit);
    return hit;
}

void TreeSearchRunner::select(const QModelIndex &found)
{
    const QPersistentModelIndex node(found);
    // The node shows: its collapsed ancestors open, outermost first.
    QList<QPersistentModelIndex> ancestors;
    for (QModelIndex up = found.parent(); up.isValid(); up = up.parent())
        ancestors.prepend(up);
    for (const QPersistentModelIndex &up : ancestors)
        if (up.isValid() && m_tree && !m_tree->isExpanded(up))
            m_tree->expand(up);
    if (!node.isValid() || !m_tree)
        return;
    if (QItemSelectionModel *selection = m_tree->selectionModel())
        selection->setCurrentIndex(node, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (node.isValid() && m_tree)
        m_tree->scrollTo(node, QAbstractItemView::PositionAtTop);
}

}
