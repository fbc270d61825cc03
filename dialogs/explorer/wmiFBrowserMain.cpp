/*
 * Shows a host's drives, folders and files in a modal window, to pick a path or to manage files
 * there. Requests go through CallHost, which runs one at a time on a worker and serves window
 * events meanwhile. Those events may close the window, remove the host or rebuild the tree, so the
 * code relies on QPointers, the host's serial and node paths across a call. FullPathText ties the
 * parts together: selections write it, while SetPathClick, the copy, delete and rename commands
 * and the picker's answer read it.
 */
#include "dialogs/explorer/wmiFBrowserMain.h"

#include "dialogs/common/MessageDlg.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/RemoteProcess.h"
#include "engine/core/ServedCall.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLocale>
#include <QStyle>

#include <stdexcept>

namespace {

// Item data on column 0 of the file list, true for folders: FillFileList sets it, double-click and
// SetPathClick read it.
constexpr int kFolderRole = Qt::UserRole;

// How long new-folder waits for its MD process to end, in seconds.
constexpr int kMdWaitSeconds = 10;

QString quoted(const QString &s)
{
    return QLatin1Char('"') + s + QLatin1Char('"');
}

// Trailing separators are ignored: "C:\Data\vm.vhdx" gives "vm.vhdx" and "C:\Data\" gives "Data".
QString lastPart(const QString &path)
{
    QString p = path;
    while (p.endsWith(QLatin1Char('\\')))
        p.chop(1);
    return p.section(QLatin1Char('\\'), -1);
}

// "C:\Data\vm.vhdx" gives "C:\Data". A bare drive such as "C:\" is trimmed to "C:", has no
// separator left and gives an empty string, which makes Rename1Click leave drives alone.
QString folderPart(const QString &path)
{
    QString p = path;
    while (p.endsWith(QLatin1Char('\\')))
        p.chop(1);
    const qsizetype at = p.lastIndexOf(QLatin1Char('\\'));
    return at < 0 ? QString() : p.left(at);
}

} // namespace

// Answers the trimmed path after OK. No value means cancelled, no host, or a window or host that
// went away meanwhile; an accepted empty path is possible for folders.
std::optional<QString> TFrmMain::PickHostPath(QWidget *parent, THyperVServerItem *AServer, const QString &AStartPath,
                                              TPickKind AKind)
{
    if (!AServer)
        return std::nullopt;
    // Events are served both while loading and in exec, and deleting the parent would delete this
    // window too; hence a test after each such step.
    QPointer<TFrmMain> window = new TFrmMain(parent, AServer, AKind);
    // The result and the path line are read after the window has closed, so closing must not
    // delete it; that is done explicitly below.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->FullPathText->setText(AStartPath);
    // Shown before the first host call, so the user sees the wait message and can cancel during
    // it.
    window->show();
    if (window && window->BtnConnectClick() && window)
        window->SetPathClick();
    if (!window)
        return std::nullopt;
    // An unreachable host still opens the window, as its message said; OK keeps the start path.
    // A close or OK asked for while it loaded has been carried out already.
    const int result = window->isVisible() ? window->exec() : window->result();
    if (!window)
        return std::nullopt;
    std::optional<QString> chosen;
    if (result == QDialog::Accepted && window->Host())
        chosen = window->FullPathText->text().trimmed();
    delete window;
    return chosen;
}

// Uses the picker as a plain explorer. No answer is returned, so OK merely closes the window.
void TFrmMain::ExploreHost(QWidget *parent, THyperVServerItem *AServer)
{
    if (!AServer)
        return;
    QPointer<TFrmMain> window = new TFrmMain(parent, AServer, TPickKind::File);
    // More than looks: accept() takes the hidden button as the sign that no file has to be chosen.
    window->Button2->hide();
    window->FullPathText->clear();
    window->show();
    if (window)
        window->BtnConnectClick();
    if (window && window->isVisible())
        window->exec();
    delete window.data();
}

