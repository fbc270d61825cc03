/*
 * Shows the event log records of one host at a time, read through that host's TqlWMIEventLogList.
 * SetServer picks the host, opening the drop-down lists its logs, and choosing a log, clicking
 * Button12 or a tick of FRefresh starts a read. Reads go through ReadOnWorker, which refuses a new
 * one while another runs; qlWMIEventLogList1DataUpdate then rebuilds the rows. Host and log are
 * kept as FServerSerial and FLogName and looked up when needed. Callers compare both after a read,
 * because the panel may show something else, or be gone, by then.
 */
#include "orsk/pages/EventLogPanel.h"

#include "dialogs/common/MessageDlg.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/ServedCall.h"
#include "engine/core/WMIEventLogList.h"
#include "orsk/pages/TEventForm.h"
#include "orsk/tree/ImageList.h"
#include "platform/DateTime.h"

#include <QAction>
#include <QHeaderView>
#include <QLocale>
#include <QMenu>
#include <QPointer>
#include <QRegularExpressionValidator>

namespace orsk {

namespace {

const char *const kTypeNames[] = {"Error", "Warning", "Information", "Security Audit Success", "Security Audit Failure"};
constexpr int kUpdatingImage = 32;

// These stand in the order of kTypeNames, from which TypeChecks is filled. The loops use one index
// for both, so a type added or moved in one array must be added or moved in the other.
bool TqlWMIEventLogsItem::*const kTypeFlags[] = {&TqlWMIEventLogsItem::FShowError, &TqlWMIEventLogsItem::FShowWarning,
                                                &TqlWMIEventLogsItem::FShowInformation, &TqlWMIEventLogsItem::FSecuritySuccess,
                                                &TqlWMIEventLogsItem::FSecurityFailure};

// Types 1 and 5 share an image, as do 3 and 4; -1 tells the caller to leave the row without an
// icon.
int ImageOfType(qint32 type)
{
    switch (type) {
    case 1:
    case 5: return 4;
    case 2: return 18;
    case 3:
    case 4: return 17;
    default: return -1;
    }
}

// Matches LogName, not the display name, and gives nullptr when the list has no such log. The
// worker's steps search by name themselves instead of taking over an item pointer from the panel.
TqlWMIEventLogsItem *LogNamed(TqlWMIEventLogList &reader, const QString &name)
{
    TqlWMIEventLogs *logs = reader.EventLogs();
    for (int i = 0; i < logs->Count(); ++i)
        if (logs->GetItem(i)->LogName() == name)
            return logs->GetItem(i);
    return nullptr;
}

QString LocaleDateTime(platform::TDateTime value)
{
    const QLocale locale;
    const QDateTime at = platform::fromDateTime(value);
    return locale.toString(at.date(), QLocale::ShortFormat) + QLatin1Char(' ') + locale.toString(at.time(), QLocale::LongFormat);
}

} // namespace

EventLogPanel::EventLogPanel(THyperV_Manager &AManager, QWidget *parent) : QWidget(parent), m(AManager)
{
    setupUi(this);
    // The bar is wide; a narrow window clips it rather than growing for it.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    NrRecords = NrRecordsOwn;
    Refreshintv = RefreshintvOwn;
    // The pattern also accepts an empty field, and fields adopted later get no validator here, so
    // Button12Click checks the numbers itself.
    for (QLineEdit *digits : {NrRecordsOwn, RefreshintvOwn})
        digits->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), digits));

    auto *types = new QMenu(JvCheckedComboBox1);
    for (const char *name : kTypeNames) {
        QAction *check = types->addAction(QLatin1String(name));
        check->setCheckable(true);
        TypeChecks << check;
        connect(check, &QAction::toggled, this, &EventLogPanel::UpdateTypeText);   // takes effect with "Apply"
    }
    types->addSeparator();
    connect(types->addAction(QStringLiteral("&Select all")), &QAction::triggered, this, [this] {
        for (QAction *c : TypeChecks)
            c->setChecked(true);
    });
    connect(types->addAction(QStringLiteral("&Deselect all")), &QAction::triggered, this, [this] {
        for (QAction *c : TypeChecks)
            c->setChecked(false);
    });
    connect(types->addAction(QStringLiteral("&Invert all")), &QAction::triggered, this, [this] {
        for (QAction *c : TypeChecks)
            c->setChecked(!c->isChecked());
    });
    JvCheckedComboBox1->setMenu(types);
    UpdateTypeText();

    ListView2->setIconSize(QSize(16, 16));
    const int widths[] = {90, 110, 120, 55, 500};
    for (int c = 0; c < 5; ++c)
        ListView2->header()->resizeSection(c, widths[c]);

    connect(EventLoggsDropDown, &LogDropDown::aboutToShowPopup, this, &EventLogPanel::EventLoggsDropDownDropDown);
    connect(EventLoggsDropDown, &QComboBox::activated, this, &EventLogPanel::EventLoggsDropDownCloseUp);
    connect(Button12, &QPushButton::clicked, this, &EventLogPanel::Button12Click);
    connect(ListView2, &QTreeWidget::itemDoubleClicked, this, &EventLogPanel::ListView2DblClick);
    connect(&FRefresh, &QTimer::timeout, this, &EventLogPanel::RefreshTick);
}

