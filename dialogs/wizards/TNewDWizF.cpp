/*
 * Has a host create a virtual hard disk file and follows the job the host starts for it.
 * SetCurrentServer must come first; CurrentServer then checks the kept address and serial against
 * the manager's collection. Page changes drive the enter and exit handlers, and accept() runs the
 * finish step. That step makes its host calls through CallServingEvents, which serves events while
 * it waits, so m_busy blocks a second finish and DoCancel carries a cancel into the loop. Workers
 * answer through shared structs, and a QPointer tells after each wait whether the wizard still
 * exists.
 */
#include "dialogs/wizards/TNewDWizF.h"

#include "dialogs/common/MessageDlg.h"
#include "dialogs/explorer/wmiFBrowserMain.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/MethodReturnText.h"
#include "engine/core/ServedCall.h"
#include "platform/Clock.h"
#include "wmi/WbemScripting.h"

#include <QAbstractButton>
#include <QListWidget>
#include <QPointer>
#include <QRegularExpressionValidator>

#include <memory>

namespace {

// Slept in the worker before each reading of the job, so the host is not asked without pause.
constexpr qint64 kPollStepMs = 100;
constexpr qint64 kMaxVhdGiB = 2040;
// 65536 GiB, that is 64 TiB; sizeGiB picks this limit or the one above by the format chosen.
constexpr qint64 kMaxVhdxGiB = 64 * 1024;
// States up to and including 4 keep the follow loop going; a higher one ends it, and of those only
// 7 counts as success.
constexpr int kJobRunningUntil = 4;   // New, Starting, Running
constexpr int kJobCompleted = 7;

// What a worker hands back to the wizard; shared, so a worker that outlives its wait writes
// nothing the wizard still reads.
struct CreationResult {
    // Stays -1 when the method gave no value; the finish step reads that as a host that could not
    // be asked.
    int returnValue = -1;
    wmi::SWbemObject out, job;
};
struct JobReading {
    wmi::SWbemObject job;   // the worker's own copy
    int state = 0;
    int percent = 0;
    QString status, percentText, error;
    qint64 errorCode = 0;
};

// For values that go into messages. PercentComplete is read this way for the label and once more
// as a number for the bar.
QString text(const wmi::SWbemObject &o, const char *name)
{
    return wmi::VariantToText(o.Properties_().Item(QLatin1String(name)).Value());
}

} // namespace

TNewDWizF::TNewDWizF(QWidget *parent) : QWizard(parent)
{
    setupUi(this);
    setButtonText(QWizard::BackButton, QStringLiteral("< &Back"));
    setButtonText(QWizard::NextButton, QStringLiteral("&Next >"));
    setButtonText(QWizard::FinishButton, QStringLiteral("&Finish"));
    setButtonText(QWizard::CancelButton, QStringLiteral("Cancel"));
    setButtonText(QWizard::HelpButton, QStringLiteral("&Help"));
    // Limits typing to six digits but lets a blank or 999999 through; the range is checked in
    // sizeGiB.
    vhdSizeE->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,6}")), vhdSizeE));

    // The route map: the pages' titles, the current one marked.
    m_routeMap = new QListWidget(this);
    m_routeMap->setObjectName(QStringLiteral("JvWizardRouteMapNodes1"));
    m_routeMap->setFocusPolicy(Qt::NoFocus);
    m_routeMap->setSelectionMode(QAbstractItemView::SingleSelection);
    m_routeMap->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_routeMap->setFixedWidth(170);
    // Rows follow the order of pageIds(), which lets pageChanged use a page's index there as its
    // row.
    for (const int id : pageIds())
        m_routeMap->addItem(page(id)->title());
    setSideWidget(m_routeMap);

    connect(this, &QWizard::currentIdChanged, this, &TNewDWizF::pageChanged);
    // editingFinished comes on Enter or loss of focus, not per keystroke, so no extension is added
    // while the user is still typing.
    connect(VHDName, &QLineEdit::editingFinished, this, &TNewDWizF::VHDNameExit);
    connect(Button1, &QPushButton::clicked, this, &TNewDWizF::Button1Click);
}

