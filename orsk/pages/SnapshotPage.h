#pragma once
// The "Snapshots" page of the management window: the current machine's snapshot tree and the
// commands that take, apply, remove, remove with their subtree and rename snapshots.
//
// Rows hold a snapshot by its InstanceID and the page its machine by serial; both are looked up
// again after every wait, since the polls replace the setting data at any time. A command's
// progress text is shown on its row until the command ends; it never reaches the entry's name.
#include "ui_SnapshotPage.h"

#include <QHash>
#include <QWidget>

#include <cstdint>

class ThvMGMMainF;
class TVirtualMachineItem;
class QMenu;

namespace orsk {

class SnapshotPage : public QWidget, public Ui::SnapshotPage {
    Q_OBJECT
public:
    enum Role { InstanceIDRole = Qt::UserRole + 1, ImageIndexRole };

    explicit SnapshotPage(ThvMGMMainF &AWindow, QWidget *parent = nullptr);

    QMenu *Snappopup = nullptr;

    // SetCMachine's part: the page shows that machine's tree from now on.
    void MachineChanged(TVirtualMachineItem *AMachine);
    // Rebuilds the tree from the machine's setting data, keeping the selected snapshot selected.
    void UpdateSnapShotTree();
    void SnapTabShow();
    void RefreSntreeClick();
    void Button5Click();   // "Snapshot"
    void Button8Click();   // "Apply snapshot"
    void Button6Click();   // "Remove snapshot"
    void Button7Click();   // "Remove tree"
    void Button9Click();   // "Rename snapshot"

    // How long the apply waits, on the engine clock, for the machine to be off or saved.
    static constexpr qint64 kTurnOffWaitMs = 20000;

private:
    struct Target;
    bool SelectedTarget(Target &ATarget, bool AMessageWithoutSelection);
    bool RemoveOrApply(const Target &ATarget, int AAction);
    bool WaitUntilOff(const Target &ATarget);
    void Busy(bool ABusy);
    void EndCommand(uint64_t AMachineSerial, const QString &AInstanceID);
    void UpdateCommands();
    void Report(const QString &AText);

    ThvMGMMainF &w;
    uint64_t FSerial = 0;                 // the machine the page shows; 0: none
    QHash<QString, QString> FProgress;    // InstanceID -> the running command's text
    bool FBusy = false;
};

}
