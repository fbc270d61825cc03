#pragma once
// The modal "New disk wizard": format, type, size, name and folder of a new virtual hard disk
// file on a host, a summary, then the creation through the engine with the host's job followed on
// a progress bar. Callers that only need the creation (the new-machine sequence) set the controls
// and call the finish step without showing the wizard.
#include "ui_TNewDWizF.h"

#include "wmi/SWbemObject.h"

#include <QWizard>

#include <cstdint>
#include <optional>

class QListWidget;
class THyperVServerItem;
class THyperV_Manager;

// How a finish step ended.
struct TNewDiskOutcome {
    enum Kind {
        Created,     // the host made the disk (its job completed, or at once)
        Running,     // headless: the job runs on, in Job
        Refused,     // the host refused the request: returnValue
        JobFailed,   // the host's job ended without the disk: text has its ErrorDescription
        Cancelled,   // the user stopped following the job
        TimedOut,    // the job did not end within the creation's time bound
        NoAnswer,    // the host did not answer
        Invalid,     // the wizard's values cannot make a disk
        NoHost,      // no host, or it went meanwhile
    };
    Kind kind = NoHost;
    qint64 returnValue = -1;   // the creating method's ReturnValue; -1 when it gave none
    QString text;              // what went wrong, as the wizard shows it; empty once created
    bool ok() const { return kind == Created; }
};

class TNewDWizF : public QWizard, public Ui::TNewDWizF {
    Q_OBJECT
public:
    explicit TNewDWizF(QWidget *parent = nullptr);

    // The host the disk is made on; every caller sets it before use. The wizard keeps its serial
    // and finds it again after each wait, so a host removed meanwhile is noticed. An empty location
    // gets the host's default folder for disks.
    void SetCurrentServer(THyperVServerItem *AServer);
    THyperVServerItem *CurrentServer() const;   // none once the host is gone

    bool DoCancel = false;         // stops the job-follow loop
    wmi::SWbemObject OutParam;     // the creating method's output
    wmi::SWbemObject Job;          // the host's job for the creation; none when it started none
    TNewDiskOutcome Outcome;       // of the last finish step

    // The location and the name joined with one separator.
    QString FullPath() const;
    static QString JoinHostPath(const QString &AFolder, const QString &AName);
    // The longest a creation of that many GiB is followed: 18 s per GiB, at least a minute.
    static qint64 CreationBoundMs(qint64 ASizeGiB);

    // The finish step. Sender is the wizard itself when shown: the job is followed to its end,
    // and a refusal or failure is shown with the wizard left open. Any other sender drives it
    // headless: the disk is asked for, the job followed one pass at most, nothing shown; the
    // outcome (and Job while it runs) is the caller's.
    TNewDiskOutcome JvWizard1FinishButtonClick(QObject *Sender);

    // Handlers.
    void JvWizardInteriorPage2EnterPage();
    void JvWizardInteriorPage4ExitPage();
    void VHDNameExit();
    void Button1Click();
    void JvWizardInteriorPage5EnterPage();

    // Finish runs the finish step and closes only once the disk is made. Cancel while a creation
    // is followed stops following it; the wizard closes when the step has ended.
    void accept() override;
    void reject() override;
    bool Busy() const { return m_busy; }

protected:
    bool validateCurrentPage() override;

private:
    void pageChanged(int id);
    void setBusy(bool busy);
    // The size in GiB, or an explanation of why the text is none.
    std::optional<qint64> sizeGiB(QString *why) const;
    QString nameWithExtension(const QString &name) const;

    THyperVServerItem *m_server = nullptr;   // compared by address only, with m_serial
    uint64_t m_serial = 0;
    THyperV_Manager *m_manager = nullptr;
    QListWidget *m_routeMap = nullptr;
    int m_previousId = -1;
    bool m_busy = false;
};
