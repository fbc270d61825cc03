// ModifyServiceSettings of both generations: the folders a host takes, those it refuses, and when
// the change shows in Msvm_VirtualSystemManagementServiceSettingData.
#include "CimTestSupport.h"

#include "lab/ServiceSettings.h"
#include "wmi/CimXml.h"

namespace {

using labtest::call;
using labtest::connect;
using labtest::makeLab;
using labtest::returnValue;
using labtest::textOf;
using wmi::Value;

// C: and D: on a fixed disk, E: on a USB disk, F: an optical drive.
const QByteArray kDisks = R"("disks": [
    {"index": 0, "model": "PERC", "sizeGB": 558, "volumes": [{"letter": "C:", "serial": "7A3E1C05", "sizeGB": 120, "freeGB": 48, "partition": 1},
                                                             {"letter": "D:", "serial": "D41F02B6", "sizeGB": 430, "freeGB": 210, "partition": 2}]},
    {"index": 1, "model": "WD Elements", "interface": "USB", "sizeGB": 2000, "volumes": [{"letter": "E:", "serial": "0E9C55A1", "sizeGB": 1863, "freeGB": 911}]}],
  "opticalDrives": [{"drive": "F:"}])";
// Both hosts get the same disks, so a folder is good or bad for both and the tests differ only in
// how each generation answers.
const QByteArray kLab = R"({"hosts": [{"name": "HV08", "generation": "2008R2", )" + kDisks + R"(},
                                      {"name": "HV12", "generation": "2012R2", )" + kDisks + R"(}]})";
// What the settings show before any change. The tests compare with these two folders to prove that
// a refused or pending change has left them alone.
const QString kVmRoot = QStringLiteral("C:\\ProgramData\\Microsoft\\Windows\\Hyper-V");
const QString kVhdRoot = QStringLiteral("C:\\Users\\Public\\Documents\\Hyper-V\\Virtual Hard Disks");

// withJob decides how a change is answered: without it the call returns the result and the change
// is in force at once; with it the call returns 4096 and the result follows when the clock moves.
struct Generation {
    const char *host, *nameSpace;
    bool withJob;
};
// The host's name also becomes the suffix of the test names, so it must be unique here and made of
// characters GoogleTest accepts in a name.
const Generation kGenerations[] = {{"HV08", "root\\virtualization", false}, {"HV12", "root\\virtualization\\v2", true}};

// GoogleTest builds a new object for each test and parameter, so every test starts from the
// default folders. The members are initialised in the order declared, which matters: the lab takes
// the clock, and the session takes a host of the lab.
class ModifyServiceSettingsTest : public ::testing::TestWithParam<Generation> {
protected:
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    std::unique_ptr<lab::Lab> lab = makeLab(kLab, clock);
    std::unique_ptr<wmi::Session> session = connect(*lab->host(QString::fromUtf8(GetParam().host)),
                                                    QString::fromUtf8(GetParam().nameSpace));

    QString servicePath()
    {
        return session->execQuery(QStringLiteral("SELECT * FROM Msvm_VirtualSystemManagementService"), 0).objects.at(0).path();
    }
    // Reads the instance anew on each call, so checks before and after a clock step do not share
    // an old copy.
    wmi::ObjectData settings()
    {
        return session->execQuery(QStringLiteral("SELECT * FROM Msvm_VirtualSystemManagementServiceSettingData"), 0).objects.at(0);
    }
    // Writes an instance as CIM-XML with just the properties given; one that is not listed is
    // absent from the text. A caller can name another class to produce an instance of the wrong
    // kind.
    static QString embedded(std::vector<std::pair<QString, Value>> values,
                            const QString &cls = QStringLiteral("Msvm_VirtualSystemManagementServiceSettingData"))
    {
        wmi::ObjectData o;
        o.className = cls;
        for (auto &[name, value] : values)
            o.properties.push_back({name, value});
        return wmi::toCimXml(o);
    }
    // Takes a Value and not a string so that a test can pass null or text that is no instance at
    // all.
    wmi::ObjectData modify(const Value &settingData)
    {
        return call(*session, servicePath(), QStringLiteral("ModifyServiceSettings"), {{QStringLiteral("SettingData"), settingData}});
    }
    // A change of folders the host refuses: at once with 32773 (2008 generation), or by a job that
    // fails with that code and says why (2012 generation). The job's ErrorDescription, or empty.
    QString refusedFolders(const std::vector<std::pair<QString, Value>> &values)
    {
        const wmi::ObjectData out = modify(Value::string(embedded(values)));
        // The 2008 generation has no more to tell than its code, so the caller gets an empty
        // string, and the clock stays where it was.
        if (!GetParam().withJob) {
            EXPECT_EQ(returnValue(out), 32773u);
            EXPECT_EQ(textOf(out, QStringLiteral("Job")), QStringLiteral("NULL"));
            return QString();
        }
        // Even a bad folder is answered with 4096 here: the call only starts the job, and the
        // failure is found in the job after the clock has moved.
        EXPECT_EQ(returnValue(out), 4096u);
        clock->advance(1000);
        const wmi::ObjectData job = session->getObject(textOf(out, QStringLiteral("Job")));
        EXPECT_EQ(textOf(job, QStringLiteral("JobState")), QStringLiteral("10"));
        EXPECT_EQ(textOf(job, QStringLiteral("ErrorCode")), QStringLiteral("32773"));
        return textOf(job, QStringLiteral("ErrorDescription"));
    }
};

