// A host's files in root\CIMV2: listings by drive and path, look-ups by name without regard to
// case, the file and folder methods with their documented return codes, and cmd's MD.
#include "CimTestSupport.h"

#include "lab/Disks.h"
#include "lab/FileSystem.h"
#include "lab/Processes.h"

namespace {

using labtest::call;
using labtest::connect;
using labtest::errorOf;
using labtest::returnValue;
using labtest::values;
using wmi::Value;

// Reads and changes a lab host's files through WMI queries, object look-ups and method calls, and
// checks the outcome by a further query or by asking the lab directly. The JSON gives the host a
// fixed disk with C: and D:, a USB disk with E:, and a few files, one of which refuses access.
// Each test starts from a fresh copy of that state, but steps within a test build on one another.
// Folders made by a command line appear when the manual clock reaches the end of its process, so
// those checks depend on when the clock is advanced.
const QByteArray kLab = R"({"hosts": [{"name": "HV1", "generation": "2012R2",
  "disks": [{"index": 0, "model": "Disk", "sizeGB": 500, "volumes": [
      {"letter": "C:", "serial": "11111111", "sizeGB": 100, "freeGB": 50},
      {"letter": "D:", "serial": "22222222", "sizeGB": 400, "freeGB": 200, "partition": 1}]},
    {"index": 1, "model": "USB", "interface": "USB", "removable": true, "sizeGB": 100, "volumes": [
      {"letter": "E:", "serial": "33333333", "sizeGB": 100, "freeGB": 50}]}],
  "files": [
    {"path": "D:\\ISO\\Windows.iso", "sizeMB": 4000, "modified": "2025-02-01T10:00:00"},
    {"path": "D:\\ISO\\Linux.iso", "sizeBytes": 1234},
    {"path": "D:\\ISO\\Old\\Legacy.iso", "sizeBytes": 10},
    {"path": "D:\\ISO\\Old\\Deep\\x.txt", "sizeBytes": 3},
    {"path": "D:\\Locked.iso", "sizeBytes": 5, "accessDenied": true},
    {"path": "D:\\Empty", "folder": true},
    {"path": "E:\\Backup\\b.vhdx", "sizeBytes": 7}]}]})";

class FileSystemTest : public ::testing::Test {
protected:
    // These four members depend on one another in this order: the lab takes the clock, host refers
    // into the lab, and the session is connected to host. Reordering the declarations would use a
    // member before it is initialised.
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    std::unique_ptr<lab::Lab> lab = labtest::makeLab(kLab, clock);
    lab::Host &host = *lab->host("HV1");
    std::unique_ptr<wmi::Session> session = connect(host, "root\\cimv2");

    QStringList names(const QString &wql) { return values(session->execQuery(wql, 32), QStringLiteral("Name")); }
    // Backslashes are doubled because the name stands as a quoted key in an object path: D:\ISO
    // becomes D:\\ISO. replace changes its string in place, hence the copy of path.
    static QString filePath(const QString &path) { return QStringLiteral("CIM_DataFile.Name=\"%1\"").arg(QString(path).replace("\\", "\\\\")); }
    static QString folderPath(const QString &path) { return QStringLiteral("Win32_Directory.Name=\"%1\"").arg(QString(path).replace("\\", "\\\\")); }
    uint32_t method(const QString &objectPath, const QString &name, const labtest::Inputs &in = {})
    {
        return returnValue(call(*session, objectPath, name, in));
    }
    // Asks the lab and not the session, so it shows the state of the files independently of the
    // WMI answers. It finds folders as well as files.
    bool exists(const QString &path) { return lab::fileAt(host, path).has_value(); }
};

