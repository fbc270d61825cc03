// A machine's processor and memory settings and its virtual processors as each generation lists
// them.
#include "LabTestSupport.h"

namespace {

using labtest::connect;

// Describes one machine with three processors, 4096 MB, dynamic memory and some load, leaving the
// generation and the state to the caller. One test compares the settings objects that several
// generations make of it. The other keeps a session to the running machine, moves the manual clock
// to see the processor load change, and then turns the machine off.
QByteArray labOf(const char *generation, const char *state)
{
    return QStringLiteral(R"({"hosts": [{"name": "HV", "generation": "%1", "machines": [
        {"name": "AAAAAAAA-0000-0000-0000-000000000001", "elementName": "VM", "state": "%2", "processors": 3,
         "memoryMB": 4096, "dynamicMemory": true, "cpuLoad": 50}]}]})")
        .arg(QLatin1String(generation), QLatin1String(state))
        .toUtf8();
}

TEST(MachineSettingsTest, MemorySettingsHaveDynamicMemoryFrom2008R2SP1On)
{
    struct Case {
        const char *generation, *nameSpace;
        bool dynamic;
    };
    // Dynamic memory is asked for in every lab, so a missing property comes from the generation
    // and not from the description.
    const Case cases[] = {
        {"2008", "root\\virtualization", false},
        {"2008R2", "root\\virtualization", false},
        {"2008R2SP1", "root\\virtualization", true},
        {"2012R2", "root\\virtualization\\v2", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.generation);
        auto lab = labtest::makeLab(labOf(c.generation, "off"));
        const auto memory = connect(*lab->host("HV"), c.nameSpace)->execQuery("SELECT * FROM Msvm_MemorySettingData", 0).objects;
        ASSERT_EQ(memory.size(), 1u);
        EXPECT_EQ(memory[0].property("DynamicMemoryEnabled") != nullptr, c.dynamic);
        EXPECT_EQ(memory[0].property("Limit")->value.toUInt64(), 4096u);
        // With dynamic memory the machine starts with 2048, half of its limit of 4096. Without it,
        // the quantity is the full 4096.
        EXPECT_EQ(memory[0].property("VirtualQuantity")->value.toUInt64(), c.dynamic ? 2048u : 4096u);
        const auto processor = connect(*lab->host("HV"), c.nameSpace)->execQuery("SELECT * FROM Msvm_ProcessorSettingData", 0).objects;
        ASSERT_EQ(processor.size(), 1u);
        EXPECT_EQ(processor[0].property("VirtualQuantity")->value.toUInt64(), 3u);
        EXPECT_TRUE(processor[0].property("InstanceID")->value.toString().startsWith("Microsoft:AAAAAAAA-0000-0000-0000-000000000001\\"));
    }
}

TEST(MachineSettingsTest, ARunningMachineHasOneProcessorPerVirtualProcessorWithALoadThatMoves)
{
    auto clock = std::make_shared<platform::ManualClock>();
    // A 2012 host answers in both namespaces, so the same description serves both passes. The
    // clock is shared and runs on from the first pass.
    for (const char *ns : {"root\\virtualization", "root\\virtualization\\v2"}) {
        auto lab = labtest::makeLab(labOf("2012", "running"), clock);
        auto s = connect(*lab->host("HV"), ns);
        auto loads = [&] {
            std::vector<uint64_t> l;
            for (const auto &o : s->execQuery("SELECT * FROM Msvm_Processor WHERE SystemName = \"AAAAAAAA-0000-0000-0000-000000000001\"", 0).objects)
                l.push_back(o.property("LoadPercentage")->value.toUInt64());
            return l;
        };
        const std::vector<uint64_t> before = loads();
        EXPECT_EQ(before.size(), 3u) << ns;
        std::vector<uint64_t> later;
        // Two readings can happen to be equal, so the clock moves in steps of seven seconds until
        // the loads differ, ten times at most.
        for (int i = 0; i < 10 && (later.empty() || later == before); ++i) {
            clock->advance(7000);
            later = loads();
        }
        EXPECT_NE(later, before) << ns;

        // Off, the machine has no processors.
        const QString path = s->execQuery("SELECT * FROM Msvm_ComputerSystem WHERE Name = \"AAAAAAAA-0000-0000-0000-000000000001\"", 0).objects.at(0).path();
        wmi::ObjectData in;
        in.className = "__PARAMETERS";
        // 3 asks for the machine to be turned off, and the second that follows gives the change
        // time to finish.
        in.properties.push_back({"RequestedState", wmi::Value::uint16(3)});
        s->execMethod(path, "RequestStateChange", in);
        clock->advance(1000);
        EXPECT_TRUE(loads().empty()) << ns;
    }
}

} // namespace
