/*
 * Collects and checks the settings of a new virtual machine, then starts its creation. SetHost
 * comes before showing; the first show fills the fields from the host. Changes flow one way from
 * there: the machine's name rebuilds its location, that fills the disk's folder and name, and
 * those make up the full disk file name. PageProblem holds the rules for the pages and is asked
 * both when a page is left and again for each page in accept(), which then starts the sequence.
 * m_running and m_finished decide what accept(), reject() and done() may do around it.
 */
#include "dialogs/wizards/TNewVMXiz.h"

#include "dialogs/common/MessageDlg.h"
#include "dialogs/explorer/wmiFBrowserMain.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/ServedCall.h"
#include "engine/core/SwitchItem.h"
#include "engine/hostres/HostFiles.h"

#include <QAbstractButton>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace {

// Item 0 of the switch list; selectedSwitch goes by that position, so a switch with this very name
// can still be told apart.
const QString kNotConnected = QStringLiteral("Not connected");
constexpr int kMaxNameLength = 100;   // what the host keeps of a machine's name
constexpr qint64 kMaxVhdGiB = 2040;
constexpr qint64 kMaxVhdxGiB = 64 * 1024;
// These bounds serve startup, minimum and maximum memory alike.
constexpr qint64 kMinMemoryMB = 32;
constexpr qint64 kMaxMemoryMB = 1000000;
// The longest the wizard waits for the host to say whether an existing disk file is there.
constexpr qint64 kPathCheckMs = 15000;

// Lets callers add one separator of their own: "D:\" becomes "D:", and "D:\VMs\\" becomes
// "D:\VMs".
QString withoutTrailingBackslash(QString path)
{
    while (path.endsWith(QLatin1Char('\\')))
        path.chop(1);
    return path;
}

// A whole number in [lo, hi] typed in the field, or none.
std::optional<qint64> wholeNumber(const QLineEdit *AField, qint64 lo, qint64 hi)
{
    // A blank field fails the conversion and gives none, not 0.
    bool ok = false;
    const qint64 v = AField->text().trimmed().toLongLong(&ok);
    if (!ok || v < lo || v > hi)
        return std::nullopt;
    return v;
}

} // namespace

