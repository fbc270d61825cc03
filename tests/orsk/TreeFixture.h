/*
 * Gives tests of the inventory tree a started management window, a lab to connect to and readers
 * for the tree's rows. Hosts are connected through the window, polls are run by hand, and rows are
 * then found by the item they stand for. The clock moves only when a helper advances it, so
 * workers that wait on it need finishWorkers to end. The readers ask the model, so they do not
 * depend on which rows the view shows.
 */
#pragma once
// The management window against a lab of a 2008 R2 host, a 2012 R2 host and a cluster of two
// 2012 R2 nodes, with helpers that read the inventory tree's rows by their items.
#include "ManagementFixture.h"

#include "engine/core/BlockingWait.h"
#include "engine/core/ClusteredResource.h"
#include "engine/core/ServerList.h"
#include "engine/core/VMList.h"
#include "orsk/tree/InventoryLookup.h"
#include "orsk/tree/InventoryTreeModel.h"
#include "orsk/tree/TreeColumns.h"

#include <thread>

namespace treetest {

// These identifiers repeat the "name" values in kTreeLab and must be changed together with them.
const QString kWeb = QStringLiteral("5BD13AE5-2708-4FEF-A103-96F0AC586E21");
const QString kSql = QStringLiteral("5AF977CA-EFC3-4A34-9E4A-BB7BC94DBB2F");
const QString kSaved = QStringLiteral("5AF977CA-EFC3-4A34-9E4A-BB7BC94DBB30");
const QString kOld = QStringLiteral("0C6F1B8E-7A5D-4C36-9C1B-2A4E6F8D0B01");
const QString kClustered = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001");
const QString kNodeOnly = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000002");

// HV-NODE1 holds both a machine that the cluster lists and one that it does not, so clustered and
// plain machines can be compared on one host.
inline const char *kTreeLab = R"({ "hosts": [
  { "name": ".", "generation": "2012R2" },
  { "name": "HV12", "generation": "2012R2", "credentials": { "user": "LAB\\admin", "password": "pw" },
    "machines": [
      { "name": "5BD13AE5-2708-4FEF-A103-96F0AC586E21", "elementName": "WEB01", "state": "running", "memoryMB": 2048,
        "dynamicMemory": true, "processors": 2, "guestOS": "Windows Server 2012 R2 Standard", "cpuLoad": 35, "upTimeSeconds": 86400 },
      { "name": "5AF977CA-EFC3-4A34-9E4A-BB7BC94DBB2F", "elementName": "SQL01", "state": "off", "memoryMB": 8192 },
      { "name": "5AF977CA-EFC3-4A34-9E4A-BB7BC94DBB30", "elementName": "FILE01", "state": "saved" } ] },
  { "name": "HV08", "generation": "2008R2",
    "machines": [ { "name": "0C6F1B8E-7A5D-4C36-9C1B-2A4E6F8D0B01", "elementName": "OLD01", "state": "saved", "memoryMB": 1024 } ] },
  { "name": "HV-NODE1", "generation": "2012R2", "domain": "lab.local",
    "machines": [ { "name": "AAAAAAAA-0000-0000-0000-000000000001", "elementName": "CLU-WEB", "state": "running", "memoryMB": 4096 },
                  { "name": "AAAAAAAA-0000-0000-0000-000000000002", "elementName": "NODE-ONLY", "state": "off" } ] },
  { "name": "HV-NODE2", "generation": "2012R2", "domain": "lab.local" } ],
  "clusters": [ { "name": "HVCLUSTER", "nodes": ["HV-NODE1", "HV-NODE2"], "machines": ["AAAAAAAA-0000-0000-0000-000000000001"] } ] })";

class TreeTest : public ManagementFixture {
protected:
    // SetUp builds the lab from labJson, so the text must be set here, before it runs.
    TreeTest() { labJson = kTreeLab; }

    void SetUp() override
    {
        ManagementFixture::SetUp();
        startShell();
        // Without the polling threads the tree changes when a test polls, not at a moment of its
        // own. The messages of the start are dropped so that a test sees just its own.
        engine().SetPollingThreads(false);
        messages.clear();
    }

    orsk::InventoryTreeModel &model() { return *window().TreeModel; }
    QTreeView &tree() { return *window().MainTree; }

