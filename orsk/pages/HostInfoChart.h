#pragma once
// The "Server Info" page's "CPU/ Memory" chart: the current host's processor (light green) and
// memory (yellow) load histories, the oldest sample on the left and the newest at the right edge,
// over the histories' whole length.
#include <QWidget>

class ThvMGMMainF;
class QChartView;
class QLineSeries;
class QValueAxis;

namespace orsk {

class HostInfoChart : public QWidget {
    Q_OBJECT
public:
    // The samples a host keeps of each history.
    static constexpr int kHistoryLength = 240;

    explicit HostInfoChart(ThvMGMMainF &AWindow, QWidget *parent = nullptr);

    QChartView *Chart2 = nullptr;
    QLineSeries *LineSeries1 = nullptr;   // processor
    QLineSeries *Series2 = nullptr;       // memory
    QValueAxis *BottomAxis = nullptr;

    // Both series from the current host's histories (newest first in the host's lists).
    void RefreshSeries();

private:
    ThvMGMMainF &w;
};

}
