// The remote file explorer and path picker on the offscreen platform against a lab host: where
// the picker opens, what OK takes, the file operations and their refusals, hostile names, and a
// host that does not answer.
#include "dialogs/common/MessageDlg.h"
#include "dialogs/explorer/wmiFBrowserMain.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "lab/FileSystem.h"
#include "lab/Lab.h"
#include "lab/Processes.h"
#include "wmi/Directory.h"

#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

// Readable QString values in assertion messages.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// Two volumes with files whose paths also imply their folders, such as D:\ISO\Old. D:\VMs holds
// nothing and so needs an entry of its own. The doubled backslashes are JSON escapes, since the
// raw string leaves them as they are. The credentials must agree with those SetUp() gives the
// host.
const QByteArray kLab = R"({"hosts": [{"name": "HV1", "generation": "2012R2",
  "credentials": {"user": "LAB\\admin", "password": "pw"},
  "disks": [{"index": 0, "model": "Disk", "sizeGB": 500, "volumes": [
      {"letter": "C:", "serial": "11111111", "sizeGB": 100, "freeGB": 50},
      {"letter": "D:", "serial": "22222222", "sizeGB": 400, "freeGB": 200, "partition": 1}]}],
  "files": [
    {"path": "D:\\ISO\\Windows.iso", "sizeMB": 4000},
    {"path": "D:\\ISO\\Linux.iso", "sizeBytes": 1234},
    {"path": "D:\\ISO\\Old\\Legacy.iso", "sizeBytes": 10},
    {"path": "D:\\ISO\\Old\\Deep\\x.txt", "sizeBytes": 3},
    {"path": "D:\\Locked.iso", "sizeBytes": 5, "accessDenied": true},
    {"path": "D:\\VMs", "folder": true}]}]})";

// Gives each test a lab host, a window on it and scripted answers to the message and input boxes.
// Tests steer these by changing answer and typed between steps, and read what was asked from
// messages and prompts.
class RemoteFileExplorerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The directory is made global before the lab puts its hosts into it, so that connections
        // made through the global directory find HV1.
        wmi::Directory::installGlobal(directory);
        lab->install(*directory);
        manager.SetPollingThreads(false);
        manager.SetWMILocatorTimeOutMilliSec(5000);
        host = manager.HyperVServerCollection()->Add();
        host->SetServerNameOrIP("HV1");
        host->SetUserName("LAB\\admin");
        host->SetPassword("pw");
        // The status is set by hand instead of connecting here. The window makes its own
        // connection in BtnConnectClick(), which is part of what the tests look at.
        host->SetStatus(ssConnected);
        lab::setProcessRunTime(labHost(), "", 0);
        // Reads answer when the box is asked for and not when it is installed, so a test can give
        // different replies one after another.
        SetMessageAnswerer([this](const TMessageRequest &r) {
            messages << r.text;
            return answer;
        });
        // An empty optional stands for Cancel, while a string is what the user typed. The caption
        // alone is recorded.
        SetInputQueryAnswerer([this](const QString &caption, const QString &, const QString &) -> std::optional<QString> {
            prompts << caption;
            return typed;
        });
    }
    // Both answerers capture this fixture and must not outlive it. The window is destroyed before
    // the global directory is taken away from under it.
    void TearDown() override
    {
        SetMessageAnswerer(nullptr);
        SetInputQueryAnswerer(nullptr);
        window.reset();
        wmi::Directory::installGlobal(nullptr);
    }
    lab::Host &labHost() { return *lab->host("HV1"); }
    bool onHost(const QString &path) { return lab::fileAt(labHost(), path).has_value(); }

    // Opens the window the way a user sees it with a path already given: the text is set, the
    // connection made and the path then looked up. The new window is built before the assignment
    // destroys the previous one. EXPECT is used because a function that returns a reference cannot
    // use ASSERT.
    TFrmMain &open(const QString &path, TFrmMain::TPickKind kind = TFrmMain::TPickKind::File)
    {
        window = std::make_unique<TFrmMain>(nullptr, host, kind);
        window->FullPathText->setText(path);
        window->show();
        EXPECT_TRUE(window->BtnConnectClick());
        window->SetPathClick();
        return *window;
    }
    // Runs f on the picker once it shows modally and has loaded (its entry point loads first).
    static void onPicker(std::function<void(TFrmMain &)> f)
    {
        // Must be called before PickHostPath(), which blocks until the dialog closes; the timer
        // then fires from the dialog's own event loop. While no picker is modal, or it is still
        // busy, the function queues itself again after 10 ms. f runs once, when the picker is
        // ready for clicks.
        QTimer::singleShot(10, [f] {
            auto *dialog = qobject_cast<TFrmMain *>(QApplication::activeModalWidget());
            if (!dialog || dialog->Busy())
                return onPicker(f);
            f(*dialog);
        });
    }
    // Walks from the current node up to its root and puts each name in front, so the nodes D:, iso
    // and old give D:\iso\old. No current node gives an empty string.
    QString selectedFolder() const
    {
        const QTreeWidgetItem *node = window->TreeViewFolders->currentItem();
        QStringList parts;
        for (; node; node = node->parent())
            parts.prepend(node->text(0));
        return parts.join('\\');
    }
    QString selectedFile() const
    {
        const QTreeWidgetItem *item = window->ListViewFiles->currentItem();
        return item ? item->text(0) : QString();
    }
    QStringList listed() const
    {
        QStringList names;
        for (int i = 0; i < window->ListViewFiles->topLevelItemCount(); ++i)
            names << window->ListViewFiles->topLevelItem(i)->text(0);
        return names;
    }

    std::shared_ptr<wmi::Directory> directory = std::make_shared<wmi::Directory>("labpc");
    // Declared after the directory and before the manager. Members are destroyed in reverse order,
    // so the manager with its host goes first, then the lab, then this fixture's hold on the
    // directory.
    std::unique_ptr<lab::Lab> lab = lab::Lab::fromJson(kLab, {nullptr, "labpc"});
    THyperV_Manager manager;
    // Comes from the manager's collection and is not deleted by the fixture.
    THyperVServerItem *host = nullptr;
    std::unique_ptr<TFrmMain> window;
    QStringList messages, prompts;
    // Yes suits the question before a copy. The tests that delete switch to Ok first.
    QMessageBox::StandardButton answer = QMessageBox::Yes;
    std::optional<QString> typed;
};

