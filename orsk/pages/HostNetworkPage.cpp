/*
 * Lists a host's virtual switches in a tree under three group rows, and creates or removes them
 * through the engine. Reads and changes go through Served, which runs them by way of
 * CallServingEvents under a waiting panel, admits one at a time through FBusy, and returns nothing
 * if the host is gone or no longer current afterwards. svrNetShow binds the page to a host through
 * FHostSerial, and Host returns null once another host is current, until the timer calls
 * svrNetShow again. A change is followed by Reread, so the tree shows what the host reports and
 * not what was asked for.
 */
#include "orsk/pages/HostNetworkPage.h"

#include "dialogs/common/MessageDlg.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/ServedCall.h"
#include "engine/core/SwitchItem.h"
#include "engine/hostres/NWAdapters.h"
#include "orsk/HostNWSFormF.h"
#include "orsk/NestedWait.h"
#include "orsk/OrskMainF.h"
#include "orsk/tree/ImageList.h"

#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QStyle>
#include <QTimer>

namespace orsk {

namespace {

// Long enough for the slowest switch change: the 2012 removal's two lines wait 20 and 10 s.
constexpr qint64 kSwitchWorkMs = 120000;

enum class Change { Created, Removed };

} // namespace

HostNetworkPage::HostNetworkPage(ThvMGMMainF &AWindow, QWidget *parent) : QWidget(parent), w(AWindow)
{
    setupUi(this);
    HostNWSwitches->sortByColumn(0, Qt::AscendingOrder);
    HostNWSwitches->header()->resizeSection(0, 260);
    NetWPop = new QMenu(this);
    NetWPop->addAction(QStringLiteral("Add"), this, &HostNetworkPage::Button4Click);
    NetWPop->addAction(QStringLiteral("Remove"), this, &HostNetworkPage::RemControllerClick);
    NetWPop->addAction(QStringLiteral("Refresh"), this, &HostNetworkPage::RefrNWClick);
    connect(HostNWSwitches, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &p) { NetWPop->popup(HostNWSwitches->viewport()->mapToGlobal(p)); });
    connect(Button4, &QPushButton::clicked, this, &HostNetworkPage::Button4Click);
    connect(RemController, &QPushButton::clicked, this, &HostNetworkPage::RemControllerClick);
    connect(RefrNW, &QPushButton::clicked, this, &HostNetworkPage::RefrNWClick);
    // Another host become current while the page shows: its switches replace the last host's.
    auto *follow = new QTimer(this);
    follow->setInterval(1000);
    connect(follow, &QTimer::timeout, this, [this] {
        const THyperVServerItem *current = w.CurrentServer();
        // A change of host during running work is not lost: FBusy skips this tick, the serials
        // still differ at a later one, and the page switches over then.
        if (isVisible() && !FBusy && current && current->ItemSerial != FHostSerial)
            svrNetShow();
    });
    follow->start();
}

THyperVServerItem *HostNetworkPage::Host() const
{
    THyperVServerItem *current = w.CurrentServer();
    // Serial 0 means that the page is not bound to a host yet, so the current one is taken as it
    // is.
    if (!current || !FHostSerial)
        return current;
    // Looking the serial up avoids following a stored pointer to a host that has since been
    // removed.
    return w.HyperV_Manager1->HyperVServerCollection()->ItemBySerial(FHostSerial) == current ? current : nullptr;
}

std::optional<QVariant> HostNetworkPage::Served(std::function<QVariant(THyperVServerItem &)> AWork)
{
    THyperVServerItem *host = Host();
    // A call made while other work runs is dropped, not queued; the caller sees the same empty
    // result as for a failure.
    if (!host || FBusy)
        return std::nullopt;
    const uint64_t serial = host->ItemSerial;
    const TNestedWait wait;
    FBusy = true;
    const QPointer<HostNetworkPage> self(this);
    // The panel belongs to the window and not to this page, so it needs a guard of its own for the
    // wait.
    const QPointer<QLabel> panel = w.ProgressPanel;
    setEnabled(false);
    panel->setText(QStringLiteral("Please wait..."));
    panel->show();
    panel->raise();
    std::optional<QVariant> result = CallServingEvents(host, [host, AWork] { return AWork(*host); }, kSwitchWorkMs);
    // Hidden before the check on the page; otherwise the panel would stay up when only the page
    // was destroyed.
    if (panel)
        panel->hide();
    if (!self)
        return std::nullopt;
    // The page is released before the host is checked, as the early return below would otherwise
    // leave it disabled and busy for good.
    setEnabled(true);
    FBusy = false;
    // The host may have gone, or another become current, while the work ran.
    if (!w.HyperV_Manager1->HyperVServerCollection()->ItemBySerial(serial) || w.CurrentServer() != host)
        return std::nullopt;
    return result;
}

