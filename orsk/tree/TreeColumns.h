#pragma once
// The inventory tree's columns, in display order, with their names, captions and widths.
#include <QString>

namespace orsk {

enum TreeColumn {
    TreeCOL,
    NameCOL,              // hidden: the search column
    StateCOL,
    CPUCol,
    MemoryCol,
    MemoryUsageCOL,
    UpTimeCOL,
    OperatingsystemCOL,
    statusCOL,
    InfoCOL,
    DynMemCOL,            // hidden
    TreeColumnCount
};

struct TreeColumnInfo {
    const char *name;
    const char *caption;
    int width;
    bool hidden;
};

const TreeColumnInfo &treeColumnInfo(int column);
// The column of that name ("StateCOL"), or -1.
int treeColumnByName(const QString &name);

}
