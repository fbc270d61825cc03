// The machine settings window on the offscreen platform against lab hosts of both generations:
// the hardware tree, the free locations of a controller, the page of an entry, and each write read
// back from the host (memory, processors, BIOS, devices added and removed, a disk moved, a DVD
// medium changed, an adapter's address and switch), with the refusals the host gives said.
#include "tests/engine/ConnectTestSupport.h"

#include "dialogs/common/MessageDlg.h"
#include "dialogs/settings/TVMSettings.h"
#include "engine/core/DeviceItem.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/VMList.h"
#include "engine/core/VirtualMachineItem.h"

#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace {

// One machine that is off and one that runs on each host, with two IDE controllers, a SCSI
// controller with drives at 0 and 5, a DVD drive, an adapter on LAN and one on no switch.
QByteArray machineJson(const char *id, const char *name, const char *state, const char *prefix)
{
    // The four arguments are the machine's id, its name, its state and the first block of its
    // device ids. The prefix keeps the ids of different machines apart while their ends stay the
    // same, so a test can name a device by its end on either host. The name also goes into the
    // disk's path, so OFF08 gets C:\VMs\OFF08.vhd.
    return QStringLiteral(R"({"name": "%1", "elementName": "%2", "state": "%3", "memoryMB": 1024, "processors": 1,
      "devices": [
        {"id": "%4-0000-0000-0000-000000000001", "kind": "ideController", "address": 0},
        {"id": "%4-0000-0000-0000-000000000002", "kind": "hardDiskDrive", "parent": "%4-0000-0000-0000-000000000001", "address": 0},
        {"id": "%4-0000-0000-0000-000000000003", "kind": "hardDisk", "parent": "%4-0000-0000-0000-000000000002", "path": "C:\\VMs\\%2.vhd"},
        {"id": "%4-0000-0000-0000-000000000004", "kind": "ideController", "address": 1},
        {"id": "%4-0000-0000-0000-000000000005", "kind": "dvdDrive", "parent": "%4-0000-0000-0000-000000000004", "address": 0},
        {"id": "%4-0000-0000-0000-000000000006", "kind": "scsiController"},
        {"id": "%4-0000-0000-0000-000000000007", "kind": "hardDiskDrive", "parent": "%4-0000-0000-0000-000000000006", "address": 0},
        {"id": "%4-0000-0000-0000-000000000008", "kind": "hardDiskDrive", "parent": "%4-0000-0000-0000-000000000006", "address": 5},
        {"id": "%4-0000-0000-0000-000000000009", "kind": "syntheticAdapter", "switch": "LAN", "macAddress": "00155D010203"},
        {"id": "%4-0000-0000-0000-00000000000A", "kind": "emulatedAdapter"}]})")
        .arg(QLatin1String(id), QLatin1String(name), QLatin1String(state), QLatin1String(prefix))
        .toUtf8();
}

