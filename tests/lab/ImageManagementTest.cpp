// Msvm_ImageManagementService of both generations: the disk files a host makes and how long it
// takes, what it refuses with which code, and the information it gives of a disk it has or lacks.
#include "CimTestSupport.h"

#include "lab/FileSystem.h"
#include "lab/ImageManagement.h"
#include "lab/VirtualDiskFiles.h"
#include "wmi/CimXml.h"

#include <set>

namespace {

using labtest::call;
using labtest::connect;
using labtest::makeLab;
using labtest::returnValue;
using wmi::Value;

// One host for each generation, each with one machine. The machines' names matter below, since
// their disks are expected as OLD.vhd and NEW.vhdx.
const QByteArray kLab = R"({"hosts": [
    {"name": "HV08", "generation": "2008R2SP1", "machines": [{"name": "11111111-0000-0000-0000-000000000001", "elementName": "OLD"}]},
    {"name": "HV12", "generation": "2012R2", "machines": [{"name": "22222222-0000-0000-0000-000000000001", "elementName": "NEW"}]}]})";
const QString kDiskRoot = QStringLiteral("C:\\Users\\Public\\Documents\\Hyper-V\\Virtual Hard Disks");
// A 64-bit constant, so that products such as 40 * kGiB, which is 42949672960, do not overflow 32
// bits.
constexpr uint64_t kGiB = uint64_t(1) << 30;

// One parameter of the suite: each test below runs once against each host, through the namespace
// that goes with it.
struct Generation {
    const char *host, *nameSpace;
    bool v2;
};
const Generation kGenerations[] = {{"HV08", "root\\virtualization", false}, {"HV12", "root\\virtualization\\v2", true}};

// The members are initialised in the order they are declared, and each needs the one before: the
// lab takes the clock, the host comes from the lab and the session from the host. Moving one up
// would use a member not yet made. Destruction runs the other way, so the session goes before its
// lab.
class ImageManagementTest : public ::testing::TestWithParam<Generation> {
protected:
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    std::unique_ptr<lab::Lab> lab = makeLab(kLab, clock);
    lab::Host &host = *lab->host(QString::fromUtf8(GetParam().host));
    std::unique_ptr<wmi::Session> session = connect(host, QString::fromUtf8(GetParam().nameSpace));
    bool v2 = GetParam().v2;

    QString service()
    {
        return session->execQuery(QStringLiteral("SELECT * FROM Msvm_ImageManagementService"), 0).objects.at(0).path();
    }
    // A creation as each generation asks for it; format 3 on the 2008 generation is a .vhdx path.
    wmi::ObjectData create(const QString &path, uint64_t bytes, bool fixed, uint16_t format = 2)
    {
        // The older service has a method for each disk type and takes the path and size directly.
        // It has no argument for a format, so the format passed here is ignored and the extension
        // decides.
        if (!v2)
            return call(*session, service(), fixed ? QStringLiteral("CreateFixedVirtualHardDisk") : QStringLiteral("CreateDynamicVirtualHardDisk"),
                        {{QStringLiteral("Path"), Value::string(path)}, {QStringLiteral("MaxInternalSize"), Value::uint64(bytes)}});
        // The newer service has one method for both types. Its settings object carries Type 2 for
        // fixed or 3 for dynamic, and travels as a string of CIM-XML.
        wmi::ObjectData settings;
        settings.className = QStringLiteral("Msvm_VirtualHardDiskSettingData");
        settings.properties = {{QStringLiteral("Type"), Value::uint16(fixed ? 2 : 3)},
                               {QStringLiteral("Format"), Value::uint16(format)},
                               {QStringLiteral("Path"), Value::string(path)},
                               {QStringLiteral("MaxInternalSize"), Value::uint64(bytes)}};
        return call(*session, service(), QStringLiteral("CreateVirtualHardDisk"),
                    {{QStringLiteral("VirtualDiskSettingData"), Value::string(wmi::toCimXml(settings))}});
    }
    // Goes together with format() below: .vhdx with 3 or .vhd with 2. A mixed pair is a refusal
    // case, not a valid creation.
    QString ext() const { return v2 ? QStringLiteral(".vhdx") : QStringLiteral(".vhd"); }
    uint16_t format() const { return v2 ? 3 : 2; }
    // The result holds only the job's path, and the job is fetched again on each call, so progress
    // made since the last advance of the clock is visible.
    wmi::ObjectData job(const wmi::ObjectData &out) { return session->getObject(out.property(QStringLiteral("Job"))->value.toString()); }
    // Looks in the host's state directly, as a check that does not rely on the service under test.
    // The entry is copied inside the callback, so no pointer into the state leaves it; an unknown
    // path gives nullopt.
    std::optional<lab::VirtualDiskFile> file(const QString &path)
    {
        return host.withState([&](lab::HostState &s) -> std::optional<lab::VirtualDiskFile> {
            const lab::VirtualDiskFile *f = s.diskFiles().find(path);
            return f ? std::optional(*f) : std::nullopt;
        });
    }
    wmi::ObjectData info(const QString &path, const char *method = nullptr)
    {
        // Without a method named, each generation is asked in its own way; the newer one also has
        // GetVirtualHardDiskState, which tests name explicitly.
        const QString m = method ? QString::fromLatin1(method) : v2 ? QStringLiteral("GetVirtualHardDiskSettingData") : QStringLiteral("GetVirtualHardDiskInfo");
        return call(*session, service(), m, {{QStringLiteral("Path"), Value::string(path)}});
    }
    // Objects come back as CIM-XML text inside a string property, so they have to be parsed before
    // their properties can be read.
    static wmi::ObjectData embeddedOut(const wmi::ObjectData &out, const char *name)
    {
        return wmi::objectFromCimXml(out.property(QLatin1String(name))->value.toString());
    }
};

