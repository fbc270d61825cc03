// Virtual hard disks against lab hosts of both generations: what the creating methods send and
// the job followed to its end, every refusal, a disk's information (also of a missing disk and of
// a path the CIM-XML text has to escape), a merge and its refusal, and the job re-read.
#include "ConnectTestSupport.h"

#include "lab/VirtualDiskFiles.h"
#include "wmi/WbemScripting.h"

namespace {

const QByteArray kLab = R"({"hosts": [
    {"name": ".", "generation": "2012R2"},
    {"name": "HV08", "generation": "2008R2SP1", "machines": [{"name": "11111111-0000-0000-0000-000000000001", "elementName": "OLD"}]},
    {"name": "HV12", "generation": "2012R2", "machines": [{"name": "22222222-0000-0000-0000-000000000001", "elementName": "NEW"}]}]})";
const QString kDiskRoot = QStringLiteral("C:\\Users\\Public\\Documents\\Hyper-V\\Virtual Hard Disks");
constexpr qint64 k127GiB = 136365211648;

class VirtualHardDisksTest : public connecttest::LabEngine<THyperV_Manager>, public ::testing::WithParamInterface<const char *> {
protected:
    void SetUp() override
    {
        LabEngine::SetUp();
        startLab(kLab);
        hv = addHost(QString::fromLatin1(GetParam()), ssNotConnected, false);
        ASSERT_EQ(hv->ConnectInt(), ssConnected);
        v2 = hv->ServerVersion() >= wmi2012;
    }
    lab::Host &host() { return labHost(GetParam()); }
    QString ext() const { return v2 ? QStringLiteral(".vhdx") : QStringLiteral(".vhd"); }
    QString machineDisk() const { return kDiskRoot + (v2 ? QStringLiteral("\\NEW.vhdx") : QStringLiteral("\\OLD.vhd")); }
    // The wizard's choice of operation by generation: VHDX on 2012 hosts unless told otherwise.
    int create(const QString &path, qint64 gib, bool dynamic, wmi::SWbemObject &job, std::optional<int> format = {})
    {
        wmi::SWbemObject out;
        if (!v2)
            return manager->CreateNewVHDInt(nullptr, hv, path, gib, dynamic, out, job);
        return manager->CreateNewVHDIntv2(nullptr, hv, path, gib, format.value_or(3), dynamic ? 3 : 2, out, job);
    }
    std::optional<lab::VirtualDiskFile> file(const QString &path)
    {
        return host().withState([&](lab::HostState &s) -> std::optional<lab::VirtualDiskFile> {
            const lab::VirtualDiskFile *f = s.diskFiles().find(path);
            return f ? std::optional(*f) : std::nullopt;
        });
    }
    static QString value(const QStringList &lines, const QString &name)
    {
        for (const QString &line : lines)
            if (line.startsWith(name + QLatin1Char('=')))
                return line.mid(name.size() + 1);
        return QStringLiteral("<none>");
    }
    static int stateOf(const wmi::SWbemObject &job)
    {
        return int(job.Properties_().Item(QStringLiteral("JobState")).Value().toInt64());
    }

    THyperVServerItem *hv = nullptr;
    bool v2 = false;
};

TEST_P(VirtualHardDisksTest, FixedAndDynamicDisksAreMadeAsAskedAndTheirJobsFollowedToTheEnd)
{
    const struct {
        const char *name;
        bool dynamic;
        lab::DiskType type;
    } cases[] = {{"\\fixed", false, lab::DiskType::Fixed}, {"\\dynamic", true, lab::DiskType::Dynamic}};
    for (const auto &c : cases) {
        const QString path = kDiskRoot + QLatin1String(c.name) + ext();
        wmi::SWbemObject job;
        ASSERT_EQ(create(path, 127, c.dynamic, job), 4096) << c.name;
        ASSERT_TRUE(job) << c.name;
        const auto made = file(path);
        ASSERT_TRUE(made) << c.name;
        EXPECT_EQ(qint64(made->maxInternalSize), k127GiB) << c.name;
        EXPECT_EQ(made->type, c.type) << c.name;
        EXPECT_EQ(made->format, v2 ? lab::DiskFormat::Vhdx : lab::DiskFormat::Vhd) << c.name;

        QString percent;
        EXPECT_FALSE(manager->WaitForJob(percent, hv, job, 0)) << "still running: " << c.name;
        EXPECT_TRUE(manager->WaitForJob(percent, hv, job, 60)) << c.name;
        EXPECT_EQ(stateOf(manager->UpdateJob(nullptr, hv, job)), 7) << "read again after its end: " << c.name;
    }
}

