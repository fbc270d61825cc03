#pragma once
// The column header's own menu: one checkable entry per column but the tree column, which shows
// or hides that column.
class QHeaderView;

namespace orsk {

void attachColumnMenu(QHeaderView *header);

}