void HostNetworkPage::svrNetShow()
{
    THyperVServerItem *host = w.CurrentServer();
    FHostSerial = host ? host->ItemSerial : 0;
    HostNWSwitches->clear();
    auto *updating = new QTreeWidgetItem(HostNWSwitches, {QStringLiteral("Updating...")});
    updating->setIcon(0, imageListIcon(32));
    // Paints the "Updating..." row at once, without waiting for control to return to the event
    // loop.
    HostNWSwitches->repaint();
    // A host that is not connected is not asked; the tree is then built from the switches already
    // in its collection.
    if (host && host->Status() == ssConnected)
        Served([](THyperVServerItem &h) {
            h.UpdateNWSwitches(nullptr);
            return QVariant(true);
        });
    UpdateNWSwTree();
}

void HostNetworkPage::UpdateNWSwTree()
{
    THyperVServerItem *host = Host();
    if (!host)
        return;
    // Copied out under the lock, so the tree is rebuilt without holding it.
    struct Row {
        QString name, elementName, connection;
        int group;
    };
    std::vector<Row> rows;
    {
        InventoryLock lock;
        const THyperVNWSwitchCollection *switches = host->HyperVNWSwitchCollection();
        for (int i = 0; i < switches->Count(); ++i) {
            const THyperVNWSwitchItem *sw = switches->GetItem(i);
            // The external flag is tested first: a switch with both flags goes to group 0, one
            // with only the internal flag to 1, and one with neither to 2. Only group 0 shows a
            // network card.
            const int group = sw->FHasExternalInterFace ? 0 : sw->FHasInternalInterface ? 1 : 2;
            rows.push_back({sw->FName, sw->FElementName, group == 0 ? sw->FExtNWCardNmae : QString(), group});
        }
    }
    HostNWSwitches->setUpdatesEnabled(false);
    HostNWSwitches->clear();
    // Indexed by Row::group, so the titles below must stay in the order External, Internal,
    // Private. The same number is stored in each group row, where RemControllerClick reads it to
    // recognise an external switch.
    QTreeWidgetItem *groups[3];
    int order = 0;
    for (const char *title : {"External", "Internal", "Private"}) {
        groups[order] = new QTreeWidgetItem(HostNWSwitches, {QString::fromLatin1(title)});
        // The groups keep their order whatever the sort.
        groups[order]->setData(0, Qt::UserRole + 1, order);
        ++order;
    }
    HostNWSwitches->sortItems(0, Qt::AscendingOrder);
    // Sorting the top rows by their titles gives External, Internal, Private: the order wanted.
    for (const Row &r : rows) {
        auto *item = new QTreeWidgetItem(groups[r.group], {r.elementName, r.connection});
        // The engine removes a switch by this name; the visible text is the element name, which
        // serves only for display and messages.
        item->setData(0, Qt::UserRole, r.name);
        item->setIcon(0, QIcon::fromTheme(QStringLiteral("network-wired"), style()->standardIcon(QStyle::SP_DriveNetIcon)));
    }
    HostNWSwitches->setUpdatesEnabled(true);
    HostNWSwitches->expandAll();
}

void HostNetworkPage::Reread()
{
    // The result is ignored on purpose of the redraw below: if the read fails while the host is
    // still current, the tree shows the list as the host last had it.
    Served([](THyperVServerItem &h) {
        h.UpdateNWSwitches(nullptr);
        return QVariant(true);
    });
    UpdateNWSwTree();
}

