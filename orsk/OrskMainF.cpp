/*
 * Holds the management window: it owns the engine, starts its polling and keeps the current host,
 * cluster and machine in step between the tree, the pages and the engine. FormCreate builds the
 * pages first, then starts the engine and loads the hosts. The SetC methods record a selection,
 * pass it to the engine and refresh the pages; painting of the tree is held back during host and
 * cluster changes. Hosts and machines belong to the engine, so stored pointers are checked against
 * its collections before later use.
 */
#include "orsk/OrskMainF.h"

#include "engine/core/HyperVClusterItem.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/VirtualMachineItem.h"
#include "engine/core/WMIEventLogList.h"
#include "orsk/storage/PasswordCipher.h"
#include "orsk/storage/PasswordStore.h"
#include "orsk/pages/EventLogPanel.h"
#include "orsk/pages/RulesList.h"
#include "orsk/pages/SnapshotPage.h"
#include "orsk/pages/VmSummaryPage.h"
#include "orsk/tree/TreeSearch.h"
#include "orsk/storage/SettingsFile.h"
#include "platform/Clock.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QLocale>
#include <QIcon>
#include <QIntValidator>
#include <QRegularExpressionValidator>
#include <QShowEvent>

QPointer<ThvMGMMainF> hvMGMMainF;
// Copied into Key when a window is created, so a change affects only windows made afterwards.
QString ThvMGMMainF::BaseKey = orsk::PasswordCipher::defaultBaseKey();

namespace {

// Takes a snapshot of the collection under the lock, so the caller can loop over it without
// holding the inventory. The list holds plain pointers and does not keep the items alive.
template <class Item>
QList<Item *> itemsOf(const TOwnedCollection<Item> *collection)
{
    InventoryLock lock;
    QList<Item *> items;
    for (int i = 0; i < collection->Count(); ++i)
        items << collection->GetItem(i);
    return items;
}

} // namespace

ThvMGMMainF::ThvMGMMainF(QWidget *parent) : ThvMGMMainF(parent, true) {}

ThvMGMMainF::ThvMGMMainF(QWidget *parent, bool LoadServerList)
    : QWidget(parent), HyperV_Manager1(std::make_unique<THyperV_Manager>()), PopupMenu1(new QMenu(this))
{
    setupUi(this);
    FormCreate(LoadServerList);
}

// The callbacks capture this window, so they are cleared before the engine is freed. reset()
// empties the pointer before it deletes, so HostRegistered and ClusterRegistered answer false from
// then on.
ThvMGMMainF::~ThvMGMMainF()
{
    // The engine's hosts go before the pages that show them; what the engine still raises on its
    // way out reaches no page.
    HyperV_Manager1->OnMachinesUpdated = nullptr;
    HyperV_Manager1->OnServerPerfDataUpdated = nullptr;
    HyperV_Manager1->OnClusterUpdated = nullptr;
    HyperV_Manager1->OnJobComplete = nullptr;
    HyperV_Manager1->OnMachineBitMapUpdated = nullptr;
    HyperV_Manager1->OnSelectedMachineUpdated = nullptr;
    HyperV_Manager1->OnGotMachineDevices = nullptr;
    HyperV_Manager1.reset();
}

