#pragma once
// One row as the refresh read it from the engine: its identity, its parent's and the texts and
// pictures it shows. Cells whose bit is set in keep are left as the row had them.
#include "orsk/tree/NodeKey.h"
#include "orsk/tree/TreeColumns.h"

#include <array>
#include <cstdint>
#include <optional>

namespace orsk {

// The state picture of a host or cluster that is not connected: 16, unless the row shows it
// connecting (20) already.
inline constexpr int kStateImageNotConnected = -2;
inline constexpr int kNoImage = -1;
inline constexpr int kEmptyStateImage = 39;
inline constexpr int kConnectingImage = 20;

// The engine's values a machine row's texts and pictures are made from, compared exactly: a row
// read from the same source as the row shown shows the same, so neither its texts are made nor its
// cells compared.
struct RowSource {
    std::array<int64_t, 8> numbers{};   // doubles by their bits
    std::array<QString, 6> texts;
};

// The same values where they stand (the texts the engine's own, while the reader holds the
// inventory lock), so that an unchanged row is compared without a copy.
struct RowSourceView {
    std::array<int64_t, 8> numbers{};
    std::array<const QString *, 6> texts{};

    bool sameAs(const RowSource &source) const
    {
        if (numbers != source.numbers)
            return false;
        for (size_t i = 0; i < texts.size(); ++i)
            if (*texts[i] != source.texts[i])
                return false;
        return true;
    }
    RowSource copy() const
    {
        RowSource source;
        source.numbers = numbers;
        for (size_t i = 0; i < texts.size(); ++i)
            source.texts[i] = *texts[i];
        return source;
    }
};

// What the tree shows now: whether the row of key, under parent and parent's own parent (none: a
// top-level parent), was made from source and shows nothing else since. Both parents are asked for,
// so that a row whose parent moves, which goes with the old parent's row, is read whole.
class ShownRows {
public:
    virtual bool showsSource(const NodeKey &key, const NodeKey &parent, const NodeKey &grandparent,
                             const RowSourceView &source) const = 0;

protected:
    ~ShownRows() = default;
};

struct NodeValues {
    NodeKey key;
    NodeKey parent;           // none: a top-level row
    std::array<QString, TreeColumnCount> cells;
    uint32_t keep = 0;        // bit c: cell c keeps its text
    int image = kNoImage;
    int stateImage = kEmptyStateImage;
    // The row shows what it showed (its source is the shown row's): only that it is there counts.
    bool unchanged = false;
    std::optional<RowSource> source;   // a machine row read whole

    void set(int column, const QString &text) { cells[column] = text; keep &= ~(1u << column); }
};

}
