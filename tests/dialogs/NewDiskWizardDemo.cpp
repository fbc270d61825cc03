// The new disk wizard on the demo lab in real time, for a look at its progress page: run under a
// display with --gtest_also_run_disabled_tests (QT_QPA_PLATFORM=xcb) and take a screenshot while
// the 127 GB fixed disk is being made.
#include "dialogs/wizards/TNewDWizF.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "lab/Lab.h"

#include <QAbstractButton>
#include <QTimer>

#include <gtest/gtest.h>

TEST(NewDiskWizardDemo, DISABLED_ShowsTheProgressPageOnTheDemoLab)
{
    std::unique_ptr<lab::Lab> demo = lab::Lab::demo({nullptr, QStringLiteral("LABPC")});
    demo->install();
    {
        THyperV_Manager manager;
        manager.SetPollingThreads(false);
        manager.SetActive(true);
        THyperVServerItem *host = manager.HyperVServerCollection()->Add();
        host->SetServerNameOrIP(QStringLiteral("HV-NODE1"));
        host->SetUserName(QStringLiteral("LAB\\hvadmin"));
        host->SetPassword(QStringLiteral("Cluster#1"));
        ASSERT_EQ(host->ConnectInt(), ssConnected);

        TNewDWizF wizard;
        wizard.SetCurrentServer(host);
        wizard.show();
        while (wizard.currentPage() != wizard.JvWizardInteriorPage4) {
            if (wizard.currentPage() == wizard.JvWizardInteriorPage3)
                wizard.RadioButton3->setChecked(true);
            wizard.next();
        }
        wizard.VHDName->setText(QStringLiteral("SQL01-Logs"));
        wizard.next();
        QTimer::singleShot(1500, &wizard, [&] { wizard.button(QWizard::FinishButton)->click(); });
        wizard.exec();
        EXPECT_TRUE(wizard.Outcome.ok()) << wizard.Outcome.text.toStdString();
    }
    demo->uninstall(*wmi::Directory::global());
}