// Intervals are in milliseconds: the focused machine is polled every 2000 and all machines every
// 10000, so the focused one is due five times per full pass.
void ThvMGMMainF::SetupEngine()
{
    THyperV_Manager &m = *HyperV_Manager1;
    m.SetWMILocatorTimeOutMilliSec(10000);
    m.SetPollMachinesMilliSec(10000);
    m.SetPollMachinesActive(true);
    m.SetPollFocusedMachineMilliSec(2000);
    m.SetPollFocusedMachineActive(true);
    m.SetPollJobsMilliSec(3000);
    m.SetPollJobsActive(true);
    m.SetImageSize(0);
    m.SetPollServerDisksMilliSec(60000);
    m.SetPollServerDisksActive(true);
    m.SetPollServerDisksLogicalOnly(false);
    m.SetPollServerPerfDataMilliSec(12000);
    m.SetPollServerPerfData(true);
    m.SetPollFocusedServerMilliSec(2000);
    m.SetHandleAutoAttach(false);
    m.SetReconnectMilliSec(10000);
    m.OnMachinesUpdated = [this](THyperVServerItem *AServer) { HyperV_Manager1MachinesUpdated(AServer); };
    // Also the notice that a host's status changed.
    m.OnServerPerfDataUpdated = [this](THyperVServerItem *AServer) { RequestHostRefresh(AServer); };
    m.OnClusterUpdated = [this] { HyperV_Manager1ClusterUpdated(); };
    m.OnMachineBitMapUpdated = [this](TVirtualMachineItem *AMachine) { HyperV_Manager1MachineBitMapUpdated(AMachine); };
    // Comes last, so the engine starts with its intervals and callbacks already in place.
    m.SetActive(true);
}

void ThvMGMMainF::ConnectHandlers()
{
    connect(AddServer1, &QAction::triggered, this, &ThvMGMMainF::AddServer1Click);
    connect(AddSvrButt, &QPushButton::clicked, this, &ThvMGMMainF::AddServer1Click);
    connect(AddHyperVCluster1, &QAction::triggered, this, &ThvMGMMainF::AddHyperVCluster1Click);
    connect(RemoveServer1, &QAction::triggered, this, &ThvMGMMainF::RemoveServer1Click);
    connect(refreshAct, &QAction::triggered, this, &ThvMGMMainF::RefreshClick);
    connect(Button10, &QPushButton::clicked, this, &ThvMGMMainF::Button10Click);
    connect(Button11, &QToolButton::clicked, this, &ThvMGMMainF::Button11Click);
    connect(DisconnB, &QToolButton::clicked, this, &ThvMGMMainF::DisconnBClick);
    connect(SavCLU, &QPushButton::clicked, this, &ThvMGMMainF::SavCLUClick);
    connect(Button15, &QToolButton::clicked, this, &ThvMGMMainF::Button15Click);
    connect(Button16, &QToolButton::clicked, this, &ThvMGMMainF::Button16Click);
    // textEdited fires for typing but not for setText, so SetCServer can fill these fields without
    // setting off the change handlers.
    connect(RDPPortEd, &QLineEdit::textEdited, this, &ThvMGMMainF::RDPPortEdChange);
    connect(RDPPortEd, &QLineEdit::editingFinished, this, &ThvMGMMainF::RDPPortEdEditingFinished);
    connect(Button1, &QPushButton::clicked, this, &ThvMGMMainF::Button1Click);
    connect(BrowsVhPath, &QPushButton::clicked, this, &ThvMGMMainF::BrowsVhPathClick);
    connect(BrowseVMPath, &QPushButton::clicked, this, &ThvMGMMainF::BrowseVMPathClick);
    connect(BrowseServ, &QPushButton::clicked, this, &ThvMGMMainF::BrowseServClick);
    connect(RemCMD, &QPushButton::clicked, this, &ThvMGMMainF::RemCMDClick);
    connect(NrRecords, &QLineEdit::textEdited, this, &ThvMGMMainF::NrRecordsChange);
    connect(Refreshintv, &QLineEdit::textEdited, this, &ThvMGMMainF::NrRecordsChange);
    connect(GotoVM1, &QAction::triggered, this, &ThvMGMMainF::GotoVM1Click);
    connect(Search, &QAction::triggered, this, &ThvMGMMainF::Find1Click);
}

