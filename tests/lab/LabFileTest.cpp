// Lab descriptions: the demo lab loads and answers; a bad file is refused with the field at fault.
#include "LabTestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <set>

namespace {

using labtest::connect;
using labtest::makeLab;

TEST(LabFileTest, DemoLabHasItsHosts)
{
    auto lab = lab::Lab::demo({std::make_shared<platform::ManualClock>(), QStringLiteral("labpc")});
    struct Case {
        const char *name;
        lab::Generation generation;
        size_t minMachines, maxMachines;
    };
    const Case cases[] = {{".", lab::Generation::W2012R2, 5, 7},
                          {"HV-LEGACY", lab::Generation::W2008R2, 2, 3},
                          {"HV-NODE1", lab::Generation::W2012R2, 2, 3},
                          {"HV-NODE2", lab::Generation::W2012R2, 2, 3}};
    ASSERT_EQ(lab->hosts().size(), std::size(cases));
    for (const Case &c : cases) {
        const auto host = lab->host(c.name);
        ASSERT_TRUE(host) << c.name;
        EXPECT_EQ(host->description().generation, c.generation) << c.name;
        EXPECT_GE(host->description().machines.size(), c.minMachines) << c.name;
        EXPECT_LE(host->description().machines.size(), c.maxMachines) << c.name;
    }
    // The local host shows every state, and some of its machines have snapshots.
    std::set<lab::MachineState> states;
    size_t withSnapshots = 0;
    for (const lab::MachineDescription &m : lab->host(".")->description().machines) {
        states.insert(m.state);
        withSnapshots += m.snapshots.empty() ? 0 : 1;
    }
    EXPECT_EQ(states.size(), 4u);
    EXPECT_GE(withSnapshots, 2u);

    auto session = connect(*lab->host("."), "root\\virtualization\\v2");
    const auto systems = session->execQuery("SELECT * FROM Msvm_ComputerSystem", 0);
    EXPECT_EQ(systems.objects.size(), lab->host(".")->description().machines.size() + 1);
    EXPECT_EQ(systems.objects.front().property("Name")->value.toString(), "LABPC");
}

TEST(LabFileTest, RefusesABadFileNamingTheFieldAtFault)
{
    struct Case {
        const char *json;
        const char *message;
    };
    const Case cases[] = {
        {"{\"hosts\": [", "lab: not valid JSON at offset"},
        {"[]", "lab: the file must hold an object"},
        {R"({"hosts": [{"name": "A"}]})", "lab: host \"A\": field \"generation\" is missing"},
        {R"({"hosts": [{"name": "A", "generation": "2016"}]})",
         "lab: host \"A\": field \"generation\" must be one of 2008, 2008R2, 2008R2SP1, 2012, 2012R2, none (got \"2016\")"},
        {R"({"hosts": [{"name": "A", "generation": "2012", "generaton": "x"}]})", "lab: host \"A\": unknown field \"generaton\""},
        {R"({"hosts": [{"name": "A", "generation": "2012", "memoryMB": "lots"}]})",
         "lab: host \"A\": field \"memoryMB\" must be a whole number"},
        {R"({"hosts": [{"name": "A", "generation": "2012"}, {"name": "a", "generation": "2012"}]})",
         "lab: host \"a\": the name \"a\" is used by two hosts"},
        {R"({"hosts": [{"name": "A", "generation": "2012", "machines": [{"name": "not-a-guid", "elementName": "X"}]}]})",
         "lab: host \"A\": machine \"X\": field \"name\" must be a GUID"},
        {R"({"hosts": [{"name": "A", "generation": "2012", "machines": [
             {"name": "11111111-1111-1111-1111-111111111111", "elementName": "X", "state": "stopped"}]}]})",
         "lab: host \"A\": machine \"X\": field \"state\" must be one of running, off, saved, paused (got \"stopped\")"},
        {R"({"hosts": [{"name": "A", "generation": "2012", "machines": [
             {"name": "11111111-1111-1111-1111-111111111111", "elementName": "X", "snapshots": [
               {"id": "22222222-2222-2222-2222-222222222222", "elementName": "s", "parent": "33333333-3333-3333-3333-333333333333"}]}]}]})",
         "lab: host \"A\": machine \"X\": snapshot 1: field \"parent\": no snapshot 33333333-3333-3333-3333-333333333333"},
        {R"({"hosts": [{"name": "A", "generation": "2012", "faults": {"slowMs": -5}}]})",
         "lab: host \"A\": faults: field \"slowMs\" must be a whole number"},
        {R"({"hosts": [{"name": "A", "generation": "2012", "faults": {"outages": [{"upAt": 5}]}}]})",
         "lab: host \"A\": faults: outage: field \"downAt\" is missing"},
        {R"({"hosts": [{"name": "A", "generation": "2012", "faults": {"outages": [{"downAt": 60, "upAt": 60}]}}]})",
         "lab: host \"A\": faults: outage: field \"upAt\" must come after \"downAt\""},
        {R"({"hosts": [{"name": "A", "generation": "2012", "faults": {"outages": [{"downAt": 60, "for": 5}]}}]})",
         "lab: host \"A\": faults: outage: unknown field \"for\""},
    };
    for (const Case &c : cases) {
        try {
            lab::Lab::fromJson(c.json, {});
            ADD_FAILURE() << c.json << " was accepted";
        } catch (const lab::LabFileError &e) {
            EXPECT_TRUE(e.text().startsWith(QString::fromUtf8(c.message))) << e.text().toStdString();
        }
    }
}

TEST(LabFileTest, ReadsAFileAndNamesAMissingOne)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("lab.json");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"hosts": [{"name": "HV1", "generation": "2008R2", "faults": {"down": true}}]})");
    file.close();
    auto lab = lab::Lab::fromFile(path, {std::make_shared<platform::ManualClock>(), {}});
    EXPECT_EQ(labtest::errorOf([&] { connect(*lab->host("HV1"), "root\\virtualization"); }), "The RPC server is unavailable.");

    try {
        lab::Lab::fromFile(dir.filePath("missing.json"));
        ADD_FAILURE() << "a missing file was read";
    } catch (const lab::LabFileError &e) {
        EXPECT_TRUE(e.text().contains("missing.json: cannot be read")) << e.text().toStdString();
    }
}

} // namespace
