// The management window's part of the settings file: the registered hosts and clusters, and the
// main window's placement.
#include "orsk/OrskMainF.h"

#include "engine/core/HyperVClusterItem.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/WMIEventLogList.h"
#include "orsk/HVManagementF.h"
#include "dialogs/common/MessageDlg.h"
#include "orsk/storage/PasswordStore.h"
#include "orsk/storage/SettingsFile.h"
#include "orsk/storage/WindowPlacement.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace {

// A host without an event log list is left as it is, and pageSizeOf and updateIntervallOf then
// report the defaults for it.
void applyLogValues(THyperVServerItem *host, int pageSize, int updateIntervall)
{
    if (TqlWMIEventLogList *log = host->EventLogList()) {
        log->SetPageSize(pageSize);
        log->SetUpdateIntervall(updateIntervall);
    }
}

int pageSizeOf(const THyperVServerItem *host)
{
    const TqlWMIEventLogList *log = host->EventLogList();
    // Rounds before the cast, so a page size of 49.9999 gives 50 where a bare cast would give 49.
    return log ? int(std::lround(log->PageSize())) : orsk::kDefaultEvLogPageSize;
}

int updateIntervallOf(const THyperVServerItem *host)
{
    const TqlWMIEventLogList *log = host->EventLogList();
    return log ? log->UpdateIntervall() : orsk::kDefaultEvLogUpdateIntervall;
}

} // namespace

// Called after each step that touches the storage. The file's problem and the password store's
// warning are asked for separately, so one call can show two messages.
void ThvMGMMainF::ShowStorageProblems()
{
    const QString problem = SettingsXML->takeProblem();
    if (!problem.isEmpty())
        MessageDlg(this, problem, QMessageBox::Warning);
    const QString warning = Passwords->takeWarning();
    if (!warning.isEmpty())
        MessageDlg(this, warning, QMessageBox::Warning);
}

// Replaces the engine's hosts and clusters with those of the file. Connecting the local host
// blocks and can serve events meanwhile, so that item is looked up again before it is used.
void ThvMGMMainF::LoadServers()
{
    // An unreadable file is kept aside by the storage and the load goes on from an empty one, so
    // the local host is still there and the next save writes only what this run holds.
    SettingsXML->reload();
    ShowStorageProblems();
    FServerList = orsk::readServerList(*SettingsXML, *Passwords);
    ShowStorageProblems();
    const QStringList unread = FServerList.problems();
    if (!unread.isEmpty())
        MessageDlg(this, unread.join(QLatin1Char('\n')), QMessageBox::Warning);

    THyperVServerCollection *hosts = HyperV_Manager1->HyperVServerCollection();
    // The current host and cluster are let go before the collections are emptied, so that the
    // window does not go on pointing at deleted items.
    SetCServer(nullptr);
    SetCluster(nullptr);
    while (hosts->Count() > 0)
        hosts->Delete(hosts->Count() - 1);

    THyperVServerItem *local = hosts->Add();
    // Read before Connect, because the item may be gone when that returns and could no longer be
    // asked for its serial.
    const uint64_t localSerial = local->ItemSerial;
    local->SetUserName(QString());
    local->SetPassword(QString());
    local->SetServerNameOrIP(QStringLiteral("."));
    local->SetDescription(QStringLiteral("LocalHost"));
    local->Connect(-1);
    // Stays null unless the connection below succeeds; pointer and serial are then set together.
    FLocalHost = nullptr;
    if (HostRegistered(local, localSerial)) {
        if (local->Status() == ssConnected) {
            const orsk::LocalHostKeys &keys = FServerList.LocalHost;
            local->SetDescription(keys.description(local->CSName()));
            local->SetRDPPort(keys.rdpPort());
            applyLogValues(local, keys.pageSize(), keys.updateIntervall());
            FLocalHost = local;
            FLocalHostSerial = localSerial;
        } else {
            // The host's destruction waits for a connection that is still running.
            hosts->Delete(hosts->IndexOf(local));
        }
    }

    // Stored hosts are only registered here, not connected; expanding a host's row in the tree
    // connects it.
    for (const orsk::HostEntry &entry : FServerList.Hosts) {
        THyperVServerItem *host = hosts->Add();
        host->SetUserName(entry.UserName);
        host->SetPassword(entry.Password);
        host->SetServerNameOrIP(entry.ServerNameOrIP);
        host->SetDescription(entry.Description);
        host->SetRDPPort(entry.RDPPort);
        applyLogValues(host, entry.EvLogPageSize, entry.EvLogUpdateIntervall);
    }

    THyperVClusterCollection *clusters = HyperV_Manager1->HyperVClusterCollection();
    while (clusters->Count() > 0)
        clusters->Delete(clusters->Count() - 1);
    for (const orsk::ClusterEntry &entry : FServerList.Clusters) {
        THyperVClusterItem *cluster = clusters->Add();
        cluster->SetUserName(entry.UserName);
        cluster->SetPassword(entry.Password);
        cluster->SetClusterNameOrIP(entry.ClusterNameOrIP);
        cluster->SetDescription(entry.Description);
    }
    // The entries now live in the engine; the rest is written back as it was.
    FServerList.Hosts.clear();
    FServerList.Clusters.clear();

    RefreshClick();
    if (hosts->Count() > 0) {
        SetCServer(hosts->GetItem(0));
        PageControl1->setCurrentWidget(svrSummary);
        // With the rows in place, this second refresh selects the row of the host just made
        // current, through SelectCurrentHostRow.
        RefreshClick();
    }
}