TFrmMain::TFrmMain(QWidget *parent, THyperVServerItem *AServer, TPickKind AKind) : QDialog(parent), m_kind(AKind)
{
    setupUi(this);
    setModal(true);
    {
        InventoryLock lock;
        // The collection and the serial are kept instead of the item pointer, which could dangle
        // once the host is removed.
        m_hosts = static_cast<THyperVServerCollection *>(AServer->Collection());
        m_serial = AServer->ItemSerial;
        FComputer = AServer->ServerNameOrIP();
        if (m_hosts && m_hosts->MyRAVivezaz)
            m_waitMs = std::max<qint64>(m_hosts->MyRAVivezaz->WMILocatorTimeOutMilliSec(), 1000);
    }
    FullPathText->clear();
    // The wait limit for host calls is the configured locator timeout, but at least 1000 ms: a
    // setting of 200 still waits one second.
    ListViewFiles->setColumnWidth(0, 260);
    ListViewFiles->setColumnWidth(1, 150);
    ListViewFiles->setColumnWidth(2, 140);
    ListViewFiles->setColumnWidth(3, 100);
    Splitter1->setSizes({240, 660});
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setStretchFactor(1, 2);
    // Folders only: the list is not shown and the tree drives the path.
    ListViewFiles->setVisible(m_kind == TPickKind::File);

    PopupMenu1 = new QMenu(this);
    Rename1 = PopupMenu1->addAction(QStringLiteral("Rename"));
    PopupMenu1->addSeparator();
    Copy1 = PopupMenu1->addAction(QStringLiteral("Copy"));
    Paste1 = PopupMenu1->addAction(QStringLiteral("Paste"));
    PopupMenu1->addSeparator();
    Delete1 = PopupMenu1->addAction(QStringLiteral("Delete"));
    NewFolder1 = PopupMenu1->addAction(QStringLiteral("New Folder..."));
    connect(Rename1, &QAction::triggered, this, &TFrmMain::Rename1Click);
    connect(Copy1, &QAction::triggered, this, &TFrmMain::Copy1Click);
    connect(Paste1, &QAction::triggered, this, &TFrmMain::Paste1Click);
    connect(Delete1, &QAction::triggered, this, &TFrmMain::Delete1Click);
    connect(NewFolder1, &QAction::triggered, this, &TFrmMain::NewFolder1Click);
    connect(ListViewFiles, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        // A menu command started during a host call would be refused anyway, so the menu is not
        // offered then.
        if (!m_busy)
            PopupMenu1->popup(ListViewFiles->viewport()->mapToGlobal(at));
    });
    connect(TreeViewFolders, &QTreeWidget::itemSelectionChanged, this, &TFrmMain::TreeViewFoldersChange);
    // Opening a folder that was never read selects it, which reads it.
    connect(TreeViewFolders, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem *node) {
        if (!m_busy && node->childCount() == 0)
            TreeViewFolders->setCurrentItem(node);
    });
    connect(ListViewFiles, &QTreeWidget::itemSelectionChanged, this, &TFrmMain::ListViewFilesChange);
    connect(ListViewFiles, &QTreeWidget::itemDoubleClicked, this, &TFrmMain::ListViewFilesDblClick);
    connect(FullPathText, &QLineEdit::returnPressed, this, &TFrmMain::SetPathClick);
    connect(Button1, &QPushButton::clicked, this, &TFrmMain::accept);
    connect(Button2, &QPushButton::clicked, this, &TFrmMain::reject);
}

// Looked up anew at every call; null once the host has left the collection.
THyperVServerItem *TFrmMain::Host() const
{
    InventoryLock lock;
    return m_hosts ? m_hosts->ItemBySerial(m_serial) : nullptr;
}

