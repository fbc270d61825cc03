// The rules list of the automatic attach/detach and its dialog against a lab host: a rule written,
// read back through the host's StdRegProv, edited and deleted, and what the dialog refuses.
#include "ManagementFixture.h"

#include "engine/hostres/AutoAttachRule.h"
#include "lab/Registry.h"
#include "orsk/pages/EventLogPanel.h"
#include "orsk/pages/RulesList.h"
#include "orsk/pages/TAASSettings.h"

#include <QAction>
#include <QElapsedTimer>
#include <QTreeWidget>

namespace {

// kBuild is the id of the lab's machine BUILD01. kGone belongs to no machine of the lab, so a rule
// that names it stands for one whose machine is no longer on the host.
const QString kBuild = QStringLiteral("BBBBBBBB-0000-0000-0000-000000000001");
const QString kGone = QStringLiteral("CCCCCCCC-0000-0000-0000-000000000009");

// HVR has two volumes, C: on a fixed disk and E: on a removable USB disk, and no optical drive. Of
// its machines, NOSCSI has no SCSI controller and so must be missing from the dialog's choice,
// while Bad"Name has one: it can be chosen, and its quote is refused only when the rule is
// applied. Changing serials, models or names here changes the texts expected below.
const char *kRulesLab = R"({ "hosts": [
  { "name": ".", "generation": "2012R2" },
  { "name": "HVR", "generation": "2012R2",
    "disks": [
      { "index": 0, "model": "Virtual Disk", "serialNumber": "0001", "sizeGB": 200,
        "volumes": [ { "letter": "C:", "serial": "1A2B3C4D", "sizeGB": 199, "freeGB": 100 } ] },
      { "index": 1, "model": "Generic USB Disk", "interface": "USB", "serialNumber": "575833314141", "sizeGB": 64,
        "removable": true, "volumes": [ { "letter": "E:", "serial": "5E2A1C3B", "sizeGB": 63, "freeGB": 30 } ] } ],
    "files": [ { "path": "E:\\VHDs\\data.vhdx", "sizeMB": 10 } ],
    "machines": [
      { "name": "BBBBBBBB-0000-0000-0000-000000000001", "elementName": "BUILD01", "state": "running",
        "devices": [ { "id": "22222222-0000-0000-0000-000000000001", "kind": "scsiController" } ] },
      { "name": "BBBBBBBB-0000-0000-0000-000000000002", "elementName": "NOSCSI", "state": "off", "devices": [] },
      { "name": "BBBBBBBB-0000-0000-0000-000000000003", "elementName": "Bad\"Name", "state": "off",
        "devices": [ { "id": "22222222-0000-0000-0000-000000000002", "kind": "scsiController" } ] } ] } ] })";

class AttachRulesTest : public ManagementFixture {
protected:
    // The lab's description is set in the constructor because gtest runs that before SetUp, where
    // the base fixture is started.
    AttachRulesTest() { labJson = kRulesLab; }
    // Each test starts with HVR as the current host, connected through the window's own button,
    // and with its machines loaded. A failed ASSERT here keeps gtest from running the test body,
    // so the bodies can use host and rules without checking them.
    void SetUp() override
    {
        ManagementFixture::SetUp();
        startShell();
        host = registerHost(QStringLiteral("HVR"));
        window().SetCServer(host);
        window().Button11->click();
        ASSERT_EQ(host->Status(), ssConnected);
        ASSERT_TRUE(engine().GetVirtualMachinesInt(nullptr, host, QString(), false));
        rules = window().AttachRules;
        ASSERT_TRUE(rules);
    }
    // Runs handler on the rule dialog once it is shown modally.
    void onRuleDialog(std::function<void(TAASSettings &)> handler)
    {
        // Call this before the click that opens the dialog: that click does not return until the
        // dialog closes, and the timer fires inside the dialog's own event loop. The timer belongs
        // to rules, so it goes with it if no dialog ever comes.
        auto *poll = new QTimer(rules);
        poll->setInterval(5);
        QObject::connect(poll, &QTimer::timeout, poll, [poll, handler] {
            if (auto *dialog = qobject_cast<TAASSettings *>(QApplication::activeModalWidget())) {
                // The timer stops before the handler runs. A handler that serves events itself, as
                // serveFor does, would otherwise let the timer fire again and enter the handler a
                // second time.
                poll->stop();
                handler(*dialog);
                // A dialog the handler left open, for instance after a refusal, is cancelled here;
                // otherwise the call that opened it would never return.
                if (dialog->isVisible())
                    dialog->reject();
                // The timer is still delivering its timeout at this point, so it is deleted later
                // and not at once.
                poll->deleteLater();
            }
        });
        poll->start();
    }
    // A value that is not there reads as an empty string, which the tests use to see that a rule
    // was deleted or never written.
    QString stored(const QString &id) { return host->GetRegStr(TAutoAttachRule::Key(), id); }   // through StdRegProv
    // Finds a rule by the id in its row, and gives nullptr when the list shows no such rule. Rows
    // may be rebuilt when the rules are read again, so look the row up afresh after a change.
    QTreeWidgetItem *row(const QString &id)
    {
        for (int i = 0; i < rules->NalvadDisks->topLevelItemCount(); ++i)
            if (rules->NalvadDisks->topLevelItem(i)->text(orsk::RulesList::UidColumn) == id)
                return rules->NalvadDisks->topLevelItem(i);
        return nullptr;
    }
    static QStringList entries(const QComboBox *box)
    {
        QStringList texts;
        for (int i = 0; i < box->count(); ++i)
            texts << box->itemText(i);
        return texts;
    }

