// The new disk wizard on the offscreen platform against lab hosts of both generations: what each
// generation offers, the creation followed on the progress bar, a refusal shown with the wizard
// left open, Cancel while the job runs, the size checked on its page, and the headless finish step.
#include "tests/engine/ConnectTestSupport.h"

#include "dialogs/common/MessageDlg.h"
#include "dialogs/wizards/TNewDWizF.h"
#include "lab/VirtualDiskFiles.h"

#include <QAbstractButton>
#include <QObject>
#include <QValidator>

#include <gtest/gtest.h>

namespace {

const QByteArray kLab = R"({"hosts": [
    {"name": ".", "generation": "2012R2"},
    {"name": "HV08", "generation": "2008R2SP1", "machines": [{"name": "11111111-0000-0000-0000-000000000001", "elementName": "OLD"}]},
    {"name": "HV12", "generation": "2012R2", "machines": [{"name": "22222222-0000-0000-0000-000000000001", "elementName": "NEW"}]}]})";
const QString kDiskRoot = QStringLiteral("C:\\Users\\Public\\Documents\\Hyper-V\\Virtual Hard Disks");

class NewDiskWizardTest : public connecttest::LabEngine<THyperV_Manager> {
protected:
    void SetUp() override
    {
        LabEngine::SetUp();
        startLab(kLab);
        SetMessageAnswerer([this](const TMessageRequest &r) {
            messages << r.text;
            return QMessageBox::Ok;
        });
    }
    void TearDown() override
    {
        wizard.reset();
        SetMessageAnswerer(nullptr);
        LabEngine::TearDown();
    }
    THyperVServerItem *connected(const char *name)
    {
        THyperVServerItem *h = addHost(QString::fromLatin1(name), ssNotConnected, true);
        EXPECT_EQ(h->ConnectInt(), ssConnected);
        return h;
    }
    TNewDWizF &open(const char *hostName)
    {
        wizard = std::make_unique<TNewDWizF>();
        wizard->SetCurrentServer(connected(hostName));
        wizard->show();
        return *wizard;
    }
    // Next up to the name page, then the name, the size and the type, then on to the summary.
    void fillIn(const QString &name, const QString &size, bool fixed)
    {
        while (wizard->currentPage() != wizard->JvWizardInteriorPage4) {
            if (wizard->currentPage() == wizard->JvWizardInteriorPage3)
                (fixed ? wizard->RadioButton3 : wizard->DVHD)->setChecked(true);
            wizard->next();
        }
        wizard->VHDName->setText(name);
        wizard->vhdSizeE->setText(size);
        wizard->next();
    }
    void finish() { wizard->button(QWizard::FinishButton)->click(); }
    std::optional<lab::VirtualDiskFile> file(const char *hostName, const QString &path)
    {
        return labHost(hostName).withState([&](lab::HostState &s) -> std::optional<lab::VirtualDiskFile> {
            const lab::VirtualDiskFile *f = s.diskFiles().find(path);
            return f ? std::optional(*f) : std::nullopt;
        });
    }

    std::unique_ptr<TNewDWizF> wizard;
    QStringList messages;
};

TEST_F(NewDiskWizardTest, EachGenerationOffersItsFormatsAndNamesTheFileAfterIt)
{
    const struct {
        const char *host;
        bool vhdxOffered;
        const char *named;
    } cases[] = {{"HV08", false, "data.vhd"}, {"HV12", true, "data.vhdx"}};
    for (const auto &c : cases) {
        TNewDWizF &w = open(c.host);
        w.next();
        ASSERT_EQ(w.currentPage(), w.JvWizardInteriorPage2) << c.host;
        EXPECT_EQ(w.VHDXFormat->isEnabled(), c.vhdxOffered) << c.host;
        EXPECT_EQ(w.VHDXFormat->isChecked(), c.vhdxOffered) << "VHDX preselected where offered: " << c.host;
        EXPECT_EQ(w.VhdFormat->isChecked(), !c.vhdxOffered) << c.host;
        EXPECT_EQ(w.VHDPath->text(), kDiskRoot) << "the host's default folder: " << c.host;
        fillIn(QStringLiteral("data"), QStringLiteral("127"), false);
        EXPECT_EQ(w.VHDName->text(), QLatin1String(c.named)) << c.host;
        EXPECT_TRUE(w.Memo1->toPlainText().contains(QStringLiteral("Size: 127"))) << c.host;
    }

    // Back on a 2012 host, VHD chosen: the name follows when the name page is left again.
    TNewDWizF &w = *wizard;
    w.back();
    w.back();
    w.back();
    ASSERT_EQ(w.currentPage(), w.JvWizardInteriorPage2);
    w.VhdFormat->setChecked(true);
    w.next();
    w.next();
    w.next();
    EXPECT_EQ(w.VHDName->text(), QStringLiteral("data.vhd"));
    EXPECT_TRUE(w.Memo1->toPlainText().startsWith(QStringLiteral("Format: VHD\n")));
}

