// GetSummaryInformation of the management service, on both versions of the namespace.
#include "LabTestSupport.h"

#include "lab/Thumbnail.h"

#include <set>

namespace {

using labtest::connect;
using labtest::makeLab;
using wmi::Value;

const char *kRunning = "AAAAAAAA-0000-0000-0000-000000000001";
const char *kOff = "AAAAAAAA-0000-0000-0000-000000000002";
const char *kSnapshot = "BBBBBBBB-0000-0000-0000-000000000001";

const QByteArray kLab = R"({"hosts": [{"name": "HV", "generation": "2012", "machines": [
    {"name": "AAAAAAAA-0000-0000-0000-000000000001", "elementName": "WEB", "state": "running", "upTimeSeconds": 90,
     "memoryMB": 2048, "processors": 2, "guestOS": "Windows Server 2012 R2 Standard", "notes": "front end",
     "snapshots": [{"id": "BBBBBBBB-0000-0000-0000-000000000001", "elementName": "before update", "notes": "clean"}]},
    {"name": "AAAAAAAA-0000-0000-0000-000000000002", "elementName": "IDLE", "state": "off", "processors": 1,
     "guestOS": "Windows 8.1 Enterprise"}]}]})";

const char *kNamespaces[] = {"root\\virtualization", "root\\virtualization\\v2"};

class SummaryInformationTest : public ::testing::Test {
protected:
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    std::unique_ptr<lab::Lab> lab = makeLab(kLab, clock);

    QString settingsPath(const char *ns, const char *guid)
    {
        return QStringLiteral("\\\\HV\\%1:Msvm_VirtualSystemSettingData.InstanceID=\"Microsoft:%2\"").arg(ns, guid);
    }

    // Calls the method with references to the given settings (none: SettingData stays null).
    wmi::ObjectData call(const char *ns, const QStringList &settings, std::vector<uint32_t> codes)
    {
        auto session = connect(*lab->host("HV"), ns);
        wmi::ObjectData in;
        in.className = "__PARAMETERS";
        if (!settings.isEmpty()) {
            std::vector<Value> refs;
            for (const QString &s : settings)
                refs.push_back(Value::reference(s));
            in.properties.push_back({"SettingData", Value::array(wmi::CimType::Reference, refs)});
        }
        std::vector<Value> requested;
        for (uint32_t c : codes)
            requested.push_back(Value::uint32(c));
        in.properties.push_back({"RequestedInformation", Value::array(wmi::CimType::UInt32, requested)});
        const QString service = session->execQuery("SELECT * FROM Msvm_VirtualSystemManagementService", 0).objects.at(0).path();
        return session->execMethod(service, "GetSummaryInformation", in);
    }

    static std::vector<const wmi::ObjectData *> summaries(const wmi::ObjectData &out)
    {
        std::vector<const wmi::ObjectData *> list;
        for (const Value &v : out.property("SummaryInformation")->value.elements())
            list.push_back(v.toObject());
        return list;
    }
};

TEST_F(SummaryInformationTest, WithoutSettingDataAnswersForEveryMachine)
{
    for (const char *ns : kNamespaces) {
        const wmi::ObjectData out = call(ns, {}, {0, 1, 100});
        EXPECT_EQ(out.property("ReturnValue")->value.toUInt64(), 0u) << ns;
        const auto list = summaries(out);
        ASSERT_EQ(list.size(), 2u) << ns;
        EXPECT_EQ(list[0]->className, "Msvm_SummaryInformation");
        EXPECT_EQ(list[0]->property("Name")->value.toString(), kRunning);
        EXPECT_EQ(list[0]->property("ElementName")->value.toString(), "WEB");
        EXPECT_EQ(list[0]->property("EnabledState")->value.toUInt64(), 2u);
        EXPECT_EQ(list[1]->property("Name")->value.toString(), kOff);
        EXPECT_EQ(list[1]->property("EnabledState")->value.toUInt64(), 3u);
        // What was not asked for stays null.
        EXPECT_TRUE(list[0]->property("NumberOfProcessors")->value.isNull());
    }
}

