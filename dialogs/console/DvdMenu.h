#pragma once
// The "CD/DVD drives" sub-menu of a machine, as both programs' machine menus show it: its DVD
// drives, each with "Browse...", the host's integration-services image and, when an image is
// inserted, its eject item.
//
// The items hold the drives' and images' InstanceIDs, never device pointers: the polls may free
// devices while a picker waits. Every host call runs on a worker while the window keeps painting,
// and an insert or eject is checked by reading the machine's devices again.
#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class THyperV_Manager;
class THyperVServerItem;

class TDvdMenu : public QObject {
    Q_OBJECT
public:
    // Menu is the "CD/DVD drives" sub-menu; ProgressPanel the window's "Please wait...".
    TDvdMenu(QWidget *Window, QMenu *Menu, QWidget *ProgressPanel, THyperV_Manager *Engine);

    // The machine the menu is for, by its serial (0: none); called without InventoryLock held.
    std::function<uint64_t()> MachineSerial;
    // The "Browse..." step: an image file on the host, empty when none was chosen.
    std::function<QString(THyperVServerItem *AServer, const QString &StartPath)> PickImage;
    // The menu's pictures by image number; none: no pictures.
    std::function<QIcon(int image)> Icon;

    bool GettingDVD = false;
    // Builds the sub-menu when it holds no more than its placeholder.
    void CDDVD1Click();
    // Carries out "Browse...", the integration-services item or an eject item.
    void ProcessDVD(QAction *Sender);
    // Reads the machine's devices on a worker while the window keeps painting; true when read.
    bool ReadMachineDevices(uint64_t Serial);

private:
    QIcon IconOf(int image) const { return Icon ? Icon(image) : QIcon(); }

    QPointer<QWidget> FWindow;
    QPointer<QMenu> FMenu;
    QPointer<QWidget> FProgressPanel;
    THyperV_Manager *FEngine;
};