TEST_F(NewDiskWizardTest, AFixedDiskShowsItsProgressAndTheWizardClosesOnceItIsMade)
{
    TNewDWizF &w = open("HV12");
    fillIn(QStringLiteral("fixed"), QStringLiteral("10"), true);
    QList<int> shown;
    QObject::connect(w.ProgressBar1, &QProgressBar::valueChanged, [&](int v) {
        if (shown.isEmpty() || shown.last() != v)
            shown << v;
        EXPECT_TRUE(w.Busy());
        EXPECT_FALSE(w.button(QWizard::FinishButton)->isEnabled()) << "no second creation meanwhile";
    });
    finish();
    EXPECT_GE(shown.size(), 3) << "several percentages on the way";
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown.last(), 100);
    EXPECT_TRUE(w.Outcome.ok());
    EXPECT_EQ(w.result(), QDialog::Accepted);
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(messages.isEmpty());

    const auto made = file("HV12", kDiskRoot + QStringLiteral("\\fixed.vhdx"));
    ASSERT_TRUE(made) << "the new file is on the host";
    EXPECT_EQ(made->type, lab::DiskType::Fixed);
    QStringList info;
    EXPECT_EQ(manager->GetVHDInfoInt(nullptr, w.CurrentServer(), w.FullPath(), info), 0);
    EXPECT_TRUE(info.contains(QStringLiteral("FileSize=%1").arg(made->fileSize)));
}

TEST_F(NewDiskWizardTest, ARefusalIsShownAndTheWizardStaysOpen)
{
    const struct {
        const char *what;
        QString folder, name;
        TNewDiskOutcome::Kind kind;
        const char *shows;
    } cases[] = {
        {"the file exists", kDiskRoot, QStringLiteral("NEW"), TNewDiskOutcome::JobFailed, "The file exists"},
        {"no such folder", QStringLiteral("C:\\Nowhere"), QStringLiteral("x"), TNewDiskOutcome::Refused, "File not found (32779)"},
    };
    for (const auto &c : cases) {
        messages.clear();
        TNewDWizF &w = open("HV12");
        w.VHDPath->setText(c.folder);
        fillIn(c.name, QStringLiteral("1"), false);
        finish();
        EXPECT_EQ(w.Outcome.kind, c.kind) << c.what;
        ASSERT_EQ(messages.size(), 1) << c.what;
        EXPECT_TRUE(messages[0].contains(QLatin1String(c.shows))) << messages[0].toStdString();
        EXPECT_TRUE(w.isVisible()) << c.what;
        EXPECT_EQ(w.currentPage(), w.JvWizardInteriorPage5) << c.what;
        EXPECT_TRUE(w.button(QWizard::FinishButton)->isEnabled()) << "another try: " << c.what;
    }
}

TEST_F(NewDiskWizardTest, CancelWhileTheJobRunsStopsWaiting)
{
    TNewDWizF &w = open("HV08");
    fillIn(QStringLiteral("huge"), QStringLiteral("2000"), true);
    const qint64 started = clock->monotonicMs();
    QObject::connect(w.ProgressBar1, &QProgressBar::valueChanged, [&](int v) {
        if (v > 0)
            w.button(QWizard::CancelButton)->click();
    });
    finish();
    EXPECT_EQ(w.Outcome.kind, TNewDiskOutcome::Cancelled);
    EXPECT_EQ(w.result(), QDialog::Rejected);
    EXPECT_FALSE(w.isVisible());
    EXPECT_LT(clock->monotonicMs() - started, 20000) << "far less than the 200 s the host needs";
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(NewDiskWizardTest, TheSizeIsCheckedOnItsPage)
{
    TNewDWizF &w = open("HV08");
    for (const char *size : {"", "0", "2041"}) {
        messages.clear();
        fillIn(QStringLiteral("d"), QString::fromLatin1(size), false);
        EXPECT_EQ(w.currentPage(), w.JvWizardInteriorPage4) << size;
        EXPECT_EQ(messages.size(), 1) << size;
    }
    QString typed = QStringLiteral("12.5");
    int pos = 0;
    EXPECT_EQ(w.vhdSizeE->validator()->validate(typed, pos), QValidator::Invalid);
}

TEST_F(NewDiskWizardTest, HeadlessTheFinishStepHandsBackTheJobOrTheRefusal)
{
    TNewDWizF w;
    w.SetCurrentServer(connected("HV12"));
    w.VHDPath->setText(kDiskRoot + QStringLiteral("\\"));
    w.VHDName->setText(QStringLiteral("headless.vhdx"));
    w.vhdSizeE->setText(QStringLiteral("40"));
    w.VHDXFormat->setChecked(true);
    w.RadioButton3->setChecked(true);
    QObject caller;
    const TNewDiskOutcome running = w.JvWizard1FinishButtonClick(&caller);
    EXPECT_EQ(running.kind, TNewDiskOutcome::Running);
    EXPECT_TRUE(w.Job);
    EXPECT_EQ(w.FullPath(), kDiskRoot + QStringLiteral("\\headless.vhdx")) << "one separator";
    EXPECT_TRUE(file("HV12", kDiskRoot + QStringLiteral("\\headless.vhdx")));
    QString percent;
    EXPECT_TRUE(manager->WaitForJob(percent, w.CurrentServer(), w.Job, 60)) << "the caller follows the job itself";

    w.vhdSizeE->setText(QStringLiteral("12.5"));
    EXPECT_EQ(w.JvWizard1FinishButtonClick(&caller).kind, TNewDiskOutcome::Invalid);
    w.vhdSizeE->setText(QStringLiteral("1"));
    w.VHDPath->setText(QStringLiteral("C:\\Nowhere"));
    const TNewDiskOutcome refused = w.JvWizard1FinishButtonClick(&caller);
    EXPECT_EQ(refused.kind, TNewDiskOutcome::Refused);
    EXPECT_EQ(refused.returnValue, 32779);
    EXPECT_TRUE(messages.isEmpty()) << "headless shows nothing";
}

} // namespace