TEST_F(SummaryInformationTest, AnswersEachRequestedCodeAndIgnoresUnknownOnes)
{
    for (const char *ns : kNamespaces) {
        const wmi::ObjectData out = call(ns, {settingsPath(ns, kRunning), settingsPath(ns, kOff)},
                                         {3, 4, 101, 102, 103, 104, 105, 106, 109, 500});
        EXPECT_EQ(out.property("ReturnValue")->value.toUInt64(), 0u) << ns;
        const auto list = summaries(out);
        ASSERT_EQ(list.size(), 2u) << ns;
        const wmi::ObjectData &on = *list[0];
        EXPECT_EQ(on.property("Notes")->value.toString(), "front end");
        EXPECT_EQ(on.property("NumberOfProcessors")->value.toUInt64(), 2u);
        EXPECT_LE(on.property("ProcessorLoad")->value.toUInt64(), 100u);
        EXPECT_EQ(on.property("ProcessorLoadHistory")->value.elements().size(), 100u);
        EXPECT_EQ(on.property("MemoryUsage")->value.toUInt64(), 2048u);
        EXPECT_EQ(on.property("Heartbeat")->value.toUInt64(), 2u);
        EXPECT_EQ(on.property("UpTime")->value.toUInt64(), 90000u);
        EXPECT_EQ(on.property("GuestOperatingSystem")->value.toString(), "Windows Server 2012 R2 Standard");
        EXPECT_EQ(on.property("HealthState")->value.toUInt64(), 5u);

        const wmi::ObjectData &off = *list[1];
        EXPECT_EQ(off.property("NumberOfProcessors")->value.toUInt64(), 1u);
        EXPECT_EQ(off.property("ProcessorLoad")->value.toUInt64(), 0u);
        EXPECT_EQ(off.property("UpTime")->value.toUInt64(), 0u);
        EXPECT_TRUE(off.property("Heartbeat")->value.isNull());
        EXPECT_TRUE(off.property("GuestOperatingSystem")->value.isNull());
    }
}

TEST_F(SummaryInformationTest, ThumbnailsHaveTheirSizeAndAreNullWhenOff)
{
    struct Case {
        uint32_t code;
        int width, height;
    };
    const Case cases[] = {{5, 80, 60}, {6, 160, 120}, {7, 320, 240}};
    for (const char *ns : kNamespaces) {
        for (const Case &c : cases) {
            const wmi::ObjectData out = call(ns, {settingsPath(ns, kRunning), settingsPath(ns, kOff)}, {c.code});
            const auto list = summaries(out);
            ASSERT_EQ(list.size(), 2u);
            const Value &image = list[0]->property("ThumbnailImage")->value;
            EXPECT_EQ(image.type(), wmi::CimType::UInt8);
            EXPECT_TRUE(image.isArray());
            EXPECT_EQ(image.elements().size(), size_t(c.width * c.height * 2)) << ns << " code " << c.code;
            EXPECT_TRUE(list[1]->property("ThumbnailImage")->value.isNull()) << ns << " code " << c.code;
            if (const auto *width = list[0]->property("ThumbnailImageWidth")) {
                EXPECT_EQ(width->value.toUInt64(), uint64_t(c.width));
            }
        }
    }
}

TEST_F(SummaryInformationTest, RunningMachineMovesWithTheClock)
{
    const char *ns = "root\\virtualization\\v2";
    auto read = [&] { return *summaries(call(ns, {settingsPath(ns, kRunning)}, {5, 105}))[0]; };
    const wmi::ObjectData before = read();
    clock->advance(2000);
    const wmi::ObjectData after = read();
    EXPECT_EQ(after.property("UpTime")->value.toUInt64(), before.property("UpTime")->value.toUInt64() + 2000);
    EXPECT_FALSE(after.property("ThumbnailImage")->value == before.property("ThumbnailImage")->value);
}

