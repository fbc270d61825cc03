// The new virtual machine wizard on the offscreen platform against the demo lab's local host: its
// checks as a table of cases, choices kept when going back, and the whole creation sequence with
// the lab machine it leaves and the outcome of every stage, also when the host refuses one.
#include "tests/engine/ConnectTestSupport.h"

#include "dialogs/common/MessageDlg.h"
#include "dialogs/wizards/TNewVMXiz.h"
#include "lab/FileSystem.h"
#include "lab/Lab.h"

#include <QAbstractButton>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

const QString kIso = QStringLiteral("D:\\ISO\\Windows Server 2012 R2 Datacenter.iso");
const QString kSwitch = QStringLiteral("Lab Internal");

// Gives each test a fresh demo lab, a connected local host and a shown wizard. Message boxes are
// answered with Ok and their texts kept in messages, so no test stops at a modal box and refusals
// can be counted.
class NewVMWizardTest : public connecttest::LabEngine<THyperV_Manager> {
protected:
    void SetUp() override
    {
        LabEngine::SetUp();
        startLab(lab::Lab::demoJson());
        SetMessageAnswerer([this](const TMessageRequest &r) {
            messages << r.text;
            return QMessageBox::Ok;
        });
        // The host is connected and its switches and service settings are read before the wizard
        // gets it. The tests choose a switch by name, which needs the switch list to be there
        // already.
        host = addHost(QStringLiteral("."), ssNotConnected, true);
        ASSERT_EQ(host->ConnectInt(), ssConnected);
        host->UpdateNWSwitches(nullptr);
        manager->GetServiceSettings(nullptr, host);
        wizard = std::make_unique<TNewVMXiz>();
        wizard->SetHost(host);
        wizard->show();
    }
    // The wizard goes first, while the host it points to still exists. The answerer is then
    // cleared because it captures this fixture, and the engine is taken down last.
    void TearDown() override
    {
        wizard.reset();
        SetMessageAnswerer(nullptr);
        LabEngine::TearDown();
    }
    // Presses Next until the target page is current, five times at most. A page that refuses its
    // input stays current, so the loop ends by its count and the assertion reports it. That
    // assertion leaves this helper but not the calling test.
    void toPage(QWizardPage *target)
    {
        for (int i = 0; i < 5 && wizard->currentPage() != target; ++i)
            wizard->next();
        ASSERT_EQ(wizard->currentPage(), target);
    }
    // The machines of the local host with that display name.
    std::vector<lab::MachineRuntime *> labMachines(const QString &name)
    {
        // The list is collected inside withState, but the pointers in it are borrowed from the
        // host's state. They hold only while the lab host keeps those machines, and the tests read
        // through them inside withState again.
        return labHost(".").withState([&](lab::HostState &s) {
            std::vector<lab::MachineRuntime *> found;
            for (const auto &m : s.machines())
                if (m->description().elementName == name)
                    found.push_back(m.get());
            return found;
        });
    }
    // Fills every page for a dynamic VHDX, the ISO, the switch, 2 processors and 1024 MB.
    void fillAll(const QString &name)
    {
        // Name and location are set before VMPathChange() is called by hand, since the later pages
        // build on them. For "Seq01" the location is D:\VMs\Seq01 and the new disk becomes
        // Seq01.vhdx in it. It ends on the summary page with nothing created yet.
        wizard->VMName->setText(name);
        wizard->VMPath->setText(QStringLiteral("D:\\VMs\\") + name);
        wizard->VMPathChange();
        toPage(wizard->JvWizardInteriorPage3);
        wizard->DVDIso->setText(kIso);
        wizard->NetW->setCurrentText(kSwitch);
        wizard->nrprocessors_ed->setText(QStringLiteral("2"));
        wizard->StartupRAM_Ed->setText(QStringLiteral("1024"));
        toPage(wizard->JvWizardInteriorPage5);
    }
    // Gives one "stage: text" line for each outcome that is not done. An empty list therefore
    // means that no recorded stage failed or was skipped, and its size is the number of those that
    // did.
    QStringList notDone() const
    {
        QStringList stages;
        for (const TNewVMXiz::TStageOutcome &o : wizard->Outcomes)
            if (!o.done)
                stages << o.stage + QStringLiteral(": ") + o.text;
        return stages;
    }

    THyperVServerItem *host = nullptr;
    std::unique_ptr<TNewVMXiz> wizard;
    QStringList messages;
};

