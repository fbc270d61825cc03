// Hosts with many machines: generated from a count, and answering an all-machine refresh in a
// time that grows with the machines, not with their square.
#include "LabTestSupport.h"

#include <QSet>

#include <chrono>

namespace {

using labtest::connect;
using wmi::Value;

QByteArray bigHost(int machines, const char *generation)
{
    return QStringLiteral(R"({"hosts": [{"name": "big", "generation": "%1", "generateMachines": %2}]})")
        .arg(generation).arg(machines).toUtf8();
}

TEST(MachineGeneratorTest, MachinesAreVariedAndTheSameForTheSameHost)
{
    const auto machines = lab::generateMachines("HV1", 200);
    ASSERT_EQ(machines.size(), 200u);
    QSet<QString> ids, names;
    std::map<lab::MachineState, int> states;
    int withSnapshots = 0, withoutServices = 0;
    for (const lab::MachineDescription &m : machines) {
        ids.insert(m.id);
        names.insert(m.elementName);
        ++states[m.state];
        withoutServices += m.heartbeat ? 0 : 1;
        QSet<QString> earlier;
        for (const lab::SnapshotDescription &s : m.snapshots) {
            ids.insert(s.id);
            EXPECT_TRUE(s.parentId.isEmpty() || earlier.contains(s.parentId)) << m.elementName.toStdString();
            earlier.insert(s.id);
        }
        if (!m.snapshots.empty()) {
            ++withSnapshots;
            EXPECT_EQ(m.currentSnapshot, m.snapshots.back().id);
        }
    }
    EXPECT_EQ(names.size(), 200);
    EXPECT_EQ(states[lab::MachineState::Running], 140);
    EXPECT_EQ(states[lab::MachineState::Off], 30);
    EXPECT_EQ(states[lab::MachineState::Saved], 20);
    EXPECT_EQ(states[lab::MachineState::Paused], 10);
    EXPECT_EQ(withSnapshots, 40);
    EXPECT_EQ(withoutServices, 20);
    int snapshots = 0;
    for (const auto &m : machines)
        snapshots += int(m.snapshots.size());
    EXPECT_EQ(ids.size(), 200 + snapshots);   // no GUID twice

    EXPECT_EQ(lab::generateMachines("hv1", 3).at(2).id, machines.at(2).id);
    EXPECT_NE(lab::generateMachines("HV2", 3).at(2).id, machines.at(2).id);
}

TEST(MachineGeneratorTest, LabFileAddsGeneratedMachinesAfterTheListedOnes)
{
    const auto description = lab::parseLabFile(R"({"hosts": [{"name": "big", "generation": "2012R2", "generateMachines": 5,
        "machines": [{"name": "AAAAAAAA-0000-0000-0000-000000000001", "elementName": "FIRST"}]}]})", "lab.json");
    const auto &machines = description.hosts.at(0).machines;
    ASSERT_EQ(machines.size(), 6u);
    EXPECT_EQ(machines[0].elementName, "FIRST");
    EXPECT_EQ(machines[1].elementName, "VM0001");
    EXPECT_EQ(machines[5].elementName, "VM0005");

    struct Case {
        const char *value;
        const char *error;
    };
    const Case cases[] = {
        {"-1", "lab.json: host \"big\": field \"generateMachines\" must be a whole number from 0 to 10000"},
        {"10001", "lab.json: host \"big\": field \"generateMachines\" must be a whole number from 0 to 10000"},
        {"\"many\"", "lab.json: host \"big\": field \"generateMachines\" must be a whole number from 0 to 10000"},
    };
    for (const Case &c : cases) {
        QString error;
        try {
            lab::parseLabFile(QStringLiteral(R"({"hosts": [{"name": "big", "generation": "2012R2", "generateMachines": %1}]})")
                                  .arg(c.value).toUtf8(), "lab.json");
        } catch (const lab::LabFileError &e) {
            error = e.text();
        }
        EXPECT_EQ(error, c.error) << c.value;
    }
}

// One all-machine refresh as a console does it: the machine, heartbeat and setting-data reads,
// one summary call per machine configuration, one walk from each machine to its settings, and
// the jobs. Returns the milliseconds it took.
double refreshMs(lab::Lab &lab, const char *ns)
{
    const bool v1 = QString(ns) == "root\\virtualization";
    const auto t0 = std::chrono::steady_clock::now();
    auto s = connect(*lab.host("big"), ns);
    const auto machines = s->execQuery("SELECT * FROM Msvm_ComputerSystem WHERE Caption <> \"Hosting Computer System\"", 0);
    s->execQuery("SELECT SystemName,StatusDescriptions FROM Msvm_HeartbeatComponent", 0);
    s->execQuery("SELECT * FROM Msvm_VirtualSystemsettingData", 0);
    const QString service = s->execQuery("SELECT * FROM Msvm_VirtualSystemManagementService", 0).objects.at(0).path();
    const auto settings = s->execQuery(v1 ? "SELECT SystemName,SettingType FROM Msvm_VirtualSystemsettingData WHERE SettingType = 3"
                                          : "SELECT ConfigurationID,VirtualSystemType FROM Msvm_VirtualSystemsettingData "
                                            "WHERE VirtualSystemType = 'Microsoft:Hyper-V:System:Realized'", 0);
    std::vector<Value> codes;
    for (uint32_t c : {0, 1, 2, 3, 4, 100, 101, 102, 103, 104, 105, 106, 109, 110, 111, 112, 113})
        codes.push_back(Value::uint32(c));
    for (const wmi::ObjectData &o : settings.objects) {
        wmi::ObjectData in;
        in.className = "__PARAMETERS";
        in.properties.push_back({"SettingData", Value::array(wmi::CimType::Reference, {Value::reference(o.path())})});
        in.properties.push_back({"RequestedInformation", Value::array(wmi::CimType::UInt32, codes)});
        EXPECT_EQ(s->execMethod(service, "GetSummaryInformation", in).property("ReturnValue")->value.toUInt64(), 0u);
    }
    for (const wmi::ObjectData &m : machines.objects)
        s->execQuery(QStringLiteral("ASSOCIATORS OF {%1} WHERE ResultClass = Msvm_VirtualSystemSettingData").arg(m.path()), 0);
    s->execQuery("SELECT * FROM Msvm_ConcreteJob", 0);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

TEST(ScaleTest, RefreshGrowsWithTheMachinesNotTheirSquare)
{
    auto clock = std::make_shared<platform::ManualClock>();
    struct Case {
        const char *generation, *nameSpace;
    };
    const Case cases[] = {{"2008R2SP1", "root\\virtualization"}, {"2012R2", "root\\virtualization\\v2"}};
    for (const Case &c : cases) {
        auto small = labtest::makeLab(bigHost(20, c.generation), clock);
        auto large = labtest::makeLab(bigHost(200, c.generation), clock);
        // The best of two runs, so that a busy machine does not decide the outcome.
        double smallMs = 1e9, largeMs = 1e9;
        for (int run = 0; run < 2; ++run) {
            smallMs = std::min(smallMs, refreshMs(*small, c.nameSpace));
            largeMs = std::min(largeMs, refreshMs(*large, c.nameSpace));
        }
        // Ten times the machines: about ten times the work; their square would be a hundred.
        EXPECT_LT(largeMs, 30 * std::max(smallMs, 1.0)) << c.nameSpace << ": " << smallMs << " ms against " << largeMs << " ms";
    }
}

} // namespace