void TNewDWizF::SetCurrentServer(THyperVServerItem *AServer)
{
    m_server = AServer;
    // A later item can get the address of a removed one, so the serial is kept to tell the two
    // apart.
    m_serial = AServer ? AServer->ItemSerial : 0;
    m_manager = AServer ? AServer->MyRAVivezaz : nullptr;
    if (AServer && VHDPath->text().trimmed().isEmpty())
        VHDPath->setText(AServer->DefaultVHDPath());
}

THyperVServerItem *TNewDWizF::CurrentServer() const
{
    if (!m_server || !m_manager)
        return nullptr;
    // The lock covers the lookup alone and is released on return, which is why the finish step
    // asks again on each pass.
    InventoryLock lock;
    return m_manager->HyperVServerCollection()->Holds(m_server, m_serial) ? m_server : nullptr;
}

// Strips the separators at the joint and puts in one: "D:\Disks\\" and "\a.vhdx" give
// "D:\Disks\a.vhdx", and the root "D:\" gives "D:\a.vhdx".
QString TNewDWizF::JoinHostPath(const QString &AFolder, const QString &AName)
{
    QString folder = AFolder.trimmed();
    while (folder.endsWith(QLatin1Char('\\')))
        folder.chop(1);
    QString name = AName.trimmed();
    while (name.startsWith(QLatin1Char('\\')))
        name.remove(0, 1);
    // A folder that was blank or held only backslashes leaves the name alone, without a leading
    // separator.
    if (folder.isEmpty())
        return name;
    return folder + QLatin1Char('\\') + name;
}

QString TNewDWizF::FullPath() const
{
    return JoinHostPath(VHDPath->text(), VHDName->text());
}

qint64 TNewDWizF::CreationBoundMs(qint64 ASizeGiB)
{
    // The minimum holds up to 3 GiB, which would give 54000 ms; 4 GiB gives 72000 and 100 GiB
    // gives 1800000, half an hour.
    return std::max<qint64>(60000, ASizeGiB * 18000);
}

std::optional<qint64> TNewDWizF::sizeGiB(QString *why) const
{
    // The limit follows the format chosen at this moment, so 3000 passes as VHDX and fails as VHD.
    const qint64 limit = VHDXFormat->isChecked() ? kMaxVhdxGiB : kMaxVhdGiB;
    bool ok = false;
    const qint64 size = vhdSizeE->text().trimmed().toLongLong(&ok);
    if (ok && size >= 1 && size <= limit)
        return size;
    // The explanation is written only on failure and only if the caller passed a place for it.
    if (why)
        *why = QStringLiteral("The size must be a whole number of GB from 1 to %1.").arg(limit);
    return std::nullopt;
}

QString TNewDWizF::nameWithExtension(const QString &name) const
{
    QString base = name.trimmed();
    if (base.isEmpty())
        return base;
    const int dot = base.lastIndexOf(QLatin1Char('.'));
    // The last dot and what follows are replaced, so "disk.vhd" becomes "disk.vhdx" and "web.v2"
    // becomes "web.vhdx". A dot in a folder part or at the very start is left alone. Running it
    // again on its own result changes nothing.
    if (dot > 0 && dot > base.lastIndexOf(QLatin1Char('\\')))
        base.truncate(dot);
    return base + (VHDXFormat->isChecked() ? QStringLiteral(".vhdx") : QStringLiteral(".vhd"));
}

void TNewDWizF::pageChanged(int id)
{
    // The exit handler runs before the enter handlers, so the summary already finds the name with
    // its extension. On the first page m_previousId is still -1 and nothing is left.
    if (m_previousId >= 0 && page(m_previousId) == JvWizardInteriorPage4)
        JvWizardInteriorPage4ExitPage();
    m_previousId = id;
    m_routeMap->setCurrentRow(int(pageIds().indexOf(id)));
    if (page(id) == JvWizardInteriorPage2)
        JvWizardInteriorPage2EnterPage();
    else if (page(id) == JvWizardInteriorPage5)
        JvWizardInteriorPage5EnterPage();
}