    THyperVServerItem *host = nullptr;
    orsk::RulesList *rules = nullptr;
};

// Follows one rule through its whole life. What the dialog shows is copied into locals by the
// handler and compared after New1Click has returned, when the dialog is closed.
TEST_F(AttachRulesTest, ANewRuleIsWrittenReadBackListedAndDeleted)
{
    QString id;
    QStringList volumes, machines;
    onRuleDialog([&](TAASSettings &d) {
        id = d.SettUID->text();
        volumes = entries(d.Drive);
        machines = entries(d.VM);
        // Choosing the volume fills in its serial number. The machine's id is already BUILD01's
        // although no machine was chosen: a new rule starts with the first machine in the box.
        d.Drive->setCurrentIndex(d.Drive->findText(QStringLiteral("E: [Generic USB Disk]")));
        EXPECT_EQ(d.VolSerial->text(), QStringLiteral("5E2A1C3B"));
        EXPECT_EQ(d.VMUID->text(), kBuild);
        // The typed text is E:, two backslashes, then VHDs\data.vhdx. The box strips the drive and
        // both backslashes and keeps VHDs\data.vhdx, since the drive comes from the chosen volume.
        d.VHDPath->setText(QStringLiteral("E:\\\\VHDs\\data.vhdx"));
        EXPECT_EQ(d.VHDPath->text(), QStringLiteral("VHDs\\data.vhdx")) << "the drive cannot be typed";
        d.AdvSmoothButton2->click();
        EXPECT_FALSE(d.isVisible());
    });
    rules->New1Click();
    // 32 hexadecimal digits and 4 hyphens make 36 characters, so the id is a GUID without braces.
    EXPECT_EQ(id.size(), 36);
    EXPECT_EQ(volumes, (QStringList{QStringLiteral("C: [Virtual Disk]"), QStringLiteral("E: [Generic USB Disk]")}))
        << "no optical drive";
    EXPECT_EQ(machines, (QStringList{QStringLiteral("BUILD01"), QStringLiteral("Bad\"Name")})) << "only machines with SCSI";
    // A rule is one registry value named by its id, holding name=value parts separated by commas.
    // The VolumeText part, whose text has spaces, is quoted together with its name. The order of
    // the parts and the quoting are compared exactly.
    EXPECT_EQ(stored(id), QStringLiteral("VolumeSerial=5E2A1C3B,\"VolumeText=Generic USB Disk\",DeviceID=E:,"
                                         "VMElementName=BUILD01,VMName=%1,VirtualDiskFile=VHDs\\data.vhdx").arg(kBuild));
    QTreeWidgetItem *r = row(id);
    ASSERT_TRUE(r);
    // The column joins the rule's drive letter and volume text, because a volume with the rule's
    // serial is present.
    EXPECT_EQ(r->text(orsk::RulesList::DriveColumn), QStringLiteral("E:, Generic USB Disk"));
    EXPECT_EQ(r->text(orsk::RulesList::DiskColumn), QStringLiteral("VHDs\\data.vhdx"));
    EXPECT_EQ(r->text(orsk::RulesList::ElementNameColumn), QStringLiteral("BUILD01"));
    EXPECT_EQ(r->text(orsk::RulesList::SerialColumn), QStringLiteral("5E2A1C3B"));

    rules->NalvadDisks->setCurrentItem(r);
    rules->Delete1Click();
    EXPECT_TRUE(stored(id).isEmpty());
    // An empty string from the host could also be an empty value, so the lab's registry is asked
    // whether the value itself is gone.
    EXPECT_FALSE(lab::registryValue(*labHosts().host(QStringLiteral("HVR")), TAutoAttachRule::Key(), id));
    EXPECT_FALSE(row(id));
}

