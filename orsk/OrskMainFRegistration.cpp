// The management window's registration of hosts and clusters and its "Server" and "Cluster"
// pages.
#include "orsk/OrskMainF.h"
#include "orsk/pages/EventLogPanel.h"

#include "engine/core/HyperVClusterItem.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/PropertyBag.h"
#include "engine/core/ServedCall.h"
#include "engine/core/ServerList.h"
#include "engine/core/VirtualMachineItem.h"
#include "engine/core/WMIEventLogList.h"
#include "orsk/AddSrvF.h"
#include "orsk/Application.h"
#include "orsk/NestedWait.h"
#include "dialogs/common/MessageDlg.h"
#include "dialogs/explorer/wmiFBrowserMain.h"
#include "orsk/storage/HostNameCheck.h"
#include "orsk/tree/InventoryLookup.h"
#include "platform/Clock.h"

#include <QPointer>

#include <functional>
#include <optional>

namespace {

QString quoted(const QString &s)
{
    return QLatin1Char('"') + s + QLatin1Char('"');
}

// The window owns the dialog; it is freed by the caller, or with the window.
TAdSrvForm *addDialog(QWidget *owner, const QString &kind)
{
    auto *dialog = new TAdSrvForm(owner);
    dialog->Edit4->setText(QStringLiteral("New host..."));
    dialog->CheckName = [kind](const QString &name) { return orsk::checkHostName(name, kind); };
    return dialog;
}

// What the dialog's fields held when it was accepted; none when it was cancelled (also by the
// program's close) or went with its window.
struct AddAnswer {
    QString description, name, user, password;
};

// Runs the dialog and returns its fields as copies, so the caller holds nothing of the dialog
// afterwards.
std::optional<AddAnswer> askAdd(QWidget *owner, const QString &kind)
{
    // The owner can be destroyed while exec serves events and takes the dialog with it; the
    // QPointer then turns null and prevents a second delete.
    QPointer<TAdSrvForm> dialog = addDialog(owner, kind);
    int result;
    {
        const TNestedWait wait;
        result = dialog->exec();
    }
    if (!dialog)
        return std::nullopt;
    std::optional<AddAnswer> answer;
    if (result == QDialog::Accepted)
        answer = AddAnswer{dialog->Edit4->text(), dialog->Edit1->text(), dialog->Edit2->text(), dialog->Edit3->text()};
    delete dialog.data();
    return answer;
}

} // namespace

// Each step has its own try block, so a save that throws does not keep the next one from running,
// and no exception reaches the caller. The flush comes after both saves.
void ThvMGMMainF::RegistrationChanged()
{
    // The whole file, as at the close.
    const std::function<void()> steps[] = {[this] { SaveServers(); }, [this] { SaveSettings(); }, [this] { FlushSettings(); }};
    for (const auto &step : steps) {
        try {
            step();
        } catch (...) {
        }
    }
}

// The row the menu was opened on wins over the selection. The lock ends on return, so a caller
// that serves events before using the pointer has to check it again, as RemoveServer1Click does
// with the serial.
THyperVServerItem *ThvMGMMainF::MenuHost() const
{
    InventoryLock lock;
    return orsk::hostOf(*HyperV_Manager1, FMenuNode.isNull() ? SelectedNode() : FMenuNode);
}

// A cancelled dialog registers nothing but still refreshes the tree.
void ThvMGMMainF::AddServer1Click()
{
    const QPointer<ThvMGMMainF> self(this);
    const std::optional<AddAnswer> answer = askAdd(this, QStringLiteral("host"));
    if (!self)
        return;
    if (answer) {
        THyperVServerItem *host = HyperV_Manager1->HyperVServerCollection()->Add();
        host->SetDescription(answer->description);
        host->SetUserName(answer->user);
        host->SetPassword(answer->password);
        host->SetServerNameOrIP(answer->name);
        // The host becomes current only after its fields are filled, so the page does not start
        // from an empty entry.
        SetCServer(host);
        AddSvrButt->setVisible(false);
        RegistrationChanged();
    }
    RefreshClick();
}

