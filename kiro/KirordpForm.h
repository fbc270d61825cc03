#pragma once
// Kiro's main window: the console of one machine (the host's virtual-machine console service with
// the machine's Name as pre-connection blob) or a plain remote-desktop connection to a host, with
// the machine menu (state changes, snapshot, CD/DVD drives) through Kiro's own engine.
//
// The window stays fully transparent until a connection is shown. Only one host is ever in the
// engine's host collection: whoever replaces it drops CurrentMachine with it (ReplaceHost).
#include <QElapsedTimer>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "dialogs/console/RdpWidget.h"
#include "ui_KirordpForm.h"

#include <memory>

class THyperV_Manager;
class THyperVServerItem;
class TVirtualMachineItem;
class TDvdMenu;

class TrdpnForm : public QWidget, public Ui::TrdpnForm {
    Q_OBJECT
public:
    explicit TrdpnForm(QWidget *parent = nullptr);
    ~TrdpnForm() override;

    std::unique_ptr<THyperV_Manager> HyperV_Manager1;

    // Set by the connection dialog.
    QString RDPHost, RDPUser, RDPPassWord, RDPPort = QStringLiteral("2179"), VMName;
    bool IsVirtualMachine = false;
    bool PinConBar = true;
    bool ShowConBar = true;
    bool IsConnected = false;
    int HotKey = 45;
    QString CtrlKeys;

    TRdpWidget *RDP;
    QMenu *ctrlaltmenu;
    QMenu *PopupMenu1;
    QMenu *CDDVD1;
    QAction *StartVM, *ShutdownOS, *PowerOFffVM, *PauseVM, *SuspendVM, *RebootVM, *ResetVM, *Snapshot1;
    QTimer *Timer3, *Timer4;
    std::function<void()> ShowSettings;   // the dialog's show, for "Settings"

    // The machine of the console, by identity; none for a plain host connection.
    TVirtualMachineItem *CurrentMachine() const;   // under InventoryLock
    void SetCurrentMachine(TVirtualMachineItem *AMachine);
    uint64_t CurrentMachineSerial() const { return FMachineSerial; }
    // A new host item in place of the old one and its machines (the one-host rule).
    THyperVServerItem *ReplaceHost();
    // The only host item, or none.
    THyperVServerItem *Host() const;

    // Fully transparent (opacity 0) or not.
    bool Transparent() const { return FTransparent; }
    void SetTransparent(bool On);

    QString StatusText() const { return StatusLabel->text(); }

    void Connect();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void Button6Click();
    void CTRLALTDEL1Click(QAction *Sender);
    void SmartSizingClick();

    // The machine menu.
    void PopupMenu1Popup();
    void StartVMExecute();
    void ShutdownOSExecute();
    void PowerOFffVMExecute();
    void PauseVMExecute();
    void SuspendVMExecute();
    void RebootVMExecute();
    void ResetVMExecute();
    void Snapshot1Click();
    TDvdMenu *DvdMenu() const { return FDvdMenu; }
    // The "Browse..." step of the DVD menu; a seam for tests.
    std::function<QString(THyperVServerItem *AServer, const QString &StartPath)> PickDvdImage;

    void Timer3Timer();
    void Timer4Timer();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void HotKeyFromMenu();
    void RdpConnected();
    void RdpDisconnected(int Reason, const QString &Text);
    // Connects the host item with the window's credentials when they changed or it is not connected.
    bool ConnectHost(THyperVServerItem *AHost);
    void MachineStateAction(QAction *AAction, qint32 ANewState);
    void ShowActionStatus(const QString &AText);
    void EnterFullScreen();
    void LeaveFullScreen();

    uint64_t FMachineSerial = 0;
    bool FTransparent = true;
    bool FFullScreenActive = false;
    TDvdMenu *FDvdMenu = nullptr;
    QElapsedTimer FActionStatusShown;   // a refusal stays readable a while before the state returns
};
