#pragma once
// The search of the inventory tree: finds the node whose tree text contains a typed text, from the
// top or onward from a node, expanding collapsed nodes on the way. Expanding a host or cluster
// node connects it when it is offline and refreshes the tree, so the walk runs over a model that
// changes under it. GUI thread only.
#include <QModelIndex>
#include <QPointer>
#include <QString>

#include <functional>

class QLabel;
class QTreeView;

namespace orsk {

struct TreeSearchHooks {
    // Whether the node shows a virtual machine: a search onward from a machine starts at its next
    // sibling. None: no node is a machine.
    std::function<bool(const QModelIndex &)> isMachine;
};

// Whether a node's tree text holds the search text, both with the letters a to z taken as
// capitals and every other character as it is. An empty text matches nothing, and a node without
// text is never matched.
bool TreeTextMatches(const QString &nodeText, const QString &searchText);

// The search walk over the tree's model; a node's text is column 0's display text, a node shows
// children when its model says it has children (hosts and clusters, also while they hold none).
// With no ParentNode the walk starts at the top, testing each level's nodes before searching
// inside them. With a ParentNode it searches onward from it in tree order (its children, its
// following siblings, then those of its ancestors): that node itself is never the result, and when
// nothing is found up to the end of the tree the walk starts once more from the top and ends at
// the node, so that searching onward from each hit reaches every hit in turn. Nodes the walk
// expanded without a hit inside are collapsed again with their descendants; painting is suspended
// meanwhile. An empty sName finds nothing and touches nothing. Returns the node found, in
// column 0, or an invalid index.
QModelIndex FindChildTreeNode(QTreeView &tree, const QString &sName, const QModelIndex &ParentNode,
                              const TreeSearchHooks &hooks);

// Runs the searches of the search bar against one tree: shows the "Please wait..." panel with the
// text searched for, walks, and makes the node found the tree's only selected node, scrolled to
// the top. A search that finds nothing ends silently. Exceptions from the tree's handlers reach
// the caller after the panel and the painting are restored.
class TreeSearchRunner {
public:
    // progressPanel: the tree's "Please wait..." panel, or none.
    TreeSearchRunner(QTreeView &tree, QLabel *progressPanel, TreeSearchHooks hooks);

    // From the top of the tree. Returns the node found.
    QModelIndex Search(const QString &text);
    // Onward from the selected node; nothing is searched while no node is selected.
    QModelIndex SearchNext(const QString &text);

private:
    QModelIndex run(const QString &text, bool onward);
    void select(const QModelIndex &node);

    QPointer<QTreeView> m_tree;
    QPointer<QLabel> m_progressPanel;
    TreeSearchHooks m_hooks;
};

}