TNewVMXiz::TNewVMXiz(QWidget *parent) : QWizard(parent)
{
    setupUi(this);
    setWindowFlag(Qt::Tool);
    setOption(QWizard::HaveCustomButton1);
    setOption(QWizard::HaveCustomButton2);
    setButtonText(QWizard::CustomButton1, QStringLiteral("To &Start Page"));
    setButtonText(QWizard::CustomButton2, QStringLiteral("To &Last Page"));
    setButtonText(QWizard::BackButton, QStringLiteral("< &Back"));
    setButtonText(QWizard::NextButton, QStringLiteral("&Next >"));
    setButtonText(QWizard::FinishButton, QStringLiteral("&Finish"));
    setButtonText(QWizard::CancelButton, QStringLiteral("Cancel"));
    setButtonText(QWizard::HelpButton, QStringLiteral("&Help"));
    connect(this, &QWizard::customButtonClicked, this, [this](int which) {
        if (which == QWizard::CustomButton1) {
            while (currentId() != startId() && !visitedIds().isEmpty())
                back();
        } else {
            // Validity is part of the condition because next() returns nothing: on a page with a
            // problem it would stay put and the loop would not end. nextId() is -1 on the last
            // page.
            while (nextId() != -1 && validateCurrentPage())
                next();
        }
    });
    // Only keeps out non-digits and more than seven of them; blanks and ranges are left to
    // PageProblem.
    for (QLineEdit *digits : {nrprocessors_ed, StartupRAM_Ed, MinRam_Ed, MaxRam_Ed, VHDSize})
        digits->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,7}")), digits));
    NetW->setEditable(false);

    // The route map lists the welcome page too, which is never shown.
    m_routeMap = new QListWidget(this);
    m_routeMap->setObjectName(QStringLiteral("JvWizardRouteMapNodes1"));
    m_routeMap->setFocusPolicy(Qt::NoFocus);
    m_routeMap->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_routeMap->setFixedWidth(170);
    // This extra row pushes the real pages down by one, which pageChanged makes up for.
    m_routeMap->addItem(QStringLiteral("Welcome"));
    m_routeMap->item(0)->setFlags(Qt::NoItemFlags);
    for (const int id : pageIds())
        m_routeMap->addItem(page(id)->title());
    setSideWidget(m_routeMap);

    // The progress panel of the creation sequence, over the pages.
    ProgressPanel = new QFrame(this);
    ProgressPanel->setObjectName(QStringLiteral("ProgressPanel"));
    ProgressPanel->setFrameShape(QFrame::Panel);
    ProgressPanel->setFrameShadow(QFrame::Raised);
    ProgressPanel->setLineWidth(2);
    ProgressPanel->setAutoFillBackground(true);
    auto *panelLayout = new QVBoxLayout(ProgressPanel);
    Label15 = new QLabel(QStringLiteral("Please wait..."), ProgressPanel);
    Label15->setObjectName(QStringLiteral("Label15"));
    Label15->setAlignment(Qt::AlignCenter);
    Label15->setWordWrap(true);
    ProgressBar1 = new QProgressBar(ProgressPanel);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setRange(0, 100);
    Button5 = new QPushButton(QStringLiteral("Skip step..."), ProgressPanel);
    Button5->setObjectName(QStringLiteral("Button5"));
    SummaryText = new QPlainTextEdit(ProgressPanel);
    SummaryText->setObjectName(QStringLiteral("SummaryText"));
    SummaryText->setReadOnly(true);
    SummaryText->setLineWrapMode(QPlainTextEdit::NoWrap);
    CloseButton = new QPushButton(QStringLiteral("Close"), ProgressPanel);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    for (QWidget *w : std::initializer_list<QWidget *>{Label15, ProgressBar1, Button5, SummaryText, CloseButton})
        panelLayout->addWidget(w);
    // Hidden one by one and not just with the panel, as showing the panel would otherwise show
    // them all at once.
    ProgressBar1->hide();
    Button5->hide();
    SummaryText->hide();
    CloseButton->hide();
    ProgressPanel->hide();
    connect(Button5, &QPushButton::clicked, this, &TNewVMXiz::Button5Click);
    // Goes straight to the base class, past the checks in the done() override.
    connect(CloseButton, &QPushButton::clicked, this, [this] { QWizard::done(QDialog::Accepted); });

    connect(this, &QWizard::currentIdChanged, this, &TNewVMXiz::pageChanged);
    connect(VMName, &QLineEdit::textChanged, this, &TNewVMXiz::VMNameExit);
    // textEdited comes from typing only. A setText on this field does not run the handler, so
    // VMNameExit calls it itself.
    connect(VMPath, &QLineEdit::textEdited, this, &TNewVMXiz::VMPathChange);
    for (QLineEdit *e : {NVHDName, NVHDPath})
        connect(e, &QLineEdit::textChanged, this, &TNewVMXiz::NVHDNameChange);
    // Both buttons of a pair report a switch, so the handler runs twice; it only recomputes from
    // the current state, so the repeat changes nothing.
    for (QRadioButton *r : {vhdFormat, VHDXFormat})
        connect(r, &QRadioButton::toggled, this, &TNewVMXiz::NVHDNameChange);
    for (QRadioButton *r : {RadioButton1, RadioButton2})
        connect(r, &QRadioButton::toggled, this, &TNewVMXiz::RadioButton1Click);
    connect(EnableDynMem_CH, &QCheckBox::toggled, this, &TNewVMXiz::EnableDynMem_CHClick);
    connect(Button1, &QPushButton::clicked, this, &TNewVMXiz::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TNewVMXiz::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TNewVMXiz::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TNewVMXiz::Button4Click);
    // Host() is looked up at the time of the click, because the host is set only after
    // construction.
    PickPath = [this](const QString &start, bool folder) {
        return TFrmMain::PickHostPath(this, Host(), start, folder ? TFrmMain::TPickKind::Folder : TFrmMain::TPickKind::File);
    };
    VMName->setFocus();
}