void TNewDWizF::JvWizardInteriorPage2EnterPage()
{
    const THyperVServerItem *host = CurrentServer();
    // A missing host counts as an old one and gets VHD. The format is set on each entry to the
    // page.
    const bool v2 = host && host->ServerVersion() >= wmi2012;
    VHDXFormat->setEnabled(v2);
    StaticText2->setEnabled(v2);
    if (v2)
        VHDXFormat->setChecked(true);
    else
        VhdFormat->setChecked(true);
}

void TNewDWizF::JvWizardInteriorPage4ExitPage()
{
    VHDNameExit();
}

void TNewDWizF::VHDNameExit()
{
    const QString named = nameWithExtension(VHDName->text());
    // Written back only when it differs, since setText moves the cursor and clears the field's
    // undo history.
    if (named != VHDName->text())
        VHDName->setText(named);
}

void TNewDWizF::Button1Click()
{
    // The wizard may be destroyed while the picker is open, so the field is touched only if this
    // still points to it. Without a picked folder the location stays as it was.
    QPointer<TNewDWizF> self(this);
    const std::optional<QString> folder =
        TFrmMain::PickHostPath(this, CurrentServer(), VHDPath->text(), TFrmMain::TPickKind::Folder);
    if (self && folder)
        VHDPath->setText(*folder);
}

void TNewDWizF::JvWizardInteriorPage5EnterPage()
{
    // Built afresh from the controls on each entry, so changes made after going back show up.
    Memo1->clear();
    Memo1->appendPlainText(VHDXFormat->isChecked() ? QStringLiteral("Format: VHDX") : QStringLiteral("Format: VHD"));
    Memo1->appendPlainText(DVHD->isChecked() ? QStringLiteral("Disk Type: Dynamically expanding") : QStringLiteral("Disk Type: Fixed size"));
    Memo1->appendPlainText(QStringLiteral("Name: ") + VHDName->text());
    Memo1->appendPlainText(QStringLiteral("Location: ") + VHDPath->text());
    Memo1->appendPlainText(QStringLiteral("Size: ") + vhdSizeE->text());
}

bool TNewDWizF::validateCurrentPage()
{
    // The finish step repeats these checks, because a headless caller need not pass through the
    // pages.
    if (currentPage() == JvWizardInteriorPage4) {
        QString why;
        if (!sizeGiB(&why)) {
            MessageDlg(this, why, QMessageBox::Warning);
            vhdSizeE->setFocus();
            return false;
        }
        if (nameWithExtension(VHDName->text()).isEmpty() || VHDPath->text().trimmed().isEmpty()) {
            MessageDlg(this, QStringLiteral("Give the disk a name and a location."), QMessageBox::Warning);
            return false;
        }
    }
    return QWizard::validateCurrentPage();
}

void TNewDWizF::setBusy(bool busy)
{
    m_busy = busy;
    // Cancel is left enabled, since reject() is how the user ends the wait.
    for (const QWizard::WizardButton b : {QWizard::BackButton, QWizard::NextButton, QWizard::FinishButton})
        if (QAbstractButton *button = this->button(b))
            button->setEnabled(!busy);
    Memo1->setEnabled(!busy);
}

void TNewDWizF::accept()
{
    // Finish can be triggered again while events are served; this keeps a second creation from
    // starting.
    if (m_busy)
        return;
    QPointer<TNewDWizF> self(this);
    const TNewDiskOutcome outcome = JvWizard1FinishButtonClick(this);
    if (!self)
        return;
    // Other outcomes match neither branch, so the wizard keeps its values and Finish can be tried
    // again.
    if (outcome.ok())
        QWizard::accept();
    else if (outcome.kind == TNewDiskOutcome::Cancelled)
        QWizard::reject();
}

void TNewDWizF::reject()
{
    // The loop looks at DoCancel only between passes, so closing waits for the request or reading
    // under way to answer or time out.
    if (m_busy) {
        DoCancel = true;   // the finish step ends its wait and closes the wizard
        return;
    }
    QWizard::reject();
}

