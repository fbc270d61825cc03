#pragma once
// The management window against a lab with a machine of each state on a 2012 R2 host and a
// 2008 R2 host, each with a machine holding nested snapshots, and a cluster of two nodes.
#include "TreeFixture.h"

#include "engine/core/HyperVClusterItem.h"
#include "engine/core/VirtualSystemSettingData.h"
#include "lab/Cluster.h"

#include <QApplication>
#include <QStatusBar>
#include <QTimer>

namespace actionstest {

const QString kRun12 = QStringLiteral("12000000-0000-0000-0000-000000000001");
const QString kSnap12 = QStringLiteral("12000000-0000-0000-0000-000000000002");
const QString kRun08 = QStringLiteral("08000000-0000-0000-0000-000000000001");
const QString kSnap08 = QStringLiteral("08000000-0000-0000-0000-000000000002");
const QString kClu = QStringLiteral("C0000000-0000-0000-0000-000000000001");
const QString kSolo = QStringLiteral("C0000000-0000-0000-0000-000000000002");
const QString kSnapA = QStringLiteral("A0000000-0000-0000-0000-00000000000A");
const QString kSnapB = QStringLiteral("B0000000-0000-0000-0000-00000000000B");
const QString kSnapC = QStringLiteral("C0000000-0000-0000-0000-00000000000C");

// The snapshots: A (root) with B and C below it; the present configuration runs on B.
#define ACTIONS_SNAPSHOTS(prefix)                                                                                     \
    "\"snapshots\": [ { \"id\": \"" prefix "A0000000-0000-0000-0000-00000000000A\", \"elementName\": \"Clean\", \"parent\": null },"  \
    " { \"id\": \"" prefix "B0000000-0000-0000-0000-00000000000B\", \"elementName\": \"Patched\", \"parent\": \"" prefix               \
    "A0000000-0000-0000-0000-00000000000A\" },"                                                                         \
    " { \"id\": \"" prefix "C0000000-0000-0000-0000-00000000000C\", \"elementName\": \"Branch\", \"parent\": \"" prefix                \
    "A0000000-0000-0000-0000-00000000000A\" } ], \"currentSnapshot\": \"" prefix "B0000000-0000-0000-0000-00000000000B\""

inline const char *kActionsLab = R"({ "hosts": [
  { "name": ".", "generation": "2012R2" },
  { "name": "HV12", "generation": "2012R2",
    "machines": [
      { "name": "12000000-0000-0000-0000-000000000001", "elementName": "RUN12", "state": "off", "processors": 2,
        "guestOS": "Windows Server 2012 R2 Standard", "notes": "web front" },
      { "name": "12000000-0000-0000-0000-000000000002", "elementName": "SNAP12", "state": "running", "guestOS": "Windows 8.1",
        )" ACTIONS_SNAPSHOTS("") R"( } ] },
  { "name": "HV08", "generation": "2008R2",
    "machines": [
      { "name": "08000000-0000-0000-0000-000000000001", "elementName": "RUN08", "state": "off", "guestOS": "Windows Server 2008 R2",
        "notes": "old app" },
      { "name": "08000000-0000-0000-0000-000000000002", "elementName": "SNAP08", "state": "running", "guestOS": "Windows 7",
        )" ACTIONS_SNAPSHOTS("") R"( } ] },
  { "name": "HV-NODE1", "generation": "2012R2", "domain": "lab.local",
    "machines": [ { "name": "C0000000-0000-0000-0000-000000000001", "elementName": "CLU-WEB", "state": "running" } ] },
  { "name": "HV-NODE2", "generation": "2012R2", "domain": "lab.local" },
  { "name": "HV-SOLO", "generation": "2012R2", "domain": "solo.local",
    "machines": [ { "name": "C0000000-0000-0000-0000-000000000002", "elementName": "SOLO-VM", "state": "running" } ] } ],
  "clusters": [ { "name": "HVCLUSTER", "nodes": ["HV-NODE1", "HV-NODE2"], "machines": ["C0000000-0000-0000-0000-000000000001"] },
                { "name": "SOLOCLU", "nodes": ["HV-SOLO"], "machines": ["C0000000-0000-0000-0000-000000000002"] } ] })";

class ActionsTest : public treetest::TreeTest {
protected:
    ActionsTest() { labJson = kActionsLab; }

    lab::MachineState labState(const char *host, const QString &id)
    {
        return labHosts().host(QString::fromLatin1(host))->withState([&](lab::HostState &s) { return s.machine(id)->state(); });
    }
    lab::MachineDescription labMachine(const char *host, const QString &id)
    {
        return labHosts().host(QString::fromLatin1(host))->withState([&](lab::HostState &s) { return s.machine(id)->description(); });
    }
    lab::Cluster &labCluster(const char *name) { return *labHosts().cluster(QString::fromLatin1(name)); }
    QString statusMessage() { return shell->statusBar()->currentMessage(); }
    // Selects the machine's row, which makes it current.
    void current(TVirtualMachineItem *m)
    {
        select(m);
        ProcessPendingMessages();
        ASSERT_EQ(window().CurrentMachine(), m);
    }
    // The focused machine's read, as its poll makes it, and the event it raises.
    void pollFocused(THyperVServerItem *h, const QString &name)
    {
        clock->advance(2500);
        engine().GetVMSummaryInformationInt(nullptr, name, h, QStringLiteral("0,1,2,3"),
                                            QStringLiteral("0,1,2,3,4,5,100,101,102,103,104,105,106,110,111,112,113"), nullptr);
        window().HyperV_Manager1SelectedMachineUpdated(machine(h, name));
        ProcessPendingMessages();
    }
    THyperVClusterItem *connectedClusterNamed(const QString &name)
    {
        THyperVClusterItem *c = engine().HyperVClusterCollection()->Add();
        c->SetClusterNameOrIP(name);
        c->SetDescription(name);
        EXPECT_EQ(c->ConnectInt(), ssConnected);
        finishWorkers();
        c->GetClusteredResources();
        window().RefreshClick();
        return c;
    }
    // Runs handler on the next modal dialog of that class once it shows.
    template <class Dialog>
    void onModal(std::function<void(Dialog &)> handler)
    {
        QTimer::singleShot(0, [handler] {
            auto *dialog = qobject_cast<Dialog *>(QApplication::activeModalWidget());
            ASSERT_TRUE(dialog);
            handler(*dialog);
        });
    }
};

} // namespace actionstest