    THyperVServerItem *connectedHost(const QString &name, const QString &user = {}, const QString &password = {})
    {
        THyperVServerItem *h = registerHost(name, user, password);
        // The button takes no host; it connects the current one, so the host must be made current
        // first.
        window().SetCServer(h);
        window().Button11->click();
        // The check is an EXPECT because ASSERT cannot be used in a function that returns a value.
        EXPECT_EQ(h->Status(), ssConnected) << name.toStdString();
        return h;
    }
    // Connects the cluster, lets its members' connections end and reads its resources again, so
    // that each finds its machine on the member that owns it.
    THyperVClusterItem *connectedCluster()
    {
        THyperVClusterItem *cluster = engine().HyperVClusterCollection()->Add();
        cluster->SetClusterNameOrIP(QStringLiteral("HVCLUSTER"));
        cluster->SetDescription(QStringLiteral("Cluster one"));
        EXPECT_EQ(cluster->ConnectInt(), ssConnected);
        finishWorkers();
        cluster->GetClusteredResources();
        window().RefreshClick();
        return cluster;
    }
    // Waits until no host has a running worker. There is no deadline, so a worker that never ends
    // keeps the test here.
    void finishWorkers()
    {
        auto busy = [this] {
            THyperVServerCollection *hosts = engine().HyperVServerCollection();
            for (int i = 0; i < hosts->Count(); ++i)
                if (hosts->GetItem(i)->RunningWorkers > 0)
                    return true;
            return false;
        };
        while (busy()) {
            // A worker blocked on the clock would wait for ever, as nothing else moves it. Without
            // a waiter the clock is left alone, so time does not run on needlessly.
            if (clock->blockedWaiters() > 0)
                clock->advance(60000);
            // Serves what is queued for this thread, so a worker that waits for it can finish; the
            // yield then lets the workers run.
            ProcessPendingMessages();
            std::this_thread::yield();
        }
    }
    // The all-machines poll of a host, and the event it raises.
    void pollMachines(THyperVServerItem *h)
    {
        clock->advance(5000);   // past the last read's stamps
        h->ResetPolls();
        engine().GetVirtualMachinesInt(nullptr, h, QString(), false);
        // The poll runs on this thread, and its event handler is called by hand to bring the
        // result into the window.
        window().HyperV_Manager1MachinesUpdated(h);
        ProcessPendingMessages();
    }
    TVirtualMachineItem *machine(THyperVServerItem *h, const QString &name)
    {
        return engine().VirtualMachineCollection()->ItemByName(h, name);
    }
    THyperVServerItem *member(THyperVClusterItem *cluster, const char *node)
    {
        return cluster->ServerList->ItemByClusterSrvName(QString::fromLatin1(node));
    }
    TClusteredResourceItem *machineResource(THyperVClusterItem *cluster)
    {
        // Held while the collection is walked and released on return, so the caller uses the item
        // without the lock. The first resource of the type is taken, null if there is none.
        InventoryLock lock;
        TClusteredResourceCollection &resources = *cluster->ClusteredResources;
        for (int i = 0; i < resources.Count(); ++i)
            if (resources.GetItem(i)->rType == QLatin1String("Virtual Machine"))
                return resources.GetItem(i);
        return nullptr;
    }

    template <class Item>
    QModelIndex rowOf(const Item *item, int column = 0)
    {
        // The row is looked up by the item's key, so it is found again after rows were added or
        // moved; ask anew after such a change.
        return model().indexOf(orsk::keyOf(item), column);
    }
    template <class Item>
    QStringList cells(const Item *item)
    {
        // For an invalid row each text is empty, so an item missing from the tree shows as a list
        // of empty cells.
        QStringList texts;
        const QModelIndex row = rowOf(item);
        for (int c = 0; c < orsk::TreeColumnCount; ++c)
            texts << row.siblingAtColumn(c).data().toString();
        return texts;
    }
    template <class Item>
    QString cell(const Item *item, orsk::TreeColumn column)
    {
        return rowOf(item, column).data().toString();
    }
    template <class Item>
    std::pair<int, int> images(const Item *item)
    {
        const QModelIndex row = rowOf(item);
        // A role without a value reads as 0, so 0 alone does not prove that an image was set.
        return {row.data(orsk::InventoryTreeModel::ImageIndexRole).toInt(),
                row.data(orsk::InventoryTreeModel::StateImageIndexRole).toInt()};
    }
    template <class Item>
    void select(const Item *item)
    {
        tree().setCurrentIndex(rowOf(item));
    }
    // The tree column's texts of the rows under parent (top level: none), in order.
    QStringList childTexts(const QModelIndex &parent = {})
    {
        QStringList texts;
        for (int i = 0; i < model().rowCount(parent); ++i)
            texts << model().index(i, 0, parent).data().toString();
        return texts;
    }
    // One line per row, two blanks per level, the columns joined by " | " and the image and state
    // image in braces, such as "{3,1}". An invalid parent stands for the top level. Collapsed rows
    // are included too.
    QString dump(const QModelIndex &parent = {}, int depth = 0)
    {
        QString out;
        for (int i = 0; i < model().rowCount(parent); ++i) {
            const QModelIndex row = model().index(i, 0, parent);
            QStringList texts;
            for (int c = 0; c < orsk::TreeColumnCount; ++c)
                texts << row.siblingAtColumn(c).data().toString();
            out += QString(depth * 2, QLatin1Char(' ')) + texts.join(QStringLiteral(" | "))
                   + QStringLiteral(" {%1,%2}\n").arg(row.data(orsk::InventoryTreeModel::ImageIndexRole).toInt())
                         .arg(row.data(orsk::InventoryTreeModel::StateImageIndexRole).toInt());
            out += dump(row, depth + 1);
        }
        return out;
    }
};

} // namespace treetest
