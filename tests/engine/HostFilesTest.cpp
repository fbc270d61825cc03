// The host file operations against lab hosts: the test, deletion and rename of a file, names that
// hold backslashes and quotes, a file already gone, refusals, and hosts that do not answer; and
// the explorer's listings and folder creation.
#include "EngineFixture.h"

#include "engine/hostres/HostFiles.h"
#include "lab/FileSystem.h"
#include "lab/Lab.h"
#include "lab/Processes.h"
#include "wmi/Directory.h"
#include "wmi/WbemError.h"

namespace {

const QByteArray kLab = R"({"hosts": [
    {"name": "HV1", "generation": "2012R2", "credentials": {"user": "LAB\\admin", "password": "pw"},
     "files": [{"path": "C:\\VMs\\Web\\disk.vhdx", "sizeBytes": 100},
               {"path": "C:\\VMs\\Web\\other.vhdx", "sizeBytes": 50},
               {"path": "C:\\VMs\\Locked.vhdx", "sizeBytes": 5, "accessDenied": true}]}]})";

class HostFilesTest : public EngineFixture {
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        wmi::Directory::installGlobal(directory);
        lab->install(*directory);
        hv1 = addHost("HV1");
        hv1->SetUserName("LAB\\admin");
        hv1->SetPassword("pw");
    }
    void TearDown() override
    {
        EngineFixture::TearDown();
        wmi::Directory::installGlobal(nullptr);
    }
    bool onHost(const QString &path) { return lab::fileAt(*lab->host("HV1"), path).has_value(); }

    std::shared_ptr<wmi::Directory> directory = std::make_shared<wmi::Directory>("labpc");
    std::unique_ptr<lab::Lab> lab = lab::Lab::fromJson(kLab, {clock, "labpc"});
    THyperVServerItem *hv1 = nullptr;
};

TEST_F(HostFilesTest, TestsDeletesAndRenamesAFile)
{
    EXPECT_TRUE(manager->FileExistsInt(hv1, "c:\\vms\\WEB\\disk.vhdx"));
    EXPECT_FALSE(manager->FileExistsInt(hv1, "C:\\VMs\\Web"));   // a folder is no file
    EXPECT_EQ(manager->RenameFileInt(hv1, "C:\\VMs\\Web\\disk.vhdx", "C:\\VMs\\disk.vhdx"), 0);
    EXPECT_TRUE(onHost("C:\\VMs\\disk.vhdx"));
    manager->DeleteFileInt(hv1, "C:\\VMs\\disk.vhdx");
    EXPECT_FALSE(onHost("C:\\VMs\\disk.vhdx"));
    // Already gone: nothing happens, and the code tells so.
    manager->DeleteFileInt(hv1, "C:\\VMs\\disk.vhdx");
    EXPECT_EQ(manager->DeleteHostFileInt(hv1, "C:\\VMs\\disk.vhdx"), 0);
}

TEST_F(HostFilesTest, RefusalsComeBackAsTheMethodsCodes)
{
    EXPECT_EQ(manager->RenameFileInt(hv1, "C:\\VMs\\Web\\disk.vhdx", "C:\\VMs\\Web\\other.vhdx"), 10);
    EXPECT_EQ(manager->RenameFileInt(hv1, "C:\\VMs\\Web\\disk.vhdx", "D:\\disk.vhdx"), 13);
    EXPECT_EQ(manager->DeleteHostFileInt(hv1, "C:\\VMs\\Locked.vhdx"), 2);
    manager->DeleteFileInt(hv1, "C:\\VMs\\Locked.vhdx");   // logged, not raised
    EXPECT_TRUE(onHost("C:\\VMs\\Locked.vhdx"));
    EXPECT_EQ(HostFileResultText(14), "The directory is not empty.");
}

