/*
 * Arranges a flat list of entries as a tree of list indexes. The first entry whose parent contains
 * "NULL" is the root, and entries not reachable from it are left out.
 */
#include "orsk/pages/SnapshotTreeShape.h"

#include <vector>

namespace orsk {

namespace {

void addChildren(const QList<SnapshotEntry> &AEntries, std::vector<bool> &placed, SnapshotNodeShape &node)
{
    const QString &id = AEntries[node.entry].instanceId;
    // Every parent text contains the empty string, so an empty ID would adopt all remaining
    // entries.
    if (id.isEmpty())
        return;
    for (int i = 0; i < AEntries.size(); ++i) {
        if (placed[i] || !AEntries[i].parent.contains(id))
            continue;
        // Marked before the recursion, so parents that form a circle cannot make it endless.
        placed[i] = true;
        node.children.push_back(SnapshotNodeShape{i, {}});
        addChildren(AEntries, placed, node.children.back());
    }
}

} // namespace

SnapshotNodeShape snapshotTreeShape(const QList<SnapshotEntry> &AEntries)
{
    SnapshotNodeShape root;
    for (int i = 0; i < AEntries.size() && root.entry < 0; ++i)
        if (AEntries[i].parent.contains(QLatin1String("NULL")))
            root.entry = i;
    if (root.entry < 0)
        return root;
    std::vector<bool> placed(AEntries.size(), false);
    placed[root.entry] = true;
    addChildren(AEntries, placed, root);
    return root;
}

}