// Asks PageProblem() directly for the page a case belongs to, without walking there with Next. An
// empty answer means the page accepts its input, so each row needs just the fields its own page
// looks at.
TEST_F(NewVMWizardTest, EachPageRefusesWhatTheHostCannotTake)
{
    struct Case {
        const char *what;
        int page;   // 0 name, 1 disk, 2 hardware
        std::function<void(TNewVMXiz &)> set;
        bool accepted;
    };
    // The text is copied: a case may build it from a temporary.
    auto name = [](const std::string &n) {
        return [text = QString::fromStdString(n)](TNewVMXiz &w) { w.VMName->setText(text); };
    };
    // Sets a valid name along with the location, because both are on the same page. A refusal can
    // then come from the location alone.
    auto path = [](const char *p) { return [p](TNewVMXiz &w) { w.VMName->setText(QStringLiteral("A")); w.VMPath->setText(QString::fromUtf8(p)); }; };
    // Fills the whole hardware page, as its checks depend on each other. The lambda captures the
    // pointers by value, which is sound because the callers pass string literals.
    auto hardware = [](const char *cpu, const char *ram, bool dynamic, const char *min, const char *max) {
        return [=](TNewVMXiz &w) {
            w.nrprocessors_ed->setText(QString::fromUtf8(cpu));
            w.StartupRAM_Ed->setText(QString::fromUtf8(ram));
            w.EnableDynMem_CH->setChecked(dynamic);
            w.MinRam_Ed->setText(QString::fromUtf8(min));
            w.MaxRam_Ed->setText(QString::fromUtf8(max));
        };
    };
    // The two static rows with 1024 MB carry a maximum of 512, below the start-up amount, and the
    // first of them is accepted: the range counts with dynamic memory alone. There 512 <= 1024 <=
    // 2048 passes, while a minimum of 2048 or a start-up of 4096 breaks the order. Limits are
    // tried from outside, such as 101 characters or 65 processors.
    const Case cases[] = {
        {"a plain name", 0, name("Web01"), true},
        {"no name", 0, name("   "), false},
        {"a name too long", 0, name(std::string(101, 'x')), false},
        {"a control character", 0, name("We\tb"), false},
        {"a double quote in the location", 0, path("D:\\VMs\\a\"b"), false},
        {"a percent sign in the location", 0, path("D:\\VMs\\%PATH%"), false},
        {"a location that is no full path", 0, path("VMs\\A"), false},
        {"a new disk of 127 GB", 1, [](TNewVMXiz &w) { w.VHDSize->setText(QStringLiteral("127")); }, true},
        {"a size of none", 1, [](TNewVMXiz &w) { w.VHDSize->setText(QString()); }, false},
        {"a size of 0", 1, [](TNewVMXiz &w) { w.VHDSize->setText(QStringLiteral("0")); }, false},
        {"an existing disk the host has", 1, [](TNewVMXiz &w) {
             w.RadioButton2->setChecked(true);
             w.EVHDFile->setText(QStringLiteral("D:\\Templates\\WS2012R2-Sysprep.vhdx"));
         }, true},
        {"an existing disk left at the folder", 1, [](TNewVMXiz &w) {
             w.RadioButton2->setChecked(true);
             w.EVHDFile->setText(QStringLiteral("D:\\Templates"));
         }, false},
        {"an existing disk the host lacks", 1, [](TNewVMXiz &w) {
             w.RadioButton2->setChecked(true);
             w.EVHDFile->setText(QStringLiteral("D:\\Templates\\none.vhdx"));
         }, false},
        {"2 processors, 1024 MB", 2, hardware("2", "1024", false, "512", "512"), true},
        {"no processors", 2, hardware("0", "1024", false, "512", "512"), false},
        {"65 processors", 2, hardware("65", "1024", false, "512", "512"), false},
        {"an odd amount", 2, hardware("1", "1023", false, "512", "512"), false},
        {"dynamic 512 <= 1024 <= 2048", 2, hardware("1", "1024", true, "512", "2048"), true},
        {"dynamic minimum above startup", 2, hardware("1", "1024", true, "2048", "4096"), false},
        {"dynamic startup above maximum", 2, hardware("1", "4096", true, "512", "2048"), false},
    };
    // The case's page number is an index into this list and not a page id, so the order of the
    // wizard's pages matters here.
    const QList<int> ids = wizard->pageIds();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new wizard for each case keeps the fields of one row from reaching the next. The
        // fixture's own wizard serves for the page ids only.
        TNewVMXiz w;
        w.SetHost(host);
        w.show();
        c.set(w);
        EXPECT_EQ(w.PageProblem(ids.at(c.page)).isEmpty(), c.accepted) << w.PageProblem(ids.at(c.page)).toStdString();
    }
}