// Swaps the caller's fields in for the panel's own, which are hidden but stay in the bar. From
// then on NrRecords points to the adopted field, and the other methods read and write that one.
// Without ARefreshintv the panel's own interval field stays in use; an adopted one is hidden, yet
// still holds the interval that Button12Click reads.
void EventLogPanel::AdoptRecordFields(QLabel *ALabel, QLineEdit *ANrRecords, QLineEdit *ARefreshintv)
{
    const int at = EventLogTopBar->indexOf(NrRecordsLabel);
    NrRecordsLabel->hide();
    NrRecordsOwn->hide();
    if (ALabel) {
        ALabel->setText(QStringLiteral("Nr. records"));
        EventLogTopBar->insertWidget(at, ALabel);
    }
    EventLogTopBar->insertWidget(at + 1, ANrRecords);
    NrRecords = ANrRecords;
    if (ARefreshintv) {
        ARefreshintv->hide();
        EventLogTopBar->insertWidget(at + 2, ARefreshintv);
        Refreshintv = ARefreshintv;
    }
}

// Resolves the serial on each call, so no host pointer is kept between events. Serial 0 means that
// no host is set, and callers have to expect nullptr.
THyperVServerItem *EventLogPanel::Server() const
{
    return FServerSerial ? m.HyperVServerCollection()->ItemBySerial(FServerSerial) : nullptr;
}

TqlWMIEventLogList *EventLogPanel::Reader() const
{
    THyperVServerItem *host = Server();
    return host ? host->EventLogList() : nullptr;
}

void EventLogPanel::SetServer(THyperVServerItem *AServer)
{
    FServerSerial = AServer ? AServer->ItemSerial : 0;
    FLogName.clear();
    EventLoggsDropDown->clear();
    ListView2->clear();
    // Comes after the new serial is stored, because SetInterval finds the reader through it and
    // stops the timer if there is none.
    SetInterval();
}

void EventLogPanel::SetInterval()
{
    const TqlWMIEventLogList *reader = Reader();
    const int ms = reader ? reader->UpdateIntervall() : 0;
    // At least one second: 200 ms becomes 1000, and 20000 stays. An interval of 0 would make the
    // timer fire on every pass of the event loop.
    FRefresh.setInterval(std::max(ms, 1000));
    if (reader && isVisible())
        FRefresh.start();
    else
        FRefresh.stop();
}

// Hands AWork to CallServingEvents and returns whether that gave a value back. False also covers a
// missing reader and a read already running. True does not mean that the read succeeded, since an
// exception in AWork is swallowed and still yields a value.
bool EventLogPanel::ReadOnWorker(std::function<void(TqlWMIEventLogList &)> AWork)
{
    THyperVServerItem *host = Server();
    TqlWMIEventLogList *reader = host ? host->EventLogList() : nullptr;
    if (!reader || Reading())
        return false;
    // The reader goes to the host's name and credentials before every read.
    const QString name = host->ServerNameOrIP();
    reader->SetComputer(name.isEmpty() ? QStringLiteral(".") : name);
    reader->SetUser(host->UserName());
    reader->SetPass(host->Password());
    FInFlight->store(true);
    // The worker shares ownership of the flag, so it can clear it even if the panel has been
    // deleted meanwhile.
    const std::shared_ptr<std::atomic<bool>> inFlight = FInFlight;
    const std::optional<QVariant> done = CallServingEvents(
        host,
        [reader, inFlight, AWork = std::move(AWork)] {
            try {
                AWork(*reader);
            } catch (...) {
            }
            // Cleared by the work itself and not after the wait, so the flag stays set for as long
            // as AWork runs. The catch above makes sure that this line is reached after an
            // exception too.
            inFlight->store(false);
            return QVariant(true);
        },
        kReadWaitMs);
    return done.has_value();
}

void EventLogPanel::ShowUpdating()
{
    ListView2->clear();
    auto *row = new QTreeWidgetItem(ListView2, {QStringLiteral("Updating...")});
    row->setIcon(0, imageListIcon(kUpdatingImage));
}