// Runs AWork on a worker and returns true only when it ended in time, threw no standard exception,
// and both window and host are still there. False with an empty ErrorText means there is nothing
// to report: busy, closed or host gone. Callers that go on using the window afterwards must first
// check that it still exists.
bool TFrmMain::CallHost(const std::function<void(const THyperVServerItem &)> &AWork)
{
    THyperVServerItem *host = Host();
    if (!host || m_busy)
        return false;
    QPointer<TFrmMain> self(this);
    // Set for the whole wait. Slots triggered by the events served meanwhile test it and return,
    // which keeps host calls from nesting.
    m_busy = true;
    ErrorText.clear();
    // Button2 is left enabled, so a cancel can still be asked for; reject() records it while the
    // call runs.
    for (QWidget *w : {static_cast<QWidget *>(TreeViewFolders), static_cast<QWidget *>(ListViewFiles),
                       static_cast<QWidget *>(FullPathText), static_cast<QWidget *>(Button1)})
        w->setEnabled(false);
    BusyLabel->setText(QStringLiteral("Please wait..."));
    QApplication::setOverrideCursor(Qt::WaitCursor);

    // The worker owns what it writes; the window reads it only after a wait that ended in time.
    auto error = std::make_shared<QString>();
    // The lambda shares ownership of error and holds a copy of AWork, so a worker that finishes
    // after the time limit still writes to valid memory. An empty result means the limit passed.
    const std::optional<QVariant> done = CallServingEvents(host, [host, AWork, error]() -> QVariant {
        try {
            AWork(*host);
        } catch (const std::exception &e) {
            *error = QString::fromUtf8(e.what());
        }
        return true;
    }, m_waitMs);

    // The override cursor belongs to the application, so it is restored even when the window is
    // gone; only then is self tested.
    QApplication::restoreOverrideCursor();
    if (!self)
        return false;
    m_busy = false;
    BusyLabel->clear();
    for (QWidget *w : {static_cast<QWidget *>(TreeViewFolders), static_cast<QWidget *>(ListViewFiles),
                       static_cast<QWidget *>(FullPathText), static_cast<QWidget *>(Button1)})
        w->setEnabled(true);
    if (m_closePending) {
        m_closePending = false;
        // Carries out the close that was put off. It calls the base class directly, so the file
        // check in accept() is not run, and false makes the caller stop.
        QDialog::done(m_pendingResult);
        return false;
    }
    if (!Host())
        return false;
    if (!done) {
        ErrorText = QStringLiteral("The host %1 did not answer in time.").arg(FComputer);
        return false;
    }
    ErrorText = *error;
    return ErrorText.isEmpty();
}

// Replaces the tree with the host's drives and empties the file list. On failure both keep what
// they showed.
bool TFrmMain::BtnConnectClick()
{
    auto drives = std::make_shared<QStringList>();
    if (!CallHost([drives](const THyperVServerItem &h) { *drives = ListHostDrives(h); })) {
        // A removed host or a window closed during the call ends quietly, without a message.
        if (Host() && isVisible())
            ShowErrorBox(this, QStringLiteral("can't establish a WMI connection to the %1 server, check the log for more details")
                                   .arg(FComputer));
        return false;
    }
    TreeViewFolders->clear();
    ListViewFiles->clear();
    for (const QString &drive : std::as_const(*drives)) {
        auto *node = new QTreeWidgetItem(TreeViewFolders, {drive});
        node->setIcon(0, QIcon::fromTheme(QStringLiteral("drive-harddisk"), style()->standardIcon(QStyle::SP_DriveHDIcon)));
        // Draws the expand arrow although no children have been read; expanding the node is what
        // triggers the reading.
        node->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    }
    return true;
}

void TFrmMain::FillFolderTree()
{
    // Saved and put back, because rebuilding the tree can change the selection and with it the
    // path line.
    const QString path = FullPathText->text();
    BtnConnectClick();
    FullPathText->setText(path);
}

// Joins the texts from the drive down: Data below C: gives "C:\Data", and the drive alone gives
// "C:" without a separator. A null node gives an empty path.
QString TFrmMain::NodePath(const QTreeWidgetItem *Node) const
{
    QStringList parts;
    for (const QTreeWidgetItem *n = Node; n; n = n->parent())
        parts.prepend(n->text(0));
    return parts.join(QLatin1Char('\\'));
}

// A null Parent means the top level, the drives. Case is ignored, as Windows does for paths, so
// "data" finds "Data".
QTreeWidgetItem *TFrmMain::FindChildNode(QTreeWidgetItem *Parent, const QString &Text) const
{
    const int count = Parent ? Parent->childCount() : TreeViewFolders->topLevelItemCount();
    for (int i = 0; i < count; ++i) {
        QTreeWidgetItem *child = Parent ? Parent->child(i) : TreeViewFolders->topLevelItem(i);
        if (child->text(0).compare(Text, Qt::CaseInsensitive) == 0)
            return child;
    }
    return nullptr;
}