void TNewVMXiz::SetHost(THyperVServerItem *AServer)
{
    m_server = AServer;
    // A null server clears all three members, and Host() then returns null.
    m_serial = AServer ? AServer->ItemSerial : 0;
    m_manager = AServer ? AServer->MyRAVivezaz : nullptr;
}

THyperVServerItem *TNewVMXiz::Host() const
{
    if (!m_server || !m_manager)
        return nullptr;
    InventoryLock lock;
    // Address and serial must both match, so a newer item at the same address is not taken for the
    // chosen host.
    return m_manager->HyperVServerCollection()->Holds(m_server, m_serial) ? m_server : nullptr;
}

void TNewVMXiz::showEvent(QShowEvent *event)
{
    QWizard::showEvent(event);
    // The window can be shown again after being hidden; filling the fields a second time would
    // overwrite what the user entered.
    if (!m_shownOnce) {
        m_shownOnce = true;
        FormShow();
    }
    placePanel();
}

void TNewVMXiz::resizeEvent(QResizeEvent *event)
{
    QWizard::resizeEvent(event);
    placePanel();
}

void TNewVMXiz::placePanel()
{
    // Centres the panel, taller when the summary is on screen: a window 700 wide gives x = 146.
    // SummaryText counts as visible only while the panel is shown, so this has to run again after
    // showing it.
    const int w = 408, h = SummaryText->isVisible() ? 320 : 160;
    ProgressPanel->setGeometry((width() - w) / 2, (height() - h) / 2, w, h);
}

void TNewVMXiz::FormShow()
{
    QString path;
    QStringList switches;
    if (THyperVServerItem *host = Host()) {
        // Path and names are copied under the lock, and the controls are filled once it is
        // released.
        InventoryLock lock;
        path = host->FDefaultVMPath;
        THyperVNWSwitchCollection *s = host->HyperVNWSwitchCollection();
        for (int i = 0; s && i < s->Count(); ++i)
            switches << s->GetItem(i)->FElementName;
    }
    VMPath->setText(path);
    // Setting VMPath from code does not pass the folder on, so both disk fields are filled here.
    EVHDFile->setText(path);
    NVHDPath->setText(path);
    // Called by hand because toggled comes only on a change; the state the form starts with would
    // otherwise not reach the dependent fields.
    RadioButton1Click();
    EnableDynMem_CHClick();
    NetW->clear();
    NetW->addItem(kNotConnected);
    NetW->addItems(switches);
    NetW->setCurrentIndex(0);
    NVHDNameChange();
}

void TNewVMXiz::VMNameExit()
{
    QString root;
    if (THyperVServerItem *host = Host()) {
        InventoryLock lock;
        root = host->FDefaultVMPath;
    }
    // Runs at each change of the name and builds the location anew from the host's default folder:
    // "D:\VMs\" and "web1" give "D:\VMs\web1". A location entered earlier is replaced.
    VMPath->setText(withoutTrailingBackslash(root) + QLatin1Char('\\') + VMName->text());
    VMPathChange();
}

void TNewVMXiz::VMPathChange()
{
    // Overwrites the disk fields with the machine's values; edits made there do not flow back. The
    // full file name follows by itself, through textChanged on the new disk's name and folder.
    EVHDFile->setText(VMPath->text());
    NVHDPath->setText(VMPath->text());
    NVHDName->setText(VMName->text());
}

QString TNewVMXiz::ext() const
{
    return VHDXFormat->isChecked() ? QStringLiteral(".vhdx") : QStringLiteral(".vhd");
}

void TNewVMXiz::NVHDNameChange()
{
    // For example "D:\VMs\web1\", "web1" and VHDX give "D:\VMs\web1\web1.vhdx".
    FullNFileName->setText(withoutTrailingBackslash(NVHDPath->text()) + QLatin1Char('\\') + NVHDName->text() + ext());
}

