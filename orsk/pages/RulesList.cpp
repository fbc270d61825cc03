/*
 * Lists the rules kept as registry values on a host, one row per value, and lets the user add,
 * edit and delete them. Host calls go through CallServingEvents, so other code can run during a
 * wait; afterwards the widget is checked through a QPointer before its members are used, and
 * UpdateRules looks the host up again by serial. New and Edit share RunDialog. A rebuild is
 * skipped while the list has the focus, so the commands move the focus to the page before they
 * call UpdateRules.
 */
#include "orsk/pages/RulesList.h"

#include "dialogs/common/MessageDlg.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/ServedCall.h"
#include "engine/core/ServerDisksItem.h"
#include "engine/core/VirtualMachineItem.h"
#include "engine/hostres/AutoAttachRule.h"
#include "orsk/pages/TAASSettings.h"
#include "orsk/tree/ImageList.h"

#include <QHeaderView>
#include <QMenu>
#include <QPointer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace orsk {

RulesList::RulesList(THyperV_Manager &AManager, QWidget *parent) : QWidget(parent), m(AManager)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    NalvadDisks = new QTreeWidget(this);
    NalvadDisks->setObjectName(QStringLiteral("NalvadDisks"));
    NalvadDisks->setRootIsDecorated(false);
    NalvadDisks->setEditTriggers(QAbstractItemView::NoEditTriggers);
    NalvadDisks->setSelectionBehavior(QAbstractItemView::SelectRows);
    NalvadDisks->setHeaderLabels({QStringLiteral("Drive"), QStringLiteral("Virtual Disk"), QStringLiteral("VM ElementName"),
                                  QStringLiteral("VM Name"), QStringLiteral("Setting UID"), QStringLiteral("Volume Serial")});
    NalvadDisks->setSortingEnabled(true);
    // Without a column chosen here the rows would have no defined starting order; the drive text
    // decides it until the user clicks another header.
    NalvadDisks->sortByColumn(DriveColumn, Qt::AscendingOrder);
    NalvadDisks->setContextMenuPolicy(Qt::CustomContextMenu);
    const int widths[] = {180, 200, 150, 260, 260, 100};
    for (int c = 0; c < 6; ++c)
        NalvadDisks->header()->resizeSection(c, widths[c]);
    layout->addWidget(NalvadDisks);

    AASPopup = new QMenu(this);
    New1 = AASPopup->addAction(QStringLiteral("New"), this, &RulesList::New1Click);
    MenuItem1 = AASPopup->addAction(QStringLiteral("Edit"), this, &RulesList::MenuItem1Click);
    Delete1 = AASPopup->addAction(QStringLiteral("Delete"), this, &RulesList::Delete1Click);
    connect(NalvadDisks, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { AASPopup->popup(NalvadDisks->viewport()->mapToGlobal(at)); });
    connect(NalvadDisks, &QTreeWidget::itemDoubleClicked, this, &RulesList::MenuItem1Click);
}

// Looked up on each call, so the result is null both when no host is set (serial 0) and when the
// host has left the collection.
THyperVServerItem *RulesList::Server() const
{
    return FServerSerial ? m.HyperVServerCollection()->ItemBySerial(FServerSerial) : nullptr;
}

void RulesList::SetServer(THyperVServerItem *AServer)
{
    const uint64_t serial = AServer ? AServer->ItemSerial : 0;
    // Setting the same host again keeps the rows and the current row.
    if (serial == FServerSerial)
        return;
    FServerSerial = serial;
    // Rows of the previous host must not stay: Edit and Delete would use their UIDs on the new
    // host. The list remains empty until UpdateRules is called.
    NalvadDisks->clear();
}