TEST_P(ImageManagementTest, AFixedDiskTakesLongerTheLargerItIsAndTheFileIsThereWithItsSize)
{
    const QString small = kDiskRoot + QStringLiteral("\\small") + ext(), large = kDiskRoot + QStringLiteral("\\large") + ext();
    // Both jobs start at the same clock time, so their states can be compared after the same wait.
    const wmi::ObjectData a = create(small, 2 * kGiB, true, format());
    const wmi::ObjectData b = create(large, 40 * kGiB, true, format());
    // With 4096 the work is not done yet but goes on in the job that the result names.
    ASSERT_EQ(returnValue(a), 4096u);
    ASSERT_EQ(returnValue(b), 4096u);

    // Thirty steps of 100 ms make 3 s. Collecting distinct percentages shows that progress moves
    // in stages and does not jump from start to end.
    std::set<uint64_t> percents;
    for (int step = 0; step < 30; ++step) {
        clock->advance(100);
        percents.insert(job(b).property(QStringLiteral("PercentComplete"))->value.toUInt64());
    }
    EXPECT_EQ(job(a).property(QStringLiteral("JobState"))->value.toUInt64(), 7u) << "2 GiB are written within 3 s";
    EXPECT_EQ(job(b).property(QStringLiteral("JobState"))->value.toUInt64(), 4u) << "40 GiB are not";
    EXPECT_GE(percents.size(), 3u);
    EXPECT_EQ(job(b).property(QStringLiteral("ElementName"))->value.toString(), QStringLiteral("Creating Virtual Hard Disk"));

    // The job is still running at this point, yet the file is already there with its full size.
    const auto made = file(large);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->type, lab::DiskType::Fixed);
    EXPECT_EQ(made->format, v2 ? lab::DiskFormat::Vhdx : lab::DiskFormat::Vhd);
    EXPECT_EQ(made->maxInternalSize, 40 * kGiB);
    // The file is larger than the disk it holds, because the format stores data of its own beside
    // the contents.
    EXPECT_GT(made->fileSize, 40 * kGiB);

    // A dynamic one is quick whatever its size, and small on the volume.
    const QString dynamic = kDiskRoot + QStringLiteral("\\dynamic") + ext();
    // Fifty times the size of the large fixed disk, but finished after 500 ms, and its file stays
    // below 8 MiB.
    const wmi::ObjectData d = create(dynamic, 2000 * kGiB, false, format());
    ASSERT_EQ(returnValue(d), 4096u);
    clock->advance(500);
    EXPECT_EQ(job(d).property(QStringLiteral("JobState"))->value.toUInt64(), 7u);
    EXPECT_LT(file(dynamic)->fileSize, 8u * 1024 * 1024);
}

