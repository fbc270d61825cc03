#pragma once
// The "Server Virtual Networks" page: the current host's switches below "External", "Internal"
// and "Private", with adding (THostNWSForm) and removing a switch.
//
// Rows hold switch Names; the page holds its host by serial and looks both up again after every
// wait. The host work runs on a worker under "Please wait..." while the window keeps painting.
#include "ui_HostNetworkPage.h"

#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>

class ThvMGMMainF;
class THyperVServerItem;
class THostNWSForm;

namespace orsk {

class HostNetworkPage : public QWidget, public Ui::HostNetworkPage {
    Q_OBJECT
public:
    explicit HostNetworkPage(ThvMGMMainF &AWindow, QWidget *parent = nullptr);

    QMenu *NetWPop = nullptr;

    void svrNetShow();      // the page shown: the host's switches read again, then the tree
    void RefrNWClick() { svrNetShow(); }
    void UpdateNWSwTree();  // the tree from the current host's switch list
    void Button4Click();    // "Add"
    void RemControllerClick();   // "Remove"

    // Tests: the dialog is handed over before it is shown; answer it and return true for OK.
    std::function<bool(THostNWSForm &)> DialogAnswerer;

private:
    THyperVServerItem *Host() const;   // the current host while it is the one the page began with
    // The work on a worker under "Please wait..."; none when it raised, ran out or the host went.
    std::optional<QVariant> Served(std::function<QVariant(THyperVServerItem &)> AWork);
    // After a change: the switches read again; a message when the outcome is not what was asked.
    void Reread();

    ThvMGMMainF &w;
    uint64_t FHostSerial = 0;
    bool FBusy = false;
};

}