TEST_F(FileSystemTest, FoldersAndFilesAreListedByDriveAndPath)
{
    // Path matches direct children: Old is listed, Old\Deep is not. The four backslashes in the
    // literal are two in the WQL text and one in the path. Names come back in lower case, however
    // the lab text spells them.
    EXPECT_EQ(names("SELECT Name FROM CIM_Directory Where Drive=\"D:\" AND Path=\"\\\\ISO\\\\\""),
              QStringList{"d:\\iso\\old"});
    EXPECT_EQ(names("SELECT Name FROM Win32_Directory Where Drive='d:' AND Path='\\\\iso\\\\old\\\\'"),
              QStringList{"d:\\iso\\old\\deep"});
    QStringList files = names("SELECT Name,FileSize,CreationDate, FileType FROM CIM_DataFile Where Drive=\"D:\" AND Path=\"\\\\ISO\\\\\"");
    // Sorted so that the check does not depend on the order in which the host lists files.
    files.sort();
    EXPECT_EQ(files, (QStringList{"d:\\iso\\linux.iso", "d:\\iso\\windows.iso"}));
    // A drive's root lists its folders; Windows' own tree is there on every host.
    const QStringList roots = names("SELECT Name FROM Win32_Directory Where Drive='C:' AND Path='\\\\'");
    // Looks for one entry, since the root of C: may hold other folders as well.
    EXPECT_TRUE(roots.contains("c:\\windows"));

    const wmi::QueryResult iso = session->execQuery("SELECT * FROM CIM_DataFile WHERE Name = 'd:\\\\iso\\\\windows.iso'", 32);
    // ASSERT, because front() on an empty vector is undefined.
    ASSERT_EQ(iso.objects.size(), 1u);
    const wmi::ObjectData &o = iso.objects.front();
    // Shifting by 20 multiplies by 1024 * 1024: 4000 MB is 4194304000 bytes, more than a signed
    // 32-bit int can hold, hence ull.
    EXPECT_EQ(o.property("FileSize")->value.toUInt64(), 4000ull << 20);
    EXPECT_EQ(o.property("Extension")->value.toString(), "iso");
    EXPECT_EQ(o.property("FileName")->value.toString(), "windows");
    EXPECT_EQ(o.property("Drive")->value.toString(), "d:");
    EXPECT_EQ(o.property("Path")->value.toString(), "\\iso\\");
    EXPECT_EQ(o.property("FileType")->value.toString(), "Disc Image File");
    // Compares date and time down to the second and leaves the fraction and UTC offset open.
    EXPECT_TRUE(o.property("LastModified")->value.toString().startsWith("20250201100000"));
    EXPECT_FALSE(o.property("InstallDate")->value.isNull());
}

TEST_F(FileSystemTest, NamesAreFoundWithoutRegardToCase)
{
    for (const char *name : {"D:\\ISO\\WINDOWS.ISO", "d:\\iso\\windows.iso", "D:\\Iso\\Windows.Iso"}) {
        SCOPED_TRACE(name);
        // Both ways to a file are tried with each spelling: a comparison in WHERE here, and the
        // key of an object path in the next check.
        EXPECT_EQ(names(QStringLiteral("SELECT * FROM CIM_DataFile WHERE Name  = \"%1\"").arg(QString(name).replace("\\", "\\\\"))).size(), 1);
        EXPECT_EQ(session->getObject(filePath(name)).className, "CIM_DataFile");
    }
    EXPECT_EQ(session->getObject(folderPath("d:\\ISO\\old")).className, "Win32_Directory");
    // A folder is no data file, and what is not there is not found.
    EXPECT_EQ(errorOf([&] { session->getObject(filePath("D:\\ISO\\Old")); }), "Not found");
    EXPECT_EQ(errorOf([&] { session->getObject(filePath("D:\\ISO\\none.iso")); }), "Not found");
}

TEST_F(FileSystemTest, HyperVHostsHaveTheIntegrationServicesDisc)
{
    // The lab text does not list this file; the host brings it along by itself.
    EXPECT_EQ(names("SELECT Name FROM CIM_DataFile WHERE Name = 'C:\\\\Windows\\\\System32\\\\vmguest.iso'").size(), 1);
    // And the machines' disks and configuration files.
    EXPECT_TRUE(exists("C:\\ProgramData\\Microsoft\\Windows\\Hyper-V"));
}