TEST_F(SummaryInformationTest, SnapshotsAnswerOnlyTheCommonCodes)
{
    for (const char *ns : kNamespaces) {
        const wmi::ObjectData out = call(ns, {settingsPath(ns, kSnapshot)}, {0, 1, 3, 100, 105});
        const auto list = summaries(out);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0]->property("Name")->value.toString(), kSnapshot) << ns;
        EXPECT_EQ(list[0]->property("ElementName")->value.toString(), "before update");
        EXPECT_EQ(list[0]->property("Notes")->value.toString(), "clean");
        EXPECT_TRUE(list[0]->property("EnabledState")->value.isNull());
        EXPECT_TRUE(list[0]->property("UpTime")->value.isNull());

        const wmi::ObjectData machines = call(ns, {settingsPath(ns, kRunning), settingsPath(ns, kOff)}, {107});
        const auto withSnapshots = summaries(machines);
        const auto &snapshots = withSnapshots[0]->property("Snapshots")->value.elements();
        ASSERT_EQ(snapshots.size(), 1u);
        EXPECT_EQ(snapshots[0].toObject()->property("InstanceID")->value.toString(), QStringLiteral("Microsoft:") + kSnapshot);
        EXPECT_TRUE(withSnapshots[1]->property("Snapshots")->value.isNull());
    }
}

TEST_F(SummaryInformationTest, ThumbnailImageOfAnySizeForTheTargetsSettings)
{
    struct Case {
        const char *what;
        const char *guid;
        int width, height;
        uint32_t returnValue;
        bool picture;
    };
    const Case cases[] = {
        {"running machine", kRunning, 80, 60, 0, true},
        {"a size of no summary code", kRunning, 123, 45, 0, true},
        {"snapshot", kSnapshot, 160, 120, 0, true},
        {"off machine", kOff, 80, 60, 0, false},
        {"settings the host lacks", "CCCCCCCC-0000-0000-0000-000000000000", 80, 60, 32773, false},
        {"no width", kRunning, 0, 60, 32773, false},
        {"a single-quoted reference", kSnapshot, 80, 60, 0, true},
    };
    for (const char *ns : kNamespaces) {
        auto session = connect(*lab->host("HV"), ns);
        const QString service = session->execQuery("SELECT * FROM Msvm_VirtualSystemManagementService", 0).objects.at(0).path();
        for (const Case &c : cases) {
            wmi::ObjectData in;
            in.className = "__PARAMETERS";
            QString target = settingsPath(ns, c.guid);
            if (QLatin1String(c.what).contains(QLatin1String("single-quoted")))
                target.replace(u'"', u'\'');
            in.properties = {{"TargetSystem", Value::reference(target)},
                             {"WidthPixels", Value::uint16(uint16_t(c.width))},
                             {"HeightPixels", Value::uint16(uint16_t(c.height))}};
            const wmi::ObjectData out = session->execMethod(service, "GetVirtualSystemThumbnailImage", in);
            EXPECT_EQ(out.property("ReturnValue")->value.toUInt64(), c.returnValue) << ns << " " << c.what;
            const Value &image = out.property("ImageData")->value;
            EXPECT_EQ(image.type(), wmi::CimType::UInt8) << ns << " " << c.what;
            EXPECT_EQ(image.isNull(), !c.picture) << ns << " " << c.what;
            if (!c.picture)
                continue;
            ASSERT_EQ(image.elements().size(), size_t(c.width * c.height * 2)) << ns << " " << c.what;
            // Row 0 carries the mark of the machine or snapshot shown.
            const int cell = lab::thumbnailMarkCellWidth(c.width);
            uint16_t mark = 0;
            for (int i = 0; i < 16; ++i) {
                const size_t at = size_t(i * cell) * 2;
                const uint16_t px = uint16_t(image.elements().at(at).toUInt64() | image.elements().at(at + 1).toUInt64() << 8);
                if (px == lab::kThumbnailMarkSet)
                    mark |= uint16_t(1u << i);
            }
            EXPECT_EQ(mark, lab::thumbnailMark(QLatin1String(c.guid))) << ns << " " << c.what;
        }
    }
}

