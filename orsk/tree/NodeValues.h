#pragma once
// One row as the refresh read it from the engine: its identity, its parent's and the texts and
// pictures it shows. Cells whose bit is set in keep are left as the row had them.
#include "orsk/tree/NodeKey.h"
#include "orsk/tree/TreeColumns.h"

#include <array>

namespace orsk {

// The state picture of a host or cluster that is not connected: 16, unless the row shows it
// connecting (20) already.
inline constexpr int kStateImageNotConnected = -2;
inline constexpr int kNoImage = -1;
inline constexpr int kEmptyStateImage = 39;
inline constexpr int kConnectingImage = 20;

struct NodeValues {
    NodeKey key;
    NodeKey parent;           // none: a top-level row
    std::array<QString, TreeColumnCount> cells;
    uint32_t keep = 0;        // bit c: cell c keeps its text
    int image = kNoImage;
    int stateImage = kEmptyStateImage;

    void set(int column, const QString &text) { cells[column] = text; keep &= ~(1u << column); }
};

}