// Fetches the log names only while the reader's list is empty; later openings refill the box from
// the names already held.
void EventLogPanel::EventLoggsDropDownDropDown()
{
    if (Reading())
        return;
    const uint64_t serial = FServerSerial;
    const QString chosen = FLogName;
    const QPointer<EventLogPanel> self(this);
    TqlWMIEventLogList *reader = Reader();
    if (!reader)
        return;
    if (reader->EventLogs()->Count() == 0) {
        ReadOnWorker([](TqlWMIEventLogList &r) {
            r.EventLogs()->Clear();
            r.GetAllLogs(true);
        });
        if (!self || FServerSerial != serial || Reading())
            return;
        // Looked up again, since the host may have been removed during the read.
        reader = Reader();
        if (!reader)
            return;
    }
    EventLoggsDropDown->clear();
    TqlWMIEventLogs *logs = reader->EventLogs();
    for (int i = 0; i < logs->Count(); ++i) {
        TqlWMIEventLogsItem *log = logs->GetItem(i);
        EventLoggsDropDown->addItem(log->GetDisplayName(), log->LogName());
    }
    // Restores the earlier choice after the refill; a name not found gives index -1, thus no
    // selection. Setting the index in code does not emit activated, so no read starts here.
    EventLoggsDropDown->setCurrentIndex(EventLoggsDropDown->findData(chosen));
}

// Loads the chosen log's settings into the fields before reading, so that the check marks show
// this log's own filter.
void EventLogPanel::EventLoggsDropDownCloseUp()
{
    if (EventLoggsDropDown->currentIndex() < 0 || Reading())
        return;
    TqlWMIEventLogList *reader = Reader();
    TqlWMIEventLogsItem *log = reader ? LogNamed(*reader, EventLoggsDropDown->currentData().toString()) : nullptr;
    if (!log)
        return;
    FLogName = log->LogName();
    for (int i = 0; i < TypeChecks.size(); ++i)
        TypeChecks[i]->setChecked(log->*kTypeFlags[i]);
    NrRecords->setText(QLocale().toString(reader->PageSize()));
    Refreshintv->setText(QLocale().toString(reader->UpdateIntervall() / 1000.0));
    SetInterval();
    ShowUpdating();
    const QString name = FLogName;
    const uint64_t serial = FServerSerial;
    const QPointer<EventLogPanel> self(this);
    ReadOnWorker([name](TqlWMIEventLogList &r) {
        if (TqlWMIEventLogsItem *l = LogNamed(r, name))
            l->FDoMonitor = true;
        r.UpdateEventLogValues(false);
    });
    // The pointer is tested first, as the members may only be touched if the panel still exists. A
    // result for another host or log is not drawn.
    if (self && FServerSerial == serial && FLogName == name)
        qlWMIEventLogList1DataUpdate();
}

// Applies the fields. Page size and interval belong to the reader and are stored even when no log
// is chosen; the type flags belong to the chosen log. A bad record count stops everything before
// any value is changed.
void EventLogPanel::Button12Click()
{
    if (Reading())
        return;
    bool isNumber = false;
    const int records = NrRecords->text().toInt(&isNumber);
    if (!isNumber || records < 1 || records > kMaxRecords) {
        MessageDlg(this, QStringLiteral("\"Nr. records\" takes a whole number from 1 to %1.").arg(kMaxRecords),
                   QMessageBox::Warning);
        return;
    }
    TqlWMIEventLogList *reader = Reader();
    if (!reader)
        return;
    bool intervalIsNumber = false;
    int seconds = Refreshintv->text().toInt(&intervalIsNumber);
    // An interval that is empty, not a whole number or below 1 counts as 20 seconds, stored as 20
    // * 1000 = 20000 ms.
    if (!intervalIsNumber || seconds < 1)
        seconds = 20;
    reader->SetPageSize(records);
    reader->SetUpdateIntervall(seconds * 1000);
    SetInterval();
    TqlWMIEventLogsItem *log = FLogName.isEmpty() ? nullptr : LogNamed(*reader, FLogName);
    if (!log)
        return;
    for (int i = 0; i < TypeChecks.size(); ++i)
        log->*kTypeFlags[i] = TypeChecks[i]->isChecked();
    ShowUpdating();
    const QString name = FLogName;
    const uint64_t serial = FServerSerial;
    const QPointer<EventLogPanel> self(this);
    ReadOnWorker([name](TqlWMIEventLogList &r) {
        if (TqlWMIEventLogsItem *l = LogNamed(r, name)) {
            // Only this path drops the records already held; choosing a log and the timer's tick
            // leave that to the reader.
            l->EventLogRecords()->Clear();
            l->LastRecordCount = -1;
            l->FDoMonitor = true;
        }
        r.UpdateEventLogValues(false);
    });
    if (self && FServerSerial == serial && FLogName == name)
        qlWMIEventLogList1DataUpdate();
}

