/*
 * Keeps a table of the current host's volumes in step with the host's volume list. Showing the
 * page, a two-second timer and a finished refresh each lead to UpdateServerDrives, which copies
 * the list under the inventory lock and then matches rows to volumes by serial number. A refresh
 * first has the engine read the disks through CallServingEvents; FBusy holds back the timer and a
 * second refresh until that call returns.
 */
#include "orsk/pages/HostDisksPage.h"

#include "dialogs/explorer/wmiFBrowserMain.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/ServedCall.h"
#include "engine/core/ServerDisksItem.h"
#include "orsk/NestedWait.h"
#include "orsk/OrskMainF.h"

#include <QApplication>
#include <QIcon>
#include <QPointer>
#include <QStyle>
#include <QTimer>

namespace orsk {

namespace {

constexpr int kSerialRole = Qt::UserRole;
constexpr qint64 kDiskReadMs = 60000;

// Numbers sort as numbers.
class DriveRow : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // Columns 2 to 5 compare by the number kept in Qt::UserRole + 1, because as text "1000" would
    // sort before "200". The other columns use the base class's comparison, and so does a row that
    // is in no tree, since it counts as column 0.
    bool operator<(const QTreeWidgetItem &other) const override
    {
        const int c = treeWidget() ? treeWidget()->sortColumn() : 0;
        if (c >= 2 && c <= 5)
            return data(c, Qt::UserRole + 1).toDouble() < other.data(c, Qt::UserRole + 1).toDouble();
        return QTreeWidgetItem::operator<(other);
    }
};

QString whole(double v)
{
    // Format 'f' with no decimals keeps large sizes readable: the default format would turn
    // 500107862016 into 5.00108e+11.
    return QString::number(v, 'f', 0);
}

} // namespace

HostDisksPage::HostDisksPage(ThvMGMMainF &AWindow, QWidget *parent) : QWidget(parent), w(AWindow)
{
    setupUi(this);
    PhysDrives->sortByColumn(0, Qt::AscendingOrder);
    connect(RefreshDisks, &QPushButton::clicked, this, &HostDisksPage::RefreshDisksClick);
    connect(Button2, &QPushButton::clicked, this, &HostDisksPage::Button2Click);
    // The host's disk poll changes the volumes; the visible table follows it.
    auto *follow = new QTimer(this);
    follow->setInterval(2000);
    connect(follow, &QTimer::timeout, this, [this] {
        // The wait in RefreshDisksClick serves events, so this timer can fire in the middle of it;
        // FBusy leaves the table alone until the read is over.
        if (isVisible() && !FBusy)
            UpdateServerDrives();
    });
    follow->start();
}

void HostDisksPage::SetRulesList(QWidget *ANalvadDisks)
{
    NalvadDisks = ANalvadDisks;
    // The splitter becomes the list's parent and so its owner.
    Splitter2->addWidget(NalvadDisks);
    NalvadDisks->hide();
}

void HostDisksPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    SvrDisksShow();
}

void HostDisksPage::SvrDisksShow()
{
    UpdateServerDrives();
    if (!NalvadDisks)
        return;
    const THyperVServerItem *host = w.CurrentServer();
    // queryKeyboardModifiers asks for the keys held at this moment, not those of the last event
    // handled. Shift shows the list even when there is no current host.
    NalvadDisks->setVisible((host && host->NalvadInstalled()) || (QApplication::queryKeyboardModifiers() & Qt::ShiftModifier));
}

void HostDisksPage::RefreshDisksClick()
{
    THyperVServerItem *host = w.CurrentServer();
    if (!host || FBusy)
        return;
    // The serial is taken before the wait because the host may be removed during it, after which
    // the pointer must not be followed.
    const uint64_t serial = host->ItemSerial;
    THyperV_Manager *engine = w.HyperV_Manager1.get();
    const bool logicalOnly = engine->PollServerDisksLogicalOnly();
    // Becomes null if the page is destroyed while events are served; it is checked before any
    // member is touched again.
    const QPointer<HostDisksPage> self(this);
    {
        const TNestedWait wait;
        FBusy = true;
        setEnabled(false);
        CallServingEvents(host, [engine, host, logicalOnly] {
            engine->GetServerDisks(host, logicalOnly);
            return QVariant(true);
        }, kDiskReadMs);
        if (!self)
            return;
        setEnabled(true);
        FBusy = false;
    }
    // Only the host's existence is tested here. UpdateServerDrives asks for the current host
    // again, so it draws whichever one is current by then.
    if (!engine->HyperVServerCollection()->ItemBySerial(serial))
        return;
    PhysDrives->setFocus();
    UpdateServerDrives();
}