QIcon TFrmMain::IconFor(const THostFileEntry &AEntry) const
{
    // Theme icons where the desktop has them, the style's own otherwise.
    if (AEntry.IsFolder)
        return QIcon::fromTheme(QStringLiteral("folder"), style()->standardIcon(QStyle::SP_DirIcon));
    const QString ext = AEntry.Extension.toLower();
    if (ext == QLatin1String("iso"))
        return QIcon::fromTheme(QStringLiteral("media-optical"), style()->standardIcon(QStyle::SP_DriveCDIcon));
    if (ext == QLatin1String("vhd") || ext == QLatin1String("vhdx") || ext == QLatin1String("avhd") || ext == QLatin1String("avhdx"))
        return QIcon::fromTheme(QStringLiteral("drive-harddisk"), style()->standardIcon(QStyle::SP_DriveHDIcon));
    return QIcon::fromTheme(QStringLiteral("text-x-generic"), style()->standardIcon(QStyle::SP_FileIcon));
}

void TFrmMain::FillFileList(const THostFolderContents &Contents)
{
    ListViewFiles->setUpdatesEnabled(false);
    // Without this, clearing the list could run ListViewFilesChange and overwrite the path line.
    const QSignalBlocker block(ListViewFiles);
    ListViewFiles->clear();
    const QLocale locale;
    auto add = [&](const THostFileEntry &e) {
        auto *item = new QTreeWidgetItem(ListViewFiles);
        item->setText(0, e.Name);
        // An invalid date leaves the cell empty; folders show the day, files the day and time.
        item->setText(1, !e.Date.isValid() ? QString()
                         : e.IsFolder     ? locale.toString(e.Date.date(), QLocale::ShortFormat)
                                          : locale.toString(e.Date, QLocale::ShortFormat));
        item->setText(2, e.FileType);
        // An entry without a size keeps an empty cell instead of showing 0.
        if (e.Size)
            item->setText(3, locale.toString(qulonglong(*e.Size)));
        item->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
        item->setIcon(0, IconFor(e));
        item->setData(0, kFolderRole, e.IsFolder);
    };
    for (const THostFileEntry &e : Contents.Folders)
        add(e);
    for (const THostFileEntry &e : Contents.Files)
        add(e);
    ListViewFiles->setUpdatesEnabled(true);
}

// Searches nodes already read, one level per path part, and does not ask the host. An empty path
// or an unread folder gives null.
QTreeWidgetItem *TFrmMain::NodeByPath(const QString &APath) const
{
    QTreeWidgetItem *node = nullptr;
    for (const QString &part : APath.split(QLatin1Char('\\'), Qt::SkipEmptyParts)) {
        node = FindChildNode(node, part);
        if (!node)
            return nullptr;
    }
    return node;
}

// Reads one folder from the host and fills its tree children, the file list and the path line. On
// false, none of the three has been filled from the answer.
bool TFrmMain::LoadNode(QTreeWidgetItem *Node)
{
    // Taken before the call, because Node itself may be deleted while events are served.
    const QString path = NodePath(Node);
    auto contents = std::make_shared<THostFolderContents>();
    if (!CallHost([contents, path](const THyperVServerItem &h) { *contents = ListHostFolder(h, path, false); })) {
        // An empty ErrorText means the window closed, the host went or a call was already running,
        // so no message is due.
        if (!ErrorText.isEmpty() && Host())
            ShowErrorBox(this, QStringLiteral("Message : %1 : Trace %2").arg(ErrorText, QString()));
        return false;
    }
    // The tree may have been rebuilt meanwhile: find the folder again.
    Node = NodeByPath(path);
    if (!Node)
        return false;
    // A folder without subfolders is asked again each time it is opened.
    if (Node->childCount() == 0) {
        // Reached when the node has no children yet; existing ones are kept, along with the
        // subfolders already read below them.
        for (const THostFileEntry &folder : contents->Folders) {
            auto *child = new QTreeWidgetItem(Node, {folder.Name});
            child->setIcon(0, IconFor(folder));
            child->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        }
    }
    // Now that the folder has been read, its arrow stays only if it has subfolders.
    Node->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
    FillFileList(*contents);
    FullPathText->setText(path);
    return true;
}

void TFrmMain::SelectNode(QTreeWidgetItem *Node)
{
    {
        // Otherwise the new selection would call TreeViewFoldersChange, which comes back here and
        // reads the folder a second time.
        const QSignalBlocker block(TreeViewFolders);
        TreeViewFolders->setCurrentItem(Node);
    }
    const QString path = NodePath(Node);
    if (LoadNode(Node)) {
        // The node is found by path once more, since the tree may have changed during the load.
        if (QTreeWidgetItem *again = NodeByPath(path))
            again->setExpanded(true);
    }
}