// A start path is taken as far as it exists. The text shows the place really reached, or stays as
// typed when not even the drive is known.
TEST_F(RemoteFileExplorerTest, OpensAtTheNearestExistingFolderOrSelectsTheFile)
{
    struct Case {
        const char *start;
        const char *folder;
        const char *file;
        const char *path;   // FullPathText afterwards
    };
    // In the first row two missing levels are dropped and D:\iso\old is selected. In the second
    // the case of the typed path differs from the host's, yet the file is found. The expected
    // names are in lower case after the drive letter because that is how the window lists them.
    const Case cases[] = {
        {"D:\\ISO\\Old\\Gone\\Deeper", "D:\\iso\\old", "", "D:\\iso\\old"},
        {"d:\\iso\\linux.ISO", "D:\\iso", "linux.iso", "D:\\iso\\linux.iso"},
        {"Q:\\Nowhere", "", "", "Q:\\Nowhere"},
        {"", "", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.start);
        open(QString::fromUtf8(c.start));
        EXPECT_EQ(selectedFolder(), QString::fromUtf8(c.folder));
        EXPECT_EQ(selectedFile(), QString::fromUtf8(c.file));
        EXPECT_EQ(window->FullPathText->text(), QString::fromUtf8(c.path));
    }
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
}

// PickHostPath() blocks in a modal dialog, so the clicks are queued with onPicker() beforehand.
// Each queued function serves one dialog.
TEST_F(RemoteFileExplorerTest, ThePickerAnswersTheChosenPathAndFileModeRefusesAFolder)
{
    // OK on a folder in file mode is refused with a message; a file then is taken.
    onPicker([this](TFrmMain &dialog) {
        // The text still names the folder D:\ISO here. The click must leave the dialog open with
        // one message, so that the second click can end it with a file.
        dialog.Button1->click();
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(messages.size(), 1);
        dialog.FullPathText->setText("D:\\ISO\\Windows.iso");
        dialog.Button1->click();
    });
    EXPECT_EQ(TFrmMain::PickHostPath(nullptr, host, "D:\\ISO", TFrmMain::TPickKind::File), "D:\\ISO\\Windows.iso");
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.front().contains("names no file")) << messages.front().toStdString();

    // A folder picker takes the folder; Cancel answers nothing.
    onPicker([](TFrmMain &dialog) { dialog.Button1->click(); });
    // The start folder does not exist, so the picker stands at its parent and OK gives back that
    // parent.
    EXPECT_EQ(TFrmMain::PickHostPath(nullptr, host, "D:\\ISO\\Old\\None", TFrmMain::TPickKind::Folder), "D:\\iso\\old");
    onPicker([](TFrmMain &dialog) { dialog.Button2->click(); });
    // The empty optional tells Cancel apart from a chosen path.
    EXPECT_EQ(TFrmMain::PickHostPath(nullptr, host, "D:\\ISO", TFrmMain::TPickKind::Folder), std::nullopt);
}