void TNewVMXiz::RadioButton1Click()
{
    // RadioButton1 checked means a new disk, which is also how PageProblem and the summary read
    // it; the two groups are enabled in turn.
    GroupBox1->setEnabled(RadioButton1->isChecked());
    GroupBox2->setEnabled(!GroupBox1->isEnabled());
}

void TNewVMXiz::EnableDynMem_CHClick()
{
    // Without dynamic memory PageProblem ignores these two fields, so they are closed to input.
    MinRam_Ed->setEnabled(EnableDynMem_CH->isChecked());
    MaxRam_Ed->setEnabled(EnableDynMem_CH->isChecked());
}

void TNewVMXiz::pageChanged(int id)
{
    // QWizard reports -1 when it has no current page.
    if (id < 0)
        return;
    // The first page has index 0 and row 1, below the Welcome row.
    m_routeMap->setCurrentRow(pageIds().indexOf(id) + 1);
    if (page(id) == JvWizardInteriorPage2)
        JvWizardInteriorPage2EnterPage();
    else if (page(id) == JvWizardInteriorPage3)
        JvWizardInteriorPage3EnterPage();
    else if (page(id) == JvWizardInteriorPage5)
        JvWizardInteriorPage5EnterPage();
    // Only Back, Finish and Cancel on the summary.
    const bool last = page(id) == JvWizardInteriorPage5;
    button(QWizard::CustomButton1)->setVisible(!last);
    button(QWizard::CustomButton2)->setVisible(!last);
}

void TNewVMXiz::JvWizardInteriorPage2EnterPage()
{
    THyperVServerItem *host = Host();
    // A missing host is treated as an old one. VHD is then forced on each visit, since disabling
    // the VHDX button alone would leave it checked.
    const bool vhdx = host && host->ServerVersion() >= wmi2012;
    VHDXFormat->setEnabled(vhdx);
    // The host's default on the first visit; the user's choice is kept after that.
    if (!m_diskPageSeen || !vhdx)
        (vhdx ? VHDXFormat : vhdFormat)->setChecked(true);
    m_diskPageSeen = true;
    // Needed when the format was already right, because setChecked then sends no signal.
    NVHDNameChange();
}

void TNewVMXiz::JvWizardInteriorPage3EnterPage()
{
    THyperVServerItem *host = Host();
    EnableDynMem_CH->setEnabled(host && host->ServerVersion() >= wmi2008R2sp1);
    // A disabled box keeps its mark, and PageProblem and the summary go by the mark, so it is
    // cleared when the host cannot do dynamic memory.
    if (!EnableDynMem_CH->isEnabled())
        EnableDynMem_CH->setChecked(false);
    EnableDynMem_CHClick();
    // The list is read again; the switch chosen before stays chosen while the host has it.
    const QString chosen = NetW->currentText();
    QStringList switches;
    if (host) {
        InventoryLock lock;
        THyperVNWSwitchCollection *s = host->HyperVNWSwitchCollection();
        for (int i = 0; s && i < s->Count(); ++i)
            switches << s->GetItem(i)->FElementName;
    }
    // Clearing the list drops the current item too, which is why its text was saved beforehand.
    NetW->clear();
    NetW->addItem(kNotConnected);
    NetW->addItems(switches);
    const int again = NetW->findText(chosen);
    NetW->setCurrentIndex(again >= 0 ? again : 0);
}

QString TNewVMXiz::selectedSwitch() const
{
    // Decided by position, not text: item 0, or -1 for no item, gives an empty string.
    return NetW->currentIndex() > 0 ? NetW->currentText() : QString();
}