TEST_P(ImageManagementTest, RefusalsAnswerTheDocumentedCodesAndMakeNothing)
{
    // The first row is off by 100 bytes: 1 GiB divides evenly by 512 and the added 100 does not. A
    // .vhd path with format 3 can only be asked for on the newer generation, since the older one
    // is given no format. A .vhdx path on the older one has a code of its own, 32770, apart from
    // the 32773 of a wrong extension.
    const struct {
        const char *what;
        QString path;
        uint64_t bytes;
        uint16_t format;
        uint32_t code;
        // Whether the row applies to each generation; rows that do not are skipped.
        bool onV1, onV2;
    } cases[] = {
        {"a size that is no multiple of 512", kDiskRoot + QStringLiteral("\\a") + ext(), kGiB + 100, format(), 32773, true, true},
        {"no size", kDiskRoot + QStringLiteral("\\a") + ext(), 0, format(), 32773, true, true},
        {"an extension of another format", kDiskRoot + QStringLiteral("\\a.vhd"), kGiB, 3, 32773, false, true},
        {"another extension", kDiskRoot + QStringLiteral("\\a.img"), kGiB, 2, 32773, true, true},
        {"a VHDX on the 2008 generation", kDiskRoot + QStringLiteral("\\a.vhdx"), kGiB, 3, 32770, true, false},
        {"a folder the host lacks", QStringLiteral("C:\\Nowhere\\a") + ext(), kGiB, format(), 32779, true, true},
        {"a relative path", QStringLiteral("a") + ext(), kGiB, format(), 32773, true, true},
    };
    for (const auto &c : cases) {
        if (!(v2 ? c.onV2 : c.onV1))
            continue;
        const wmi::ObjectData out = create(c.path, c.bytes, false, c.format);
        EXPECT_EQ(returnValue(out), c.code) << c.what;
        // A refusal is immediate: the code is the return value, no job is started and no file
        // appears, so the clock need not move.
        EXPECT_TRUE(out.property(QStringLiteral("Job"))->value.isNull()) << c.what;
        EXPECT_FALSE(file(c.path)) << c.what;
    }
}

TEST_P(ImageManagementTest, AFileThatExistsLetsTheJobFail)
{
    // The disk of the lab's own machine serves as the existing file.
    const QString existing = kDiskRoot + (v2 ? QStringLiteral("\\NEW.vhdx") : QStringLiteral("\\OLD.vhd"));
    const uint64_t sizeBefore = file(existing)->fileSize;
    const wmi::ObjectData out = create(existing, kGiB, true, format());
    // Unlike the refusals above, this call is accepted, and the conflict shows only in the job
    // once the clock has moved.
    ASSERT_EQ(returnValue(out), 4096u);
    clock->advance(1000);
    const wmi::ObjectData j = job(out);
    EXPECT_EQ(j.property(QStringLiteral("JobState"))->value.toUInt64(), 10u);
    EXPECT_TRUE(j.property(QStringLiteral("ErrorDescription"))->value.toString().contains(QStringLiteral("The file exists")));
    // A new fixed disk of 1 GiB would have changed the size, so an equal size shows that the
    // existing file was not overwritten.
    EXPECT_EQ(file(existing)->fileSize, sizeBefore);
}