QByteArray labJson()
{
    // Both remote hosts get the same switches and images. The switch "DVD-LAN" carries the name of
    // another device kind on purpose: a page must not be picked by words in the entry's text. The
    // leading comma lets this follow the closed machine list.
    const QByteArray hostTail = R"(, "switches": [{"elementName": "LAN", "type": "private"}, {"elementName": "DVD-LAN", "type": "private"}],
      "files": [{"path": "C:\\VMs\\setup.iso", "sizeMB": 600}, {"path": "C:\\VMs\\other.iso", "sizeMB": 600}])";
    return QByteArray(R"({"hosts": [{"name": ".", "generation": "2012R2"},
      {"name": "HV08", "generation": "2008R2SP1", "machines": [)")
           + machineJson("08000000-0000-0000-0000-000000000001", "OFF08", "off", "A8000000") + ","
           + machineJson("08000000-0000-0000-0000-000000000002", "RUN08", "running", "B8000000") + "]" + hostTail
           + R"(}, {"name": "HV12", "generation": "2012R2", "machines": [)"
           + machineJson("12000000-0000-0000-0000-000000000001", "OFF12", "off", "A1200000") + ","
           + machineJson("12000000-0000-0000-0000-000000000002", "RUN12", "running", "B1200000") + ","
           + R"({"name": "12000000-0000-0000-0000-000000000003", "elementName": "PLAIN12", "state": "off"})" + "]" + hostTail
           + "}]}";
}

// Names one host with its machines, so that a test can run the same steps against both
// generations. The two hosts have different versions, and a write that works on one tells nothing
// about the other.
struct Generation {
    const char *host;
    const char *off;
    const char *running;
    const char *offPrefix;
};
const Generation kGenerations[] = {{"HV08", "OFF08", "RUN08", "A8000000"}, {"HV12", "OFF12", "RUN12", "A1200000"}};

// Opens the settings window on machines of a lab host, with message boxes answered from answer and
// kept in messages. Tests act through the window's controls and then compare its Facts(), which
// are read back from the host after a write.
class VMSettingsTest : public connecttest::LabEngine<THyperV_Manager> {
protected:
    void SetUp() override
    {
        LabEngine::SetUp();
        // The lab's clock moves as a real one does, so that a re-read tells what went meanwhile.
        ticker = std::thread([this] {
            while (!stopTicking) {
                clock->advance(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        startLab(labJson());
        SetMessageAnswerer([this](const TMessageRequest &r) {
            messages << r.text;
            return answer;
        });
    }
    // The dialog goes while its manager still exists. The ticker is joined before the engine is
    // taken down because it uses the clock, and a thread still joinable at destruction would end
    // the program.
    void TearDown() override
    {
        dialog.reset();
        SetMessageAnswerer(nullptr);
        stopTicking = true;
        ticker.join();
        LabEngine::TearDown();
    }
    // Opens the window on a machine whose devices, memory and processors have just been read. A
    // later call in the same test replaces the dialog but keeps the connected host.
    TVMSettings &open(const char *hostName, const char *machineName)
    {
        dialog.reset();
        // A host is added, connected and read the first time it is asked for, then reused from
        // this map. Adding it again would leave two items for one host in the collection.
        THyperVServerItem *h = hosts.value(QLatin1String(hostName));
        if (!h) {
            h = addHost(QString::fromLatin1(hostName), ssNotConnected, true);
            EXPECT_EQ(h->ConnectInt(), ssConnected);
            manager->GetVirtualMachinesInt(nullptr, h, QString(), false);
            h->ResetPolls();
            manager->GetVMSummaryInformationInt(nullptr, QString(), h, QStringLiteral("0,1,2"), QString(), nullptr);
            h->UpdateNWSwitches(nullptr);
            hosts.insert(QLatin1String(hostName), h);
        }
        TVirtualMachineItem *m = nullptr;
        {
            // Held for the lookup only, in a block of its own, so the calls to the host below run
            // without the lock.
            InventoryLock lock;
            m = manager->VirtualMachineCollection()->ItemByElementName(h, QLatin1String(machineName));
        }
        EXPECT_NE(m, nullptr) << machineName;
        manager->GetVirtualMachineRecourcesInt(nullptr, m->FName, h, nullptr);
        manager->GetVirtualMachineMemoryInt(nullptr, m->FName, h);
        manager->GetVirtualMachineCPUInformationInt(nullptr, h, m->FName);
        dialog = std::make_unique<TVMSettings>(manager.get());
        // The machine is set before the window is shown, and FormShow() then fills it from that
        // machine.
        dialog->SetMachine(m);
        dialog->show();
        dialog->FormShow();
        return *dialog;
    }
    QStringList topTexts() const
    {
        QStringList texts;
        for (int i = 0; i < dialog->DevTree->topLevelItemCount(); ++i)
            texts << dialog->DevTree->topLevelItem(i)->text(0);
        return texts;
    }
    // Searches level by level: entries are taken from the front and their children put at the
    // back. A top entry is therefore found before a nested one that starts with the same text.
    QTreeWidgetItem *entryStartingWith(const QString &text) const
    {
        QList<QTreeWidgetItem *> all;
        for (int i = 0; i < dialog->DevTree->topLevelItemCount(); ++i)
            all << dialog->DevTree->topLevelItem(i);
        while (!all.isEmpty()) {
            QTreeWidgetItem *e = all.takeFirst();
            if (e->text(0).startsWith(text))
                return e;
            for (int i = 0; i < e->childCount(); ++i)
                all << e->child(i);
        }
        return nullptr;
    }
    void select(const QString &startOfText)
    {
        QTreeWidgetItem *e = entryStartingWith(startOfText);
        ASSERT_NE(e, nullptr) << startOfText.toStdString();
        dialog->DevTree->setCurrentItem(e);
    }
    // Finds the device by the end of its id, which is the same on both hosts, then its entry in
    // the tree. Making the entry current opens its page just as a click would. The early return
    // keeps FAIL() for the case that no device matched.
    void selectId(const QString &instanceIdEnd)
    {
        for (const TDeviceFacts &d : dialog->Facts().devices)
            if (d.InstanceID.endsWith(instanceIdEnd, Qt::CaseInsensitive)) {
                QTreeWidgetItem *e = dialog->FindDataInTree(d.InstanceID);
                ASSERT_NE(e, nullptr) << instanceIdEnd.toStdString();
                dialog->DevTree->setCurrentItem(e);
                return;
            }
        FAIL() << "no device " << instanceIdEnd.toStdString();
    }
    static QString id(const char *prefix, int n)
    {
        return QStringLiteral("%1-0000-0000-0000-%2").arg(QLatin1String(prefix)).arg(n, 12, 16, QLatin1Char('0')).toUpper();
    }
    // The pointer leads into the dialog's facts, which a write replaces. Look the device up again
    // after each change and keep its id as a string if it is needed longer.
    const TDeviceFacts *device(const QString &idEnd) const
    {
        for (const TDeviceFacts &d : dialog->Facts().devices)
            if (d.InstanceID.endsWith(idEnd, Qt::CaseInsensitive))
                return &d;
        return nullptr;
    }

    std::unique_ptr<TVMSettings> dialog;
    // The hosts opened so far in this test, by name. The items come from the manager's collection
    // and are not deleted here.
    QHash<QString, THyperVServerItem *> hosts;
    QStringList messages;
    QMessageBox::StandardButton answer = QMessageBox::Ok;
    // Atomic because the test's thread sets it while the ticker reads it.
    std::atomic<bool> stopTicking{false};
    std::thread ticker;
};

// The first six entries have fixed names and places; the controller and the adapters follow in the
// order of the machine's device list. Adapters and drives carry a second line with their switch or
// file.
TEST_F(VMSettingsTest, TheTreeShowsTheFixedEntriesControllersDrivesMediaAndAdapters)
{
    for (const Generation &g : kGenerations) {
        TVMSettings &w = open(g.host, g.off);
        const QStringList top = topTexts();
        ASSERT_GE(top.size(), 9) << g.host;
        EXPECT_EQ(top.mid(0, 6), (QStringList{"Add Hardware", "Bios", "Memory", "Processor", "IDE Controller 0", "IDE Controller 1"}))
            << g.host;
        EXPECT_TRUE(top[6].contains(QLatin1String("SCSI"))) << top[6].toStdString();
        EXPECT_TRUE(top[7].endsWith(QLatin1String(":\nConnected to: LAN"))) << top[7].toStdString();
        EXPECT_TRUE(top[8].endsWith(QLatin1String(":\nNot Connected"))) << top[8].toStdString();
        EXPECT_EQ(w.Panel1->text(), QLatin1String(g.off));

        QTreeWidgetItem *ide0 = w.FixedEntry(QStringLiteral("IDE Controller 0"));
        ASSERT_EQ(ide0->childCount(), 1) << g.host;
        EXPECT_TRUE(ide0->child(0)->text(0).endsWith(QStringLiteral(":\nC:\\VMs\\%1.vhd").arg(QLatin1String(g.off))))
            << ide0->child(0)->text(0).toStdString();
        EXPECT_EQ(w.FixedEntry(QStringLiteral("IDE Controller 1"))->childCount(), 1) << "the DVD drive";
        EXPECT_EQ(w.DevTree->topLevelItem(6)->childCount(), 2) << "the SCSI drives at 0 and 5";

        // Rebuilt again: the fixed entries stay first, nothing doubles.
        w.Button1->click();
        EXPECT_EQ(topTexts(), top) << g.host;
    }
}

TEST_F(VMSettingsTest, TheFreeLocationsOfAController)
{
    TMachineFacts m;
    m.found = true;
    m.wmiVersion = wmi2012R2;
    auto add = [&](const char *id, const char *sub, const char *parent, const char *at) {
        TDeviceFacts d;
        d.InstanceID = QLatin1String(id);
        d.ResourceSubType = QLatin1String(sub);
        d.ParentID = QLatin1String(parent);
        d.AddressOnParent = QLatin1String(at);
        d.wmiVersion = wmi2012R2;
        m.devices.push_back(d);
    };
    add("S", "Microsoft:Hyper-V:Synthetic SCSI Controller", "", "");
    add("S0", "Microsoft:Hyper-V:Synthetic Disk Drive", "S", "0");
    add("S5", "Microsoft:Hyper-V:Synthetic Disk Drive", "S", "5");
    add("I", "Microsoft:Hyper-V:Emulated IDE Controller", "", "");
    add("I0", "Microsoft:Hyper-V:Synthetic Disk Drive", "I", "0");
    add("I1", "Microsoft:Hyper-V:Synthetic DVD Drive", "I", "1");
    add("J", "Microsoft:Hyper-V:Emulated IDE Controller", "", "");

    // A SCSI controller has the places 0 to 63. With 0 and 5 taken a new drive may choose from 62,
    // while the drive at 5 may also keep its own place and so has 63.
    QStringList scsiNew, scsiFor5;
    for (int i = 1; i < 64; ++i) {
        if (i != 5)
            scsiNew << QString::number(i);
        scsiFor5 << QString::number(i);
    }
    const struct {
        const char *what, *controller, *current;
        QStringList free;
    } cases[] = {
        {"a new drive on SCSI", "S", "", scsiNew},
        {"the drive at 5 on SCSI", "S", "S5", scsiFor5},
        {"a full IDE controller", "I", "", {}},
        {"the IDE drive at 1", "I", "I1", {"1"}},
        {"a drive of another controller", "J", "I1", {"0", "1"}},
        {"no such controller", "X", "", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FreeLocations(m, QLatin1String(c.controller), QLatin1String(c.current)), c.free) << c.what;
}

// The device behind an entry decides its page, as the text holds names a user can choose. The text
// decides only where there is no device.
TEST_F(VMSettingsTest, AnEntryOpensThePageOfItsDeviceWhateverItsText)
{
    // The types and subtypes are written in the forms of both generations, with and without the
    // "Hyper-V:" part, so both must be recognised.
    TDeviceFacts adapter;
    adapter.ResourceType = 10;
    adapter.ResourceSubType = QStringLiteral("Microsoft:Hyper-V:Synthetic Ethernet Port");
    TDeviceFacts legacy = adapter;
    legacy.ResourceSubType = QStringLiteral("Microsoft Emulated Ethernet Port");
    TDeviceFacts dvd;
    dvd.ResourceType = 16;
    dvd.ResourceSubType = QStringLiteral("Microsoft Synthetic DVD Drive");
    TDeviceFacts disk;
    disk.ResourceType = 22;
    disk.ResourceSubType = QStringLiteral("Microsoft Synthetic Disk Drive");
    // The texts carry misleading words on purpose, such as DVD in the name of a switch or in a
    // disk's path. The last row has similar words but no device, and so falls back to the Add
    // Hardware page.
    const struct {
        const char *text;
        const TDeviceFacts *device;
        TSettingsPage page;
    } cases[] = {
        {"Network Adapter:\nConnected to: DVD-LAN", &adapter, TSettingsPage::Adapter},
        {"Legacy Network Adapter:\nConnected to: HARD ISO", &legacy, TSettingsPage::LegacyAdapter},
        {"Hard Drive:\nC:\\DVD\\x.iso", &disk, TSettingsPage::Disk},
        {"DVD Drive", &dvd, TSettingsPage::Dvd},
        {"Bios", nullptr, TSettingsPage::Bios},
        {"IDE Controller 1", nullptr, TSettingsPage::Controller},
        {"HARD DVD", nullptr, TSettingsPage::AddHardware},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PageForEntry(QLatin1String(c.text), c.device), c.page) << c.text;

    // In the window: the adapter on a switch named "DVD-LAN" keeps its own page.
    TVMSettings &w = open("HV12", "OFF12");
    selectId(QStringLiteral("00000000000A"));
    w.NetWL->setCurrentIndex(w.NetWL->findText(QStringLiteral("DVD-LAN")));
    w.Button16->click();
    ASSERT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();
    // Selected again by its text, as the write rebuilt the tree. It is found by "Legacy" because
    // the part before the switch name does not change.
    select(QStringLiteral("Legacy"));
    EXPECT_TRUE(w.DevTree->currentItem()->text(0).endsWith(QLatin1String("Connected to: DVD-LAN")));
    EXPECT_EQ(w.PageControl1->currentWidget(), w.LegNetworkAdapt_SH);
}

// Each write goes through the page's button and is judged by the facts read back. Static and
// dynamic are tried one after the other on the same machine, so the second write also has to undo
// the first.
TEST_F(VMSettingsTest, MemoryStaticAndDynamicIsWrittenAndReadBack)
{
    for (const Generation &g : kGenerations) {
        TVMSettings &w = open(g.host, g.off);
        select(QStringLiteral("Memory"));
        ASSERT_EQ(w.PageControl1->currentWidget(), w.Memory_SH);
        EXPECT_TRUE(w.Button2->isEnabled());

        // Static: the minimum follows the start-up amount and the limit is no lower.
        w.EnableDynMem_CH->setChecked(false);
        w.StartupRAM_Ed->setValue(2048);
        // Lower than the start-up amount of 2048 on purpose. With static memory the write must
        // still succeed, and the minimum shown afterwards is 2048 too.
        w.MaxRam_Ed->setValue(1024);
        w.Button2->click();
        EXPECT_TRUE(messages.isEmpty()) << g.host << ": " << messages.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(w.Facts().startupMB, 2048) << g.host;
        EXPECT_EQ(w.StartupRAM_Ed->value(), 2048) << g.host;
        EXPECT_EQ(w.MinRam_Ed->value(), 2048) << g.host;

        // Dynamic: minimum, start-up and maximum as given.
        w.EnableDynMem_CH->setChecked(true);
        w.MinRam_Ed->setValue(512);
        w.StartupRAM_Ed->setValue(1024);
        w.MaxRam_Ed->setValue(4096);
        w.Button2->click();
        EXPECT_TRUE(messages.isEmpty()) << g.host << ": " << messages.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(w.Facts().startupMB, 1024) << g.host;
        EXPECT_EQ(w.Facts().minimumMB, 512) << g.host;
        EXPECT_EQ(w.Facts().maximumMB, 4096) << g.host;
        EXPECT_EQ(w.Facts().dynamicMemory.toUpper(), QStringLiteral("TRUE")) << g.host;

        // A dynamic range the host refuses is said.
        w.MinRam_Ed->setValue(2048);
        w.StartupRAM_Ed->setValue(1024);
        w.Button2->click();
        EXPECT_EQ(messages.size(), 1) << g.host;
        EXPECT_EQ(w.Facts().startupMB, 1024) << g.host;
        messages.clear();
    }
}

// Memory, processors and BIOS can be changed only while the machine is off. The window guards this
// twice: by disabling the buttons and by a check in the action itself.
TEST_F(VMSettingsTest, ARunningMachineRefusesMemoryProcessorsAndBios)
{
    for (const Generation &g : kGenerations) {
        TVMSettings &w = open(g.host, g.running);
        const double before = w.Facts().startupMB;
        for (QPushButton *b : {w.Button2, w.Button3, w.SaveBO}) {
            // Cleared in each round so that the list can be compared as a whole: exactly one
            // message, and no further one from a write that was tried all the same.
            messages.clear();
            b->setEnabled(true);   // disabled on show; the action checks again
            // Differs from the machine's 1024 MB, so a write that slipped through would show in
            // the facts compared after the loop.
            w.StartupRAM_Ed->setValue(4096);
            b->click();
            EXPECT_EQ(messages, QStringList{QStringLiteral("Machine is running, cannot change propery!")}) << g.host;
        }
        EXPECT_EQ(w.Facts().startupMB, before);
        select(QStringLiteral("Memory"));
        EXPECT_FALSE(w.Button2->isEnabled());
        messages.clear();
    }
}

// Reserve and limit are percentages on the page and thousandths of a percent at the host: 10
// becomes 10000 and 50 becomes 50000. The weight of 200 is passed on unscaled.
TEST_F(VMSettingsTest, ProcessorsWithReserveAndLimit)
{
    for (const Generation &g : kGenerations) {
        TVMSettings &w = open(g.host, g.off);
        select(QStringLiteral("Processor"));
        w.nrprocessors_ed->setValue(2);
        w.CPUres_Ed->setValue(10);
        w.CPULimit_ED->setValue(50);
        w.CPUWight_Ed->setValue(200);
        w.Button3->click();
        EXPECT_TRUE(messages.isEmpty()) << g.host << ": " << messages.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(w.Facts().cpuCount, 2) << g.host;
        EXPECT_EQ(w.Facts().cpuReservation, 10000) << g.host;
        EXPECT_EQ(w.Facts().cpuLimit, 50000) << g.host;
        EXPECT_EQ(w.Facts().cpuWeight, 200) << g.host;
        EXPECT_EQ(w.CPUres_Ed->value(), 10) << g.host;

        // A reserve above the limit: refused and said; the values stay.
        w.CPUres_Ed->setValue(80);
        w.Button3->click();
        EXPECT_EQ(messages.size(), 1) << g.host;
        EXPECT_EQ(w.Facts().cpuReservation, 10000) << g.host;
        messages.clear();
    }
}

// One button saves the boot order, the name, the notes and NumLock together. All are then checked
// in the machine item after a new summary has been read, and not in the window's own fields.
TEST_F(VMSettingsTest, BiosBootOrderNameNotesAndNumLock)
{
    for (const Generation &g : kGenerations) {
        TVMSettings &w = open(g.host, g.off);
        select(QStringLiteral("Bios"));
        ASSERT_EQ(w.BootOrderLB->count(), 4) << g.host;
        const QString last = w.BootOrderLB->item(3)->text();
        // From row 3 three steps lead to row 0. The fourth has nowhere to go and must leave the
        // order alone.
        w.BootOrderLB->setCurrentRow(3);
        w.Mup->click();
        w.Mup->click();
        w.Mup->click();
        w.Mup->click();   // at the top: nothing more
        EXPECT_EQ(w.BootOrderLB->item(0)->text(), last);
        // The machine is not opened by its old name again in this test: the next round uses the
        // other host.
        w.ElementName->setText(QStringLiteral("Renamed"));
        w.NotesMemo->setPlainText(QStringLiteral("line 1\nline 2"));
        w.BiosNumLock->setChecked(true);
        w.SaveBO->click();
        EXPECT_TRUE(messages.isEmpty()) << g.host << ": " << messages.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(w.Panel1->text(), QStringLiteral("Renamed"));

        // Read back from the host into the machine item.
        THyperVServerItem *h = hosts.value(QLatin1String(g.host));
        // Comes before the second summary read so that it really asks the host and does not count
        // as done already.
        h->ResetPolls();
        manager->GetVMSummaryInformationInt(nullptr, QString(), h, QStringLiteral("0,1,2"), QString(), nullptr);
        // Taken after the read from the host and held to the end of the round, because the item's
        // fields are read directly below.
        InventoryLock lock;
        // The lookup goes by the machine's id, since its name has just been changed.
        TVirtualMachineItem *m = manager->VirtualMachineCollection()->ItemBySerial(w.MachineSerial());
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->FElementName, QStringLiteral("Renamed")) << g.host;
        EXPECT_EQ(m->FNotes, QStringLiteral("line 1\nline 2")) << g.host;
        EXPECT_EQ(m->FBIOSNumLock.toUpper(), QStringLiteral("TRUE")) << g.host;
        EXPECT_TRUE(m->BootOrderAsString().startsWith(last)) << m->BootOrderAsString().toStdString();
    }
}

// Goes through adding and removing on one machine: three additions, a removal called off, and two
// carried out.
TEST_F(VMSettingsTest, DevicesOfEachKindAreAddedAndRemoved)
{
    for (const Generation &g : kGenerations) {
        TVMSettings &w = open(g.host, g.off);
        // Row 0 adds a SCSI controller, row 1 a network adapter and row 2 a legacy adapter. The
        // two comparisons below tell them apart after each addition.
        for (int row = 0; row < 3; ++row) {
            const size_t before = w.Facts().devices.size();
            select(QStringLiteral("Add Hardware"));
            ASSERT_TRUE(w.Button4->isEnabled());
            w.ListBox1->setCurrentRow(row);
            w.Button4->click();
            EXPECT_TRUE(messages.isEmpty()) << g.host << " " << row << ": " << messages.join(QLatin1Char('\n')).toStdString();
            // Compared with "greater than", so the test does not fix how many entries one addition
            // makes in the device list.
            EXPECT_GT(w.Facts().devices.size(), before) << g.host << " " << row;
            ASSERT_NE(w.DevTree->currentItem(), nullptr);
            const TDeviceFacts *added = w.SelectedDevice();
            ASSERT_NE(added, nullptr) << "the new device is selected";
            EXPECT_EQ(added->IsController(), row == 0) << g.host << " " << row;
            EXPECT_EQ(added->IsLegacyAdapter(), row == 2) << g.host << " " << row;
        }
        // Removed again: the legacy adapter (selected), then a SCSI controller with its drives.
        const QString legacy = w.SelectedDevice()->InstanceID;
        answer = QMessageBox::Cancel;
        w.Button15->click();
        EXPECT_NE(w.Facts().Device(legacy), nullptr) << "Cancel leaves it";
        answer = QMessageBox::Ok;
        w.Button15->click();
        EXPECT_EQ(w.Facts().Device(legacy), nullptr) << g.host << messages.join(QLatin1Char('\n')).toStdString();
        // Removes one controller while drives may still hang on it. The others stay, which is why
        // its id is looked up and not the number of controllers.
        const QString scsi = w.Facts().ScsiControllers().front()->InstanceID;
        w.DevTree->setCurrentItem(w.FindDataInTree(scsi));
        ASSERT_EQ(w.PageControl1->currentWidget(), w.IDEController_SH);
        w.RemController->click();
        EXPECT_EQ(w.Facts().Device(scsi), nullptr) << g.host;
        // The cancelled removal, the repeated one and that of the controller each asked once. A
        // refusal by the host would add a fourth message.
        EXPECT_EQ(messages.size(), 3) << "three confirmations, no refusal: " << messages.join(QLatin1Char('\n')).toStdString();
        messages.clear();
    }
}

// A move is made by adding a drive at the new place and removing the old one, so the drive's id
// changes. If the new place is refused, the disk must be attached at the old one as before.
TEST_F(VMSettingsTest, ADiskMovesAndARefusedAdditionLeavesItAttached)
{
    for (const Generation &g : kGenerations) {
        TVMSettings &w = open(g.host, g.off);
        const QString disk = QStringLiteral("C:\\VMs\\%1.vhd").arg(QLatin1String(g.off));
        selectId(QStringLiteral("000000000002"));
        ASSERT_EQ(w.PageControl1->currentWidget(), w.Disk_SH);
        EXPECT_EQ(w.VHDFileName->text(), disk);

        // To a place another client took meanwhile: refused there, the disk stays.
        const int scsi = w.ControllersCB->findData(w.Facts().ScsiControllers().front()->InstanceID);
        w.ControllersCB->setCurrentIndex(scsi);
        // Called by hand, since changing the index in code does not close the list as a user does.
        // It fills the addresses for the controller just chosen.
        w.ControllersCBCloseUp();
        EXPECT_EQ(w.AdressCB->findText(QStringLiteral("5")), -1) << "taken places are not offered";
        // Place 5 holds a drive, so the window does not offer it. Adding it here lets the request
        // reach the host, as it would if the place had been taken after the list was filled.
        w.AdressCB->addItem(QStringLiteral("5"));
        w.AdressCB->setCurrentText(QStringLiteral("5"));
        w.Button11->click();
        ASSERT_EQ(messages.size(), 1) << g.host;
        EXPECT_TRUE(messages[0].contains(QLatin1String("stays where it was"))) << messages[0].toStdString();
        const TDeviceFacts *medium = w.Facts().FirstMediumOf(device(QStringLiteral("000000000002"))->InstanceID);
        ASSERT_NE(medium, nullptr) << g.host;
        // The host may give the path in quotes, which are removed before the comparison.
        EXPECT_EQ(medium->MediumPath().remove(QLatin1Char('"')), disk);
        messages.clear();

        // To a free place on the SCSI controller: the disk is there, the old drive gone.
        selectId(QStringLiteral("000000000002"));
        w.ControllersCB->setCurrentIndex(scsi);
        w.ControllersCBCloseUp();
        w.AdressCB->setCurrentText(QStringLiteral("3"));
        w.Button11->click();
        EXPECT_TRUE(messages.isEmpty()) << g.host << ": " << messages.join(QLatin1Char('\n')).toStdString();
        // The old id must be gone. The moved disk is the entry the window selects afterwards, now
        // at place 3 with the same file.
        EXPECT_EQ(device(QStringLiteral("000000000002")), nullptr) << g.host;
        const TDeviceFacts *moved = w.SelectedDevice();
        ASSERT_NE(moved, nullptr);
        EXPECT_EQ(moved->Location(), QStringLiteral("3"));
        EXPECT_EQ(moved->ParentID, w.Facts().ScsiControllers().front()->InstanceID);
        ASSERT_NE(w.Facts().FirstMediumOf(moved->InstanceID), nullptr);
        EXPECT_EQ(w.Facts().FirstMediumOf(moved->InstanceID)->MediumPath().remove(QLatin1Char('"')), disk);

        // An empty path is refused before anything is sent.
        w.VHDFileName->clear();
        w.Button11->click();
        EXPECT_EQ(messages.size(), 1);
        messages.clear();
    }
}

// On a running machine the drive keeps its place and just the medium changes. The test puts an
// image in, replaces it and takes it out, and looks for the drive by the same id each time.
TEST_F(VMSettingsTest, ADvdMediumIsChangedInPlaceOnARunning2012Machine)
{
    TVMSettings &w = open("HV12", "RUN12");
    selectId(QStringLiteral("000000000005"));
    ASSERT_EQ(w.PageControl1->currentWidget(), w.DVD_SH);
    EXPECT_FALSE(w.ControllersDVDCB->isEnabled()) << "no new place while it runs";
    w.IsoFile->setChecked(true);
    w.DVDFileName->setText(QStringLiteral("C:\\VMs\\setup.iso"));
    w.Button13->click();
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();
    const TDeviceFacts *drive = device(QStringLiteral("000000000005"));
    ASSERT_NE(drive, nullptr) << "the same drive";
    const TDeviceFacts *medium = w.Facts().FirstMediumOf(drive->InstanceID);
    ASSERT_NE(medium, nullptr);
    EXPECT_TRUE(medium->MediumPath().contains(QLatin1String("setup.iso"))) << medium->MediumPath().toStdString();

    // Another image, then none.
    selectId(QStringLiteral("000000000005"));
    // On return to the page the choice must follow from the medium read back, not from what was
    // clicked before.
    EXPECT_TRUE(w.IsoFile->isChecked());
    w.DVDFileName->setText(QStringLiteral("C:\\VMs\\other.iso"));
    w.Button13->click();
    medium = w.Facts().FirstMediumOf(device(QStringLiteral("000000000005"))->InstanceID);
    ASSERT_NE(medium, nullptr);
    EXPECT_TRUE(medium->MediumPath().contains(QLatin1String("other.iso")));
    selectId(QStringLiteral("000000000005"));
    w.NoDisk->setChecked(true);
    w.Button13->click();
    // The medium is gone but its drive is still found, so "no disk" empties the drive and does not
    // remove it.
    EXPECT_EQ(w.Facts().FirstMediumOf(device(QStringLiteral("000000000005"))->InstanceID), nullptr);
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();
}

// Address, name and switch are written with one button. The address is shown and typed with dashes
// but kept without them: 00-15-5D-0A-0B-0C is read back as 00155D0A0B0C.
TEST_F(VMSettingsTest, AnAdaptersAddressAndSwitch)
{
    for (const Generation &g : kGenerations) {
        TVMSettings &w = open(g.host, g.off);
        selectId(QStringLiteral("000000000009"));
        ASSERT_EQ(w.PageControl1->currentWidget(), w.NetWAdapt_SH);
        EXPECT_EQ(w.NetW->currentText(), QStringLiteral("LAN"));
        EXPECT_EQ(w.Mac->text(), QStringLiteral("00-15-5D-01-02-03"));
        w.StaticMAC->setChecked(true);
        w.Mac->setText(QStringLiteral("00-15-5D-0A-0B-0C"));
        w.NWName->setText(QStringLiteral("Front"));
        w.NetW->setCurrentIndex(w.NetW->findText(QStringLiteral("DVD-LAN")));
        w.Button14->click();
        EXPECT_TRUE(messages.isEmpty()) << g.host << ": " << messages.join(QLatin1Char('\n')).toStdString();
        const TDeviceFacts *a = device(QStringLiteral("000000000009"));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->Address.toUpper(), QStringLiteral("00155D0A0B0C")) << g.host;
        EXPECT_EQ(a->StaticMacAddress.toUpper(), QStringLiteral("TRUE")) << g.host;
        EXPECT_EQ(a->ElementName, QStringLiteral("Front")) << g.host;
        EXPECT_EQ(a->SwitchElementName, QStringLiteral("DVD-LAN")) << g.host;

        // Not connected.
        selectId(QStringLiteral("000000000009"));
        // Entry 0 of the switch list stands for no connection, as the text of the tree entry
        // confirms afterwards.
        w.NetW->setCurrentIndex(0);
        w.Button14->click();
        EXPECT_TRUE(device(QStringLiteral("000000000009"))->SwitchElementName.isEmpty()) << g.host;
        EXPECT_TRUE(w.DevTree->currentItem()->text(0).endsWith(QLatin1String("Not Connected")));
        EXPECT_TRUE(messages.isEmpty()) << g.host << ": " << messages.join(QLatin1Char('\n')).toStdString();
    }
}

// PLAIN12 lists no devices in the lab's description, so the disk found on IDE controller 0 here is
// one the lab adds itself.
TEST_F(VMSettingsTest, TheDiskInformationOfALabDisk)
{
    TVMSettings &w = open("HV12", "PLAIN12");
    QTreeWidgetItem *ide0 = w.FixedEntry(QStringLiteral("IDE Controller 0"));
    ASSERT_GE(ide0->childCount(), 1);
    w.DevTree->setCurrentItem(ide0->child(0));
    ASSERT_EQ(w.PageControl1->currentWidget(), w.Disk_SH);
    ASSERT_FALSE(w.VHDFileName->text().isEmpty());
    // The button works as a switch: the first click reads the information and shows it, the second
    // hides it again.
    w.VhdInfoSpeed->click();
    EXPECT_TRUE(w.VHDInfoMemo->isVisibleTo(&w));
    const QString info = w.VHDInfoMemo->toPlainText();
    // The patterns ask for a number with its unit and not for a given size, as the sizes are the
    // lab's own. A field such as InSavedState must be left out.
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("FileSize=\\d+ GB")))) << info.toStdString();
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("MaxInternalSize=\\d+ GB")))) << info.toStdString();
    EXPECT_FALSE(info.contains(QLatin1String("InSavedState")));
    w.VhdInfoSpeed->click();
    EXPECT_FALSE(w.VHDInfoMemo->isVisibleTo(&w));
}