TEST_F(SummaryInformationTest, RefusesSettingsItDoesNotHave)
{
    for (const char *ns : kNamespaces) {
        const auto out = call(ns, {settingsPath(ns, "CCCCCCCC-0000-0000-0000-000000000000")}, {0});
        EXPECT_EQ(out.property("ReturnValue")->value.toUInt64(), 32773u) << ns;
        EXPECT_TRUE(out.property("SummaryInformation")->value.isNull());
    }
}

} // namespace

namespace {

using labtest::connect;
using labtest::makeLab;
using wmi::Value;

const QString kWeb = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001");
const QString kDb = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000002");

QByteArray hostOf(const char *generation)
{
    return QStringLiteral(R"({"hosts": [{"name": "HV", "generation": "%1", "machines": [
        {"name": "AAAAAAAA-0000-0000-0000-000000000001", "elementName": "WEB", "state": "running", "memoryMB": 4096,
         "dynamicMemory": true, "guestOS": "Windows Server 2012 R2 Standard",
         "snapshots": [{"id": "BBBBBBBB-0000-0000-0000-000000000001", "elementName": "s1"}]},
        {"name": "AAAAAAAA-0000-0000-0000-000000000002", "elementName": "DB", "state": "running", "memoryMB": 2048,
         "guestOS": "Windows Server 2012 R2 Standard"}]}]})").arg(generation).toUtf8();
}

// GetSummaryInformation for the given machines (by their current settings), every one of them
// when none is given.
std::vector<wmi::ObjectData> summaryOf(lab::Host &host, const char *ns, const QStringList &machines, const std::vector<uint32_t> &codes)
{
    auto s = connect(host, ns);
    wmi::ObjectData in;
    in.className = "__PARAMETERS";
    if (!machines.isEmpty()) {
        std::vector<Value> refs;
        for (const QString &m : machines)
            refs.push_back(Value::reference(QStringLiteral("Msvm_VirtualSystemSettingData.InstanceID=\"Microsoft:%1\"").arg(m)));
        in.properties.push_back({"SettingData", Value::array(wmi::CimType::Reference, refs)});
    }
    std::vector<Value> requested;
    for (uint32_t c : codes)
        requested.push_back(Value::uint32(c));
    in.properties.push_back({"RequestedInformation", Value::array(wmi::CimType::UInt32, requested)});
    const QString service = s->execQuery("SELECT * FROM Msvm_VirtualSystemManagementService", 0).objects.at(0).path();
    const wmi::ObjectData out = s->execMethod(service, "GetSummaryInformation", in);
    std::vector<wmi::ObjectData> list;
    for (const Value &v : out.property("SummaryInformation")->value.elements())
        list.push_back(*v.toObject());
    return list;
}

// The 5-6-5 pixel at (x, y) of a thumbnail: two bytes, the low one first, the top row first.
uint16_t pixel(const Value &image, int width, int x, int y)
{
    const auto &bytes = image.elements();
    const size_t at = (size_t(y) * size_t(width) + size_t(x)) * 2;
    return uint16_t(bytes.at(at).toUInt64() | bytes.at(at + 1).toUInt64() << 8);
}

