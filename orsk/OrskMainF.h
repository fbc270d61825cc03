#pragma once
// The management window, docked into the shell's "Management" tab. It owns the program's engine
// and the settings file, keeps the registered hosts and clusters between runs, and its "Server"
// and "Cluster" pages register, edit, connect and remove them.
//
// The tree shows the registered clusters and hosts as a flat list for now; their machines and
// the other detail pages come with the inventory tree.
#include <QMenu>
#include <QPointer>
#include <QWidget>

#include "orsk/storage/ServerList.h"
#include "ui_OrskMainF.h"

#include <memory>

class THyperV_Manager;
class THyperVServerItem;
class THyperVClusterItem;
class TVirtualMachineItem;
class QTreeWidgetItem;

namespace orsk {
class SettingsFile;
class PasswordStore;
}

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

    bool InRefresh = false;
    bool InSnaptreeUpdate = false;
    bool GettingDVD = false;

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
    // The local host registered at start, while it is registered.
    THyperVServerItem *LocalHost() const;

    virtual void ConnectRDP(TVirtualMachineItem *AMachine, bool FullScreen);

    void RefreshClick();
    void ShowHidePages();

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
    void MainTreeSelectionChanged();
    void RDPPortEdEditingFinished();
    void NrRecordsChange();
    void ShowStorageProblems();
    bool HostRegistered(const THyperVServerItem *AServer, uint64_t Serial) const;
    bool ClusterRegistered(const THyperVClusterItem *ACluster) const;
    void DisconnectHost(THyperVServerItem *AServer);

    THyperVServerItem *FCurrentServer = nullptr;
    THyperVClusterItem *FCurrentCluster = nullptr;
    TVirtualMachineItem *FCurrentMachine = nullptr;
    void *FCurrentCluerRecource = nullptr;
    QString Key;
    // What the last load found besides the entries the engine holds: the local host's keys and
    // the entries that could not be read, written back unchanged.
    orsk::ServerListData FServerList;
    THyperVServerItem *FLocalHost = nullptr;
    uint64_t FLocalHostSerial = 0;
    bool FPlacementApplied = false;
};

extern QPointer<ThvMGMMainF> hvMGMMainF;
