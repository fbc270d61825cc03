#pragma once
// Orsk's main window: the "Management" tab with the docked management window and one tab per
// embedded console, the menu, the start panel, the status bar, the hot key, the command-line
// switches on the first show, the close order of the program and the local control port.
#include <QLabel>
#include <QList>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QShortcut>
#include <QStringList>

#include "ui_HVManagementF.h"

#include <functional>

class TControlPort;
class ThvMGMMainF;
class QTcpSocket;
class QTimer;
class THyperVServerItem;

class THVManagementForm : public QMainWindow, public Ui::THVManagementForm {
    Q_OBJECT
public:
    using TManagementFactory = std::function<ThvMGMMainF *()>;
    // Arguments: the program's arguments, the program path first. Factory: makes the management
    // window (none: the real one).
    explicit THVManagementForm(const QStringList &Arguments, TManagementFactory Factory = {},
                               QWidget *parent = nullptr);
    ~THVManagementForm() override;

    static quint16 ControlPortNumber;   // 0 picks a free port

    QString Version;
    QMenu *SettingsPop;
    QShortcut *JvApplicationHotKey1;
    TControlPort *IdTCPServer1;
    QLabel *StatusPanel0;
    QLabel *StatusPanel1;
    // The embedded console windows, each owning its tab; freed first at the close.
    QList<QPointer<QWidget>> ConsoleWindows;

    static QString GetEnvVarValue(const QString &VarName);

    // True while the command line is processed; a close asked for meanwhile waits for its end.
    bool InSwitchProcessing() const { return FInSwitchProcessing; }
    // True while a close must wait: the start-up has not ended (the first show with its switches),
    // or a wait that serves events runs below the handler that asks (a nested wait, a modal
    // dialog). Such a close ends the open dialogs as if cancelled and happens once they are gone.
    bool CloseMustWait() const;
    bool CloseDeferred() const { return FCloseDeferred; }

    void Checkforupdates1Click();
    void About1Click();
    void View1Click();
    void ShowStartpanel1Click(bool Checked);
    void SpeedButton1Click();
    void SpeedButton2Click();
    void SpeedButton3Click();
    void SpeedButton4Click();
    void SpeedButton5Click();
    void SpeedButton6Click();
    void SpeedButton7Click();
    void SpeedButton8Click();
    void Regionalsettings1Click();
    void DateTime1Click();
    void Display1Click();
    void ISCSI1Click();
    void MPIO1Click();
    void JvApplicationHotKey1HotKey();
    void IdTCPServer1Connect(QTcpSocket *AContext);
    void IdTCPServer1Execute(QTcpSocket *AContext, const QByteArray &Line);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void FormCreate();
    void FormShow();
    void FormClose();
    void ProcessConnectHost(const QString &SwitchText);
    void ProcessConnectVM(const QString &SwitchText);
    void StopSplash();
    void AddSplashLine(const QString &Text);
    void DisableWindowsTools();
    void DeferClose();
    void TryDeferredClose();

    QStringList FArguments;
    TManagementFactory FFactory;
    bool ArgsHasRun = false;
    bool FInSwitchProcessing = false;
    bool FCloseDeferred = false;
    bool FStartupEnded = false;
    QTimer *FCloseRetry;
};

extern QPointer<THVManagementForm> HVManagementForm;