// The steps build on one another: the folder pasted into D:\VMs is the one whose file and
// subfolder are deleted later and in which the new folder is made.
TEST_F(RemoteFileExplorerTest, CopyPasteRenameDeleteAndNewFolderChangeTheHostsFiles)
{
    open("D:\\ISO\\Old");
    window->Copy1Click();   // a folder chosen in the tree is copied as a folder
    EXPECT_TRUE(window->CopyIsFolder);
    // The paste target is wherever the window stands, so it has to be moved away from the copied
    // folder first.
    window->FullPathText->setText("D:\\VMs");
    window->SetPathClick();
    window->Paste1Click();
    // A file two levels down shows that the whole tree was copied and not just the top folder.
    EXPECT_TRUE(onHost("D:\\VMs\\old\\Deep\\x.txt"));
    // The remembered source is cleared by the paste, so it serves for one paste only.
    EXPECT_TRUE(window->CopiedFileOrFolder.isEmpty());
    ASSERT_FALSE(messages.isEmpty());
    EXPECT_TRUE(messages.back().startsWith("Copy \"D:\\iso\\old\" to \"D:\\vms\\old\"?")) << messages.back().toStdString();

    window->FullPathText->setText("D:\\ISO\\Linux.iso");
    window->SetPathClick();
    typed = "Ubuntu.iso";
    window->Rename1Click();
    EXPECT_TRUE(onHost("D:\\ISO\\Ubuntu.iso"));
    EXPECT_TRUE(listed().contains("ubuntu.iso"));

    // The deletions below are confirmed with Ok, where the copy above was confirmed with Yes.
    answer = QMessageBox::Ok;
    window->FullPathText->setText("D:\\VMs\\old\\Deep\\x.txt");
    window->SetPathClick();
    window->Delete1Click();
    EXPECT_FALSE(onHost("D:\\VMs\\old\\Deep\\x.txt"));
    // A folder chosen in the tree is deleted as a folder.
    window->FullPathText->setText("D:\\VMs\\old\\Deep");
    window->SetPathClick();
    window->Delete1Click();
    EXPECT_FALSE(onHost("D:\\VMs\\old\\Deep"));
    // With its folder deleted, the window selects the parent, which is also where the new folder
    // goes next.
    EXPECT_EQ(selectedFolder(), "D:\\vms\\old");

    typed = "Web 01";
    window->NewFolder1Click();
    EXPECT_TRUE(onHost("D:\\VMs\\old\\Web 01"));
    EXPECT_EQ(selectedFolder(), "D:\\vms\\old\\web 01");
    // Cancel makes nothing.
    typed = std::nullopt;
    // The count of command lines is compared with the one before, since the earlier steps may have
    // started processes of their own. No increase means Cancel ended the action before the host
    // was asked.
    const int started = lab::commandLines(labHost()).size();
    window->NewFolder1Click();
    EXPECT_EQ(lab::commandLines(labHost()).size(), started);
    // Looked for inside "web 01", as the folder just made is the selected one.
    EXPECT_FALSE(onHost("D:\\VMs\\old\\web 01\\New Folder"));
}