void TFrmMain::TreeViewFoldersChange()
{
    if (m_busy)
        return;
    if (QTreeWidgetItem *node = TreeViewFolders->currentItem())
        SelectNode(node);
}

void TFrmMain::ListViewFilesChange()
{
    const QTreeWidgetItem *node = TreeViewFolders->currentItem();
    const QTreeWidgetItem *item = ListViewFiles->currentItem();
    // When picking folders, the path line follows the tree alone.
    if (!node || !item || m_kind == TPickKind::Folder)
        return;
    FullPathText->setText(NodePath(node) + QLatin1Char('\\') + item->text(0));
}

void TFrmMain::ListViewFilesDblClick()
{
    const QTreeWidgetItem *item = ListViewFiles->currentItem();
    // The click that came first has put this folder's path in the path line through
    // ListViewFilesChange, so opening that path enters the folder.
    if (!m_busy && item && item->data(0, kFolderRole).toBool())
        SetPathClick();
}

// Walks the typed path one part at a time, reading each folder on the way. "C:/Data/vm.iso" is
// split into C:, Data and vm.iso: the first two are opened as tree nodes, and the last is then
// found in the file list and selected.
void TFrmMain::SetPathClick()
{
    if (m_busy)
        return;
    QPointer<TFrmMain> self(this);
    QString text = FullPathText->text().trimmed();
    text.replace(QLatin1Char('/'), QLatin1Char('\\'));
    const QStringList parts = text.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    QString reached;   // the folder opened so far
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString &part = parts.at(i);
        // The list shows the folder opened last, so the final part is looked for there once at
        // least one folder is open. A match that is a folder goes on to the tree search below.
        if (i == parts.size() - 1 && !reached.isEmpty()) {
            // MatchFixedString compares the whole name and ignores case, so "VM.ISO" finds
            // "vm.iso".
            const QList<QTreeWidgetItem *> found = ListViewFiles->findItems(part, Qt::MatchFixedString);
            if (!found.isEmpty() && !found.first()->data(0, kFolderRole).toBool()) {
                ListViewFiles->setCurrentItem(found.first());
                return;
            }
        }
        QTreeWidgetItem *node = FindChildNode(reached.isEmpty() ? nullptr : NodeByPath(reached), part);
        if (!node)
            break;   // the nearest existing folder stays open
        SelectNode(node);
        // Loading served events; the walk ends if the window or the node just opened is no longer
        // there.
        if (!self || !NodeByPath(NodePath(node)))
            return;
        reached = NodePath(node);
    }
}

QString TFrmMain::CurrentFolder() const
{
    const QTreeWidgetItem *node = TreeViewFolders->currentItem();
    return node ? NodePath(node) : QString();
}

// No value means the host gave no usable answer, with a message if there was an error text.
// THostPathKind::None is a real answer: nothing exists at that path. Callers handle the two
// differently.
std::optional<THostPathKind> TFrmMain::KindOf(const QString &APath)
{
    auto kind = std::make_shared<THostPathKind>(THostPathKind::None);
    if (!CallHost([kind, APath](const THyperVServerItem &h) { *kind = HostPathKind(h, APath); })) {
        if (!ErrorText.isEmpty())
            ShowErrorBox(this, ErrorText);
        return std::nullopt;
    }
    return *kind;
}

void TFrmMain::ReportCode(const QString &AWhat, qint64 ACode)
{
    // Zero is success and stays silent; other codes are shown as text.
    if (ACode != 0)
        ShowErrorBox(this, QStringLiteral("%1 failed: %2").arg(AWhat, HostFileResultText(ACode)));
}

// Rebuilds everything from the drives, so changes made on the host become visible, then walks to
// APath or as far as it still exists.
void TFrmMain::Refresh(const QString &APath)
{
    FillFolderTree();
    FullPathText->setText(APath);
    SetPathClick();
}

// Remembers the path and its kind; nothing is copied on the host until Paste1Click.
void TFrmMain::Copy1Click()
{
    if (m_busy)
        return;
    const QString path = FullPathText->text().trimmed();
    // Whether it is a folder is the host's to say, not the list's selection.
    const std::optional<THostPathKind> kind = KindOf(path);
    if (!kind)
        return;
    if (*kind == THostPathKind::None) {
        ShowErrorBox(this, QStringLiteral("%1 is no file or folder on %2.").arg(quoted(path), FComputer));
        return;
    }
    CopiedFileOrFolder = path;
    CopyIsFolder = *kind == THostPathKind::Folder;
}