TEST_F(HostFilesTest, NamesWithBackslashesAndQuotesAreEscaped)
{
    // Windows allows no quote in a name, so the host finds no such file, but the texts reach it
    // intact: neither the query nor the object path breaks.
    const QString hostile = "C:\\VMs\\Web\\disk.vhdx\" OR Name LIKE \"%";
    EXPECT_FALSE(manager->FileExistsInt(hv1, hostile));
    manager->DeleteFileInt(hv1, hostile);
    EXPECT_TRUE(onHost("C:\\VMs\\Web\\disk.vhdx"));
    EXPECT_TRUE(onHost("C:\\VMs\\Web\\other.vhdx"));
    try {
        manager->RenameFileInt(hv1, hostile, "C:\\x");
        FAIL() << "a rename of no file raises";
    } catch (const wmi::WbemError &e) {
        EXPECT_EQ(e.description(), "Not found");
    }
    // A path of doubled backslashes is a path the host does not have either.
    EXPECT_FALSE(manager->FileExistsInt(hv1, "C:\\\\VMs\\\\Web\\\\disk.vhdx"));
}

TEST_F(HostFilesTest, HostsThatDoNotAnswer)
{
    lab->host("HV1")->setDown(true);
    EXPECT_FALSE(manager->FileExistsInt(hv1, "C:\\VMs\\Web\\disk.vhdx"));
    manager->DeleteFileInt(hv1, "C:\\VMs\\Web\\disk.vhdx");
    EXPECT_THROW(manager->RenameFileInt(hv1, "C:\\VMs\\Web\\disk.vhdx", "C:\\VMs\\x.vhdx"), wmi::WbemError);
    EXPECT_THROW(ListHostDrives(*hv1), wmi::WbemError);
    // A host that is not connected is not asked at all.
    lab->host("HV1")->setDown(false);
    hv1->SetStatus(ssOffline);
    EXPECT_FALSE(manager->FileExistsInt(hv1, "C:\\VMs\\Web\\disk.vhdx"));
    EXPECT_EQ(manager->RenameFileInt(hv1, "C:\\VMs\\Web\\disk.vhdx", "C:\\VMs\\x.vhdx"), -1);
    EXPECT_TRUE(onHost("C:\\VMs\\Web\\disk.vhdx"));
}

TEST_F(HostFilesTest, ListsFoldersAndFiles)
{
    EXPECT_TRUE(ListHostDrives(*hv1).contains("C:"));
    const THostFolderContents root = ListHostFolder(*hv1, "C:", false);
    QStringList names;
    for (const THostFileEntry &e : root.Folders)
        names << e.Name;
    EXPECT_TRUE(names.contains("vms"));
    const THostFolderContents web = ListHostFolder(*hv1, "C:\\VMs\\Web", false);
    ASSERT_EQ(web.Files.size(), 2u);
    EXPECT_EQ(web.Files.front().FullPath, "c:\\vms\\web\\disk.vhdx");
    EXPECT_EQ(web.Files.front().Size, 100u);
    EXPECT_EQ(web.Files.front().Extension, "vhdx");
    EXPECT_TRUE(web.Files.front().Date.isValid());
    EXPECT_TRUE(ListHostFolder(*hv1, "C:\\VMs\\Web", true).Files.empty());
    EXPECT_EQ(HostPathKind(*hv1, "C:\\VMS\\web"), THostPathKind::Folder);
    EXPECT_EQ(HostPathKind(*hv1, "C:\\VMs\\Web\\disk.vhdx"), THostPathKind::File);
    EXPECT_EQ(HostPathKind(*hv1, "c:\\"), THostPathKind::Folder);
    EXPECT_EQ(HostPathKind(*hv1, "C:\\VMs\\none"), THostPathKind::None);
}

TEST_F(HostFilesTest, FolderCreationRefusesWhatCouldAlterTheCommand)
{
    lab::setProcessRunTime(*lab->host("HV1"), "", 100);
    EXPECT_GT(CreateHostFolder(*hv1, "C:\\VMs\\New one"), 0);
    clock->advance(100);
    EXPECT_TRUE(onHost("C:\\VMs\\New one"));
    for (const char *bad : {"C:\\VMs\\a\" & calc & \"", "C:\\VMs\\%PATH%", "C:\\VMs\\a\nb", "C:\\VMs\\a|b", "C:\\VMs\\a>b",
                            "VMs\\relative", "C:\\"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(CreateHostFolder(*hv1, QString::fromUtf8(bad)), std::invalid_argument);
    }
    EXPECT_EQ(lab::commandLines(*lab->host("HV1")), QStringList{"cmd /C MD \"C:\\VMs\\New one\""});
}

} // namespace