void HostNetworkPage::Button4Click()
{
    THyperVServerItem *host = Host();
    if (!host || FBusy)
        return;
    THyperV_Manager *engine = w.HyperV_Manager1.get();
    // The adapters are read before the dialog opens, since it needs them to offer a choice. An
    // empty optional ends the command without a message, whereas an empty list of cards still
    // opens the dialog.
    const std::optional<QVariant> listed = Served([engine](THyperVServerItem &h) {
        std::vector<TNWAdaptersObject> cards;
        engine->EnumerateNWCards(&h, cards, true, false);
        return QVariant::fromValue(cards);
    });
    if (!listed)
        return;
    THostNWSForm dialog(this);
    dialog.SetAdapters(listed->value<std::vector<TNWAdaptersObject>>());
    // The page can be destroyed while the dialog runs its own event loop, so this is tested before
    // the page is used again.
    const QPointer<HostNetworkPage> self(this);
    bool ok = false;
    {
        const TNestedWait wait;
        ok = DialogAnswerer ? DialogAnswerer(dialog) : dialog.exec() == QDialog::Accepted;
    }
    if (!self || !ok)
        return;
    const QString adapter = dialog.ChosenAdapter();
    const QString name = dialog.NWSwName->text();
    // Stays without a value when Served returns nothing, and holds an empty text when the engine
    // created no switch; both are reported at the end. Answering No stores "declined", a text that
    // is not empty, so that the user's own refusal is not reported as a failure.
    std::optional<QVariant> created;
    if (dialog.Ext->isChecked()) {
        const QString question =
            QStringLiteral("Warning connection to the server will be lost if you are currently connected through the selected "
                           "interface (\"%1\")! Proceed?").arg(adapter);
        if (MessageDlg(this, question, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) == QMessageBox::Yes)
            created = Served([engine, adapter, name](THyperVServerItem &h) {
                return QVariant(engine->CreateExternalSwitchInt(nullptr, &h, adapter, name));
            });
        else
            created = QVariant(QStringLiteral("declined"));
    } else if (dialog.Int->isChecked()) {
        created = Served([engine, name](THyperVServerItem &h) { return QVariant(engine->CreateInternalSwitchInt(nullptr, &h, name)); });
    } else {
        created = Served([engine, name](THyperVServerItem &h) { return QVariant(engine->CreateSwitchInt(nullptr, &h, name)); });
    }
    if (!self)
        return;
    // Runs after a failure or a refusal too, so that the tree is current before a message appears
    // over it.
    Reread();
    if (!self)
        return;
    if (!created || created->toString().isEmpty())
        MessageDlg(this, QStringLiteral("The switch was not created."), QMessageBox::Warning);
}

void HostNetworkPage::RemControllerClick()
{
    QTreeWidgetItem *row = HostNWSwitches->currentItem();
    // Group rows and the "Updating..." row have no parent, so only a switch row gets past this
    // test.
    if (!row || !row->parent() || FBusy || !Host())
        return;
    // Everything needed from the row is copied before the question is asked: while the message box
    // is open the timer may rebuild the tree, which deletes the row.
    const QString name = row->data(0, Qt::UserRole).toString();
    const QString elementName = row->text(0);
    // Group number 0 is "External", as stored by UpdateNWSwTree.
    const bool external = row->parent()->data(0, Qt::UserRole + 1).toInt() == 0;
    QString question = QStringLiteral("Remove switch \"%1\"?").arg(elementName);
    // Removing an external switch takes its adapter away from the host as creating it does.
    if (external)
        question = QStringLiteral("Warning connection to the server will be lost if you are currently connected through the selected "
                                  "interface (\"%1\")! ").arg(row->text(1)) + question;
    const QPointer<HostNetworkPage> self(this);
    if (MessageDlg(this, question, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) != QMessageBox::Yes
        || !self)
        return;
    THyperV_Manager *engine = w.HyperV_Manager1.get();
    const std::optional<QVariant> removed =
        Served([engine, name](THyperVServerItem &h) { return QVariant(engine->RemovewitchInt(nullptr, &h, name)); });
    if (!self)
        return;
    Reread();
    if (!self)
        return;
    // As with creation, no value means that Served gave no result, and an empty text that the
    // engine did not remove the switch.
    if (!removed || removed->toString().isEmpty())
        MessageDlg(this, QStringLiteral("The switch \"%1\" was not removed.").arg(elementName), QMessageBox::Warning);
}

}
