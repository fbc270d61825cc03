#pragma once
// The inventory tree's rows. Each row holds its item's identity and the texts and pictures the
// last refresh read, so showing the tree reads no engine item. apply() brings the rows into line
// with a new reading: rows are found by identity through a hash, kept when their item is still
// there (so expansion, selection and scroll survive), added, moved to a new parent, or removed,
// and only rows whose values changed are reported. Children and top-level rows stay sorted by
// their tree text. A reading made against the model (ShownRows) may bring machine rows as
// unchanged, which are only marked as still there.
#include "orsk/tree/NodeValues.h"

#include <QAbstractItemModel>
#include <QHash>

#include <memory>
#include <vector>

namespace orsk {

class InventoryTreeModel : public QAbstractItemModel, public ShownRows {
    Q_OBJECT
public:
    enum Role {
        ImageIndexRole = Qt::UserRole + 1,   // the normal picture's index (-1: none)
        StateImageIndexRole,                 // the state picture's index
        NodeKindRole,                        // NodeKind as int
    };

    explicit InventoryTreeModel(QObject *parent = nullptr);
    ~InventoryTreeModel() override;

    void apply(const std::vector<NodeValues> &rows);
    // The same for the subtree of the row top alone, whose reading rows is (top's row first): the
    // rest of the tree stays as it is. False, with nothing changed, when the subtree cannot be
    // brought in line alone (top not shown, or moved, or a row of the reading shown elsewhere).
    bool applySubtree(const NodeKey &top, const std::vector<NodeValues> &rows);
    // Brings the rows of rows that stay where they are in line (same parent, same tree text) and
    // leaves the others for apply(), answering how many it left: a part of a reading can come
    // this way, since nothing is added, moved or removed.
    int updateInPlace(const std::vector<NodeValues> &rows);

    NodeKey keyOf(const QModelIndex &index) const;
    QModelIndex indexOf(const NodeKey &key, int column = 0) const;
    // The row shows its host or cluster connecting until its next refresh.
    void setConnecting(const QModelIndex &index);
    // The row's state cell shows AText (a command's progress) until its next refresh.
    void setStateText(const QModelIndex &index, const QString &AText);
    int nodeCount() const { return int(m_nodes.size()); }
    bool showsSource(const NodeKey &key, const NodeKey &parent, const NodeKey &grandparent,
                     const RowSourceView &source) const override;

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    bool hasChildren(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    struct Node;
    struct Changed {
        Node *node;
        uint32_t columns;
    };
    Node *nodeOf(const QModelIndex &index) const;
    QModelIndex indexOfNode(const Node *node, int column = 0) const;
    void applyWithin(Node *scope, const std::vector<NodeValues> &rows);
    // The columns whose values changed.
    static uint32_t updateNode(Node &node, const NodeValues &values);
    void reportChanged(std::vector<Changed> &changed);
    void removeSubtreeFromHash(Node *node);
    void removeNode(Node *node);
    void removeUnseen(Node *parent);
    void sortChildren(Node *parent);
    void insertPending(Node *parent, std::vector<Node *> &pending);
    static void renumber(Node *parent, size_t from);

    std::unique_ptr<Node> m_root;
    QHash<NodeKey, Node *> m_nodes;
    unsigned m_generation = 0;
};

}