// Reads quietly: no "Updating..." row appears, and if ReadOnWorker returns false the present rows
// stay as they are.
void EventLogPanel::RefreshTick()
{
    if (!isVisible() || FLogName.isEmpty() || Reading())
        return;
    const QString name = FLogName;
    const uint64_t serial = FServerSerial;
    const QPointer<EventLogPanel> self(this);
    if (ReadOnWorker([](TqlWMIEventLogList &r) { r.UpdateEventLogValues(false); }) && self && FServerSerial == serial
        && FLogName == name)
        qlWMIEventLogList1DataUpdate();
}

// Rebuilds the list from the reader's records. While a read is running the records are left alone
// and the list ends up empty. Updates are switched off meanwhile, so a return added in between
// would have to switch them on again.
void EventLogPanel::qlWMIEventLogList1DataUpdate()
{
    ListView2->setUpdatesEnabled(false);
    ListView2->clear();
    TqlWMIEventLogList *reader = Reading() ? nullptr : Reader();
    if (TqlWMIEventLogsItem *log = reader && !FLogName.isEmpty() ? LogNamed(*reader, FLogName) : nullptr) {
        TqlWMIEventLogRecords *records = log->EventLogRecords();
        QList<QTreeWidgetItem *> rows;
        for (int i = 0; i < records->Count(); ++i) {
            const TqlWMIEventLogRecordItem *r = records->GetItem(i);
            auto *row = new QTreeWidgetItem(
                {r->GetEventTypeAsString(),
                 platform::fromDateTime(r->FTimeGenerated).toString(QStringLiteral("yy-MM-dd hh:mm:ss")), r->FSourceName,
                 QString::number(r->FEventCode), r->FMessage});
            const int image = ImageOfType(r->FEventType);
            if (image >= 0)
                row->setIcon(0, imageListIcon(image));
            // Each row carries a copy of its record, so a double-click still works after the
            // reader has replaced its records.
            QVariantMap view{{QStringLiteral("message"), r->FMessage},
                             {QStringLiteral("logfile"), r->FLogfile},
                             {QStringLiteral("source"), r->FSourceName},
                             {QStringLiteral("type"), r->GetEventTypeAsString()},
                             {QStringLiteral("computer"), r->FComputerName},
                             {QStringLiteral("user"), r->FUser},
                             {QStringLiteral("code"), r->FEventCode},
                             {QStringLiteral("generated"), LocaleDateTime(r->FTimeGenerated)},
                             {QStringLiteral("written"), LocaleDateTime(r->FTimeWritten)}};
            row->setData(0, RecordRole, view);
            rows << row;
        }
        ListView2->addTopLevelItems(rows);
    }
    ListView2->setUpdatesEnabled(true);
}

void EventLogPanel::ListView2DblClick()
{
    QTreeWidgetItem *row = ListView2->currentItem();
    const QVariantMap view = row ? row->data(0, RecordRole).toMap() : QVariantMap();
    // The "Updating..." row carries no record, so a double-click on it ends here.
    if (view.isEmpty())
        return;
    TEventRecordView record;
    record.message = view.value(QStringLiteral("message")).toString();
    record.logfile = view.value(QStringLiteral("logfile")).toString();
    record.source = view.value(QStringLiteral("source")).toString();
    record.typeText = view.value(QStringLiteral("type")).toString();
    record.computer = view.value(QStringLiteral("computer")).toString();
    record.user = view.value(QStringLiteral("user")).toString();
    record.eventCode = view.value(QStringLiteral("code")).toInt();
    record.timeGenerated = view.value(QStringLiteral("generated")).toString();
    record.timeWritten = view.value(QStringLiteral("written")).toString();
    auto *viewer = new TEventForm(record, window());
    viewer->show();
    viewer->raise();
}

// Runs at each toggle. The button shows the checked names, as in "Error, Warning", shortened to
// its width less 24 pixels; the tooltip has them in full.
void EventLogPanel::UpdateTypeText()
{
    QStringList checked;
    for (QAction *c : TypeChecks)
        if (c->isChecked())
            checked << c->text();
    const QString text = checked.join(QStringLiteral(", "));
    JvCheckedComboBox1->setToolTip(text);
    JvCheckedComboBox1->setText(JvCheckedComboBox1->fontMetrics().elidedText(text, Qt::ElideRight, JvCheckedComboBox1->width() - 24));
}

void EventLogPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Restarts the timer that hideEvent stopped; the next read comes after a full interval, not at
    // once.
    SetInterval();
}

void EventLogPanel::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    FRefresh.stop();
}

} // namespace orsk