// A rule must survive editing while its volume is unplugged and its machine is gone: changing the
// file may not replace either with something the host happens to have.
TEST_F(AttachRulesTest, EditingARuleOfAnUnpluggedVolumeAndAMissingMachineKeepsBoth)
{
    const QString id = QStringLiteral("11111111-2222-3333-4444-555555555555");
    // The rule goes straight into the lab's registry, past the dialog, so the list knows nothing
    // of it until UpdateRules reads it.
    lab::setRegistryValue(*labHosts().host(QStringLiteral("HVR")), TAutoAttachRule::Key(), id,
                          QStringLiteral("VolumeSerial=99999999,\"VolumeText=Old Disk\",DeviceID=G:,VMElementName=OLD,"
                                         "VMName=%1,VirtualDiskFile=a.vhdx").arg(kGone));
    rules->UpdateRules();
    QTreeWidgetItem *r = row(id);
    ASSERT_TRUE(r);
    // No volume of HVR has the serial 99999999, so the column says so in place of the letter G:
    // and keeps the stored volume text.
    EXPECT_EQ(r->text(orsk::RulesList::DriveColumn), QStringLiteral("Not Present, Old Disk"));
    EXPECT_EQ(r->text(orsk::RulesList::ElementNameColumn), QStringLiteral("VM not present on this host!"));

    rules->NalvadDisks->setCurrentItem(r);
    onRuleDialog([&](TAASSettings &d) {
        // Neither box has an entry for the rule's volume or machine, so both stay without a
        // selection; the stored id is kept beside them. A new rule, by contrast, starts with the
        // first machine.
        EXPECT_EQ(d.Drive->currentIndex(), -1);
        EXPECT_EQ(d.VM->currentIndex(), -1);
        EXPECT_EQ(d.VMUID->text(), kGone) << "not the host's first machine";
        d.VHDPath->setText(QStringLiteral("b.vhdx"));
        d.AdvSmoothButton2->click();
        EXPECT_FALSE(d.isVisible());
    });
    rules->MenuItem1Click();
    // Under the same id, only the file has changed, from a.vhdx to b.vhdx.
    EXPECT_EQ(stored(id), QStringLiteral("VolumeSerial=99999999,\"VolumeText=Old Disk\",DeviceID=G:,VMElementName=OLD,"
                                         "VMName=%1,VirtualDiskFile=b.vhdx").arg(kGone));
}

