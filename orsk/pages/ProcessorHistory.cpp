/*
 * Parses a "|"-separated load history into scaled chart points, last entry first, and eases
 * between neighbouring points to draw a softer line; neither function keeps any state.
 */
#include "orsk/pages/ProcessorHistory.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orsk {

QList<double> processorHistoryPoints(const QString &AHistory, int ALogicalProcessors, int AVirtualProcessors)
{
    // With 8 logical and 2 virtual processors the factor is 4: a sample of 20 becomes 80, and one
    // of 30 is cut from 120 to 100.
    const double factor =
        ALogicalProcessors > 0 && AVirtualProcessors > 0 ? double(ALogicalProcessors) / AVirtualProcessors : 1.0;
    QList<double> points;
    if (AHistory.isEmpty())
        return points;
    const QStringList entries = AHistory.split(QLatin1Char('|'));
    points.reserve(entries.size());
    for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
        bool ok = false;
        const int sample = it->trimmed().toInt(&ok);
        points << std::clamp((ok ? sample : 0) * factor, 0.0, 100.0);
    }
    return points;
}

QList<QPointF> smoothedLine(const QList<double> &APoints, int AFactor)
{
    QList<QPointF> line;
    if (APoints.isEmpty())
        return line;
    const int steps = std::max(1, AFactor);
    line.reserve((APoints.size() - 1) * steps + 1);
    for (qsizetype i = 0; i + 1 < APoints.size(); ++i) {
        const double a = APoints[i], b = APoints[i + 1];
        // Each segment leaves out its end point, which the next segment, or the line after the
        // loops, adds once.
        for (int s = 0; s < steps; ++s) {
            const double t = double(s) / steps;
            const double ease = (1.0 - std::cos(t * std::numbers::pi)) / 2.0;
            line << QPointF(double(i) + t, a + (b - a) * ease);
        }
    }
    line << QPointF(double(APoints.size() - 1), APoints.last());
    return line;
}

}
