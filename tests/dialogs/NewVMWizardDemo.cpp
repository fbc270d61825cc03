// The new virtual machine wizard on the demo lab in real time, for a look at its summary page, the
// creation's progress and its outcomes: run under a display with --gtest_also_run_disabled_tests
// (QT_QPA_PLATFORM=xcb) and take screenshots meanwhile.
#include "dialogs/wizards/TNewVMXiz.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "lab/Lab.h"

#include <QAbstractButton>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Runs a local event loop until the timer ends it, so the wizard goes on painting and handling its
// events for ms milliseconds. A plain sleep would block this thread and freeze the window being
// looked at.
void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

TEST(NewVMWizardDemo, DISABLED_ShowsTheSummaryTheProgressAndTheOutcomesOnTheDemoLab)
{
    std::unique_ptr<lab::Lab> demo = lab::Lab::demo({nullptr, QStringLiteral("LABPC")});
    demo->install();
    {
        // The manager and the wizard live in this inner block so that both are destroyed before
        // the lab they talk to is uninstalled below.
        THyperV_Manager manager;
        manager.SetPollingThreads(false);
        manager.SetActive(true);
        THyperVServerItem *host = manager.HyperVServerCollection()->Add();
        host->SetServerNameOrIP(QStringLiteral("."));
        ASSERT_EQ(host->ConnectInt(), ssConnected);
        host->UpdateNWSwitches(nullptr);
        manager.GetServiceSettings(nullptr, host);

        TNewVMXiz wizard;
        wizard.SetHost(host);
        wizard.show();
        wizard.VMName->setText(QStringLiteral("APP07"));
        wizard.VMPath->setText(QStringLiteral("D:\\VMs\\APP07"));
        wizard.VMPathChange();
        wizard.NotesMemo->setPlainText(QStringLiteral("Line-of-business application server"));
        // No file is named on the disk page, so its defaults stand. The second call leads to the
        // hardware page, whose fields are filled next.
        wizard.next();
        wizard.next();
        wizard.DVDIso->setText(QStringLiteral("D:\\ISO\\Windows Server 2012 R2 Datacenter.iso"));
        wizard.NetW->setCurrentText(QStringLiteral("Lab Internal"));
        wizard.nrprocessors_ed->setText(QStringLiteral("2"));
        wizard.StartupRAM_Ed->setText(QStringLiteral("1024"));
        wizard.next();
        // Three seconds for the summary page, then four after the click for the progress and the
        // outcomes.
        pause(3000);
        wizard.button(QWizard::FinishButton)->click();
        pause(4000);
        wizard.close();
        EXPECT_FALSE(wizard.AMachineName.isEmpty());
    }
    demo->uninstall(*wmi::Directory::global());
}