void HostDisksPage::UpdateServerDrives()
{
    THyperVServerItem *host = w.CurrentServer();
    if (!host)
        return;
    // A plain copy of what the table needs, so that the inventory lock is held only while the list
    // is read and not during the work on the widgets.
    struct Volume {
        QString serial, drive, label, interfaceType, model;
        double size, free;
        int disk, partition, driveType;
        bool diskKnown;
    };
    std::vector<Volume> volumes;
    {
        InventoryLock lock;
        const TServerLogicalDisksCollection *disks = host->ServerLogicalDisksCollection();
        for (int i = 0; i < disks->Count(); ++i) {
            const TServerLogicalDisksItem *d = disks->GetItem(i);
            // May be null; diskKnown then records that interface and model are unknown.
            const TServerPhysicalDisksItem *p = d->PhysicalDisk();
            volumes.push_back({d->FVolumeSerialNumber, d->FDeviceID, d->FVolumeName, p ? p->FInterfaceType : QString(),
                               p ? p->FModel : QString(), d->FSize, d->FFreeSpace, d->FDiskIndex, d->FPartitionIndex,
                               d->FDriveType, p != nullptr});
        }
    }
    PhysDrives->setUpdatesEnabled(false);
    // With sorting on, a change to a cell of the sorted column could move its row at once. Turning
    // it on again at the end sorts the finished table.
    PhysDrives->setSortingEnabled(false);
    QHash<QString, QTreeWidgetItem *> rows;
    for (int i = 0; i < PhysDrives->topLevelItemCount(); ++i)
        rows.insert(PhysDrives->topLevelItem(i)->data(0, kSerialRole).toString(), PhysDrives->topLevelItem(i));
    PhysDrives->setCurrentItem(nullptr);
    QSet<QTreeWidgetItem *> kept;
    for (const Volume &v : volumes) {
        QTreeWidgetItem *row = rows.value(v.serial);
        // Two volumes can carry the same serial number. The first takes the existing row; the
        // second finds that row already in kept and gets one of its own, so neither overwrites the
        // other.
        if (!row || kept.contains(row)) {
            row = new DriveRow(PhysDrives);
            row->setData(0, kSerialRole, v.serial);
        }
        kept.insert(row);
        row->setText(0, v.drive);
        // A volume without a label reads back as the host's null.
        row->setText(1, v.label == QLatin1String("NULL") ? QString() : v.label);
        const double numbers[] = {v.size, v.free, double(v.disk), double(v.partition)};
        // Cells 2 to 5 get both the text to show and the raw number that DriveRow sorts by.
        for (int c = 0; c < 4; ++c) {
            row->setText(2 + c, whole(numbers[c]));
            row->setData(2 + c, Qt::UserRole + 1, numbers[c]);
        }
        // Without a known disk these two cells stay as they are: empty in a new row, the last
        // known values in a reused one.
        if (v.diskKnown) {
            row->setText(6, v.interfaceType);
            row->setText(7, v.model);
        }
        row->setIcon(0, v.driveType == 5 ? QIcon::fromTheme(QStringLiteral("drive-optical"), style()->standardIcon(QStyle::SP_DriveCDIcon))
                                         : QIcon::fromTheme(QStringLiteral("drive-harddisk"), style()->standardIcon(QStyle::SP_DriveHDIcon)));
        row->setData(0, Qt::UserRole + 2, v.driveType == 5 ? 6 : 8);
    }
    // Runs backwards because taking a row out shifts the indexes of those after it.
    // takeTopLevelItem hands the row over to the caller, hence the delete.
    for (int i = PhysDrives->topLevelItemCount() - 1; i >= 0; --i)
        if (!kept.contains(PhysDrives->topLevelItem(i)))
            delete PhysDrives->takeTopLevelItem(i);
    PhysDrives->setSortingEnabled(true);
    PhysDrives->setUpdatesEnabled(true);
}

void HostDisksPage::Button2Click()
{
    if (THyperVServerItem *host = w.CurrentServer())
        TFrmMain::ExploreHost(this, host);
}

}
