#pragma once
// The points of a machine's processor-history chart, from the load samples the host reports.
#include <QList>
#include <QPointF>
#include <QString>

namespace orsk {

// The samples of AHistory ("|"-separated) from its last entry to its first, each scaled by
// the host's logical processors over the machine's virtual ones and kept within 0..100. The scale
// is the plain quotient; while either count is not known yet (0 or less) it is 1. An entry that is
// not a number counts as 0; an empty text has no samples.
QList<double> processorHistoryPoints(const QString &AHistory, int ALogicalProcessors, int AVirtualProcessors);

// The chart's line through APoints (x = 0, 1, 2, ...), smoothed with AFactor steps between two
// samples along a cosine ease, so the curve never leaves the range of its two neighbours.
QList<QPointF> smoothedLine(const QList<double> &APoints, int AFactor);

}
