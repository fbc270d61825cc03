// GetSummaryInformation of the management service, on both versions of the namespace.
#include "LabTestSupport.h"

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
            if (const auto *width = list[0]->property("ThumbnailImageWidth"))
                EXPECT_EQ(width->value.toUInt64(), uint64_t(c.width));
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

TEST_F(SummaryInformationTest, RefusesSettingsItDoesNotHave)
{
    for (const char *ns : kNamespaces) {
        const auto out = call(ns, {settingsPath(ns, "CCCCCCCC-0000-0000-0000-000000000000")}, {0});
        EXPECT_EQ(out.property("ReturnValue")->value.toUInt64(), 32773u) << ns;
        EXPECT_TRUE(out.property("SummaryInformation")->value.isNull());
    }
}

} // namespace