Value s(const QString &text)
{
    return Value::string(text);
}

TEST_P(ModifyServiceSettingsTest, TheHostTakesNewFolders)
{
    // Begins with a refused change to show that it does not get in the way of the next one. With
    // jobs, the helper has moved the clock, so the failed job has ended before the good change is
    // sent.
    refusedFolders({{QStringLiteral("DefaultExternalDataRoot"), s(QStringLiteral("Q:\\x"))}});   // no such drive

    // Two cases at the edge of what is allowed: a folder with a space inside its name, and a
    // drive's root, which keeps its trailing backslash.
    const wmi::ObjectData done = modify(s(embedded({{QStringLiteral("DefaultExternalDataRoot"), s(QStringLiteral("C:\\VMs\\Neu Ordner"))},
                                                    {QStringLiteral("DefaultVirtualHardDiskPath"), s(QStringLiteral("C:\\"))}})));
    if (!GetParam().withJob) {
        EXPECT_EQ(returnValue(done), 0u);
        EXPECT_EQ(textOf(done, QStringLiteral("Job")), QStringLiteral("NULL"));
    } else {
        // Asserted, since without a started job the path read next would lead nowhere.
        ASSERT_EQ(returnValue(done), 4096u);
        const QString job = textOf(done, QStringLiteral("Job"));
        // Until the clock moves, the job stands at 3 and the settings still give the old folder;
        // after 1000 ms it stands at 7 and both new folders are in force.
        EXPECT_EQ(textOf(session->getObject(job), QStringLiteral("JobState")), QStringLiteral("3"));
        EXPECT_EQ(textOf(settings(), QStringLiteral("DefaultExternalDataRoot")), kVmRoot);   // not yet
        clock->advance(1000);
        EXPECT_EQ(textOf(session->getObject(job), QStringLiteral("JobState")), QStringLiteral("7"));
    }
    EXPECT_EQ(textOf(settings(), QStringLiteral("DefaultExternalDataRoot")), QStringLiteral("C:\\VMs\\Neu Ordner"));
    EXPECT_EQ(textOf(settings(), QStringLiteral("DefaultVirtualHardDiskPath")), QStringLiteral("C:\\"));

    // A property the instance leaves null stays as it is.
    modify(s(embedded({{QStringLiteral("DefaultVirtualHardDiskPath"), s(QStringLiteral("C:\\Disks"))},
                       {QStringLiteral("DefaultExternalDataRoot"), Value::null(wmi::CimType::String)}})));
    // Needed where a job makes the change; the other generation has made it already, and the step
    // alters nothing there.
    clock->advance(1000);
    EXPECT_EQ(textOf(settings(), QStringLiteral("DefaultExternalDataRoot")), QStringLiteral("C:\\VMs\\Neu Ordner"));
    EXPECT_EQ(textOf(settings(), QStringLiteral("DefaultVirtualHardDiskPath")), QStringLiteral("C:\\Disks"));
}