void TNewVMXiz::JvWizardInteriorPage5EnterPage()
{
    // Collected afresh on each visit and set as a whole, so the summary shows the current entries;
    // the empty strings become blank lines.
    QStringList lines;
    lines << QStringLiteral("Name: ") + VMName->text() << QStringLiteral("Location: ") + VMPath->text()
          << QStringLiteral("CPU Count: ") + nrprocessors_ed->text();
    if (EnableDynMem_CH->isChecked())
        lines << QStringLiteral("Dynamic Memory: True") << QStringLiteral("Minimum RAM: ") + MinRam_Ed->text()
              << QStringLiteral("Maximum RAM: ") + MaxRam_Ed->text();
    else
        lines << QStringLiteral("RAM: ") + StartupRAM_Ed->text();
    lines << QString();
    // NVHDName holds the name without an extension, so it is added here as in the full file name.
    if (RadioButton1->isChecked())
        lines << QStringLiteral("Disk file:  ") + NVHDPath->text() + QLatin1Char('\\') + NVHDName->text() + ext()
              << (FixedSize->isChecked() ? QStringLiteral("Disk Type: Fixed size") : QStringLiteral("Disk Type: Dynamically expanding"));
    else
        lines << QStringLiteral("Existing Disk:  ") + EVHDFile->text();
    lines << QString();
    lines << (DVDIso->text().isEmpty() ? QStringLiteral("ISO file: <NONE>") : QStringLiteral("ISO file:  ") + DVDIso->text());
    lines << QString();
    lines << (selectedSwitch().isEmpty() ? QStringLiteral("Network: <NONE>") : QStringLiteral("Network:  ") + selectedSwitch());
    Memo1->setPlainText(lines.join(QLatin1Char('\n')));
}

// Returns the page's first problem as text, or an empty string, and shows nothing itself, so both
// callers decide what to do. For an existing disk it waits on the host, and the wizard may be gone
// when it returns; callers must check that before using a member.
QString TNewVMXiz::PageProblem(int APageId)
{
    QWizardPage *p = page(APageId);
    if (p == JvWizardInteriorPage4) {
        const QString name = VMName->text().trimmed();
        if (name.isEmpty())
            return QStringLiteral("Give the virtual machine a name.");
        if (name.size() > kMaxNameLength)
            return QStringLiteral("The name may have at most %1 characters.").arg(kMaxNameLength);
        // Tabs and line breaks belong to this category too.
        for (const QChar c : name)
            if (c.category() == QChar::Other_Control)
                return QStringLiteral("The name may not hold control characters.");
        // The location goes to MD in double quotes: nothing in it may end the quoting or be expanded.
        if (!HostFolderPathForMd(VMPath->text().trimmed()))
            return QStringLiteral("The location must be a full folder path on the host without \", %, control "
                                  "characters or characters Windows does not allow in names.");
        return QString();
    }
    if (p == JvWizardInteriorPage2) {
        if (RadioButton1->isChecked()) {
            // Tested with the extension on, so the whole file name has to be allowed and not just
            // the typed part.
            if (!HostFileNameAllowed(NVHDName->text().trimmed() + ext()))
                return QStringLiteral("Give the new disk a name Windows allows.");
            if (!HostFolderPathForMd(NVHDPath->text().trimmed()))
                return QStringLiteral("The disk's location must be a full folder path on the host.");
            // The limit depends on the format, so an accepted 4000 becomes a problem when the user
            // goes from VHDX to VHD.
            const qint64 limit = VHDXFormat->isChecked() ? kMaxVhdxGiB : kMaxVhdGiB;
            if (!wholeNumber(VHDSize, 1, limit))
                return QStringLiteral("The size must be a whole number of GB from 1 to %1.").arg(limit);
            return QString();
        }
        // An existing disk must be a file the host has.
        const QString file = EVHDFile->text().trimmed();
        THyperVServerItem *host = Host();
        if (!host)
            return QStringLiteral("The host is gone.");
        // The worker gets the host and the path by value and reads no control.
        const std::optional<QVariant> kind = CallServingEvents(host, [host, file] {
            return QVariant(int(HostPathKind(*host, file)));
        }, kPathCheckMs);
        // From here on only locals are used, as the wizard may have been destroyed during the
        // wait.
        if (!kind)
            return QStringLiteral("The host did not say whether \"%1\" exists.").arg(file);
        // A path that does not exist is refused here as well.
        if (THostPathKind(kind->toInt()) != THostPathKind::File)
            return QStringLiteral("\"%1\" is no file on the host.").arg(file);
        return QString();
    }
    if (p == JvWizardInteriorPage3) {
        if (!wholeNumber(nrprocessors_ed, 1, 64))
            return QStringLiteral("The number of processors must be a whole number from 1 to 64.");
        const auto startup = wholeNumber(StartupRAM_Ed, kMinMemoryMB, kMaxMemoryMB);
        // Odd values are refused: 1024 passes, 1025 does not.
        if (!startup || *startup % 2 != 0)
            return QStringLiteral("RAM must be an even whole number of MB from %1 to %2.").arg(kMinMemoryMB).arg(kMaxMemoryMB);
        if (EnableDynMem_CH->isChecked()) {
            const auto minimum = wholeNumber(MinRam_Ed, kMinMemoryMB, kMaxMemoryMB);
            const auto maximum = wholeNumber(MaxRam_Ed, kMinMemoryMB, kMaxMemoryMB);
            if (!minimum || !maximum || *minimum % 2 != 0 || *maximum % 2 != 0)
                return QStringLiteral("Minimum and maximum RAM must be even whole numbers of MB from %1 to %2.")
                    .arg(kMinMemoryMB).arg(kMaxMemoryMB);
            // Equal values are allowed: 512, 1024 and 4096 pass as minimum, startup and maximum,
            // while a startup of 256 with that minimum fails. The test above made sure both
            // optionals hold a value.
            if (!(*minimum <= *startup && *startup <= *maximum))
                return QStringLiteral("Minimum RAM may not exceed RAM, nor RAM the maximum.");
        }
        return QString();
    }
    return QString();
}

