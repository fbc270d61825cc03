#pragma once
// The shape of a machine's snapshot tree, from its setting data as the host reports it: the root
// is the first entry whose parent text holds "NULL", an entry's children are the entries whose
// parent text holds its InstanceID, in the order the host listed them. Every entry is placed once
// at most, so a parent cycle in what a host reports cannot make the walk endless; entries that no
// path from the root reaches are left out.
#include <QList>
#include <QString>

#include <vector>

namespace orsk {

struct SnapshotEntry {
    QString instanceId;
    QString elementName;
    QString parent;
    bool presentConfiguration = false;   // the machine's own settings rather than a snapshot
};

struct SnapshotNodeShape {
    int entry = -1;   // index into the entries
    std::vector<SnapshotNodeShape> children;
};

// No root: an empty shape (entry -1).
SnapshotNodeShape snapshotTreeShape(const QList<SnapshotEntry> &AEntries);

}