// Each step mends the fault of the one before and brings in the next, so that one reason at a time
// is reported. The reasons are gathered in the handler and compared once the dialog has closed.
TEST_F(AttachRulesTest, WhatTheDialogRefusesKeepsItOpenWithTheReasonAndWritesNothing)
{
    lab::Host &lab = *labHosts().host(QStringLiteral("HVR"));
    QString id;
    QStringList reasons;
    onRuleDialog([&](TAASSettings &d) {
        id = d.SettUID->text();
        d.Drive->setCurrentIndex(d.Drive->findText(QStringLiteral("E: [Generic USB Disk]")));
        // Clicks the dialog's apply button, expects it to stay open and notes the first message.
        // If none came, value(0) gives an empty string, so the later reasons keep their places in
        // the list.
        const auto apply = [&] {
            messages.clear();
            d.AdvSmoothButton2->click();
            EXPECT_TRUE(d.isVisible());
            reasons << messages.value(0);
        };
        apply();   // no file
        messages.clear();
        // The path is handed over directly, without a click on apply, so the messages are cleared
        // and noted by hand here.
        d.TakePath(QStringLiteral("C:\\VHDs\\other.vhdx"));   // on another drive than the volume
        EXPECT_TRUE(d.VHDPath->text().isEmpty());
        reasons << messages.value(0);
        d.TakePath(QStringLiteral("E:\\VHDs\\data.vhdx"));
        EXPECT_EQ(d.VHDPath->text(), QStringLiteral("VHDs\\data.vhdx"));
        d.VM->setCurrentIndex(d.VM->findText(QStringLiteral("Bad\"Name")));
        apply();   // a quote in the machine's name
        d.VM->setCurrentIndex(d.VM->findText(QStringLiteral("BUILD01")));
        d.Drive->setCurrentIndex(-1);
        apply();   // no volume
        d.Drive->setCurrentIndex(d.Drive->findText(QStringLiteral("E: [Generic USB Disk]")));
        // Volume, machine and file are all valid by now, so only the failed write can be the
        // reason.
        lab::setRegistryWritesRefused(lab, true);
        apply();   // the host refuses the write
        lab::setRegistryWritesRefused(lab, false);
    });
    rules->New1Click();
    // Four calls of apply and one refused path make five reasons; the count is asserted first
    // because the lines below index the list.
    ASSERT_EQ(reasons.size(), 5);
    EXPECT_EQ(reasons[0], QStringLiteral("Choose the VHD file to attach."));
    EXPECT_EQ(reasons[1], QStringLiteral("The file must lie on the chosen volume E:."));
    EXPECT_TRUE(reasons[2].startsWith(QStringLiteral("The machine's name holds a quote."))) << reasons[2].toStdString();
    EXPECT_TRUE(reasons[3].startsWith(QStringLiteral("Choose the volume"))) << reasons[3].toStdString();
    EXPECT_EQ(reasons[4], QStringLiteral("The rule could not be written to the registry of HVR."));
    EXPECT_TRUE(stored(id).isEmpty());
    EXPECT_FALSE(row(id));
}

// For a look: run under a display with --gtest_also_run_disabled_tests (QT_QPA_PLATFORM=xcb) and
// take a screenshot of the event-log panel in the first four seconds, of the rules list with its
// dialog in the next four.
TEST_F(AttachRulesTest, DISABLED_ShowsTheEventLogPanelAndTheRulesListWithItsDialog)
{
    // Keeps the event loop running for the given time, so that the windows paint and respond while
    // someone looks.
    const auto serveFor = [](int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    };
    // The first rule matches the volume E: and the machine BUILD01, the second matches nothing on
    // the host, so the list shows both kinds of row.
    lab::setRegistryValue(*labHosts().host(QStringLiteral("HVR")), TAutoAttachRule::Key(),
                          QStringLiteral("11111111-2222-3333-4444-555555555555"),
                          QStringLiteral("VolumeSerial=5E2A1C3B,\"VolumeText=Generic USB Disk\",DeviceID=E:,VMElementName=BUILD01,"
                                         "VMName=%1,VirtualDiskFile=VHDs\\data.vhdx").arg(kBuild));
    lab::setRegistryValue(*labHosts().host(QStringLiteral("HVR")), TAutoAttachRule::Key(),
                          QStringLiteral("66666666-7777-8888-9999-000000000000"),
                          QStringLiteral("VolumeSerial=99999999,\"VolumeText=Old Disk\",DeviceID=G:,VMElementName=OLD,"
                                         "VMName=%1,VirtualDiskFile=old\\a.vhdx").arg(kGone));
    window().resize(1250, 850);
    window().show();
    window().PageControl1->setCurrentWidget(window().SrvPerf);
    orsk::EventLogPanel *panel = window().EventLogPanel;
    // The drop-down handler is called before findText looks for the System log in the box, and the
    // close-up handler after the choice, as when a user opens and closes the list.
    panel->EventLoggsDropDownDropDown();
    panel->EventLoggsDropDown->setCurrentIndex(panel->EventLoggsDropDown->findText(QStringLiteral("System")));
    panel->EventLoggsDropDownCloseUp();
    for (QAction *c : panel->TypeChecks)
        c->setChecked(true);
    panel->NrRecords->setText(QStringLiteral("20"));
    panel->Button12->click();
    serveFor(4000);
    window().PageControl1->setCurrentWidget(window().SvrDisks);
    rules->UpdateRules();
    rules->NalvadDisks->setCurrentItem(row(QStringLiteral("11111111-2222-3333-4444-555555555555")));
    // The dialog stays up for four seconds; onRuleDialog then cancels it, so nothing is written.
    onRuleDialog([&](TAASSettings &) { serveFor(4000); });
    rules->MenuItem1Click();
}

} // namespace
