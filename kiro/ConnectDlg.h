#pragma once
// Kiro's connection dialog: parses the command line once, lets the user choose host, credentials,
// port and machine, shows the equivalent command line (never the password) and hands everything
// to the console window. With a host on the command line it connects by itself 100 ms after it
// is shown, without being seen.
#include <QDialog>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include "ui_ConnectDlg.h"

#include <functional>

class TrdpnForm;
class THyperVServerItem;

class TConnectDlgf : public QDialog, public Ui::TConnectDlgf {
    Q_OBJECT
public:
    // Arguments: the command line without the program's path.
    TConnectDlgf(TrdpnForm *Console, const QStringList &Arguments, QWidget *parent = nullptr);

    // Ends the program (Cancel or close before a console was shown); a seam for tests.
    static std::function<void()> EndProgram;
    // The splash window to close by the auto-connect tick, or when the dialog stays visible.
    QPointer<QWidget> Splash;
    std::function<void()> StopSplashTimer;
    std::function<bool()> SplashTimerRunning;

    // The password the starting program handed over outside the command line; a Password=
    // argument still wins.
    QString PasswordFromStarter;

    THyperVServerItem *Svr() const;   // the dialog's host item, under InventoryLock; none until connected
    bool ArgsHasRun = false;
    QTimer *Timer1;

    bool Transparent() const { return FTransparent; }
    void SetTransparent(bool On);

    void HostChange();
    void ConnectVMClick();
    void Button1Click();
    void SelVMDropDown();
    void SelVMClick(int Index);
    void OKBtnClick();
    void CancelBtnClick();
    void Timer1Timer();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void reject() override;   // Escape
    bool eventFilter(QObject *watched, QEvent *event) override;   // the list's opening

private:
    void FormShow();
    void ParseArguments();
    void SelectMachine(uint64_t MachineSerial);

    QPointer<TrdpnForm> FConsole;
    QStringList FArguments;
    uint64_t FSvrSerial = 0;
    bool FTransparent = false;
};
