/*
 * Keeps the fixed table of columns and finds an entry by its index or its name.
 */
#include "orsk/tree/TreeColumns.h"

namespace orsk {

namespace {
// The order must match TreeColumn, whose values index this table: StateCOL is 2, the third entry.
const TreeColumnInfo kColumns[TreeColumnCount] = {
    {"TreeCOL", "Name", 270, false},
    {"NameCOL", "Name", 100, true},
    {"StateCOL", "State", 71, false},
    {"CPUCol", "CPU", 38, false},
    {"MemoryCol", "Memory", 75, false},
    {"MemoryUsageCOL", "Memory Load", 75, false},
    {"UpTimeCOL", "Up Time", 75, false},
    {"OperatingsystemCOL", "Operatingsystem", 100, false},
    {"statusCOL", "Status", 120, false},
    {"InfoCOL", "Information", 404, false},
    {"DynMemCOL", "Dyn. Memory", 100, true},
};
}

const TreeColumnInfo &treeColumnInfo(int column)
{
    // Unchecked: column must lie between 0 and TreeColumnCount - 1.
    return kColumns[column];
}

int treeColumnByName(const QString &name)
{
    for (int c = 0; c < TreeColumnCount; ++c)
        if (name == QLatin1String(kColumns[c].name))
            return c;
    return -1;
}

}