void ThvMGMMainF::AddHyperVCluster1Click()
{
    const QPointer<ThvMGMMainF> self(this);
    const std::optional<AddAnswer> answer = askAdd(this, QStringLiteral("cluster"));
    if (!self)
        return;
    if (answer) {
        THyperVClusterItem *cluster = HyperV_Manager1->HyperVClusterCollection()->Add();
        cluster->SetDescription(answer->description);
        cluster->SetUserName(answer->user);
        cluster->SetPassword(answer->password);
        cluster->SetClusterNameOrIP(answer->name);
        // The current host is let go before the cluster takes its place.
        SetCServer(nullptr);
        SetCluster(cluster);
        AddSvrButt->setVisible(false);
        RegistrationChanged();
    }
    RefreshClick();
}

void ThvMGMMainF::RemoveServer1Click()
{
    // The host of the row the menu was opened on, by identity: the question below serves events.
    THyperVServerItem *chosen = MenuHost();
    if (!chosen)
        return;
    // The serial is kept beside the pointer because a host removed during the question could leave
    // its address to a new one; the pair is checked before anything is deleted.
    const uint64_t serial = chosen->ItemSerial;
    const QPointer<ThvMGMMainF> self(this);
    QMessageBox::StandardButton answer;
    {
        const TNestedWait wait;
        answer = MessageDlg(this, QStringLiteral("Remove server %1?").arg(quoted(chosen->ServerNameOrIP())),
                            QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    }
    if (!self || answer != QMessageBox::Yes || !HostRegistered(chosen, serial))
        return;
    if (QWidget *main = ApplicationMainForm())
        main->setFocus();
    try {
        if (THyperVServerItem *host = chosen) {
            // The host also counts as current when only the selected machine belongs to it, since
            // that machine goes with the host.
            bool current = host == FCurrentServer;
            if (FCurrentMachine) {
                InventoryLock lock;
                current = current || FCurrentMachine->Host() == host;
            }
            // The window lets go of the machine and the host before Delete destroys them, so that
            // no page keeps a pointer to either.
            if (current) {
                SetCMachine(nullptr);
                SetCServer(nullptr);
                // The host's node must not become current again while the host goes.
                const QSignalBlocker blocker(MainTree->selectionModel());
                MainTree->selectionModel()->clear();
            }
            host->SetActive(false);
            THyperVServerCollection *hosts = HyperV_Manager1->HyperVServerCollection();
            const int index = hosts->IndexOf(host);
            if (index >= 0)
                hosts->Delete(index);   // waits for a connection that is still running
            platform::Clock::current().sleepMs(500);
            RefreshClick();
            // Saved after the deletion, so that the stored list no longer holds the host.
            RegistrationChanged();
        }
    } catch (...) {
    }
    // The view may not have heard of the selection cleared under the signal blocker, so it is
    // asked to repaint.
    MainTree->update();
    PageControl1->setFocus();
}

// Drops the connection and the machines found through it but keeps the host registered. AServer
// must not be null; Button10Click and DisconnBClick clear the current host before calling this.
void ThvMGMMainF::DisconnectHost(THyperVServerItem *AServer)
{
    AServer->SetActive(false);
    AServer->SetStatus(ssNotConnected);
    HyperV_Manager1->ClearMachines(AServer);
}

void ThvMGMMainF::Button10Click()
{
    THyperVServerItem *host = FCurrentServer;
    if (!host)
        return;
    // The boxes are read before anything else, so that a later SetCServer cannot change what gets
    // saved.
    const QString userName = Edit2->text();
    const QString password = Edit3->text();
    const QString name = Edit1->text();
    const QString description = Edit4->text();
    const QString problem = orsk::checkHostName(name, QStringLiteral("host"));
    if (!problem.isEmpty()) {
        ShowErrorBox(this, problem);
        return;
    }
    // A host under another name is another host: what the old connection found goes with it.
    const TServerStatusType status = host->Status();
    const bool renamed = name != host->ServerNameOrIP();
    // Changing only the password or the description keeps the connection. Going from "hv1" to
    // "hv2" on a connected host disconnects it first, while it still has its old name, and makes
    // it current again once the new values are set.
    if (renamed && (status == ssConnected || status == ssConnecting || host->Active())) {
        SetCServer(nullptr);
        DisconnectHost(host);
    }
    host->SetUserName(userName);
    host->SetPassword(password);
    host->SetServerNameOrIP(name);
    host->SetDescription(description);
    if (renamed)
        SetCServer(host);
    RefreshClick();
    RegistrationChanged();
}

void ThvMGMMainF::Button11Click()
{
    THyperVServerItem *host = FCurrentServer;
    if (!host)
        return;
    const uint64_t serial = host->ItemSerial;
    const QPointer<ThvMGMMainF> self(this);
    // The page the button was pressed on stays shown.
    const QPointer<QWidget> page = PageControl1->currentWidget();
    // With no current host, the handlers here that begin by testing FCurrentServer return at once
    // while the connection is being made, so they cannot change this host halfway.
    SetCServer(nullptr);
    {
        const TNestedWait wait;
        host->Connect(-1);
    }
    if (!self)
        return;
    // The wait served other handlers: the host may have been removed meanwhile.
    if (!HostRegistered(host, serial)) {
        RefreshClick();
        return;
    }
    SetCServer(host);
    // Making the host current may have hidden the tab. A page that is no longer in the control has
    // index -1, which isTabVisible answers with false.
    if (page && PageControl1->isTabVisible(PageControl1->indexOf(page)))
        PageControl1->setCurrentWidget(page);
    RefreshClick();
}

void ThvMGMMainF::DisconnBClick()
{
    THyperVServerItem *host = FCurrentServer;
    if (!host)
        return;
    SetCServer(nullptr);
    DisconnectHost(host);
    RefreshClick();
}

// Runs as the text changes: a valid port is stored at once, while an invalid one only colours the
// box and explains itself in the tooltip, so typing is not interrupted. RDPPortEdEditingFinished
// deals with what is left at the end.
void ThvMGMMainF::RDPPortEdChange()
{
    THyperVServerItem *host = FCurrentServer;
    if (!host)
        return;
    const QString problem = orsk::checkRdpPort(RDPPortEd->text());
    if (problem.isEmpty()) {
        host->SetRDPPort(RDPPortEd->text());
        RDPPortEd->setStyleSheet(QString());
        RDPPortEd->setToolTip(QString());
    } else {
        // The host keeps its last good port while the box holds none.
        RDPPortEd->setStyleSheet(QStringLiteral("QLineEdit { background: #ffd0d0; }"));
        RDPPortEd->setToolTip(problem);
    }
}

void ThvMGMMainF::RDPPortEdEditingFinished()
{
    THyperVServerItem *host = FCurrentServer;
    if (!host || RDPPortEd->text() == host->RDPPort())
        return;
    const QString problem = orsk::checkRdpPort(RDPPortEd->text());
    if (problem.isEmpty())
        return;
    // The error box takes the focus, which can make the line edit report the end of editing again,
    // and setText would report a change. Blocking both avoids a second message.
    const QSignalBlocker blocker(RDPPortEd);
    ShowErrorBox(this, problem);
    RDPPortEd->setText(host->RDPPort());
    // RDPPortEdChange does not run for the restored text while signals are blocked, so the colour
    // and tooltip are reset here.
    RDPPortEd->setStyleSheet(QString());
    RDPPortEd->setToolTip(QString());
}

void ThvMGMMainF::NrRecordsChange()
{
    THyperVServerItem *host = FCurrentServer;
    TqlWMIEventLogList *log = host ? host->EventLogList() : nullptr;
    // A read on its worker holds the reader until it ends.
    if (!log || (EventLogPanel && EventLogPanel->Reading()))
        return;
    bool ok = false;
    // Numbers are read in the system's locale. Each box is judged on its own, so an invalid page
    // size does not hold back a valid interval, and a rejected value leaves the earlier setting in
    // place.
    const double pageSize = QLocale::system().toDouble(NrRecords->text(), &ok);
    if (ok && pageSize > 0 && pageSize <= orsk::EventLogPanel::kMaxRecords)
        log->SetPageSize(pageSize);
    const double seconds = QLocale::system().toDouble(Refreshintv->text(), &ok);
    // The box holds seconds and the reader takes whole milliseconds: 2.5 becomes 2500.
    if (ok && seconds > 0)
        log->SetUpdateIntervall(qint32(seconds * 1000));
}

// An empty result means that the call gave no answer within the wait; otherwise it holds what
// AWork returned. AWork should own copies of its values, because it may still be running when the
// wait is given up.
std::optional<QVariant> ThvMGMMainF::ServedHostCall(THyperVServerItem *AServer, std::function<QVariant()> AWork)
{
    // While the host works the window paints and serves events; what could start a second change
    // on a host waits, and the close waits for the call's end.
    const TNestedWait wait;
    // Serving events can destroy the window and its widgets, so pages and panel are held by
    // QPointer and tested again after the call.
    const QPointer<QWidget> pages[] = {svrSummary, SrvPerf};
    for (QWidget *page : pages)
        page->setEnabled(false);
    const QPointer<QLabel> panel = ProgressPanel;
    panel->setText(QStringLiteral("Please wait..."));
    panel->show();
    panel->raise();
    // The limit is twice the locator's timeout plus five seconds: a timeout of 10000 ms gives
    // 25000 ms. Widening to qint64 before multiplying keeps a large timeout from overflowing.
    const qint64 waitMs = 2 * qint64(HyperV_Manager1->WMILocatorTimeOutMilliSec()) + 5000;
    std::optional<QVariant> result = CallServingEvents(AServer, std::move(AWork), waitMs);
    for (const QPointer<QWidget> &page : pages)
        if (page)
            page->setEnabled(true);
    if (panel)
        panel->hide();
    return result;
}

void ThvMGMMainF::Button1Click()
{
    THyperVServerItem *host = FCurrentServer;
    if (!host)
        return;
    const uint64_t serial = host->ItemSerial;
    const QString hostName = host->ServerNameOrIP();
    // The wanted folders are copied out of the boxes, both for the work, which touches no widget,
    // and for the comparison at the end.
    const QString wantedVhd = vhdPath->text();
    const QString wantedVm = VMpath->text();
    THyperV_Manager *engine = HyperV_Manager1.get();
    const QPointer<ThvMGMMainF> self(this);
    const std::optional<QVariant> accepted = ServedHostCall(host, [engine, host, wantedVhd, wantedVm] {
        TPropertyBag bag;
        bag.Add(QStringLiteral("DefaultVirtualHardDiskPath"), wantedVhd);
        bag.Add(QStringLiteral("DefaultExternalDataRoot"), wantedVm);
        const bool done = engine->ModifyServiceSettings(nullptr, host, &bag);
        platform::Clock::current().sleepMs(1000);
        // Reads the settings back after a pause, so that the host object holds what the host
        // reports and not merely what was sent.
        engine->GetServiceSettings(nullptr, host);
        return QVariant(done);
    });
    // A host removed during the call ends this without a message, since there is nothing left to
    // show.
    if (!self || !HostRegistered(host, serial))
        return;
    // The boxes show what the host reports, while they still show this host.
    if (host == FCurrentServer) {
        VMpath->setText(host->DefaultVMPath());
        vhdPath->setText(host->DefaultVHDPath());
    }
    // Success needs an answer, a true result and both folders read back exactly as entered; the
    // comparison is case-sensitive.
    if (!accepted || !accepted->toBool() || host->DefaultVHDPath() != wantedVhd || host->DefaultVMPath() != wantedVm)
        ShowErrorBox(this, QStringLiteral("Host %1 did not take the new default folders; the boxes show the folders it reports.")
                               .arg(quoted(hostName)));
}

// The folder pickers fill their box from the remote file explorer; the explorer holds the host
// by its serial, so the host may go while it is open (it then answers nothing).
void ThvMGMMainF::BrowsVhPathClick()
{
    QPointer<ThvMGMMainF> self(this);
    // No value means that nothing was picked, and the box keeps its text. A picked folder only
    // fills the box; Button1Click is what sends it to the host.
    const std::optional<QString> path =
        TFrmMain::PickHostPath(this, FCurrentServer, vhdPath->text(), TFrmMain::TPickKind::Folder);
    if (self && path)
        vhdPath->setText(*path);
}

void ThvMGMMainF::BrowseVMPathClick()
{
    QPointer<ThvMGMMainF> self(this);
    const std::optional<QString> path =
        TFrmMain::PickHostPath(this, FCurrentServer, VMpath->text(), TFrmMain::TPickKind::Folder);
    if (self && path)
        VMpath->setText(*path);
}

void ThvMGMMainF::BrowseServClick()
{
    TFrmMain::ExploreHost(this, FCurrentServer);
}

// Asks for a command, checks that the host survived the dialog and then starts the command through
// ServedHostCall. Success shows no message.
void ThvMGMMainF::RemCMDClick()
{
    THyperVServerItem *host = FCurrentServer;
    if (!host)
        return;
    const uint64_t serial = host->ItemSerial;
    const QString hostName = host->ServerNameOrIP();
    const QPointer<ThvMGMMainF> self(this);
    QString command;
    {
        const TNestedWait wait;
        command = InputBox(this, QStringLiteral("Enter command"), QStringLiteral("CMD Command to execute on the server:"), QString());
    }
    if (!self || command.isEmpty() || !HostRegistered(host, serial))
        return;
    const QString commandLine = QStringLiteral("cmd /C ") + quoted(command);
    const std::optional<QVariant> problem = ServedHostCall(host, [host, commandLine] {
        // A standard exception becomes its message here, so the result has three forms: an empty
        // text for a started command, a text for a failure, and no value for a missing answer.
        try {
            host->CreateRemoteProcess(commandLine);
            return QVariant(QString());
        } catch (const std::exception &e) {
            return QVariant(QString::fromUtf8(e.what()));
        }
    });
    // The host is not touched from here on, so only the window is checked; the name for the
    // message was copied before the wait.
    if (!self)
        return;
    const QString text = problem ? problem->toString() : QStringLiteral("the host did not answer in time.");
    if (!text.isEmpty())
        ShowErrorBox(this, QStringLiteral("The command could not be started on host %1: %2").arg(quoted(hostName), text));
}

// The name is checked before the first setter runs, so a rejected entry leaves the cluster
// entirely unchanged.
void ThvMGMMainF::SavCLUClick()
{
    THyperVClusterItem *cluster = FCurrentCluster;
    if (!cluster)
        return;
    const QString problem = orsk::checkHostName(clIP->text(), QStringLiteral("cluster"));
    if (!problem.isEmpty()) {
        ShowErrorBox(this, problem);
        return;
    }
    cluster->SetUserName(clUser->text());
    cluster->SetPassword(clPass->text());
    cluster->SetClusterNameOrIP(clIP->text());
    cluster->SetDescription(ClDesc->text());
    RefreshClick();
    RegistrationChanged();
}

void ThvMGMMainF::Button15Click()
{
    THyperVClusterItem *cluster = FCurrentCluster;
    if (!cluster)
        return;
    const QPointer<ThvMGMMainF> self(this);
    // While the cluster connects it is not current, so a second press of this button or of
    // SavCLUClick's finds no cluster and returns.
    SetCluster(nullptr);
    // The blocking connection serves events while it waits, so the window stays alive for a
    // cluster that does not answer; the cluster may be gone afterwards.
    {
        const TNestedWait wait;
        cluster->Connect();
    }
    if (!self)
        return;
    // Made current again only if it is still registered; the tree is refreshed either way.
    if (ClusterRegistered(cluster))
        SetCluster(cluster);
    RefreshClick();
}

// Disconnects the cluster and then each host in its server list; cluster and hosts stay
// registered.
void ThvMGMMainF::Button16Click()
{
    THyperVClusterItem *cluster = FCurrentCluster;
    if (!cluster)
        return;
    SetCluster(nullptr);
    cluster->SetActive(false);
    cluster->SetStatus(ssNotConnected);
    // The members are gathered into a list of their own, so the lock is not held and the server
    // list is not being walked while DisconnectHost changes the inventory.
    QList<THyperVServerItem *> members;
    {
        InventoryLock lock;
        for (int i = 0; i < cluster->ServerList->Count(); ++i)
            members << cluster->ServerList->GetItem(i);
    }
    for (THyperVServerItem *member : members)
        DisconnectHost(member);
    RefreshClick();
}