void TFrmMain::Paste1Click()
{
    if (m_busy || CopiedFileOrFolder.isEmpty())
        return;
    QPointer<TFrmMain> self(this);
    // Into the folder that is open, also while a file of it is selected.
    const QString folder = CurrentFolder();
    if (folder.isEmpty())
        return;
    const QString source = CopiedFileOrFolder;
    // Keeps the source's own name: "C:\ISO\a.iso" pasted into "D:\VMs" becomes "D:\VMs\a.iso".
    const QString target = folder + QLatin1Char('\\') + lastPart(source);
    if (MessageDlg(this, QStringLiteral("Copy %1 to %2?").arg(quoted(source), quoted(target)), QMessageBox::Question,
                   QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes)
        != QMessageBox::Yes)
        return;
    if (!self)
        return;
    // Starts at a failure value, so a call that set no code could not pass for success. The shared
    // pointer keeps it valid for a worker that finishes late.
    auto code = std::make_shared<qint64>(-1);
    // Copied to a local, so the worker does not read a member of a window that may be gone by
    // then.
    const bool isFolder = CopyIsFolder;
    const bool answered = CallHost([code, source, target, isFolder](const THyperVServerItem &h) {
        *code = isFolder ? CopyHostFolder(h, source, target, true) : CopyHostFile(h, source, target);
    });
    if (!self || !Host())
        return;
    // Forgotten after one attempt, successful or not: another paste needs a new copy.
    CopiedFileOrFolder.clear();
    if (!answered)
        ShowErrorBox(this, QStringLiteral("Copy failed: %1").arg(ErrorText));
    else
        ReportCode(QStringLiteral("Copy"), *code);
    if (self)
        Refresh(folder);
}

void TFrmMain::Delete1Click()
{
    if (m_busy)
        return;
    QPointer<TFrmMain> self(this);
    const QString path = FullPathText->text().trimmed();
    if (MessageDlg(this, QStringLiteral("Delete ") + path + QLatin1Char('?'), QMessageBox::Warning,
                   QMessageBox::Ok | QMessageBox::Cancel)
        != QMessageBox::Ok)
        return;
    if (!self)
        return;
    // The host's answer, asked for after the confirmation, decides whether a file or a folder is
    // deleted; DeleteHostPath needs to know which.
    const std::optional<THostPathKind> kind = KindOf(path);
    if (!self || !kind)
        return;
    if (*kind == THostPathKind::None) {
        ShowErrorBox(this, QStringLiteral("%1 is no file or folder on %2.").arg(quoted(path), FComputer));
        return;
    }
    auto code = std::make_shared<qint64>(-1);
    const THostPathKind k = *kind;
    const bool answered = CallHost([code, k, path](const THyperVServerItem &h) { *code = DeleteHostPath(h, k, path); });
    if (!self || !Host())
        return;
    if (!answered)
        ShowErrorBox(this, QStringLiteral("Delete failed: %1").arg(ErrorText));
    else
        ReportCode(QStringLiteral("Delete"), *code);
    // The deleted path is passed on purpose: SetPathClick stops at the first part it cannot find,
    // so deleting "C:\Data\old" leaves "C:\Data" open.
    if (self)
        Refresh(path);
}

