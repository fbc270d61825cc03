#pragma once
// The management window, docked into the shell's "Management" tab. It owns the program's engine
// and the settings file, keeps the registered hosts and clusters between runs, and its "Server"
// and "Cluster" pages register, edit, connect and remove them.
//
// Its inventory tree shows the clusters, hosts, machines and clustered resources, kept current by
// the engine's events; selecting a row makes its item current, expanding a host or cluster
// connects it, and the pop-up menu offers what fits the row.
#include <QHash>
#include <QMenu>
#include <QPointer>
#include <QProcessEnvironment>
#include <QSet>
#include <QWidget>

#include "orsk/storage/ServerList.h"
#include "orsk/tree/NodeKey.h"
#include "ui_OrskMainF.h"

#include <functional>
#include <memory>
#include <optional>

class THyperV_Manager;
class THyperVServerItem;
class THyperVClusterItem;
class TVirtualMachineItem;
class TClusteredResourceItem;

namespace orsk {
class InventoryTreeModel;
class SearchBar;
class SlicedRowUpdate;
class TreeSearchRunner;
class SettingsFile;
class PasswordStore;
class VmSummaryPage;
class SnapshotPage;
class HostNetworkPage;
class HostDisksPage;
class HostInfoChart;
class EventLogPanel;
class RulesList;
}
class TConcreteJobItem;
class TDvdMenu;

class ThvMGMMainF : public QWidget, public Ui::ThvMGMMainF {
    Q_OBJECT
public:
    explicit ThvMGMMainF(QWidget *parent = nullptr);
    ~ThvMGMMainF() override;

    // The base key of the password cipher for the files this program reads; a setting, so that
    // files written under another key stay readable.
    static QString BaseKey;

    std::unique_ptr<THyperV_Manager> HyperV_Manager1;
    std::unique_ptr<orsk::SettingsFile> SettingsXML;
    std::unique_ptr<orsk::PasswordStore> Passwords;
    QMenu *PopupMenu1;
    // The pop-up menu's sub-menus.
    QMenu *CDDVD1 = nullptr;
    QMenu *Move1 = nullptr;
    QMenu *VirtualMachines1 = nullptr;
    QMenu *HyperVHosts1 = nullptr;
    orsk::InventoryTreeModel *TreeModel = nullptr;
    orsk::SearchBar *SearchPanel = nullptr;    // above the tree, hidden until Ctrl+F
    orsk::VmSummaryPage *SummaryPage = nullptr;    // in the "VM Summary" tab
    orsk::SnapshotPage *SnapshotsPage = nullptr;   // in the "Snapshots" tab
    orsk::HostNetworkPage *NetworkPage = nullptr;  // in the "Server Virtual Networks" tab
    orsk::HostDisksPage *DisksPage = nullptr;      // in the "Server disks" tab
    orsk::HostInfoChart *InfoChart = nullptr;      // at the top of the "Server Info" tab
    orsk::EventLogPanel *EventLogPanel = nullptr;  // on the "Server Info" page
    orsk::RulesList *AttachRules = nullptr;        // below the "Server disks" page's contents

    bool InRefresh = false;
    bool InSnaptreeUpdate = false;

    // The settings file: the registered hosts and clusters, and the main window's placement.
    void LoadServers();
    virtual void SaveServers();
    void LoadSettings();
    virtual void SaveSettings();
    virtual void FlushSettings();   // writes the settings file through

    // The current host, cluster and machine.
    virtual void SetCServer(THyperVServerItem *AServer);
    void SetCluster(THyperVClusterItem *ACluster);
    virtual void SetCMachine(TVirtualMachineItem *AMachine);
    THyperVServerItem *CurrentServer() const { return FCurrentServer; }
    THyperVClusterItem *CurrentCluster() const { return FCurrentCluster; }
    TVirtualMachineItem *CurrentMachine() const { return FCurrentMachine; }
    // The clustered resource last selected in the tree, while the cluster still has it.
    TClusteredResourceItem *CurrentClusterResource() const;
    // The local host registered at start, while it is registered.
    THyperVServerItem *LocalHost() const;