// Going back and forward enters the pages a second time, which must not reset what was chosen
// there. The summary is then checked for the same choices.
TEST_F(NewVMWizardTest, GoingBackKeepsTheChosenSwitchAndFormatAndTheSummaryNamesThem)
{
    wizard->VMName->setText(QStringLiteral("Keep"));
    toPage(wizard->JvWizardInteriorPage2);
    EXPECT_TRUE(wizard->VHDXFormat->isChecked()) << "the 2012 generation's default";
    // The default is changed to the other format, so a page that applied its default again on
    // return would be noticed.
    wizard->vhdFormat->setChecked(true);
    toPage(wizard->JvWizardInteriorPage3);
    wizard->NetW->setCurrentText(kSwitch);
    // Two steps lead from the hardware page over the disk page to the name page, so both later
    // pages are entered again on the way forward.
    wizard->back();
    wizard->back();
    toPage(wizard->JvWizardInteriorPage3);
    EXPECT_EQ(wizard->NetW->currentText(), kSwitch);
    toPage(wizard->JvWizardInteriorPage5);
    const QString summary = wizard->Memo1->toPlainText();
    // The location was not typed, so folder and file name both come from the machine's name. The
    // line break in the expected text matters: without it "Keep.vhdx" would match as well.
    EXPECT_TRUE(summary.contains(QStringLiteral("\\Keep\\Keep.vhd\n"))) << summary.toStdString();
    EXPECT_TRUE(summary.contains(QStringLiteral("Network:  ") + kSwitch)) << summary.toStdString();
}

TEST_F(NewVMWizardTest, TheSequenceEquipsTheMachineAndSaysWhatEachStageDid)
{
    fillAll(QStringLiteral("Seq01"));
    // The button starts the creation, and finishWorkers() comes before the checks because they
    // read what the sequence has left on the lab host and in Outcomes.
    wizard->button(QWizard::FinishButton)->click();
    finishWorkers();
    ASSERT_FALSE(wizard->AMachineName.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(notDone().isEmpty()) << notDone().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(wizard->SummaryText->isVisible());
    EXPECT_GE(wizard->Outcomes.size(), 12);

    const auto machines = labMachines(QStringLiteral("Seq01"));
    ASSERT_EQ(machines.size(), 1u);
    // The device list is flat and linked by parent ids, so it is read in two passes: first the ids
    // of the two IDE controllers, then the drives with their media. All of it happens inside
    // withState, as the machine belongs to the host's state.
    labHost(".").withState([&](lab::HostState &) {
        const lab::MachineRuntime &m = *machines.front();
        EXPECT_EQ(m.configuration().processors, 2);
        EXPECT_EQ(m.configuration().memoryMB, 1024u);
        EXPECT_EQ(m.description().dataRoot, QStringLiteral("D:\\VMs\\Seq01"));
        QString ide0, ide1;
        // Address 0 is kept as ide0 and another address as ide1, so the drive checks below can
        // tell the controllers apart by id.
        for (const lab::DeviceDescription &d : m.description().devices)
            if (d.kind == lab::DeviceKind::IdeController)
                (d.address == 0 ? ide0 : ide1) = d.id;
        bool disk = false, dvd = false, adapter = false;
        // Pairs each device with those that name it as parent. A disk counts when its drive is at
        // address 0 of ide0 and the medium's path is the expected file; the DVD is looked for in
        // the same way on ide1. Paths are compared without regard to case, as Windows does.
        for (const lab::DeviceDescription &drive : m.description().devices) {
            for (const lab::DeviceDescription &media : m.description().devices) {
                if (media.parent != drive.id)
                    continue;
                if (drive.kind == lab::DeviceKind::HardDiskDrive && drive.parent == ide0 && drive.address == 0
                    && media.kind == lab::DeviceKind::HardDisk)
                    disk = media.path.compare(QStringLiteral("D:\\VMs\\Seq01\\Seq01.vhdx"), Qt::CaseInsensitive) == 0;
                if (drive.kind == lab::DeviceKind::DvdDrive && drive.parent == ide1 && drive.address == 0
                    && media.kind == lab::DeviceKind::DvdMedia)
                    dvd = media.path.compare(kIso, Qt::CaseInsensitive) == 0;
            }
            if (drive.kind == lab::DeviceKind::SyntheticAdapter)
                adapter = drive.switchName == kSwitch;
        }
        EXPECT_TRUE(disk) << "a new dynamic VHDX on IDE 0:0";
        EXPECT_TRUE(dvd) << "the ISO in a DVD drive on IDE 1:0";
        EXPECT_TRUE(adapter) << "an adapter on the switch";
        // The lambda returns a value, so ASSERT macros, which return void, would not compile in
        // it. This is why EXPECT is used throughout.
        return 0;
    });
    EXPECT_TRUE(lab::fileAt(labHost("."), QStringLiteral("D:\\VMs\\Seq01\\Seq01.vhdx")));

    wizard->CloseButton->click();
    EXPECT_EQ(wizard->result(), QDialog::Accepted);
}

// The stages are independent once the machine exists: a refused one is recorded and the sequence
// goes on. The test needs a value that passes the pages and fails at the host.
TEST_F(NewVMWizardTest, AStageTheHostRefusesIsReportedAndTheOthersStillRun)
{
    // An amount the pages refuse reaches the host past them: it takes memory in 2 MB steps only.
    fillAll(QStringLiteral("Seq02"));
    // Changed after fillAll() has passed the hardware page with 1024. The finish handler is then
    // called directly, so the page check that refuses 1023 does not get in the way.
    wizard->StartupRAM_Ed->setText(QStringLiteral("1023"));
    wizard->jwWizardFinishButtonClick();
    finishWorkers();
    ASSERT_FALSE(wizard->AMachineName.isEmpty());
    const QStringList failed = notDone();
    // Exactly one stage may fail. More would mean that the refused memory had dragged later stages
    // with it.
    ASSERT_EQ(failed.size(), 1) << failed.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(failed.at(0).startsWith(QStringLiteral("Memory"))) << failed.at(0).toStdString();
    const auto machines = labMachines(QStringLiteral("Seq02"));
    ASSERT_EQ(machines.size(), 1u);
    EXPECT_EQ(labHost(".").withState([&](lab::HostState &) { return machines.front()->configuration().processors; }), 2)
        << "the processors came after the refused memory";
    EXPECT_TRUE(wizard->SummaryText->toPlainText().contains(QStringLiteral("Memory: NOT done")));
}

TEST_F(NewVMWizardTest, ARefusedMachineIsSaidOnceAndNothingElseIsTried)
{
    // No Next is pressed in this test, so no page check runs before the finish handler is called.
    // That is how the control character gets as far as the host.
    wizard->VMName->setText(QStringLiteral("Bad"));
    wizard->VMPath->setText(QStringLiteral("D:\\VMs\\Bad"));
    // The host refuses what the page let through: a name with a control character.
    wizard->VMName->setText(QStringLiteral("Bad\x01"));
    wizard->jwWizardFinishButtonClick();
    finishWorkers();
    EXPECT_TRUE(wizard->AMachineName.isEmpty());
    ASSERT_EQ(messages.size(), 1);
    // The expected text stops before the control character, so the check does not depend on how it
    // is shown.
    EXPECT_TRUE(messages.at(0).startsWith(QStringLiteral("Error, Failed to create virtual machine \"Bad")));
    // Without a machine there is nothing to equip, so the list ends with the refusal. Index 0 is
    // the folder and index 1 the machine.
    ASSERT_EQ(wizard->Outcomes.size(), 2) << "folder and machine only";
    EXPECT_EQ(wizard->Outcomes.at(1).text, QStringLiteral("the host refused it"));
}

} // namespace