void TFrmMain::Rename1Click()
{
    if (m_busy)
        return;
    QPointer<TFrmMain> self(this);
    const QString oldPath = FullPathText->text().trimmed();
    const QString name = lastPart(oldPath);
    const QString folder = folderPart(oldPath);
    // Ends here for an empty path line and for a drive, which has no folder part.
    if (name.isEmpty() || folder.isEmpty())
        return;
    const std::optional<QString> answer =
        InputQuery(this, QStringLiteral("Rename"), QStringLiteral("Enter ne name for ") + quoted(name), name);
    if (!self)
        return;
    // Cancel or an unchanged name sends nothing to the host, yet the refresh at the end still
    // runs.
    if (answer && *answer != name) {
        // A separator would move the item elsewhere; Windows refuses the other characters.
        if (!HostFileNameAllowed(*answer)) {
            ShowErrorBox(this, QStringLiteral("%1 is not a name Windows allows for a file or folder (none of \\ / : * ? \" < > |).")
                                   .arg(quoted(*answer)));
        } else if (const std::optional<THostPathKind> kind = KindOf(oldPath); self && kind) {
            if (*kind == THostPathKind::None) {
                ShowErrorBox(this, QStringLiteral("%1 is no file or folder on %2.").arg(quoted(oldPath), FComputer));
            } else {
                auto code = std::make_shared<qint64>(-1);
                const THostPathKind k = *kind;
                // The item stays in its folder: "C:\Data\a.vhd" renamed to "b.vhd" gives
                // "C:\Data\b.vhd".
                const QString newPath = folder + QLatin1Char('\\') + *answer;
                const bool answered = CallHost([code, k, oldPath, newPath](const THyperVServerItem &h) {
                    *code = RenameHostPath(h, k, oldPath, newPath);
                });
                if (!self || !Host())
                    return;
                if (!answered)
                    ShowErrorBox(this, QStringLiteral("Rename failed: %1").arg(ErrorText));
                else
                    ReportCode(QStringLiteral("Rename"), *code);
            }
        }
    }
    if (self)
        Refresh(folder);
}

void TFrmMain::NewFolder1Click()
{
    if (m_busy)
        return;
    QPointer<TFrmMain> self(this);
    const QString base = CurrentFolder();
    if (base.isEmpty())
        return;
    const std::optional<QString> name =
        InputQuery(this, QStringLiteral("New Folder"), QStringLiteral("Specify the name for the new folder."), QStringLiteral("New Folder"));
    if (!self || !name)
        return;   // Cancel makes nothing
    const QString path = base + QLatin1Char('\\') + *name;
    // Refused before any command line exists: nothing typed can alter the command that runs.
    if (!HostFileNameAllowed(*name) || name->contains(QLatin1Char('%'))) {
        ShowErrorBox(this, QStringLiteral("%1 is not a name Windows allows for a folder (none of \\ / : * ? \" < > | %).")
                               .arg(quoted(*name)));
        return;
    }
    auto made = std::make_shared<bool>(false);
    const bool answered = CallHost([made, path](const THyperVServerItem &h) {
        // Creating the folder starts a process on the host and gives its id. The wait lets that
        // process finish, and whether the folder exists afterwards decides success, not how the
        // process ended.
        const qint32 pid = CreateHostFolder(h, path);
        if (pid != NoRemoteProcess)
            h.WaitForRemoteProcess(pid, kMdWaitSeconds, false);
        *made = HostPathKind(h, path) == THostPathKind::Folder;
    });
    if (!self || !Host())
        return;
    if (!answered)
        ShowErrorBox(this, QStringLiteral("New Folder failed: %1").arg(ErrorText));
    else if (!*made)
        ShowErrorBox(this, QStringLiteral("The host %1 did not make the folder %2.").arg(FComputer, quoted(path)));
    // Opens the new folder when it was made, else the folder it was meant for.
    if (self)
        Refresh(*made ? path : base);
}

void TFrmMain::accept()
{
    // While a host call runs, closing is only noted; CallHost closes the window with this result
    // once the wait is over.
    if (m_busy) {
        m_closePending = true;
        m_pendingResult = QDialog::Accepted;
        return;
    }
    QPointer<TFrmMain> self(this);
    // The host must confirm that the path names a file, but only when picking one. Folder picking
    // and ExploreHost, which hides Button2, skip the question.
    if (m_kind == TPickKind::File && !Button2->isHidden()) {
        const QString path = FullPathText->text().trimmed();
        const std::optional<THostPathKind> kind = KindOf(path);
        if (!self || !kind)
            return;
        if (*kind != THostPathKind::File) {
            ShowErrorBox(this, QStringLiteral("%1 names no file on %2: choose a file.").arg(quoted(path), FComputer));
            return;
        }
    }
    if (self)
        QDialog::accept();
}

void TFrmMain::reject()
{
    // Same postponement as in accept(), with the result of a cancel. Of several requests during
    // one call, the last one counts.
    if (m_busy) {
        m_closePending = true;
        m_pendingResult = QDialog::Rejected;
        return;
    }
    QDialog::reject();
}

void TFrmMain::closeEvent(QCloseEvent *event)
{
    if (m_busy) {
        m_closePending = true;
        m_pendingResult = QDialog::Rejected;
        // Ignoring the event keeps the window open until CallHost has finished with it.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