// Checks host and values, asks for the disk, then follows a job if the method returned 4096. Exits
// go through end(), which records the outcome and enables the buttons again, except where the
// wizard itself is gone.
TNewDiskOutcome TNewDWizF::JvWizard1FinishButtonClick(QObject *Sender)
{
    const bool shown = Sender == this;
    QPointer<TNewDWizF> self(this);
    setBusy(true);
    // Cleared so that a cancel from an earlier run does not stop this one.
    DoCancel = false;
    // Taken before the first wait, so the request and later messages name the same file.
    const QString path = FullPath();
    auto end = [&](TNewDiskOutcome::Kind kind, qint64 returnValue, const QString &why) {
        TNewDiskOutcome outcome{kind, returnValue, why};
        if (!self)
            return outcome;
        // The outcome and buttons are settled before a message opens, so code running meanwhile
        // sees a finished step.
        Outcome = outcome;
        setBusy(false);
        if (!why.isEmpty()) {
            StaticText5->setText(why);
            StaticText5->setVisible(shown);
            if (shown && kind != TNewDiskOutcome::Cancelled)
                MessageDlg(this, why, QMessageBox::Warning);
        }
        return outcome;
    };

    THyperVServerItem *host = CurrentServer();
    if (!host)
        return end(TNewDiskOutcome::NoHost, -1, QStringLiteral("There is no host to create the disk on."));
    QString why;
    const std::optional<qint64> size = sizeGiB(&why);
    if (!size)
        return end(TNewDiskOutcome::Invalid, -1, why);
    if (VHDName->text().trimmed().isEmpty() || VHDPath->text().trimmed().isEmpty())
        return end(TNewDiskOutcome::Invalid, -1, QStringLiteral("Give the disk a name and a location."));

    const bool dynamic = DVHD->isChecked();
    // The newer method takes type 3 for dynamically expanding and 2 for fixed, with format 2 for
    // VHD and 3 for VHDX. The older one gets just the dynamic flag.
    const int type = dynamic ? 3 : 2;
    const int format = VhdFormat->isChecked() ? 2 : 3;
    const bool v2 = host->ServerVersion() >= wmi2012;
    // A local copy, so the workers capture this pointer and not the wizard.
    THyperV_Manager *manager = m_manager;
    const qint64 answerMs = std::max<qint64>(5000, manager->WMILocatorTimeOutMilliSec());

    auto created = std::make_shared<CreationResult>();
    const qint64 gib = *size;
    // The worker uses captured locals only, so it can go on after the wait has run out without
    // touching the wizard.
    const std::optional<QVariant> asked = CallServingEvents(host, [=] {
        created->returnValue = v2 ? manager->CreateNewVHDIntv2(nullptr, host, path, gib, format, type, created->out, created->job)
                                  : manager->CreateNewVHDInt(nullptr, host, path, gib, dynamic, created->out, created->job);
        return QVariant(true);
    }, answerMs);
    // From here on members may be gone, so a plain outcome is returned without going through
    // end().
    if (!self)
        return {TNewDiskOutcome::NoHost, -1, {}};
    if (!asked)
        return end(TNewDiskOutcome::NoAnswer, -1, QStringLiteral("The host did not answer the request to create \"%1\".").arg(path));
    OutParam = created->out;
    const int returnValue = created->returnValue;
    // Zero means the disk is already made, 4096 that a job was started, and -1 that the call gave
    // no value; another number is the host's refusal.
    if (returnValue == 0) {
        ProgressBar1->setValue(100);
        return end(TNewDiskOutcome::Created, 0, {});
    }
    if (returnValue == -1)
        return end(TNewDiskOutcome::NoAnswer, -1, QStringLiteral("The host could not be asked to create \"%1\".").arg(path));
    if (returnValue != 4096)
        return end(TNewDiskOutcome::Refused, returnValue,
                   QStringLiteral("The host refused to create \"%1\": %2.").arg(path, MethodReturnText(returnValue)));
    Job = created->job;
    if (!Job)
        return end(TNewDiskOutcome::NoAnswer, returnValue, QStringLiteral("The host's job for \"%1\" cannot be read.").arg(path));

    // The job-follow loop: a pause and a fresh reading of the job per pass, off the GUI thread.
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setEnabled(true);
    ProgressBar1->setVisible(true);
    platform::Clock &clock = platform::Clock::current();
    // Measured on the monotonic clock, so setting the system time neither stretches nor cuts the
    // bound.
    const qint64 deadline = clock.monotonicMs() + CreationBoundMs(gib);
    // A job already past state 4 skips the loop; last then stays empty and a failure is reported
    // by its state number.
    int state = int(Job.Properties_().Item(QStringLiteral("JobState")).Value().toInt64());
    JobReading last;
    while (state <= kJobRunningUntil && !DoCancel) {
        StaticText5->setVisible(true);
        // Set after the loop condition was tested, so this pass still runs and the next test ends
        // the loop.
        if (!shown)
            DoCancel = true;   // a headless caller gets one pass and follows the job itself
        host = CurrentServer();
        if (!host)
            return end(TNewDiskOutcome::NoHost, returnValue, QStringLiteral("The host went while \"%1\" was being created.").arg(path));
        auto reading = std::make_shared<JobReading>();
        // The worker gets a clone and a reading of its own, so a late worker shares no job object
        // with the wizard.
        reading->job = Job.Clone_();
        const std::optional<QVariant> read = CallServingEvents(host, [=] {
            // The pause is spent off the GUI thread and counts towards answerMs.
            platform::Clock::current().sleepMs(kPollStepMs);
            reading->job = manager->UpdateJob(nullptr, host, reading->job);
            reading->state = int(reading->job.Properties_().Item(QStringLiteral("JobState")).Value().toInt64());
            reading->percent = int(reading->job.Properties_().Item(QStringLiteral("PercentComplete")).Value().toInt64());
            reading->status = text(reading->job, "JobStatus");
            reading->percentText = text(reading->job, "PercentComplete");
            reading->error = reading->job.Properties_().Item(QStringLiteral("ErrorDescription")).Value().toString();
            reading->errorCode = reading->job.Properties_().Item(QStringLiteral("ErrorCode")).Value().toInt64();
            return QVariant(true);
        }, answerMs);
        if (!self)
            return {TNewDiskOutcome::NoHost, returnValue, {}};
        if (!read)
            return end(TNewDiskOutcome::NoAnswer, returnValue,
                       QStringLiteral("The host did not answer while \"%1\" was being created.").arg(path));
        last = *reading;
        Job = last.job;
        state = last.state;
        StaticText5->setText(QStringLiteral("Creating disk ") + path + QStringLiteral(", ") + last.status + QLatin1Char(' ')
                             + last.percentText + QStringLiteral("% complete"));
        ProgressBar1->setValue(last.percent);
        // Tested only while the job still runs, so one that ended during a late pass is judged by
        // its state.
        if (state <= kJobRunningUntil && clock.monotonicMs() >= deadline)
            return end(TNewDiskOutcome::TimedOut, returnValue,
                       QStringLiteral("\"%1\" was not created within %2 s; the host goes on with it.").arg(path).arg(CreationBoundMs(gib) / 1000));
    }
    // A job still running here means DoCancel ended the loop, set above for a headless caller and
    // by the user otherwise. One that ended in the same pass is judged below.
    if (state <= kJobRunningUntil) {
        if (!shown)
            return end(TNewDiskOutcome::Running, returnValue, {});
        return end(TNewDiskOutcome::Cancelled, returnValue,
                   QStringLiteral("No longer following the creation of \"%1\"; the host goes on with it.").arg(path));
    }
    if (state == kJobCompleted)
        return end(TNewDiskOutcome::Created, returnValue, {});
    // The job's error description comes first, then its status, and the bare state number if both
    // are empty.
    const QString reason = last.error.isEmpty() ? last.status : last.error;
    return end(TNewDiskOutcome::JobFailed, returnValue,
               QStringLiteral("The host failed to create \"%1\": %2").arg(path, reason.isEmpty() ? QStringLiteral("the job ended in state %1").arg(state) : reason));
}
