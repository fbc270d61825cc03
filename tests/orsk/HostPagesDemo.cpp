// The three host pages on the demo lab, for a look at them: run under a display with
// --gtest_also_run_disabled_tests (QT_QPA_PLATFORM=xcb); each page is written to
// /tmp/host-page-<n>.png by ImageMagick's import of the whole screen.
#include "TreeFixture.h"

#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "orsk/pages/HostDisksPage.h"
#include "orsk/pages/HostInfoChart.h"
#include "orsk/pages/HostNetworkPage.h"
#include "wmi/WbemScripting.h"

#include <QProcess>

namespace {

class HostPagesDemo : public treetest::TreeTest {
protected:
    HostPagesDemo() { labJson = lab::Lab::demoJson(); }

    void shoot(QWidget *page, const char *file)
    {
        window().PageControl1->setCurrentWidget(page);
        for (int i = 0; i < 20; ++i)
            ProcessPendingMessages();
        QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), QString::fromLatin1(file)});
    }
};

TEST_F(HostPagesDemo, DISABLED_ShowsTheHostPages)
{
    window().showMaximized();
    THyperVServerItem *h = connectedHost(QStringLiteral("HV-LEGACY"), QStringLiteral("LAB\\Administrator"), QStringLiteral("Passw0rd!"));
    ASSERT_EQ(h->Status(), ssConnected);
    window().NetworkPage->svrNetShow();
    shoot(window().svrNet, "/tmp/host-page-1.png");
    engine().GetServerDisks(h, false);
    shoot(window().SvrDisks, "/tmp/host-page-2.png");
    const wmi::SWbemLocator locator;
    // The demo host's outage begins at 120 s.
    for (int i = 0; i < 50; ++i) {
        clock->advance(2000);
        h->GetPerfData(locator);
    }
    shoot(window().SrvPerf, "/tmp/host-page-3.png");
}

} // namespace