    // Consoles (OrskMainFConsole.cpp). ReconnectConsole: what "Start VM" calls once the machine was
    // started, so that its open console connects again.
    virtual void ConnectRDP(TVirtualMachineItem *AMachine, bool FullScreen);
    QWidget *FindRdpTabSheet(TVirtualMachineItem *AMachine) const;
    void ReconnectConsole(TVirtualMachineItem *AMachine);
    void ConnectClick();
    void Image1DblClick();
    // Kiro, the console program (OrskMainFKiro.cpp): found beside this program's executable.
    static QString KiroFolder();   // with its trailing separator
    static inline QString KiroDirectory;   // where to look instead of beside the executable (tests)
    static QString KiroProgram();
    // Seams for tests: the keys held, and the detached start of a program.
    static std::function<Qt::KeyboardModifiers()> KeyboardModifiers;
    static std::function<bool(const QString &program, const QStringList &arguments,
                              const QProcessEnvironment &environment)> StartProcess;
    // The lab file Orsk's hosts come from (empty: the demo), handed to the Kiro it starts.
    static inline QString LabFile;
    // The socket of the lab Orsk serves (or uses), handed to the Kiro it starts: one lab for both.
    static inline QString LabSocket;
    bool StartKiro(const QString &Host, const QString &UserName, const QString &Password, const QString &VMName);
    // A machine's console in Kiro; false (after the error box) when Kiro is missing.
    bool StartKiroForMachine(const QString &Host, const QString &UserName, const QString &Password,
                             const QString &VMName);
    // The machine's row becomes the selected one, when the tree shows it.
    void SelectMachineRow(TVirtualMachineItem *AMachine);
    // "Settings..." (OrskMainFSettings.cpp): the current machine's settings window, one per
    // machine; asked again, the open one comes to the front.
    void Settings1Click();
    QWidget *SettingsDialogOf(uint64_t AMachineSerial) const;
    // The "CD/DVD drives" sub-menu (OrskMainFDvd.cpp).
    void CDDVD1Click();
    void ProcessDVD(QAction *Sender);
    // The "Browse..." step: an image file on the host, empty when none was chosen.
    virtual QString PickDvdImage(THyperVServerItem *AServer, const QString &StartPath);
    // Reads the machine's devices on a worker while the window keeps painting; true when read.
    bool ReadMachineDevices(uint64_t MachineSerial);
    TDvdMenu *DvdMenu();   // the sub-menu's logic, shared with Kiro

    void RefreshClick();
    void NewVM1Click();
    void RemoveVM1Click();
    // A refresh on the next turn of the event loop; requests until then are one.
    void RequestRefresh();
    // The same for the rows of one host (all of them without one); the hosts asked for until
    // then are refreshed in one pass, each host's subtree alone.
    void RequestHostRefresh(THyperVServerItem *AServer);
    void RequestHostRefresh(uint64_t AHostSerial);
    void RefreshTree();
    // What the tree's refreshes have cost so far: passes, subtrees and whole readings applied, and
    // the GUI thread's time in them (the view's paint excluded).
    struct TreeRefreshCounts {
        quint64 passes = 0;
        quint64 wholeReadings = 0;
        quint64 subtreeReadings = 0;
        qint64 nanoseconds = 0;
    };
    TreeRefreshCounts TreeRefreshes;
    const orsk::SlicedRowUpdate &TreeRowSlices() const { return *FRowSlices; }
    void ShowHidePages();

    // The engine's events.
    void HyperV_Manager1MachinesUpdated(THyperVServerItem *AServer);
    void HyperV_Manager1ClusterUpdated();
    void HyperV_Manager1MachineBitMapUpdated(TVirtualMachineItem *AMachine);
    void HyperV_Manager1SelectedMachineUpdated(TVirtualMachineItem *AMachine);
    void HyperV_Manager1JobComplete(THyperVServerItem *AServer, TConcreteJobItem *AJob);

    // The machine and cluster actions of the pop-up menu.
    void StartVMExecute();
    void PowerOFffVMExecute();
    void PauseVMExecute();
    void SuspendVMExecute();
    void RebootVMExecute();
    void ResetVMExecute();
    void ShutdownOSExecute();
    void LiveMigration1Click();
    void QuickMigration1Click();
    void bringOnlineExecute();
    void BringOfflineExecute();
    // A short notice in the main window's status bar: what the host refused, without a box that
    // would slow repeated actions.
    void ShowActionStatus(const QString &AText);

    // The tree and its pop-up menu.
    void MainTreeSelectionChanged();
    void MainTreeExpanded(const QModelIndex &index);
    void MainTreeDblClick();
    void PopupMenu1Popup();
    void GotoVM1Click();
    void Find1Click();
    // Shows, hides and enables the pop-up menu's items and their actions for the selected row.
    void UpdateTreeActions();
    // The identity of the selected row (none without one).
    orsk::NodeKey SelectedNode() const;
    // An action whose command exists; the others stay disabled wherever their item shows.
    void SetActionAvailable(QAction *action, bool available);

