// The management window's registration of hosts and clusters and its "Server" and "Cluster"
// pages.
#include "orsk/OrskMainF.h"

#include "engine/core/HyperVClusterItem.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/PropertyBag.h"
#include "engine/core/ServerList.h"
#include "engine/core/WMIEventLogList.h"
#include "orsk/AddSrvF.h"
#include "orsk/Application.h"
#include "dialogs/common/MessageDlg.h"
#include "dialogs/explorer/wmiFBrowserMain.h"
#include "orsk/storage/HostNameCheck.h"
#include "platform/Clock.h"

#include <memory>

namespace {

QString quoted(const QString &s)
{
    return QLatin1Char('"') + s + QLatin1Char('"');
}

std::unique_ptr<TAdSrvForm> addDialog(const QString &kind)
{
    auto dialog = std::make_unique<TAdSrvForm>(ApplicationMainForm());
    dialog->Edit4->setText(QStringLiteral("New host..."));
    dialog->CheckName = [kind](const QString &name) { return orsk::checkHostName(name, kind); };
    return dialog;
}

} // namespace

void ThvMGMMainF::AddServer1Click()
{
    std::unique_ptr<TAdSrvForm> dialog = addDialog(QStringLiteral("host"));
    if (dialog->exec() == QDialog::Accepted) {
        THyperVServerItem *host = HyperV_Manager1->HyperVServerCollection()->Add();
        host->SetDescription(dialog->Edit4->text());
        host->SetUserName(dialog->Edit2->text());
        host->SetPassword(dialog->Edit3->text());
        host->SetServerNameOrIP(dialog->Edit1->text());
        SetCServer(host);
        AddSvrButt->setVisible(false);
    }
    dialog.reset();
    RefreshClick();
}

void ThvMGMMainF::AddHyperVCluster1Click()
{
    std::unique_ptr<TAdSrvForm> dialog = addDialog(QStringLiteral("cluster"));
    if (dialog->exec() == QDialog::Accepted) {
        THyperVClusterItem *cluster = HyperV_Manager1->HyperVClusterCollection()->Add();
        cluster->SetDescription(dialog->Edit4->text());
        cluster->SetUserName(dialog->Edit2->text());
        cluster->SetPassword(dialog->Edit3->text());
        cluster->SetClusterNameOrIP(dialog->Edit1->text());
        SetCServer(nullptr);
        SetCluster(cluster);
        AddSvrButt->setVisible(false);
    }
    dialog.reset();
    RefreshClick();
}

void ThvMGMMainF::RemoveServer1Click()
{
    if (QWidget *main = ApplicationMainForm())
        main->setFocus();
    try {
        if (THyperVServerItem *host = FCurrentServer) {
            SetCServer(nullptr);
            host->SetActive(false);
            {
                // The host's node must not become current again while the host goes.
                const QSignalBlocker blocker(MainTree->selectionModel());
                MainTree->selectionModel()->clear();
            }
            THyperVServerCollection *hosts = HyperV_Manager1->HyperVServerCollection();
            const int index = hosts->IndexOf(host);
            if (index >= 0)
                hosts->Delete(index);   // waits for a connection that is still running
            platform::Clock::current().sleepMs(500);
            RefreshClick();
        }
    } catch (...) {
    }
    MainTree->update();
    PageControl1->setFocus();
}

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
}

void ThvMGMMainF::Button11Click()
{
    THyperVServerItem *host = FCurrentServer;
    if (!host)
        return;
    const uint64_t serial = host->ItemSerial;
    SetCServer(nullptr);
    host->Connect(-1);
    // The wait served other handlers: the host may have been removed meanwhile.
    if (!HostRegistered(host, serial)) {
        RefreshClick();
        return;
    }
    SetCServer(host);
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
    const QSignalBlocker blocker(RDPPortEd);
    ShowErrorBox(this, problem);
    RDPPortEd->setText(host->RDPPort());
    RDPPortEd->setStyleSheet(QString());
    RDPPortEd->setToolTip(QString());
}

void ThvMGMMainF::NrRecordsChange()
{
    THyperVServerItem *host = FCurrentServer;
    TqlWMIEventLogList *log = host ? host->EventLogList() : nullptr;
    if (!log)
        return;
    bool ok = false;
    const double pageSize = QLocale::system().toDouble(NrRecords->text(), &ok);
    if (ok && pageSize > 0)
        log->SetPageSize(pageSize);
    const double seconds = QLocale::system().toDouble(Refreshintv->text(), &ok);
    if (ok && seconds > 0)
        log->SetUpdateIntervall(qint32(seconds * 1000));
}

void ThvMGMMainF::Button1Click()
{
    THyperVServerItem *host = FCurrentServer;
    if (!host)
        return;
    const QString wantedVhd = vhdPath->text();
    const QString wantedVm = VMpath->text();
    bool accepted = false;
    {
        TPropertyBag bag;
        bag.Add(QStringLiteral("DefaultVirtualHardDiskPath"), wantedVhd);
        bag.Add(QStringLiteral("DefaultExternalDataRoot"), wantedVm);
        accepted = HyperV_Manager1->ModifyServiceSettings(nullptr, host, &bag);
    }
    platform::Clock::current().sleepMs(1000);
    HyperV_Manager1->GetServiceSettings(nullptr, host);
    VMpath->setText(host->DefaultVMPath());
    vhdPath->setText(host->DefaultVHDPath());
    if (!accepted || host->DefaultVHDPath() != wantedVhd || host->DefaultVMPath() != wantedVm)
        ShowErrorBox(this, QStringLiteral("Host %1 did not take the new default folders; the boxes show the folders it reports.")
                               .arg(quoted(host->ServerNameOrIP())));
}

// The folder pickers fill their box from the remote file explorer; the explorer holds the host
// by its serial, so the host may go while it is open (it then answers nothing).
void ThvMGMMainF::BrowsVhPathClick()
{
    QPointer<ThvMGMMainF> self(this);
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

void ThvMGMMainF::RemCMDClick()
{
    THyperVServerItem *host = FCurrentServer;
    if (!host)
        return;
    const QString command = InputBox(this, QStringLiteral("Enter command"), QStringLiteral("CMD Command to execute on the server:"), QString());
    if (command.isEmpty())
        return;
    try {
        host->CreateRemoteProcess(QStringLiteral("cmd /C ") + quoted(command));
    } catch (const std::exception &e) {
        ShowErrorBox(this, QStringLiteral("The command could not be started on host %1: %2")
                               .arg(quoted(host->ServerNameOrIP()), QString::fromUtf8(e.what())));
    }
}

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
}

void ThvMGMMainF::Button15Click()
{
    THyperVClusterItem *cluster = FCurrentCluster;
    if (!cluster)
        return;
    SetCluster(nullptr);
    // The blocking connection serves events while it waits, so the window stays alive for a
    // cluster that does not answer; the cluster may be gone afterwards.
    cluster->Connect();
    if (ClusterRegistered(cluster))
        SetCluster(cluster);
    RefreshClick();
}

void ThvMGMMainF::Button16Click()
{
    THyperVClusterItem *cluster = FCurrentCluster;
    if (!cluster)
        return;
    SetCluster(nullptr);
    cluster->SetActive(false);
    cluster->SetStatus(ssNotConnected);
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
