#pragma once
// The console of one virtual machine in a tab of Orsk's shell: its remote screen over the host's
// virtual-machine console service, and a tool bar to close, reconnect, scale, go full screen, send
// Ctrl+Alt+Del, choose the hot key and open the machine's menu.
//
// The connection runs on a thread of its own (platform::rdp): nothing here waits for the host.
// The status follows the machine's name in the caption ("<name>, <status>"), the last status only.
#include <QCheckBox>
#include <QMenu>
#include <QPointer>
#include <QWidget>

#include "dialogs/console/RdpWidget.h"
#include "ui_RDPF.h"

#include <functional>

class THyperV_Manager;
class TVirtualMachineItem;

class TRDPForm : public QWidget, public Ui::TRDPForm {
    Q_OBJECT
public:
    explicit TRDPForm(QWidget *parent = nullptr);
    ~TRDPForm() override;   // frees its tab too

    // What the form needs of the program around it, set once by the management window.
    static std::function<QString(const QString &path, const QString &defaultValue)> ReadSetting;
    static std::function<void(const QString &path, const QString &value)> WriteSetting;
    // Makes the machine current, selects it in the tree and prepares the machine menu, which it answers.
    static std::function<QMenu *(TVirtualMachineItem *machine)> MachineMenu;

    THyperV_Manager *Manager = nullptr;   // whose machine collection CurrentMachine is looked up in
    void SetCurrentMachine(TVirtualMachineItem *AMachine);
    TVirtualMachineItem *CurrentMachine() const { return FCurrentMachine; }   // compare only; may be gone
    QPointer<QWidget> TS;                  // the tab page the form is docked in
    TRdpWidget *RDP;
    int HotKey = 45;                       // virtual-key code of the Ctrl+Alt hot key
    QString CtrlKeys;
    bool IsConnected = false;
    QAction *CTRLALTDEL1, *CTRLALTINS1, *CTRLALTEND1, *CTRLALTLEFT1;
    QMenu *ctrlaltmenu;

    // (Re)connects the console of CurrentMachine with its host's remote-desktop target.
    void Connect();
    QString StatusText() const { return FStatus; }

    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void SmartSizingClick();
    void CTRLALTDEL1Click(QAction *Sender);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void FormCreate();
    void SetStatus(const QString &Text);
    void HotKeyFromMenu();
    bool GuestReported() const;   // the guest reported an operating system: full screen is allowed
    void EnterFullScreen();
    void LeaveFullScreen();
    void RdpConnected();
    void RdpDisconnected(int Reason, const QString &Text);
    void AskPasswordAndReconnect();

    TVirtualMachineItem *FCurrentMachine = nullptr;
    uint64_t FMachineSerial = 0;
    QString FElementName;
    QString FStatus;
    bool FFullScreenActive = false;
};
