// The settings window of a demo machine with its memory page, for a look: run under a display with
// --gtest_also_run_disabled_tests (QT_QPA_PLATFORM=xcb) and take a screenshot while it shows.
#include "dialogs/settings/TVMSettings.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/VirtualMachineItem.h"
#include "lab/Lab.h"

#include <QEventLoop>
#include <QTimer>
#include <QTreeWidgetItem>

#include <gtest/gtest.h>

TEST(VMSettingsDemo, DISABLED_ShowsTheMemoryPageOfADemoMachine)
{
    std::unique_ptr<lab::Lab> demo = lab::Lab::demo({nullptr, QStringLiteral("LABPC")});
    demo->install();
    {
        // The inner block destroys the dialog and then the manager before the lab is uninstalled.
        THyperV_Manager manager;
        manager.SetPollingThreads(false);
        manager.SetActive(true);
        THyperVServerItem *host = manager.HyperVServerCollection()->Add();
        host->SetServerNameOrIP(QStringLiteral("HV-NODE1"));
        host->SetUserName(QStringLiteral("LAB\\hvadmin"));
        host->SetPassword(QStringLiteral("Cluster#1"));
        ASSERT_EQ(host->ConnectInt(), ssConnected);
        // The machines are read first, as the summary, memory and processor reads that follow
        // refer to them. The dialog shows what these calls have stored in the item.
        manager.GetVirtualMachinesInt(nullptr, host, QString(), false);
        host->ResetPolls();
        manager.GetVMSummaryInformationInt(nullptr, QString(), host, QStringLiteral("0,1,2"), QString(), nullptr);
        host->UpdateNWSwitches(nullptr);
        TVirtualMachineItem *m = nullptr;
        {
            // The lock covers just the lookup. The reads from the host that follow are made
            // without it.
            InventoryLock lock;
            m = manager.VirtualMachineCollection()->ItemByElementName(host, QStringLiteral("APP01"));
        }
        ASSERT_NE(m, nullptr);
        manager.GetVirtualMachineMemoryInt(nullptr, m->FName, host);
        manager.GetVirtualMachineCPUInformationInt(nullptr, host, m->FName);

        TVMSettings dialog(&manager);
        dialog.SetMachine(m);
        dialog.show();
        // Called by hand after show(), and before the tree is used: FixedEntry() needs an entry to
        // find.
        dialog.FormShow();
        dialog.DevTree->setCurrentItem(dialog.FixedEntry(QStringLiteral("Memory")));
        // The event loop keeps the window painted for six seconds, long enough for a screenshot,
        // and the timer then ends it.
        QEventLoop loop;
        QTimer::singleShot(6000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    demo->uninstall(*wmi::Directory::global());
}