namespace {

// Covers the user's way out of a long step. The wizard must offer the button while it waits, drop
// the disk alone and carry on with the other stages.
TEST_F(NewVMWizardTest, SkippingTheWaitForAFixedDiskLeavesItUnattachedAndTheRestStillRuns)
{
    fillAll(QStringLiteral("Seq03"));
    wizard->FixedSize->setChecked(true);
    bool skipShown = false;
    QTimer watch;
    // A timer of 0 ms fires whenever the event loop has nothing else to do, so it sees the button
    // as soon as it appears. The flag keeps it to a single click.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (wizard->Button5->isVisible() && !skipShown) {
            skipShown = true;
            wizard->Button5->click();
        }
    });
    // Started before the handler, because the wait for the disk takes place inside that call.
    // After it returns there is no button left to press.
    watch.start(0);
    wizard->jwWizardFinishButtonClick();
    watch.stop();
    finishWorkers();
    EXPECT_TRUE(skipShown) << "\"Skip step...\" is offered while the fixed disk is made";
    const QStringList failed = notDone();
    ASSERT_EQ(failed.size(), 1) << failed.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(failed.at(0).startsWith(QStringLiteral("Virtual hard disk: skipped"))) << failed.at(0).toStdString();
    const auto machines = labMachines(QStringLiteral("Seq03"));
    ASSERT_EQ(machines.size(), 1u);
    // The processor count shows that the sequence went on: 2 is what fillAll() typed, and not a
    // value left from before the skip.
    EXPECT_EQ(labHost(".").withState([&](lab::HostState &) { return machines.front()->configuration().processors; }), 2);
}

} // namespace