TEST_P(ImageManagementTest, TheInformationOfAMachinesDiskAndOfAMissingOne)
{
    const QString disk = kDiskRoot + (v2 ? QStringLiteral("\\NEW.vhdx") : QStringLiteral("\\OLD.vhd"));
    const wmi::ObjectData out = info(disk);
    ASSERT_EQ(returnValue(out), 0u);
    const wmi::ObjectData described = embeddedOut(out, v2 ? "SettingData" : "Info");
    EXPECT_EQ(described.className, v2 ? QStringLiteral("Msvm_VirtualHardDiskSettingData") : QStringLiteral("Msvm_VirtualHardDiskInfo"));
    // The lab's JSON says nothing about disks, so 127 GiB and the dynamic type 3 are what a
    // machine gets by default.
    EXPECT_EQ(described.property(QStringLiteral("MaxInternalSize"))->value.toUInt64(), 127 * kGiB);
    EXPECT_EQ(described.property(QStringLiteral("Type"))->value.toUInt64(), 3u);
    // The property has to be there with a null value; on a disk without a parent it is not left
    // out.
    EXPECT_TRUE(described.property(QStringLiteral("ParentPath"))->value.isNull());
    if (v2) {
        EXPECT_EQ(described.property(QStringLiteral("Format"))->value.toUInt64(), 3u);
        // Here the property is absent, not null: the newer generation keeps the file's size apart
        // from the settings, and a second method gives it. The older one returns both in one
        // object.
        EXPECT_FALSE(described.property(QStringLiteral("FileSize")));
        const wmi::ObjectData state = embeddedOut(info(disk, "GetVirtualHardDiskState"), "State");
        EXPECT_EQ(state.property(QStringLiteral("FileSize"))->value.toUInt64(), file(disk)->fileSize);
    } else {
        EXPECT_EQ(described.property(QStringLiteral("FileSize"))->value.toUInt64(), file(disk)->fileSize);
    }

    // A missing file is an answer with a code and a null description, not an exception, and the
    // state method of the newer generation gives the same code.
    const wmi::ObjectData missing = info(kDiskRoot + QStringLiteral("\\none") + ext());
    EXPECT_EQ(returnValue(missing), 32779u);
    EXPECT_TRUE(missing.property(v2 ? QStringLiteral("SettingData") : QStringLiteral("Info"))->value.isNull());
    if (v2) {
        EXPECT_EQ(returnValue(info(kDiskRoot + QStringLiteral("\\none.vhdx"), "GetVirtualHardDiskState")), 32779u);
    }
}

// The host's name becomes the suffix of each test, so a failure shows HV08 or HV12 in place of an
// index. Such names have to be unique and free of punctuation.
INSTANTIATE_TEST_SUITE_P(BothGenerations, ImageManagementTest, ::testing::ValuesIn(kGenerations),
                         [](const auto &info) { return std::string(info.param.host); });

} // namespace

namespace {

// A disk file is a file of the host's file system: made by the service it is listed with its size,
// and a .vhdx file the file system got otherwise is a disk the service describes.
TEST_P(ImageManagementTest, DiskFilesAreFilesOfTheHostsFileSystem)
{
    const QString made = kDiskRoot + QStringLiteral("\\made") + ext();
    // The clock is not advanced before the file is looked up, so it has to be listed with its
    // final size as soon as the job has started.
    ASSERT_EQ(returnValue(create(made, 2 * kGiB, true, format())), 4096u);
    const auto disk = file(made);
    ASSERT_TRUE(disk);
    // The size is compared along three ways to the same file: the disk entry, the file system and,
    // below, a CIM_DataFile query.
    const std::optional<lab::FileEntry> entry = lab::fileAt(host, made);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->size, disk->fileSize);
    auto cimv2 = connect(host, QStringLiteral("root\\CIMV2"));
    // In a query string a backslash is an escape character, so each one in the path is doubled;
    // otherwise the name would not match.
    const auto listed = cimv2->execQuery(QStringLiteral("SELECT * FROM CIM_DataFile WHERE Name = \"%1\"")
                                             .arg(QString(made).replace(QLatin1String("\\"), QLatin1String("\\\\"))), 0).objects;
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed.at(0).property(QStringLiteral("FileSize"))->value.toUInt64(), disk->fileSize);

    const QString copied = QStringLiteral("C:\\Copies\\copied") + ext();
    // Added without the image service, with a size of 5 MiB that has to come back unchanged as the
    // disk's file size.
    ASSERT_TRUE(lab::addFile(host, copied, 5 * 1024 * 1024));
    EXPECT_EQ(returnValue(info(copied)), 0u);
    ASSERT_TRUE(file(copied));
    EXPECT_EQ(file(copied)->fileSize, 5u * 1024 * 1024);
    // Being a file of the host is not enough; the extension of a disk format is what the added
    // file had and this one lacks.
    EXPECT_FALSE(file(QStringLiteral("C:\\Windows\\System32\\notepad.exe"))) << "not a disk";

    // Deleted through the file system, the disk is gone for the service too.
    ASSERT_EQ(returnValue(call(*cimv2, QStringLiteral("CIM_DataFile.Name=\"%1\"").arg(QString(copied).replace(QLatin1String("\\"), QLatin1String("\\\\"))),
                               QStringLiteral("Delete"), {})), 0u);
    // Nothing told the image service of the deletion, so a disk entry still found here would mean
    // that the two keep separate lists.
    EXPECT_FALSE(file(copied));
    EXPECT_EQ(returnValue(info(copied)), 32779u) << "file not found";
}

} // namespace
