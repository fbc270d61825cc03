// Hosts with many machines, generated from a count. How an all-machine refresh grows with them is
// measured by bench/LabRefreshBench.
#include "LabTestSupport.h"

#include <QSet>


namespace {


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

} // namespace
