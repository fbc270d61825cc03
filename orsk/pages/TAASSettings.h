#pragma once
// The dialog of one automatic attach/detach rule: the volume, the machine and the disk file it
// ties together. "Apply" writes the rule into the host's registry and closes only once it is
// there; a rule that cannot be written as it stands keeps the dialog open with the reason.
//
// The dialog holds its host by serial and looks it up again after every wait.
#include "engine/hostres/AutoAttachRule.h"

#include "ui_TAASSettings.h"

#include <QDialog>

#include <cstdint>
#include <optional>

class THyperV_Manager;
class THyperVServerItem;

class TAASSettings : public QDialog, public Ui::TAASSettings {
    Q_OBJECT
public:
    static constexpr qint64 kHostWaitMs = 60000;

    TAASSettings(THyperV_Manager &AManager, QWidget *parent = nullptr);

    // Fills the lists for the host (its volumes with a serial, its machines with a SCSI
    // controller); none does nothing.
    void SetAServer(THyperVServerItem *AServer);
    // Editing: the rule's values, its volume and machine chosen where the lists hold them; when
    // they do not, the rule's own stay and are written back unchanged.
    void EditRule(const QString &ARuleId, const TAutoAttachRule &ARule);

    void DriveCloseUp();
    void VMCloseUp();
    void VHDPathChange();
    void AdvSmoothButton1Click();   // "Create new file"
    void BrowseButtClick();         // "..."
    void AdvSmoothButton2Click();   // "Apply"
    void AdvSmoothButton3Click();   // "Cancel"

    // The rule as "Apply" would write it; none, with the reason, when it cannot be written.
    std::optional<TAutoAttachRule> RuleToWrite(QString &AReason) const;
    // A file path the user picked or created: taken when it lies on the chosen volume, refused
    // with a message otherwise.
    void TakePath(const QString &APath);

private:
    THyperVServerItem *Server() const;
    QString ChosenDrive() const;

    THyperV_Manager &m;
    uint64_t FServerSerial = 0;
    std::optional<TAutoAttachRule> FStored;   // the rule being edited
};