void RulesList::UpdateRules()
{
    THyperVServerItem *host = Server();
    // A rebuild deletes all rows, and with them the current row the user may be working on.
    if (!host || NalvadDisks->hasFocus())
        return;
    const uint64_t serial = FServerSerial;
    const QPointer<RulesList> self(this);
    // The call captures the manager and not this, because the widget may be destroyed during the
    // wait.
    THyperV_Manager *manager = &m;
    const std::optional<QVariant> read = CallServingEvents(host, [manager, host] {
        // The volumes first, so that a rule's drive is the one its volume has now.
        manager->GetServerDisks(host, manager->PollServerDisksLogicalOnly());
        QStringList names;
        host->GetRegValueNames(TAutoAttachRule::Key(), names);
        QVariantList rules;
        for (const QString &name : names)
            rules << QVariant(QStringList{name, host->GetRegStr(TAutoAttachRule::Key(), name)});
        return QVariant(rules);
    }, TAASSettings::kHostWaitMs);
    // The widget is tested first, since the other two conditions read its members. The result is
    // dropped if another host was set during the wait or the host has gone.
    if (!self || FServerSerial != serial || !(host = Server()))
        return;
    NalvadDisks->setUpdatesEnabled(false);
    // With sorting on, a row could move as soon as its drive text is set, while its other columns
    // are still being filled.
    NalvadDisks->setSortingEnabled(false);
    NalvadDisks->clear();
    // If the host gave no result in time, the list stays empty and does not show old rules.
    if (read) {
        // Held for the whole loop, because volume and vm point into the inventory until their
        // texts are copied into the row.
        InventoryLock lock;
        for (const QVariant &entry : read->toList()) {
            const QStringList pair = entry.toStringList();
            if (pair.size() != 2)
                continue;
            const TAutoAttachRule rule = TAutoAttachRule::FromCommaText(pair[1]);
            const TServerLogicalDisksItem *volume =
                rule.VolumeSerial.isEmpty() ? nullptr : host->ServerLogicalDisksCollection()->ItemByVolumeSerialNumber(rule.VolumeSerial);
            const TVirtualMachineItem *vm = rule.VMName.isEmpty() ? nullptr : m.VirtualMachineCollection()->ItemByName(host, rule.VMName);
            auto *row = new QTreeWidgetItem(NalvadDisks);
            // A volume with the ID "E:" and the rule text "Data" gives "E:, Data"; without a
            // matching volume it reads "Not Present, Data".
            row->setText(DriveColumn, (volume ? volume->FDeviceID + QStringLiteral(", ") : QStringLiteral("Not Present, ")) + rule.VolumeText);
            row->setText(DiskColumn, rule.VirtualDiskFile);
            row->setText(ElementNameColumn, vm ? vm->FElementName : QStringLiteral("VM not present on this host!"));
            row->setText(NameColumn, rule.VMName);
            row->setText(UidColumn, pair[0]);
            row->setText(SerialColumn, rule.VolumeSerial);
            row->setIcon(DriveColumn, imageListIcon(kRuleImage));
        }
    }
    NalvadDisks->setSortingEnabled(true);
    NalvadDisks->setUpdatesEnabled(true);
}

// For a new rule ARuleId is a fresh GUID that is only put into the dialog; for an edit it names
// the registry value to load first.
void RulesList::RunDialog(const QString &ARuleId, bool AEdit)
{
    THyperVServerItem *host = Server();
    if (!host)
        return;
    const QPointer<RulesList> self(this);
    // The dialog is a child of the window and can be destroyed with it during a wait, so it is
    // tracked like the page itself.
    QPointer<TAASSettings> dialog = new TAASSettings(m, window());
    dialog->SetAServer(host);
    if (self && dialog) {
        if (AEdit) {
            const std::optional<QVariant> text = CallServingEvents(host, [host, ARuleId] {
                return QVariant(host->GetRegStr(TAutoAttachRule::Key(), ARuleId));
            }, TAASSettings::kHostWaitMs);
            // A failed read passes an empty text on, so the dialog still opens under the same rule
            // ID.
            if (self && dialog)
                dialog->EditRule(ARuleId, TAutoAttachRule::FromCommaText(text ? text->toString() : QString()));
        } else {
            dialog->SettUID->setText(ARuleId);
        }
        if (self && dialog)
            dialog->exec();
    }
    // If the window has already destroyed the dialog, the pointer is null and the delete does
    // nothing.
    delete dialog.data();
    if (!self)
        return;
    setFocus();   // away from the list, so that it is rebuilt
    UpdateRules();
}

void RulesList::New1Click()
{
    RunDialog(THyperV_Manager::CreateGuid(true), false);
}

void RulesList::MenuItem1Click()
{
    // Without a current row, Edit only refreshes the list.
    QTreeWidgetItem *row = NalvadDisks->currentItem();
    if (!row) {
        setFocus();
        UpdateRules();
        return;
    }
    RunDialog(row->text(UidColumn), true);
}

void RulesList::Delete1Click()
{
    QTreeWidgetItem *row = NalvadDisks->currentItem();
    THyperVServerItem *host = Server();
    if (row && host) {
        // ID and host name are copied before the wait, as the row and the host may not outlive it.
        const QString id = row->text(UidColumn);
        const QString hostName = host->ServerNameOrIP();
        const QPointer<RulesList> self(this);
        const std::optional<QVariant> deleted = CallServingEvents(host, [host, id] {
            return QVariant(host->DelRegValue(TAutoAttachRule::Key(), id));
        }, TAASSettings::kHostWaitMs);
        if (!self)
            return;
        // No answer in time and a refused delete are reported alike.
        if (!deleted || !deleted->toBool())
            MessageDlg(this, QStringLiteral("The rule could not be deleted from the registry of %1.").arg(hostName),
                       QMessageBox::Critical);
    }
    // Also reached after a failure, so that the list shows what the registry really holds.
    setFocus();
    UpdateRules();
}

} // namespace orsk