TEST(VMSettingsMac, FormatAndStrip)
{
    EXPECT_EQ(FormatMacAddress(QStringLiteral("00155D0A0B0C")), QStringLiteral("00-15-5D-0A-0B-0C"));
    // A short address is filled up with zeros to twelve digits, so the result has six pairs
    // whatever the input lacks.
    EXPECT_EQ(FormatMacAddress(QStringLiteral("00155D")), QStringLiteral("00-15-5D-00-00-00"));
    EXPECT_EQ(StripMacDashes(QStringLiteral("00-15-5D-0A-0B-0C")), QStringLiteral("00155D0A0B0C"));
}

} // namespace

namespace {

// While a poll is re-reading the devices the collection is incomplete. A rebuild asked for at that
// time must leave the tree alone and be made up for when the read has ended.
TEST_F(VMSettingsTest, ARebuildDuringARereadWaitsForItsEnd)
{
    TVMSettings &w = open("HV12", "OFF12");
    const QStringList before = topTexts();
    THyperVDeviceCollection *devices = nullptr;
    {
        InventoryLock lock;
        devices = manager->VirtualMachineCollection()->ItemBySerial(w.MachineSerial())->HyperVDeviceCollection();
    }
    // Set by hand in place of a real poll, so the test decides how long the read lasts.
    devices->Updating = true;   // a poll is re-reading the devices
    w.Button1->click();
    EXPECT_EQ(topTexts(), before) << "the tree stays while the devices are half read";
    devices->Updating = false;
    QTRY_COMPARE_WITH_TIMEOUT(w.DevTree->topLevelItemCount(), int(before.size()), 2000);
    // Gives a postponed rebuild time to run before the texts are compared. The entry count alone
    // is the same before and after it.
    QTest::qWait(300);
    EXPECT_EQ(topTexts(), before) << "rebuilt once the read ended";
}

} // namespace

