#pragma once
// The "Remote File Explorer": the drives, folders and files of one host, read through the
// engine (engine/hostres/HostFiles.h) on a worker while the window keeps answering, with copy,
// paste, rename, delete and new folder on the host. It is also the path picker of every dialog
// that asks for a folder or file on a host:
//
//     if (const std::optional<QString> path =
//             TFrmMain::PickHostPath(this, host, vhdPath->text(), TFrmMain::TPickKind::Folder))
//         vhdPath->setText(*path);
//
// PickHostPath opens the window modally on AServer at AStartPath (at its nearest existing folder
// when the path is not all there; a file path selects the file) and answers the path the user
// chose with OK, or nothing for Cancel, for a host that went away meanwhile, or when the window
// was closed. In File mode OK refuses, with a message, a path that names no file on the host.
// ExploreHost is the plain explorer of the main window (no Cancel button).
//
// The window holds the host by its serial and looks it up again after every wait, so the host
// may be removed while the window is open. Call both on the GUI thread.
#include "engine/hostres/HostFiles.h"

#include "ui_wmiFBrowserMain.h"

#include <QDialog>
#include <QMenu>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class THyperVServerCollection;
class THyperVServerItem;

class TFrmMain : public QDialog, public Ui::TFrmMain {
    Q_OBJECT
public:
    enum class TPickKind { File, Folder };

    static std::optional<QString> PickHostPath(QWidget *parent, THyperVServerItem *AServer, const QString &AStartPath,
                                               TPickKind AKind);
    static void ExploreHost(QWidget *parent, THyperVServerItem *AServer);

    // The steps the two entry points take, for tests that drive the window themselves.
    TFrmMain(QWidget *parent, THyperVServerItem *AServer, TPickKind AKind);
    bool BtnConnectClick();   // lists the drives; false (after the message) when the host does not answer
    void SetPathClick();      // moves tree and list to the path in FullPathText

    // The file operations of the list's menu (PopupMenu1).
    void Copy1Click();
    void Paste1Click();
    void Delete1Click();
    void Rename1Click();
    void NewFolder1Click();

    QString CopiedFileOrFolder;   // the pending copy; empty: none
    bool CopyIsFolder = false;
    QMenu *PopupMenu1 = nullptr;
    QAction *Rename1 = nullptr, *Copy1 = nullptr, *Paste1 = nullptr, *Delete1 = nullptr, *NewFolder1 = nullptr;

    QString FComputer;            // the host's name, for messages
    bool Busy() const { return m_busy; }

    void reject() override;
    void accept() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // Runs AWork on a worker for the host while the window keeps serving events, with a busy
    // cursor and its controls off. False when the host is gone, the window closed meanwhile, the
    // wait ran out or the work raised (ErrorText then says what happened).
    bool CallHost(const std::function<void(const THyperVServerItem &)> &AWork);
    THyperVServerItem *Host() const;   // nullptr once the host is gone

    void TreeViewFoldersChange();
    void ListViewFilesChange();
    void ListViewFilesDblClick();
    bool LoadNode(QTreeWidgetItem *Node);           // its subfolders (first time) and its contents
    void SelectNode(QTreeWidgetItem *Node);         // selects and loads it
    QString NodePath(const QTreeWidgetItem *Node) const;
    QTreeWidgetItem *FindChildNode(QTreeWidgetItem *Parent, const QString &Text) const;
    QTreeWidgetItem *NodeByPath(const QString &APath) const;
    void FillFolderTree();                          // the drive list
    void FillFileList(const THostFolderContents &Contents);
    std::optional<THostPathKind> KindOf(const QString &APath);
    QString CurrentFolder() const;                  // the selected folder's path
    void ReportCode(const QString &AWhat, qint64 ACode);
    void Refresh(const QString &APath);             // drives again, then down to APath
    QIcon IconFor(const THostFileEntry &AEntry) const;

    THyperVServerCollection *m_hosts = nullptr;
    uint64_t m_serial = 0;
    qint64 m_waitMs = 10000;
    TPickKind m_kind;
    bool m_busy = false;
    bool m_closePending = false;   // a close or Cancel during a wait, carried out after it
    int m_pendingResult = QDialog::Rejected;
    QString ErrorText;
};