TEST_F(FileSystemTest, MethodsAnswerTheirDocumentedCodes)
{
    // A null argument sends no FileName at all, as for Delete, while "" sends one that is empty.
    // The two must stay distinct, since the last case tests the empty name.
    struct Case {
        const char *what;
        QString target;
        const char *method;
        const char *argument;   // FileName, or nullptr
        uint32_t code;
    };
    // The cases run in turn on the same host, so each relies on the earlier ones having changed
    // nothing. The same code can have several causes: 21 answers a forbidden character, a copy
    // into the folder itself and an empty name.
    const Case cases[] = {
        {"rename onto an existing name", filePath("D:\\ISO\\Linux.iso"), "Rename", "D:\\ISO\\Windows.iso", 10},
        {"rename to another drive", filePath("D:\\ISO\\Linux.iso"), "Rename", "E:\\Linux.iso", 13},
        {"rename into a folder that is not there", filePath("D:\\ISO\\Linux.iso"), "Rename", "D:\\None\\Linux.iso", 9},
        {"rename to a name Windows refuses", filePath("D:\\ISO\\Linux.iso"), "Rename", "D:\\ISO\\a?b.iso", 21},
        {"rename of a file that refuses", filePath("D:\\Locked.iso"), "Rename", "D:\\Free.iso", 2},
        {"delete of a file that refuses", filePath("D:\\Locked.iso"), "Delete", nullptr, 2},
        {"delete of a folder that holds files", folderPath("D:\\ISO\\Old"), "Delete", nullptr, 14},
        {"copy onto an existing name", filePath("D:\\ISO\\Linux.iso"), "Copy", "D:\\ISO\\Windows.iso", 10},
        {"copy of a file that refuses", filePath("D:\\Locked.iso"), "Copy", "D:\\Copy.iso", 2},
        {"copy of a folder into itself", folderPath("D:\\ISO"), "Copy", "D:\\ISO\\Old\\ISO", 21},
        {"copy without a name", filePath("D:\\ISO\\Linux.iso"), "Copy", "", 21},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        labtest::Inputs in;
        if (c.argument)
            in.push_back({"FileName", Value::string(QString::fromUtf8(c.argument))});
        EXPECT_EQ(method(c.target, c.method, in), c.code);
    }
    // None of the refusals changed anything.
    EXPECT_TRUE(exists("D:\\ISO\\Linux.iso"));
    EXPECT_TRUE(exists("D:\\Locked.iso"));
    EXPECT_TRUE(exists("D:\\ISO\\Old\\Legacy.iso"));
    // A refused copy must not leave a target behind either.
    EXPECT_FALSE(exists("D:\\Copy.iso"));
}

TEST_F(FileSystemTest, MethodsChangeTheFilesTheHostLists)
{
    // The new name lies in another folder of the same drive, which Rename allows; a move to
    // another drive is answered with 13 in the test above.
    EXPECT_EQ(method(filePath("D:\\ISO\\Linux.iso"), "Rename", {{"FileName", Value::string("D:\\Linux-old.iso")}}), 0u);
    EXPECT_FALSE(exists("D:\\ISO\\Linux.iso"));
    // The size from the lab text shows that this is the same file under a new name, not a new one.
    EXPECT_EQ(session->getObject(filePath("d:\\linux-old.iso")).property("FileSize")->value.toUInt64(), 1234u);

    EXPECT_EQ(method(filePath("D:\\ISO\\Windows.iso"), "Copy", {{"FileName", Value::string("E:\\Windows.iso")}}), 0u);
    // Copy may cross drives where Rename may not. b.vhdx is missing from the list because it lies
    // in Backup, not in the root.
    EXPECT_EQ(names("SELECT Name FROM CIM_DataFile WHERE Drive='E:' AND Path='\\\\'"), QStringList{"e:\\windows.iso"});

    // A folder: recursive copy takes everything below it; plain CopyEx only its own files.
    EXPECT_EQ(method(folderPath("D:\\ISO\\Old"), "CopyEx", {{"FileName", Value::string("D:\\All")}, {"Recursive", Value::boolean(true)}}), 0u);
    EXPECT_TRUE(exists("D:\\All\\Deep\\x.txt"));
    EXPECT_EQ(method(folderPath("D:\\ISO\\Old"), "CopyEx", {{"FileName", Value::string("D:\\Flat")}, {"Recursive", Value::boolean(false)}}), 0u);
    EXPECT_TRUE(exists("D:\\Flat\\Legacy.iso"));
    // Without Recursive the subfolder is not even made as an empty one.
    EXPECT_FALSE(exists("D:\\Flat\\Deep"));

    // A folder renamed takes what it holds along.
    EXPECT_EQ(method(folderPath("D:\\All"), "Rename", {{"FileName", Value::string("D:\\Moved")}}), 0u);
    EXPECT_TRUE(exists("D:\\Moved\\Deep\\x.txt"));
    // An empty folder can be deleted; one that holds files is refused with 14.
    EXPECT_EQ(method(folderPath("D:\\Empty"), "Delete"), 0u);
    EXPECT_FALSE(exists("D:\\Empty"));
    EXPECT_EQ(method(filePath("D:\\Flat\\Legacy.iso"), "Delete"), 0u);
    EXPECT_EQ(names("SELECT Name FROM CIM_DataFile WHERE Name = 'D:\\\\Flat\\\\Legacy.iso'").size(), 0);

    // A folder whose file refuses stops the copy there and names it.
    lab::setFileAccessDenied(host, "D:\\ISO\\Old\\Deep\\x.txt", true);
    // The whole output object is kept, as StopFileName is needed beside the return value.
    const wmi::ObjectData out = call(*session, folderPath("D:\\ISO\\Old"), "CopyEx",
                                     {{"FileName", Value::string("D:\\Partial")}, {"Recursive", Value::boolean(true)}});
    EXPECT_EQ(returnValue(out), 2u);
    // Names the source file that refused, in lower case, not the place it was to be copied to.
    EXPECT_EQ(out.property("StopFileName")->value.toString(), "d:\\iso\\old\\deep\\x.txt");
}