namespace {

// A write runs while the window keeps handling events. For that time the pages and the tree are
// locked against a second change, and a close is remembered until the host has answered.
TEST_F(VMSettingsTest, AWriteKeepsTheWindowServingAndAClosingWaitsForItsEnd)
{
    TVMSettings &w = open("HV12", "OFF12");
    select(QStringLiteral("Memory"));
    lab::Host &h = labHost("HV12");
    // Set after the window is open and the page selected, so that it is the write that gets
    // blocked and not one of the reads before it.
    h.hang();
    bool closedDuringWait = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // Waits until a call is really blocked at the host, and then acts once. Checking earlier
        // would look at the window before the write had begun.
        if (closedDuringWait || h.blockedCalls() == 0)
            return;
        closedDuringWait = true;
        EXPECT_TRUE(w.Busy());
        EXPECT_TRUE(w.ProgressPanel->isVisibleTo(&w)) << "Please wait...";
        EXPECT_FALSE(w.PageControl1->isEnabled()) << "no second change meanwhile";
        EXPECT_FALSE(w.DevTree->isEnabled());
        w.close();
        EXPECT_TRUE(w.isVisible()) << "the close waits for the host";
        // Without this the host would go on holding the call and the click below would not return.
        h.release();
    });
    watch.start(5);
    w.StartupRAM_Ed->setValue(1536);
    w.Button2->click();
    watch.stop();
    ASSERT_TRUE(closedDuringWait);
    // The close may come a little after the click has returned, so it is waited for up to two
    // seconds.
    QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 2000);
    EXPECT_EQ(w.Facts().startupMB, 1536) << "the write went on to its end";
}

} // namespace