void ThvMGMMainF::SaveServers()
{
    if (!SettingsXML || !HyperV_Manager1)
        return;
    // Works on a copy, so a failed write leaves FServerList as it was. LoadServers emptied its
    // Hosts and Clusters, so appending the engine's items below writes each entry once: three
    // loaded hosts and one added give four, not seven.
    orsk::ServerListData data = FServerList;
    THyperVServerItem *local = LocalHost();
    QList<THyperVServerItem *> hosts;
    QList<THyperVClusterItem *> clusters;
    {
        // The lock covers only the gathering of the pointers. The items are read after its
        // release, so nothing called in the loops below may delete a host or cluster.
        InventoryLock lock;
        for (int i = 0; i < HyperV_Manager1->HyperVServerCollection()->Count(); ++i)
            hosts << HyperV_Manager1->HyperVServerCollection()->GetItem(i);
        for (int i = 0; i < HyperV_Manager1->HyperVClusterCollection()->Count(); ++i)
            clusters << HyperV_Manager1->HyperVClusterCollection()->GetItem(i);
    }
    for (THyperVServerItem *host : hosts) {
        // Only the item registered as the local host at start writes the local host's keys; a
        // host registered as "localhost" is an ordinary entry.
        if (host == local) {
            data.LocalHost.set(host->Description(), pageSizeOf(host), updateIntervallOf(host), host->RDPPort());
            continue;
        }
        // Temporary hosts stay out of the file. The local host was handled above, so this flag
        // does not affect its keys.
        if (host->Temporary)
            continue;
        orsk::HostEntry entry;
        entry.ServerNameOrIP = host->ServerNameOrIP();
        entry.UserName = host->UserName();
        entry.Password = host->Password();
        entry.Description = host->Description();
        entry.RDPPort = host->RDPPort();
        entry.EvLogPageSize = pageSizeOf(host);
        entry.EvLogUpdateIntervall = updateIntervallOf(host);
        data.Hosts.push_back(entry);
    }
    for (THyperVClusterItem *cluster : clusters) {
        orsk::ClusterEntry entry;
        entry.ClusterNameOrIP = cluster->ClusterNameOrIP();
        entry.UserName = cluster->UserName();
        entry.Password = cluster->Password();
        entry.Description = cluster->Description();
        data.Clusters.push_back(entry);
    }
    // Only the local host's keys are taken over, and only after a successful write. Copying all of
    // data would fill Hosts and Clusters again and double the entries at the next save.
    if (orsk::writeServerList(*SettingsXML, data, *Passwords))
        FServerList.LocalHost = data.LocalHost;
    ShowStorageProblems();
}

void ThvMGMMainF::SaveSettings()
{
    auto *shell = qobject_cast<THVManagementForm *>(window());
    if (!shell || !SettingsXML)
        return;
    const Qt::WindowStates state = shell->windowState();
    // Maximized is tested first, so a window that carries both flags is stored as 2. LoadSettings
    // maps the same numbers back.
    const int stateValue = state & Qt::WindowMaximized ? 2 : state & Qt::WindowMinimized ? 1 : 0;
    std::optional<QRect> geometry;
    // While maximized, geometry() is the maximized rectangle and not the one to return to, so none
    // is handed on.
    if (!(state & Qt::WindowMaximized))
        geometry = shell->geometry();
    // isVisibleTo ignores whether the shell itself is shown, so saving from a hidden window does
    // not record the panel as closed.
    orsk::writePlacement(*SettingsXML, shell->StartPanel->isVisibleTo(shell), stateValue, geometry);
    ShowStorageProblems();
}

void ThvMGMMainF::LoadSettings()
{
    auto *shell = qobject_cast<THVManagementForm *>(window());
    if (!shell || !SettingsXML)
        return;
    SettingsXML->reload();
    const orsk::WindowPlacement placement = orsk::readPlacement(*SettingsXML);
    if (placement.Geometry) {
        QList<QRect> screens;
        for (const QScreen *screen : QGuiApplication::screens())
            screens << screen->availableGeometry();
        shell->setGeometry(orsk::placeOnScreens(*placement.Geometry, shell->size(), screens));
    } else if (const QScreen *screen = shell->screen()) {
        // Without a stored placement the window opens wide enough for the tree's columns, as far
        // as the screen allows.
        const QRect room = screen->availableGeometry();
        // The header's length is the sum of its visible columns, so SetupTree must have sized them
        // first. With 1920 x 1040 available and columns of 1000, this gives min(1728, 1048) = 1048
        // by min(936, 800) = 800.
        const QSize wanted(std::min(room.width() * 9 / 10, MainTree->header()->length() + 48),
                           std::min(room.height() * 9 / 10, 800));
        // expandedTo takes the larger value of each dimension, so the window never shrinks: 1200 x
        // 700 with 1048 x 800 wanted becomes 1200 x 800.
        shell->resize(shell->size().expandedTo(wanted));
    }
    // Applied after the geometry, so a maximized window has that rectangle to return to. An
    // unknown number opens it as a normal window, and a missing one leaves the state alone.
    if (placement.WindowState) {
        switch (*placement.WindowState) {
        case 2: shell->setWindowState(Qt::WindowMaximized); break;
        case 1: shell->setWindowState(Qt::WindowMinimized); break;
        default: shell->setWindowState(Qt::WindowNoState); break;
        }
    }
    // Without a stored value the panel keeps the visibility it has.
    if (placement.StartPanel)
        shell->StartPanel->setVisible(*placement.StartPanel != 0);
}

// Does nothing without a settings storage and, unlike SaveServers and SaveSettings, shows no
// storage problems.
void ThvMGMMainF::FlushSettings()
{
    if (SettingsXML)
        SettingsXML->flush();
}
