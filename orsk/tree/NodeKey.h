#pragma once
// What a tree row shows, by identity: a host or machine by its serial, a cluster by its serial, a
// clustered resource by its cluster's serial and its Id. A row never keeps a pointer to its item;
// whoever uses the item looks it up by this key under the inventory lock.
#include <QHash>
#include <QString>

#include <cstdint>

namespace orsk {

enum class NodeKind : uint8_t { None, Cluster, Host, Machine, Resource };

struct NodeKey {
    NodeKind kind = NodeKind::None;
    uint64_t serial = 0;      // the item's, or the resource's cluster's
    QString resourceId;       // resources only

    bool isNull() const { return kind == NodeKind::None; }
    friend bool operator==(const NodeKey &a, const NodeKey &b)
    {
        return a.kind == b.kind && a.serial == b.serial && a.resourceId == b.resourceId;
    }
    friend bool operator!=(const NodeKey &a, const NodeKey &b) { return !(a == b); }
};

inline size_t qHash(const NodeKey &key, size_t seed = 0)
{
    // Every refresh looks each row up: a key without a resource Id hashes as its number alone.
    const size_t h = ::qHash(key.serial ^ (uint64_t(key.kind) << 56), seed);
    return key.resourceId.isEmpty() ? h : qHashMulti(h, key.resourceId);
}

}
