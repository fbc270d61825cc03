// The management window's host pages: "Server Virtual Networks", "Server disks" and the chart of
// "Server Info", placed into their tabs.
#include "orsk/OrskMainF.h"

#include "orsk/pages/HostDisksPage.h"
#include "orsk/pages/HostInfoChart.h"
#include "orsk/pages/HostNetworkPage.h"

#include <QVBoxLayout>

void ThvMGMMainF::SetupHostPages()
{
    NetworkPage = new orsk::HostNetworkPage(*this, svrNet);
    auto *netLayout = new QVBoxLayout(svrNet);
    netLayout->setContentsMargins(0, 0, 0, 0);
    netLayout->addWidget(NetworkPage);
    DisksPage = new orsk::HostDisksPage(*this, SvrDisks);
    auto *diskLayout = new QVBoxLayout(SvrDisks);
    diskLayout->setContentsMargins(0, 0, 0, 0);
    diskLayout->addWidget(DisksPage);
    InfoChart = new orsk::HostInfoChart(*this, SrvPerf);
    SrvPerfLayout->insertWidget(0, InfoChart, 1);
    connect(PageControl1, &QTabWidget::currentChanged, this, [this] {
        if (PageControl1->currentWidget() == svrNet)
            NetworkPage->svrNetShow();
        else if (PageControl1->currentWidget() == SrvPerf)
            InfoChart->RefreshSeries();
    });
}