TEST(SummaryCodesTest, EachCodeGivesItsPropertyWithItsTypeOnEachRelease)
{
    struct Code {
        uint32_t code;
        const char *property;
        wmi::CimType type;
        bool array;
    };
    const Code codes[] = {
        {0, "Name", wmi::CimType::String, false}, {1, "ElementName", wmi::CimType::String, false},
        {2, "CreationTime", wmi::CimType::DateTime, false}, {3, "Notes", wmi::CimType::String, false},
        {4, "NumberOfProcessors", wmi::CimType::UInt16, false}, {5, "ThumbnailImage", wmi::CimType::UInt8, true},
        {100, "EnabledState", wmi::CimType::UInt16, false}, {101, "ProcessorLoad", wmi::CimType::UInt16, false},
        {102, "ProcessorLoadHistory", wmi::CimType::UInt16, true}, {103, "MemoryUsage", wmi::CimType::UInt64, false},
        {104, "Heartbeat", wmi::CimType::UInt16, false}, {105, "UpTime", wmi::CimType::UInt64, false},
        {106, "GuestOperatingSystem", wmi::CimType::String, false}, {107, "Snapshots", wmi::CimType::Object, true},
        {108, "AsynchronousTasks", wmi::CimType::Object, true}, {109, "HealthState", wmi::CimType::UInt16, false},
        {110, "OperationalStatus", wmi::CimType::UInt16, true}, {111, "StatusDescriptions", wmi::CimType::String, true},
        {112, "MemoryAvailable", wmi::CimType::SInt32, false}, {113, "AvailableMemoryBuffer", wmi::CimType::SInt32, false},
    };
    struct Release {
        const char *generation, *nameSpace;
        bool statusCodes, memoryCodes;   // 110/111 from 2008 R2 on, 112/113 from 2008 R2 SP1 on
    };
    const Release releases[] = {
        {"2008", "root\\virtualization", false, false},
        {"2008R2", "root\\virtualization", true, false},
        {"2008R2SP1", "root\\virtualization", true, true},
        {"2012", "root\\virtualization", true, true},
        {"2012", "root\\virtualization\\v2", true, true},
        {"2012R2", "root\\virtualization\\v2", true, true},
    };
    std::vector<uint32_t> all;
    for (const Code &c : codes)
        all.push_back(c.code);
    all.push_back(500);
    for (const Release &r : releases) {
        auto lab = makeLab(hostOf(r.generation));
        lab::Host &host = *lab->host("HV");
        lab::JobRequest job;
        job.machineId = kWeb;
        job.kind = "Taking Snapshot";
        host.startJob(job);
        const auto list = summaryOf(host, r.nameSpace, {kWeb}, all);
        ASSERT_EQ(list.size(), 1u);
        for (const Code &c : codes) {
            const Value &v = list[0].property(c.property)->value;
            const bool statusCode = c.code == 110 || c.code == 111, memoryCode = c.code == 112 || c.code == 113;
            const bool served = (!statusCode || r.statusCodes) && (!memoryCode || r.memoryCodes);
            EXPECT_EQ(v.isNull(), !served) << r.generation << " " << r.nameSpace << " code " << c.code;
            EXPECT_EQ(v.type(), c.type) << r.generation << " code " << c.code;
            EXPECT_EQ(v.isArray(), c.array) << r.generation << " code " << c.code;
        }
    }
}

TEST(SummaryCodesTest, ThumbnailTellsWhichMachineItShows)
{
    auto lab = makeLab(hostOf("2012R2"));
    struct Size {
        uint32_t code;
        int width, height;
    };
    const Size sizes[] = {{5, 80, 60}, {6, 160, 120}, {7, 320, 240}};
    for (const Size &size : sizes) {
        const auto list = summaryOf(*lab->host("HV"), "root\\virtualization\\v2", {kWeb, kDb}, {0, size.code});
        ASSERT_EQ(list.size(), 2u);
        for (const wmi::ObjectData &o : list) {
            const QString name = o.property("Name")->value.toString();
            const Value &image = o.property("ThumbnailImage")->value;
            ASSERT_EQ(image.elements().size(), size_t(size.width * size.height * 2));
            EXPECT_EQ(o.property("ThumbnailImageWidth")->value.toUInt64(), uint64_t(size.width));
            EXPECT_EQ(o.property("ThumbnailImageHeight")->value.toUInt64(), uint64_t(size.height));
            // The desktop's colour in the top right corner, the mark along the top left.
            EXPECT_EQ(pixel(image, size.width, size.width - 1, 0), lab::thumbnailBackground(name)) << size.code;
            const int cell = lab::thumbnailMarkCellWidth(size.width);
            uint16_t mark = 0;
            for (int bit = 0; bit < 16; ++bit) {
                const uint16_t p = pixel(image, size.width, bit * cell, 0);
                ASSERT_TRUE(p == lab::kThumbnailMarkSet || p == lab::kThumbnailMarkClear);
                mark |= uint16_t(p == lab::kThumbnailMarkSet) << bit;
            }
            EXPECT_EQ(mark, lab::thumbnailMark(name)) << size.code;
        }
        EXPECT_NE(list[0].property("ThumbnailImage")->value, list[1].property("ThumbnailImage")->value);
    }
    EXPECT_NE(lab::thumbnailMark(kWeb), lab::thumbnailMark(kDb));
    // A snapshot shows the screen it was taken with.
    const auto snapshot = summaryOf(*lab->host("HV"), "root\\virtualization\\v2", {"BBBBBBBB-0000-0000-0000-000000000001"}, {5});
    EXPECT_EQ(pixel(snapshot.at(0).property("ThumbnailImage")->value, 80, 79, 0),
              lab::thumbnailBackground("BBBBBBBB-0000-0000-0000-000000000001"));
}