// The order matters: the password store takes Key, and the pages must exist before the engine
// starts to report to them.
void ThvMGMMainF::FormCreate(bool LoadServerList)
{
    Key = BaseKey;
    SettingsXML = std::make_unique<orsk::SettingsFile>();
    Passwords = std::make_unique<orsk::PasswordStore>(Key);

    SetupTree();
    SetupPages();
    SetupTreeMenu();
    SetupMachineActions();
    SetupMachineLifecycleActions();
    SetupConsole();
    SetupSettings();
    Button11->setIcon(QIcon::fromTheme(QStringLiteral("network-connect")));
    DisconnB->setIcon(QIcon::fromTheme(QStringLiteral("network-disconnect")));
    // Button15 and Button16 copy their icons, so the two buttons above must have theirs first.
    Button15->setIcon(Button11->icon());
    Button16->setIcon(DisconnB->icon());
    // The pattern accepts an empty field too, so the handlers can meet empty text.
    RDPPortEd->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), RDPPortEd));
    NrRecords->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), NrRecords));
    Refreshintv->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), Refreshintv));
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setStretchFactor(1, 0);
    ConnectHandlers();

    SetupEngine();
    if (LoadServerList)
        LoadServers();
    else
        RefreshClick();
    ShowHidePages();
}

// Gives null once the stored host has left the engine, so callers test the result instead of
// FLocalHost.
THyperVServerItem *ThvMGMMainF::LocalHost() const
{
    return FLocalHost && HostRegistered(FLocalHost, FLocalHostSerial) ? FLocalHost : nullptr;
}

// AServer is compared, not dereferenced, so a pointer to a host that has been freed may be passed
// in.
bool ThvMGMMainF::HostRegistered(const THyperVServerItem *AServer, uint64_t Serial) const
{
    return AServer && HyperV_Manager1 && HyperV_Manager1->HyperVServerCollection()->Holds(AServer, Serial);
}

// Clusters are looked up by address alone, without a serial.
bool ThvMGMMainF::ClusterRegistered(const THyperVClusterItem *ACluster) const
{
    InventoryLock lock;
    return ACluster && HyperV_Manager1 && HyperV_Manager1->HyperVClusterCollection()->IndexOf(ACluster) >= 0;
}

void ThvMGMMainF::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void ThvMGMMainF::FormShow()
{
    // Only the first show takes the stored placement: coming back to this tab must not move the
    // main window back to where it was at the start.
    if (FPlacementApplied)
        return;
    FPlacementApplied = true;
    LoadSettings();
}

bool ThvMGMMainF::event(QEvent *event)
{
    if (event->type() == QEvent::WindowActivate)
        FormActivate();
    return QWidget::event(event);
}

void ThvMGMMainF::FormActivate()
{
    raise();
}

void ThvMGMMainF::closeEvent(QCloseEvent *event)
{
    FormClose();
    event->accept();
}

// Stops the engine and the hosts' polling, pauses for a second, then saves. The two try blocks are
// separate so that a failed stop does not prevent the saves; within the second, a failing save
// skips those after it.
void ThvMGMMainF::FormClose()
{
    try {
        HyperV_Manager1->SetActive(false);
        // The loop runs over a snapshot, so the inventory lock is not held while polling threads
        // are being ended.
        for (THyperVServerItem *host : itemsOf(HyperV_Manager1->HyperVServerCollection())) {
            host->SetActive(false);
            host->TerminatePollingThreads();
        }
        platform::Clock::current().sleepMs(1000);
    } catch (...) {
    }
    try {
        SaveServers();
        SaveSettings();
        FlushSettings();
    } catch (...) {
    }
}

