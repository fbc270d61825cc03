/*
 * Draws the current host's processor and memory histories as two smoothed lines over a fixed range
 * of 0 to 100. While the chart is visible, a two-second timer calls RefreshSeries, which copies
 * both lists under the inventory lock. Each copy then passes through samples, which reverses and
 * clamps it, and atRightEdge, which smooths and shifts it. Nothing of a history is kept between
 * ticks but the drawn points, so another host's data appears at the next tick.
 */
#include "orsk/pages/HostInfoChart.h"

#include "engine/core/HyperVServerItem.h"
#include "engine/core/InventoryLock.h"
#include "orsk/OrskMainF.h"
#include "orsk/pages/ProcessorHistory.h"

#include <QChart>
#include <QChartView>
#include <QLabel>
#include <QLineSeries>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>

namespace orsk {

namespace {

constexpr int kProcessorSmoothing = 8;
constexpr int kMemorySmoothing = 4;

QValueAxis *axis(bool ALabels)
{
    auto *a = new QValueAxis;
    a->setLabelsVisible(ALabels);
    a->setLabelsColor(Qt::green);
    a->setLinePenColor(Qt::green);
    a->setGridLineColor(QColor(0, 128, 0));
    a->setLabelFormat(QStringLiteral("%d"));
    return a;
}

// The samples oldest first, each within 0..100; a text that is no number counts as 0.
QList<double> samples(const QStringList &ANewestFirst)
{
    QList<double> points;
    points.reserve(ANewestFirst.size());
    for (auto it = ANewestFirst.crbegin(); it != ANewestFirst.crend(); ++it)
        points << std::clamp(it->toDouble(), 0.0, 100.0);
    return points;
}

// The line shifted so that its last sample stands at the right edge of the whole history.
QList<QPointF> atRightEdge(const QList<double> &APoints, int AFactor)
{
    QList<QPointF> line = smoothedLine(APoints, AFactor);
    // A history of 60 samples is shifted by 180, so its last index, 59, lands on 239, the end of
    // the bottom axis. A full history of 240 is not shifted.
    const double shift = HostInfoChart::kHistoryLength - APoints.size();
    for (QPointF &p : line)
        p.rx() += shift;
    return line;
}

} // namespace

HostInfoChart::HostInfoChart(ThvMGMMainF &AWindow, QWidget *parent) : QWidget(parent), w(AWindow)
{
    auto *chart = new QChart;
    chart->legend()->hide();
    QLinearGradient background(0, 0, 0, 1);
    // The gradient's coordinates are fractions of the painted box, so it runs from top to bottom
    // at whatever size the chart has.
    background.setCoordinateMode(QGradient::ObjectBoundingMode);
    background.setColorAt(0, QColor(40, 40, 40));
    background.setColorAt(1, Qt::black);
    chart->setBackgroundBrush(background);
    chart->setBackgroundRoundness(0);
    chart->setMargins(QMargins(2, 2, 2, 2));
    LineSeries1 = new QLineSeries;
    LineSeries1->setPen(QPen(QColor(0x80, 0xFF, 0x00), 1.5));   // 65408
    Series2 = new QLineSeries;
    Series2->setPen(QPen(Qt::yellow, 1.5));
    chart->addSeries(LineSeries1);
    chart->addSeries(Series2);
    QValueAxis *left = axis(true);
    left->setRange(0, 100);
    BottomAxis = axis(false);
    BottomAxis->setRange(0, kHistoryLength - 1);
    chart->addAxis(left, Qt::AlignLeft);
    chart->addAxis(BottomAxis, Qt::AlignBottom);
    // attachAxis works only once the series and the axis both belong to the chart, so this comes
    // after the addSeries and addAxis calls.
    for (QLineSeries *s : {LineSeries1, Series2}) {
        s->attachAxis(left);
        s->attachAxis(BottomAxis);
    }
    Chart2 = new QChartView(chart, this);
    Chart2->setObjectName(QStringLiteral("Chart2"));
    Chart2->setRenderHint(QPainter::Antialiasing);
    Chart2->setMinimumHeight(200);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(QStringLiteral("CPU/ Memory"), this));
    layout->addWidget(Chart2);

    auto *refresh = new QTimer(this);
    refresh->setInterval(2000);
    connect(refresh, &QTimer::timeout, this, [this] {
        if (isVisible())
            RefreshSeries();
    });
    refresh->start();
}

void HostInfoChart::RefreshSeries()
{
    QStringList cpu, memory;
    // Without a current host both lists stay empty and the lines are cleared below. The lock ends
    // with this block, before smoothing and drawing.
    if (THyperVServerItem *host = w.CurrentServer()) {
        InventoryLock lock;
        if (host->CPUHistory)
            cpu = host->CPUHistory->Items();
        if (host->MemHistory)
            memory = host->MemHistory->Items();
    }
    // replace swaps all points in one step, so the chart is not updated point by point.
    LineSeries1->replace(atRightEdge(samples(cpu), kProcessorSmoothing));
    Series2->replace(atRightEdge(samples(memory), kMemorySmoothing));
}

}