// Covers two kinds of refusal: those that come from the host, shown as a readable sentence, and
// names turned down by the window itself. The file must still be there in both.
TEST_F(RemoteFileExplorerTest, RefusalsAreShownWithTheirMeaning)
{
    answer = QMessageBox::Ok;
    open("D:\\Locked.iso");
    window->Delete1Click();
    EXPECT_TRUE(onHost("D:\\Locked.iso"));
    ASSERT_FALSE(messages.isEmpty());
    EXPECT_EQ(messages.back(), "Delete failed: Access was denied.");

    window->FullPathText->setText("D:\\ISO\\Linux.iso");
    window->SetPathClick();
    typed = "Windows.iso";
    window->Rename1Click();
    EXPECT_EQ(messages.back(), "Rename failed: The object specified already exists.");

    window->FullPathText->setText("D:\\ISO\\Old");
    window->SetPathClick();
    window->Delete1Click();
    EXPECT_EQ(messages.back(), "Delete failed: The directory is not empty.");
    EXPECT_TRUE(onHost("D:\\ISO\\Old\\Legacy.iso"));

    // A name holding a separator or a forbidden character is refused before the host is asked.
    for (const char *name : {"..\\..\\Moved.iso", "a/b.iso", "what?.iso", "x|y"}) {
        SCOPED_TRACE(name);
        window->FullPathText->setText("D:\\ISO\\Linux.iso");
        window->SetPathClick();
        typed = QString::fromUtf8(name);
        window->Rename1Click();
        EXPECT_TRUE(messages.back().contains("is not a name Windows allows")) << messages.back().toStdString();
        EXPECT_TRUE(onHost("D:\\ISO\\Linux.iso"));
    }
}

// Folder names go into a command line on the host. These ones would end a quoted argument, expand
// a variable, break the line, redirect output or climb out of the folder. Each must be refused
// before a command is built.
TEST_F(RemoteFileExplorerTest, AHostileFolderNameStartsNoProcess)
{
    open("D:\\VMs");
    for (const char *name : {"a\" & calc & \"", "%COMSPEC%", "new\nline", "x>y", "..\\up"}) {
        SCOPED_TRACE(name);
        typed = QString::fromUtf8(name);
        window->NewFolder1Click();
        EXPECT_TRUE(messages.back().contains("is not a name Windows allows")) << messages.back().toStdString();
    }
    // Checked once after the loop. It also shows that opening the window and moving in it start no
    // process, so an entry here could only come from one of the names.
    EXPECT_TRUE(lab::commandLines(labHost()).isEmpty());
}

TEST_F(RemoteFileExplorerTest, AnUnreachableHostIsReportedAndTheWindowStaysUsable)
{
    // The window is built by hand because open() expects the connection to succeed.
    labHost().setDown(true);
    window = std::make_unique<TFrmMain>(nullptr, host, TFrmMain::TPickKind::File);
    window->FullPathText->setText("D:\\ISO");
    window->show();
    EXPECT_FALSE(window->BtnConnectClick());
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages.front(), "can't establish a WMI connection to the HV1 server, check the log for more details");
    EXPECT_EQ(window->TreeViewFolders->topLevelItemCount(), 0);
    // A failed connection must clear the busy state and keep the typed path, so that the user can
    // simply try again.
    EXPECT_FALSE(window->Busy());
    EXPECT_EQ(window->FullPathText->text(), "D:\\ISO");
}

// While a call to the host is pending the window goes on handling events, and closing it is put
// off until the call has ended.
TEST_F(RemoteFileExplorerTest, AHangingHostKeepsTheWindowAnsweringAndACloseWaitsForTheCall)
{
    open("D:\\ISO");
    labHost().hang();
    bool servedMeanwhile = false;
    // Queued before SetPathClick(), since it has to fire while that call is waiting. The locals it
    // refers to are still alive then. Without the release at its end the call would stay blocked.
    QTimer::singleShot(50, [&] {
        servedMeanwhile = window->Busy();
        window->reject();   // deferred until the call ends
        EXPECT_TRUE(window->isVisible());
        labHost().release();
    });
    window->FullPathText->setText("D:\\ISO\\Old");
    window->SetPathClick();
    EXPECT_TRUE(servedMeanwhile);
    // The close asked for during the wait has been carried out by the time SetPathClick() returns.
    EXPECT_FALSE(window->isVisible());
}

} // namespace