    // Registration and the host and cluster pages.
    void AddServer1Click();
    void AddHyperVCluster1Click();
    void RemoveServer1Click();
    void Button10Click();
    void Button11Click();
    void DisconnBClick();
    void SavCLUClick();
    void Button15Click();
    void Button16Click();
    void RDPPortEdChange();
    void Button1Click();
    void BrowsVhPathClick();
    void BrowseVMPathClick();
    void BrowseServClick();
    void RemCMDClick();

protected:
    // LoadServerList false: a window that leaves the settings file alone (a stand-in of tests).
    ThvMGMMainF(QWidget *parent, bool LoadServerList);
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool event(QEvent *event) override;

private:
    void FormCreate(bool LoadServerList);
    void FormShow();
    void FormActivate();
    void FormClose();
    void SetupEngine();
    void ConnectHandlers();
    void SetupTree();
    void SetupSearch();
    void SetupTreeMenu();
    void SetupConsole();
    void RunTreeRefresh(bool whole);
    void PostTreeRefresh();   // one posted refresh for whatever was asked until it runs
    // The subtrees of these hosts brought in line; answers their top rows, none after a whole reading.
    std::optional<QSet<orsk::NodeKey>> ApplyHostRows(const QSet<uint64_t> &hosts);
    void SetupSettings();
    // The rows of tops, or every row without them.
    void ExpandConnectedRows(const std::optional<QSet<orsk::NodeKey>> &tops = std::nullopt);
    void SelectCurrentHostRow();
    // The settings file written through after a registration changed, so that a crash keeps it.
    void RegistrationChanged();
    // The host of the row the pop-up menu was opened on, else of the selected row.
    THyperVServerItem *MenuHost() const;
    void RDPPortEdEditingFinished();
    void NrRecordsChange();
    void ShowStorageProblems();
    bool HostRegistered(const THyperVServerItem *AServer, uint64_t Serial) const;
    bool ClusterRegistered(const THyperVClusterItem *ACluster) const;
    void DisconnectHost(THyperVServerItem *AServer);
    void SetupPages();
    void SetupHostPages();   // OrskMainFHostPages.cpp
    void SetupMachineActions();
    // "New VM" and "Remove VM" (OrskMainFMachines.cpp).
    class TPollPause;
    void SetupMachineLifecycleActions();
    void MachineStateAction(const QString &AAction, const QString &AProgress, qint32 ANewState);
    void MigrateSelected(bool ALive);
    void OnlineOfflineSelected(bool AOnline);
    TVirtualMachineItem *CurrentMachineItem() const;   // under InventoryLock; none once it is gone
    // A host call on a worker with "Please wait..." shown; none when it raised or ran out.
    std::optional<QVariant> ServedHostCall(THyperVServerItem *AServer, std::function<QVariant()> AWork);

    THyperVServerItem *FCurrentServer = nullptr;
    THyperVClusterItem *FCurrentCluster = nullptr;
    TVirtualMachineItem *FCurrentMachine = nullptr;
    uint64_t FCurrentMachineSerial = 0;   // FCurrentMachine's, to find it again after a wait
    TDvdMenu *FDvdMenu = nullptr;   // a child of the window
    // A resource by its identity: the cluster poll may free it at any time.
    orsk::NodeKey FCurrentCluerRecource;
    orsk::NodeKey FMenuNode;   // the row the pop-up menu was opened on, while it acts
    bool FRefreshPending = false;
    bool FRefreshPosted = false;
    bool FWholeRefreshWanted = false;
    QSet<uint64_t> FRefreshHosts;   // hosts whose rows wait for the posted refresh
    orsk::SlicedRowUpdate *FRowSlices = nullptr;   // a child of the window
    QHash<uint64_t, bool> FSlicedHosts;   // hosts whose slices ended: whether they are in line
    bool FTreeSignalsHeld = false;
    bool FExpandHeld = false;
    QSet<orsk::NodeKey> FExpandedOnce;
    std::unique_ptr<orsk::TreeSearchRunner> TreeSearch;
    QSet<QAction *> FAvailableActions;
    QHash<uint64_t, QPointer<QWidget>> FSettingsDialogs;   // by machine serial
    QString Key;
    // What the last load found besides the entries the engine holds: the local host's keys and
    // the entries that could not be read, written back unchanged.
    orsk::ServerListData FServerList;
    THyperVServerItem *FLocalHost = nullptr;
    uint64_t FLocalHostSerial = 0;
    bool FPlacementApplied = false;
};

extern QPointer<ThvMGMMainF> hvMGMMainF;