TEST_P(VirtualHardDisksTest, AFixedDiskShowsSeveralPercentagesOnItsWay)
{
    wmi::SWbemObject job;
    ASSERT_EQ(create(kDiskRoot + QStringLiteral("\\big") + ext(), 20, false, job), 4096);
    std::set<qint64> seen;
    while (stateOf(job) <= 4) {
        clock->advance(250);
        job = manager->UpdateJob(nullptr, hv, job);
        seen.insert(job.Properties_().Item(QStringLiteral("PercentComplete")).Value().toInt64());
    }
    EXPECT_EQ(stateOf(job), 7);
    EXPECT_GE(seen.size(), 3u);
    EXPECT_EQ(*seen.rbegin(), 100);
}

TEST_P(VirtualHardDisksTest, TheFormatAndTypeTravelInTheEmbeddedSettings)
{
    if (!v2)
        GTEST_SKIP() << "the 2008 generation sends no format or type";
    const struct {
        int format, type;
        const char *ext;
        lab::DiskFormat madeFormat;
        lab::DiskType madeType;
    } cases[] = {{3, 3, ".vhdx", lab::DiskFormat::Vhdx, lab::DiskType::Dynamic}, {2, 2, ".vhd", lab::DiskFormat::Vhd, lab::DiskType::Fixed}};
    for (const auto &c : cases) {
        const QString path = kDiskRoot + QStringLiteral("\\typed") + QLatin1String(c.ext);
        wmi::SWbemObject out, job;
        EXPECT_EQ(manager->CreateNewVHDIntv2(nullptr, hv, path, 1, c.format, c.type, out, job), 4096);
        const auto made = file(path);
        ASSERT_TRUE(made);
        EXPECT_EQ(made->format, c.madeFormat);
        EXPECT_EQ(made->type, c.madeType);
        EXPECT_TRUE(out);
    }
}

TEST_P(VirtualHardDisksTest, EveryRefusalComesBackWithItsCodeAndNoJob)
{
    const struct {
        const char *what;
        QString path;
        std::optional<int> format;
        int code;
        bool onV1, onV2;
    } cases[] = {
        {"a VHDX on the 2008 generation", kDiskRoot + QStringLiteral("\\x.vhdx"), {}, 32770, true, false},
        {"an extension of another format", kDiskRoot + QStringLiteral("\\x.vhd"), 3, 32773, false, true},
        {"an extension of no format", kDiskRoot + QStringLiteral("\\x.img"), {}, 32773, true, true},
        {"a folder the host lacks", QStringLiteral("C:\\Nowhere\\x") + ext(), {}, 32779, true, true},
    };
    for (const auto &c : cases) {
        if (!(v2 ? c.onV2 : c.onV1))
            continue;
        wmi::SWbemObject job;
        EXPECT_EQ(create(c.path, 10, true, job, c.format), c.code) << c.what;
        EXPECT_FALSE(job) << c.what;
    }

    // A file that exists: the host takes the request and its job fails with the reason.
    wmi::SWbemObject job;
    ASSERT_EQ(create(machineDisk(), 10, true, job), 4096);
    QString percent;
    EXPECT_FALSE(manager->WaitForJob(percent, hv, job, 60));
    const wmi::SWbemObject ended = manager->UpdateJob(nullptr, hv, job);
    EXPECT_EQ(stateOf(ended), 10);
    EXPECT_TRUE(ended.Properties_().Item(QStringLiteral("ErrorDescription")).Value().toString().contains(QStringLiteral("The file exists")));

    // A host that is not connected: nothing is asked.
    hv->SetStatus(ssOffline);
    wmi::SWbemObject none;
    EXPECT_EQ(create(kDiskRoot + QStringLiteral("\\y") + ext(), 1, true, none), -1);
    QStringList lines;
    EXPECT_EQ(manager->GetVHDInfoInt(nullptr, hv, machineDisk(), lines), -1);
    EXPECT_EQ(manager->MergeVHDInt(nullptr, hv, machineDisk(), machineDisk()), -1);
    EXPECT_FALSE(file(kDiskRoot + QStringLiteral("\\y") + ext()));
}