namespace {

// Starts from a controller's page, where a drive does not exist yet: the button opens the drive's
// page with a free place filled in, and the drive is made when that page is applied.
TEST_F(VMSettingsTest, DrivesAreAddedFromTheirControllerAndRemoved)
{
    for (const Generation &g : kGenerations) {
        TVMSettings &w = open(g.host, g.off);
        // A hard disk on the SCSI controller: the first free place is offered.
        const QString scsi = w.Facts().ScsiControllers().front()->InstanceID;
        w.DevTree->setCurrentItem(w.FindDataInTree(scsi));
        ASSERT_EQ(w.PageControl1->currentWidget(), w.IDEController_SH);
        // Row 0 of the list is a hard disk and row 1, used further down, a DVD drive.
        w.AddIDEDrive_LB->setCurrentRow(0);
        w.AddIDEDrive_Bu->click();
        ASSERT_EQ(w.PageControl1->currentWidget(), w.Disk_SH);
        EXPECT_FALSE(w.RemoveDisk->isEnabled()) << "no drive to remove here, and never the controller";
        // Place 0 on this controller is taken, so 1 is the first free one. The taken place 5 does
        // not matter here.
        EXPECT_EQ(w.AdressCB->currentText(), QStringLiteral("1"));
        w.VHDFileName->setText(QStringLiteral("C:\\VMs\\data.vhd"));
        w.Button11->click();
        EXPECT_TRUE(messages.isEmpty()) << g.host << ": " << messages.join(QLatin1Char('\n')).toStdString();
        const TDeviceFacts *drive = w.SelectedDevice();
        ASSERT_NE(drive, nullptr);
        EXPECT_EQ(drive->ParentID, scsi);
        EXPECT_EQ(drive->Location(), QStringLiteral("1"));
        ASSERT_NE(w.Facts().FirstMediumOf(drive->InstanceID), nullptr) << g.host;
        EXPECT_TRUE(w.Facts().FirstMediumOf(drive->InstanceID)->MediumPath().contains(QLatin1String("data.vhd")));
        // Copied because adding the DVD drive reads the facts again, after which the pointer no
        // longer holds.
        const QString newDrive = drive->InstanceID;

        // A DVD drive with an image at the free place of IDE controller 1.
        w.DevTree->setCurrentItem(w.FixedEntry(QStringLiteral("IDE Controller 1")));
        w.AddIDEDrive_LB->setCurrentRow(1);
        w.AddIDEDrive_Bu->click();
        ASSERT_EQ(w.PageControl1->currentWidget(), w.DVD_SH);
        // The machine's DVD drive is at place 0 of this controller, so 1 is the only place left.
        EXPECT_EQ(w.AdressDVDCB->currentText(), QStringLiteral("1"));
        w.IsoFile->setChecked(true);
        w.DVDFileName->setText(QStringLiteral("C:\\VMs\\setup.iso"));
        w.Button13->click();
        EXPECT_TRUE(messages.isEmpty()) << g.host << ": " << messages.join(QLatin1Char('\n')).toStdString();
        const TDeviceFacts *dvd = w.SelectedDevice();
        ASSERT_NE(dvd, nullptr);
        EXPECT_TRUE(dvd->IsDvdDrive());
        EXPECT_EQ(dvd->Location(), QStringLiteral("1"));
        ASSERT_NE(w.Facts().FirstMediumOf(dvd->InstanceID), nullptr) << g.host;

        // The new hard disk removed again, with its disk; the file stays on the host.
        w.DevTree->setCurrentItem(w.FindDataInTree(newDrive));
        ASSERT_EQ(w.PageControl1->currentWidget(), w.Disk_SH);
        w.RemoveDisk->click();
        EXPECT_EQ(w.Facts().Device(newDrive), nullptr) << g.host;
        // The question before the removal is the only message, so neither the two additions nor
        // the removal met a refusal.
        EXPECT_EQ(messages, QStringList{QStringLiteral("Remove disk from machine (the diskfile is not deleted)?")});
        messages.clear();
    }
}

} // namespace
