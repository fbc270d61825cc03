#pragma once
// The "Server disks" page: the current host's volumes with size, free space, disk, partition,
// interface and model, and "Browse server". Rows hold volume serial numbers and are updated in
// place from the host's volume list; the rules list of the automatic attach/detach goes below the
// table through SetRulesList.
#include "ui_HostDisksPage.h"

#include <QWidget>

class ThvMGMMainF;
class THyperVServerItem;

namespace orsk {

class HostDisksPage : public QWidget, public Ui::HostDisksPage {
    Q_OBJECT
public:
    explicit HostDisksPage(ThvMGMMainF &AWindow, QWidget *parent = nullptr);

    // The rules list (NalvadDisks) in the splitter below the volumes, hidden until the page is
    // shown for a host that has the service, or with Shift held.
    void SetRulesList(QWidget *ANalvadDisks);
    QWidget *NalvadDisks = nullptr;

    void SvrDisksShow();        // the page shown
    void RefreshDisksClick();   // the host's disks read again (off the GUI thread), then the table
    void UpdateServerDrives();  // the table from the current host's volumes, rows kept in place
    void Button2Click();        // "Browse server"

private:
    void showEvent(QShowEvent *event) override;

    ThvMGMMainF &w;
    bool FBusy = false;
};

}