TEST_P(VirtualHardDisksTest, TheInformationOfADiskHasItsSizesOnBothGenerations)
{
    QStringList lines{QStringLiteral("Kept=1"), QStringLiteral("MaxInternalSize=0")};
    ASSERT_EQ(manager->GetVHDInfoInt(nullptr, hv, machineDisk(), lines), 0);
    EXPECT_EQ(value(lines, QStringLiteral("MaxInternalSize")), QString::number(k127GiB)) << "a line of the same name is replaced";
    EXPECT_EQ(value(lines, QStringLiteral("Kept")), QStringLiteral("1")) << "other lines stay";
    EXPECT_EQ(value(lines, QStringLiteral("FileSize")), QString::number(file(machineDisk())->fileSize));
    EXPECT_EQ(value(lines, QStringLiteral("Type")), QStringLiteral("3"));
    EXPECT_EQ(value(lines, QStringLiteral("ParentPath")), QStringLiteral("<none>")) << "a property without value gives no line";
    EXPECT_EQ(value(lines, QStringLiteral("InSavedState")), v2 ? QStringLiteral("<none>") : QStringLiteral("False"));

    QStringList missing{QStringLiteral("Kept=1")};
    EXPECT_EQ(manager->GetVHDInfoInt(nullptr, hv, kDiskRoot + QStringLiteral("\\none") + ext(), missing), 32779);
    EXPECT_EQ(missing, QStringList{QStringLiteral("Kept=1")});
}

TEST_P(VirtualHardDisksTest, APathWithMarkupCharactersReadsAsItIs)
{
    const QString path = kDiskRoot + QStringLiteral("\\R&D & Ops 'one'") + ext();
    wmi::SWbemObject job;
    ASSERT_EQ(create(path, 1, true, job), 4096);
    QStringList lines;
    ASSERT_EQ(manager->GetVHDInfoInt(nullptr, hv, path, lines), 0);
    if (v2)
        EXPECT_EQ(value(lines, QStringLiteral("Path")), path);
    EXPECT_EQ(value(lines, QStringLiteral("MaxInternalSize")), QString::number(qint64(1) << 30));
}

TEST_P(VirtualHardDisksTest, ADifferencingDiskMergesIntoItsParentAndOtherMergesAreRefused)
{
    const QString child = kDiskRoot + QStringLiteral("\\child") + ext();
    host().withState([&](lab::HostState &s) {
        lab::VirtualDiskFile f;
        f.path = child;
        f.format = v2 ? lab::DiskFormat::Vhdx : lab::DiskFormat::Vhd;
        f.type = lab::DiskType::Differencing;
        f.maxInternalSize = 127ull << 30;
        f.fileSize = 3ull << 30;
        f.parentPath = machineDisk();
        s.diskFiles().add(f);
    });
    QStringList lines;
    ASSERT_EQ(manager->GetVHDInfoInt(nullptr, hv, child, lines), 0);
    EXPECT_EQ(value(lines, QStringLiteral("ParentPath")), machineDisk());

    EXPECT_EQ(manager->MergeVHDInt(nullptr, hv, machineDisk(), child), 32773) << "the parent into its child";
    EXPECT_EQ(manager->MergeVHDInt(nullptr, hv, kDiskRoot + QStringLiteral("\\none") + ext(), machineDisk()), 32779);

    const uint64_t parentBefore = file(machineDisk())->fileSize;
    wmi::SWbemObject job;
    ASSERT_EQ(manager->MergeVHDInt(nullptr, hv, child, machineDisk(), &job), 4096);
    QString percent;
    EXPECT_TRUE(manager->WaitForJob(percent, hv, job, 60));
    EXPECT_FALSE(file(child));
    EXPECT_GT(file(machineDisk())->fileSize, parentBefore);
    QStringList gone;
    EXPECT_EQ(manager->GetVHDInfoInt(nullptr, hv, child, gone), 32779);
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, VirtualHardDisksTest, ::testing::Values("HV08", "HV12"));

} // namespace