bool TNewVMXiz::validateCurrentPage()
{
    // PageProblem can serve events while it waits, so the wizard is checked before it becomes the
    // parent of a message.
    QPointer<TNewVMXiz> self(this);
    const QString why = PageProblem(currentId());
    if (!self)
        return false;
    if (!why.isEmpty()) {
        MessageDlg(this, why, QMessageBox::Warning);
        return false;
    }
    // The base class still runs the page's own validatePage().
    return QWizard::validateCurrentPage();
}

void TNewVMXiz::browse(QLineEdit *AField, bool AFolder)
{
    QPointer<TNewVMXiz> self(this);
    // The field's text is where the picker starts. The field belongs to the wizard, so checking
    // the wizard afterwards covers both; without a picked path the text stays.
    const std::optional<QString> path = PickPath(AField->text(), AFolder);
    if (self && path)
        AField->setText(*path);
}

void TNewVMXiz::Button1Click()
{
    browse(VMPath, true);
    VMPathChange();
}
// No further call is needed, since textChanged on this field refreshes the full file name.
void TNewVMXiz::Button2Click() { browse(NVHDPath, true); }
void TNewVMXiz::Button3Click() { browse(EVHDFile, false); }
void TNewVMXiz::Button4Click() { browse(DVDIso, false); }

void TNewVMXiz::accept()
{
    // Finish does nothing while the sequence runs or after it has ended, so the machine is not
    // asked for twice.
    if (m_running || m_finished)
        return;
    // Every page is checked again: a page may have been left by "To Last Page" or changed since.
    for (const int id : pageIds()) {
        // A guard for each page, because each check may wait on the host.
        QPointer<TNewVMXiz> self(this);
        const QString why = PageProblem(id);
        if (!self)
            return;
        // The first problem ends the attempt before anything is created; the wizard stays on the
        // page it shows.
        if (!why.isEmpty()) {
            MessageDlg(this, why, QMessageBox::Warning);
            return;
        }
    }
    jwWizardFinishButtonClick();
}

void TNewVMXiz::reject()
{
    // While the sequence runs the window stays; a close asked for meanwhile comes at its end.
    if (m_running) {
        m_closeWanted = true;
        return;
    }
    QWizard::reject();
}

void TNewVMXiz::done(int r)
{
    // Accepting and rejecting both end in done(), so a close that reaches it directly is put off
    // as well.
    if (m_running) {
        m_closeWanted = true;
        return;
    }
    // Once the sequence has finished, the caller gets Accepted even if the window was closed with
    // Cancel.
    QWizard::done(m_finished ? QDialog::Accepted : r);
}