TEST_P(ModifyServiceSettingsTest, AFolderTheHostCannotUseIsRefusedAndNothingChanges)
{
    // In order: no text, a relative path, a path without a drive, one relative to the drive's
    // current folder, the USB disk, the optical drive, a network share, a forbidden character, a
    // doubled backslash, a reserved device name, a name ending in a dot, one ending in a space, a
    // colon within a name, and forward slashes.
    const QString refused[] = {
        QString(), QStringLiteral("VMs"), QStringLiteral("\\VMs"), QStringLiteral("C:VMs"), QStringLiteral("E:\\VMs"), QStringLiteral("F:\\VMs"),
        QStringLiteral("\\\\filer\\vms"), QStringLiteral("C:\\VMs|new"), QStringLiteral("C:\\a\\\\b"),
        QStringLiteral("C:\\VMs\\con"), QStringLiteral("C:\\VMs."), QStringLiteral("C:\\VMs \\x"),
        QStringLiteral("C:\\VMs\\a:b"), QStringLiteral("C:/VMs"),
    };
    for (const QString &folder : refused) {
        SCOPED_TRACE(folder.toStdString());
        // The good folder in the same instance does not go through either.
        refusedFolders({{QStringLiteral("DefaultExternalDataRoot"), s(QStringLiteral("C:\\Good"))},
                        {QStringLiteral("DefaultVirtualHardDiskPath"), s(folder)}});
    }
    // These fail as arguments, before a folder is looked at: null, plain text, text that cannot be
    // parsed, and a well-formed instance of another class carrying a good folder.
    const Value others[] = {
        Value::null(wmi::CimType::String),
        s(QStringLiteral("not an instance")),
        // A control character leaves the instance's text no XML.
        s(embedded({{QStringLiteral("DefaultVirtualHardDiskPath"), s(QStringLiteral("C:\\VMs\x01"))}})),
        s(embedded({{QStringLiteral("DefaultExternalDataRoot"), s(QStringLiteral("C:\\Good"))}}, QStringLiteral("Msvm_VirtualSystemSettingData"))),
    };
    // Both generations answer these at once with 32773. No job is started even where a bad folder
    // would get one, which is why refusedFolders is not used here.
    for (const Value &v : others)
        EXPECT_EQ(returnValue(modify(v)), 32773u);
    // Gives a job started in spite of the refusal time to finish, so that a late change could not
    // escape the checks below.
    clock->advance(1000);
    // The folder C:\Good was sent as this property with every bad folder above. Finding the
    // default here shows that an instance is taken whole or not at all.
    EXPECT_EQ(textOf(settings(), QStringLiteral("DefaultExternalDataRoot")), kVmRoot);
    EXPECT_EQ(textOf(settings(), QStringLiteral("DefaultVirtualHardDiskPath")), kVhdRoot);
}

TEST_P(ModifyServiceSettingsTest, FoldersOnEveryFixedVolumeAreTaken)
{
    for (const char *folder : {"D:\\Hyper-V\\Machines", "d:\\", "C:\\VMs"}) {
        SCOPED_TRACE(folder);
        const wmi::ObjectData out = modify(s(embedded({{QStringLiteral("DefaultExternalDataRoot"), s(QString::fromLatin1(folder))}})));
        EXPECT_EQ(returnValue(out), GetParam().withJob ? 4096u : 0u);
        clock->advance(1000);
        EXPECT_EQ(textOf(settings(), QStringLiteral("DefaultExternalDataRoot")), QString::fromLatin1(folder));
    }
}

TEST_P(ModifyServiceSettingsTest, TheRefusalSaysWhy)
{
    // For that generation refusedFolders returns an empty string, so there would be no text to
    // compare.
    if (!GetParam().withJob)
        GTEST_SKIP() << "the 2008 generation answers only its code";
    // The reason depends on what is wrong: a drive that is absent or removable counts as a path
    // not found, a forbidden character as bad syntax, and a path without a drive as invalid.
    const struct {
        const char *folder, *why;
    } cases[] = {
        {"Q:\\VMs", "The system cannot find the path specified."},
        {"E:\\VMs", "The system cannot find the path specified."},   // a removable volume
        {"C:\\VMs\\a|b", "The filename, directory name, or volume label syntax is incorrect."},
        {"VMs", "The specified path is invalid."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.folder);
        const QString description = refusedFolders({{QStringLiteral("DefaultVirtualHardDiskPath"), s(QString::fromLatin1(c.folder))}});
        // The description must name the refused folder as well as the reason; the wording around
        // them is left open by testing for parts of the text.
        EXPECT_TRUE(description.contains(QString::fromLatin1(c.folder))) << description.toStdString();
        EXPECT_TRUE(description.contains(QString::fromLatin1(c.why))) << description.toStdString();
    }
    EXPECT_EQ(textOf(settings(), QStringLiteral("DefaultVirtualHardDiskPath")), kVhdRoot);
}

INSTANTIATE_TEST_SUITE_P(Generations, ModifyServiceSettingsTest, ::testing::ValuesIn(kGenerations),
                         [](const auto &info) { return std::string(info.param.host); });

} // namespace
