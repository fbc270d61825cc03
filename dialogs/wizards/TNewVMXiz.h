#pragma once
// The modal "NewVM Wizard": name, location and notes of a new machine, a new or existing virtual
// hard disk, an ISO image for its DVD drive, a switch for its network adapter, processors and
// memory; a summary; then, on Finish, the creation sequence (TNewVMXizSequence.cpp), which defines
// the machine and equips it stage by stage off the GUI thread while the window keeps painting, and
// ends with the outcome of every stage.
#include "ui_TNewVMXiz.h"

#include <QStringList>
#include <QWizard>

#include <functional>
#include <optional>

class QFrame;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class THyperVServerItem;
class THyperV_Manager;

class TNewVMXiz : public QWizard, public Ui::TNewVMXiz {
    Q_OBJECT
public:
    explicit TNewVMXiz(QWidget *parent = nullptr);

    // The host the machine is made on; set before the wizard is shown. Held by its serial and found
    // again after every wait.
    void SetHost(THyperVServerItem *AServer);
    THyperVServerItem *Host() const;   // none once the host is gone

    // The created machine's identifier (Name); empty before Finish or when none was made.
    QString AMachineName;
    bool CancelDiskCreate = false;   // "Skip step..."

    // One line per stage of the creation sequence: its name and what came of it.
    struct TStageOutcome {
        QString stage;
        bool done = false;
        QString text;
    };
    QList<TStageOutcome> Outcomes;
    bool Running() const { return m_running; }

    // Progress panel.
    QFrame *ProgressPanel = nullptr;
    QLabel *Label15 = nullptr;
    QPushButton *Button5 = nullptr;
    QProgressBar *ProgressBar1 = nullptr;
    QPlainTextEdit *SummaryText = nullptr;   // the stages' outcomes at the end
    QPushButton *CloseButton = nullptr;

    // Handlers.
    void FormShow();
    void VMNameExit();
    void VMPathChange();
    void NVHDNameChange();
    void RadioButton1Click();
    void EnableDynMem_CHClick();
    void JvWizardInteriorPage2EnterPage();
    void JvWizardInteriorPage3EnterPage();
    void JvWizardInteriorPage5EnterPage();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click() { CancelDiskCreate = true; }
    // The creation sequence; the wizard stays open with the outcomes until the user closes it.
    void jwWizardFinishButtonClick();

    // Why the page's values cannot make a machine; empty when they can. Pages: the wizard's ids.
    QString PageProblem(int APageId);
    // The browse step: a path picked on the host, none when cancelled. Tests replace it.
    std::function<std::optional<QString>(const QString &start, bool folder)> PickPath;

    void accept() override;
    void reject() override;
    void done(int r) override;

protected:
    bool validateCurrentPage() override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void pageChanged(int id);
    void browse(QLineEdit *AField, bool AFolder);
    void placePanel();
    QString ext() const;
    QString selectedSwitch() const;
    void runSequence();
    void stage(const QString &AName, bool ADone, const QString &AText);
    void status(const QString &AText);

    THyperVServerItem *m_server = nullptr;
    uint64_t m_serial = 0;
    THyperV_Manager *m_manager = nullptr;
    QListWidget *m_routeMap = nullptr;
    bool m_shownOnce = false;
    bool m_diskPageSeen = false;
    bool m_running = false;
    bool m_closeWanted = false;
    bool m_finished = false;
};
