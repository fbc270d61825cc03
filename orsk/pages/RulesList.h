#pragma once
// The list of a host's automatic attach/detach rules, read from the host's registry, with the
// commands "New", "Edit" and "Delete" in its pop-up menu. The list holds its host by serial.
#include <QWidget>

#include <cstdint>

class THyperV_Manager;
class THyperVServerItem;
class QAction;
class QMenu;
class QTreeWidget;

namespace orsk {

class RulesList : public QWidget {
    Q_OBJECT
public:
    enum Column { DriveColumn, DiskColumn, ElementNameColumn, NameColumn, UidColumn, SerialColumn };
    static constexpr int kRuleImage = 8;

    explicit RulesList(THyperV_Manager &AManager, QWidget *parent = nullptr);

    void SetServer(THyperVServerItem *AServer);
    // Rebuilds the list from the host's registry (not while the list has the focus).
    void UpdateRules();
    void New1Click();
    void MenuItem1Click();   // "Edit"
    void Delete1Click();

    QTreeWidget *NalvadDisks = nullptr;
    QMenu *AASPopup = nullptr;
    QAction *New1 = nullptr, *MenuItem1 = nullptr, *Delete1 = nullptr;

private:
    THyperVServerItem *Server() const;
    void RunDialog(const QString &ARuleId, bool AEdit);

    THyperV_Manager &m;
    uint64_t FServerSerial = 0;
};

} // namespace orsk