TEST_F(FileSystemTest, AnUnpluggedDrivesFilesAreGoneUntilItIsBack)
{
    EXPECT_EQ(names("SELECT Name FROM Win32_Directory WHERE Drive='E:' AND Path='\\\\'"), QStringList{"e:\\backup"});
    // Index 1 is the USB disk that carries E:. Its files are hidden, not lost: the same listing
    // returns after plugging in again.
    lab::setDiskPlugged(host, 1, false);
    EXPECT_TRUE(names("SELECT Name FROM Win32_Directory WHERE Drive='E:' AND Path='\\\\'").isEmpty());
    lab::setDiskPlugged(host, 1, true);
    EXPECT_EQ(names("SELECT Name FROM Win32_Directory WHERE Drive='E:' AND Path='\\\\'"), QStringList{"e:\\backup"});
}

TEST_F(FileSystemTest, MdMakesItsFolderWhenItsProcessEnds)
{
    // Gives the processes 500 milliseconds to run, which is the amount the clock is advanced by
    // below.
    lab::setProcessRunTime(host, "", 500);
    const QString line = "cmd /C MD \"D:\\VMs\\New Machine\\Disks\"";
    EXPECT_EQ(returnValue(call(*session, "Win32_Process", "Create", {{"CommandLine", Value::string(line)}})), 0u);
    // Create has already succeeded, but the clock has not moved, so the process is still running
    // and the folder must not be there yet.
    EXPECT_FALSE(exists("D:\\VMs\\New Machine\\Disks"));
    clock->advance(500);
    // Neither VMs nor New Machine is in the lab text: MD makes the missing parents too, as cmd
    // does with its extensions on.
    EXPECT_EQ(names("SELECT Name FROM Win32_Directory WHERE Drive='D:' AND Path='\\\\VMs\\\\New Machine\\\\'"),
              QStringList{"d:\\vms\\new machine\\disks"});

    // Not on a drive the host lacks, nor where a folder refuses writes; other commands make nothing.
    for (const char *other : {"cmd /C MD \"Q:\\X\"", "cmd /C MD \"C:\\Windows\\X\"", "cmd /C echo D:\\Echo",
                              "cmd.exe /c mkdir D:\\One & md \"D:\\Two\""}) {
        // Create answers 0 for these as well, since it reports the start of cmd and not what the
        // command achieves. All of them start at the same moment, so one advance ends them
        // together.
        ASSERT_EQ(returnValue(call(*session, "Win32_Process", "Create", {{"CommandLine", Value::string(other)}})), 0u);
    }
    clock->advance(500);
    EXPECT_FALSE(exists("C:\\Windows\\X"));
    // A path in the command line is not enough; the command must be MD or mkdir.
    EXPECT_FALSE(exists("D:\\Echo"));
    // Both halves of the line joined by & are carried out, with mkdir as another name for md and
    // with or without quotes.
    EXPECT_TRUE(exists("D:\\One"));
    EXPECT_TRUE(exists("D:\\Two"));
}

TEST_F(FileSystemTest, TheLabFileRefusesAPathThatIsNoFullPath)
{
    const QByteArray bad = R"({"hosts": [{"name": "HV1", "generation": "2012R2", "files": [{"path": "ISO\\x.iso"}]}]})";
    try {
        lab::parseLabFile(bad, "lab.json");
        // Reached if the parser accepts the path; without it the test would pass when nothing is
        // thrown.
        FAIL();
    } catch (const lab::LabFileError &e) {
        // Files are counted from 1 in the message, so the first entry is "file 1".
        EXPECT_TRUE(e.text().startsWith("lab.json: host \"HV1\": file 1: field \"path\" must be a full path")) << e.text().toStdString();
    }
}

} // namespace