TEST(SummaryCodesTest, DynamicMemoryMovesWithTheClock)
{
    auto clock = std::make_shared<platform::ManualClock>();
    struct Case {
        const char *generation;
        bool dynamic;   // the host serves dynamic memory (from 2008 R2 SP1 on)
    };
    const Case cases[] = {{"2008R2", false}, {"2008R2SP1", true}, {"2012R2", true}};
    for (const Case &c : cases) {
        auto lab = makeLab(hostOf(c.generation), clock);
        const char *ns = QString(c.generation) == "2012R2" ? "root\\virtualization\\v2" : "root\\virtualization";
        std::set<uint64_t> usages;
        for (int minute = 0; minute < 10; ++minute) {
            const auto list = summaryOf(*lab->host("HV"), ns, {kWeb, kDb}, {103, 112, 113});
            const uint64_t web = list[0].property("MemoryUsage")->value.toUInt64();
            usages.insert(web);
            EXPECT_LE(web, 4096u);
            EXPECT_GE(web, 4096u / 2);
            // Static memory is what the machine was given.
            EXPECT_EQ(list[1].property("MemoryUsage")->value.toUInt64(), 2048u);
            EXPECT_TRUE(list[1].property("MemoryAvailable")->value.isNull());
            if (c.dynamic) {
                const int64_t available = list[0].property("MemoryAvailable")->value.toInt64();
                EXPECT_GE(available, 0) << c.generation;
                EXPECT_LE(available, 20) << c.generation;
                EXPECT_GE(list[0].property("AvailableMemoryBuffer")->value.toInt64(), 0);
            }
            clock->advance(60 * 1000);
        }
        EXPECT_EQ(usages.size() > 1, c.dynamic) << c.generation;
    }
}

TEST(SummaryCodesTest, AsynchronousTasksAreTheMachinesUnfinishedJobs)
{
    auto clock = std::make_shared<platform::ManualClock>();
    auto lab = makeLab(hostOf("2012"), clock);
    lab::Host &host = *lab->host("HV");
    lab::JobRequest quick, slow;
    quick.machineId = slow.machineId = kWeb;
    quick.kind = "Adding Resource";
    quick.runningMs = 1000;
    slow.kind = "Taking Snapshot";
    slow.runningMs = 60 * 1000;
    host.startJob(quick);
    const QString running = host.startJob(slow);
    clock->advance(5000);
    for (const char *ns : {"root\\virtualization", "root\\virtualization\\v2"}) {
        const auto list = summaryOf(host, ns, {kWeb, kDb}, {108});
        const auto &tasks = list[0].property("AsynchronousTasks")->value.elements();
        ASSERT_EQ(tasks.size(), 1u) << ns;
        EXPECT_EQ(tasks[0].toObject()->className, "Msvm_ConcreteJob");
        EXPECT_EQ(tasks[0].toObject()->property("InstanceID")->value.toString(), running);
        EXPECT_EQ(tasks[0].toObject()->property("JobState")->value.toUInt64(), 4u);
        EXPECT_TRUE(list[1].property("AsynchronousTasks")->value.isNull()) << ns;
    }
}

} // namespace