// Makes a host current, or none when AServer is null; the edit fields then keep their old text and
// ShowHidePages decides what is shown.
void ThvMGMMainF::SetCServer(THyperVServerItem *AServer)
{
    // The former state is restored rather than simply set to true: SetCluster, called below, finds
    // updates off and leaves them off, and the tree repaints once when this method ends.
    const bool painting = MainTree->updatesEnabled();
    MainTree->setUpdatesEnabled(false);
    THyperVServerItem *previous = FCurrentServer;
    FCurrentServer = AServer;
    // Outside the comparison below, so selecting the same host again still follows a changed
    // connection status.
    HVSettings->setVisible(AServer && AServer->Status() == ssConnected);
    // The engine's own selection is compared too, since it can differ from this window's: if the
    // field already holds AServer but the engine has none, everything is set again.
    if (AServer != previous || AServer != HyperV_Manager1->CurrentServer.load()) {
        HyperV_Manager1->DeSelectAll();
        FCurrentServer = AServer;
        HyperV_Manager1->CurrentServer = AServer;
        if (AServer) {
            SetCluster(AServer->HyperVCluster());
            Edit2->setText(AServer->UserName());
            Edit3->setText(AServer->Password());
            Edit1->setText(AServer->ServerNameOrIP());
            Edit4->setText(AServer->Description());
            RDPPortEd->setText(AServer->RDPPort());
            RDPPortEd->setStyleSheet(QString());
            VMpath->setText(AServer->DefaultVMPath());
            vhdPath->setText(AServer->DefaultVHDPath());
            // Shows the start of a long path instead of its end.
            VMpath->setCursorPosition(0);
            vhdPath->setCursorPosition(0);
            if (TqlWMIEventLogList *log = AServer->EventLogList()) {
                NrRecords->setText(QLocale::system().toString(log->PageSize()));
                // The stored interval is divided by 1000 for display, so 5000 reads as 5.
                Refreshintv->setText(QLocale::system().toString(log->UpdateIntervall() / 1000.0));
            }
        }
        if (EventLogPanel)
            EventLogPanel->SetServer(AServer);
        if (AttachRules)
            AttachRules->SetServer(AServer);
        ShowHidePages();
    }
    SelectCurrentHostRow();
    MainTree->setUpdatesEnabled(painting);
}

// Leaves the current host field alone. Painting is saved and restored as in SetCServer, so the two
// can be nested.
void ThvMGMMainF::SetCluster(THyperVClusterItem *ACluster)
{
    const bool painting = MainTree->updatesEnabled();
    MainTree->setUpdatesEnabled(false);
    THyperVClusterItem *previous = FCurrentCluster;
    FCurrentCluster = ACluster;
    if (ACluster != previous) {
        HyperV_Manager1->DeSelectAll();
        HyperV_Manager1->CurrentCluster = ACluster;
        if (ACluster) {
            clUser->setText(ACluster->UserName());
            clPass->setText(ACluster->Password());
            clIP->setText(ACluster->ClusterNameOrIP());
            ClDesc->setText(ACluster->Description());
        }
        ShowHidePages();
    }
    MainTree->setUpdatesEnabled(painting);
}

// Makes a machine current; its host and cluster become current with it. With null only the machine
// is dropped, and host and cluster stay as they are.
void ThvMGMMainF::SetCMachine(TVirtualMachineItem *AMachine)
{
    TVirtualMachineItem *previous = FCurrentMachine;
    FCurrentMachine = AMachine;
    // Returns early only when window and engine agree; otherwise the selection is made again.
    if (AMachine == previous && AMachine == HyperV_Manager1->CurrentMachine())
        return;
    // The old machine is deselected before the fields change, and the new one is selected after
    // the lock below is released.
    HyperV_Manager1->SelectMachine(nullptr);
    FCurrentMachineSerial = 0;
    QString elementName;
    if (AMachine) {
        // The machine's fields are read under the lock, and the name is copied out so the title
        // can be set without it.
        InventoryLock lock;
        FCurrentMachineSerial = AMachine->ItemSerial;
        // The focused poll reads it again on its next pass.
        AMachine->LastFocusPoll = platform::Clock::current().now() - 1.0;
        FCurrentServer = AMachine->Host();
        FCurrentCluster = AMachine->HyperVCluster();
        HyperV_Manager1->CurrentServer = FCurrentServer;
        elementName = AMachine->FElementName;
    }
    HyperV_Manager1->SelectMachine(AMachine);
    try {
        if (AMachine)
            setWindowTitle(QStringLiteral("Hyper-V Management tool [") + elementName + QLatin1Char(']'));
        // An exception from a page ends here, so ShowHidePages still runs for the new selection.
        SummaryPage->MachineChanged(AMachine);
        SnapshotsPage->MachineChanged(AMachine);
    } catch (...) {
    }
    ShowHidePages();
}

