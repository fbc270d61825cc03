// The processor, load, memory and global-settings reads of a machine against lab hosts of both
// generations; the figures are checked against what the host itself lists.
#include "SummaryLabFixture.h"

#include "wmi/SWbemLocator.h"

namespace {

using namespace summarytest;
using lab::MachineState;

// SetUp starts a host with three machines of different make-up and puts an item for each into the
// manager's collection. The tests then run one read and compare the item's fields with the lab's
// figures, and with the items that should have stayed as they were. The Int reads are called
// directly and need only a connected host; the blocking ones also need the manager and the host
// active. Failures are made with setDown or SetStatus, and the tap's query log shows whether the
// host was asked at all.
const QString kWeb = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001");
const QString kSql = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000002");
const QString kIdle = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000003");

class MachineReadsTest : public SummaryLabTest, public ::testing::WithParamInterface<lab::Generation> {
protected:
    // The machines differ so that mixed-up rows show: WEB has four processors and dynamic memory,
    // SQL two processors and fixed memory, and IDLE is off and so lists no processors. The items
    // get the ID as their Name, by which the reads find them.
    void start(lab::Generation g)
    {
        lab::MachineDescription web = machineOf(kWeb, QStringLiteral("WEB"));
        web.processors = 4;
        web.cpuLoad = 40;
        web.memoryMB = 4096;
        web.dynamicMemory = true;
        lab::MachineDescription sql = machineOf(kSql, QStringLiteral("SQL"));
        sql.processors = 2;
        sql.cpuLoad = 70;
        lab::MachineDescription idle = machineOf(kIdle, QStringLiteral("IDLE"), MachineState::Off);
        startHost(g, {web, sql, idle});
        for (const QString &name : {kWeb, kSql, kIdle})
            manager->VirtualMachineCollection()->Add(host, versionOf(g))->SetName(name);
    }
    void SetUp() override
    {
        SummaryLabTest::SetUp();
        start(GetParam());
    }
    // False for two of the three generations run here, W2008 and W2008R2SP1.
    bool v2() const { return versionOf(GetParam()) >= wmi2012; }
    // The mean of the machine's processor loads as the host lists them now.
    double hostMeanLoad(const QString &name)
    {
        // Uses a connection of its own, so the expected figure does not come from the manager
        // under test. The clock must not move between the read and this call, or the two may see
        // different loads.
        const wmi::SWbemServices s = wmi::SWbemLocator().ConnectServer(kHostName, host->StringVMIPath);
        double sum = 0;
        int n = 0;
        for (const wmi::SWbemObject &o : s.ExecQuery(QStringLiteral("SELECT * FROM Msvm_Processor WHERE SystemName = \"%1\"").arg(name))) {
            sum += o.Properties_().Item(QStringLiteral("LoadPercentage")).Value().toInt64();
            ++n;
        }
        // The sum is a double, so fractions stay: loads of 40 and 45 give 42.5. Without processors
        // the result is -1, which no real load equals, so a comparison fails instead of passing on
        // a zero.
        return n ? sum / n : -1;
    }
};

TEST_P(MachineReadsTest, ProcessorSettingsAreTheHostsAndAnUnknownNameTouchesNothing)
{
    EXPECT_TRUE(manager->GetVirtualMachineCPUInformationInt(nullptr, host, kWeb));
    TVirtualMachineItem *web = machine(kWeb);
    EXPECT_EQ(web->CPUCount(), 4);
    EXPECT_EQ(web->CPUWeight(), 100);
    EXPECT_EQ(web->CPUReservation(), 0);
    EXPECT_EQ(web->CPULimit(), 100000);
    EXPECT_TRUE(web->GotProcessorInformation);
    EXPECT_FALSE(machine(kSql)->GotProcessorInformation);

    // A Name without a match is still a successful read, since the query ran. True therefore does
    // not mean that an item was filled.
    EXPECT_TRUE(manager->GetVirtualMachineCPUInformationInt(nullptr, host, QStringLiteral("CCCCCCCC-0000-0000-0000-000000000009")));
    EXPECT_EQ(machine(kSql)->CPUCount(), 0);
}

TEST_P(MachineReadsTest, AFailedProcessorReadMakesTheHostNotConnected)
{
    labHost().setDown(true);
    EXPECT_FALSE(manager->GetVirtualMachineCPUInformationInt(nullptr, host, kWeb));
    EXPECT_EQ(host->Status(), ssNotConnected);
    // The first failure has left the host not connected, and a read is not tried in that state.
    // Without this line the second call would be turned away early and prove nothing about its own
    // failure.
    host->SetStatus(ssConnected);
    EXPECT_FALSE(manager->GetVirtualMachinesCPUInt(nullptr, host, QString()));
    EXPECT_EQ(host->Status(), ssNotConnected);
    // Nothing is read from a host that is not connected.
    tap->clearLog();
    // The lab is still down, so False alone would not tell a failed query from one never made; the
    // empty log does.
    EXPECT_FALSE(manager->GetVirtualMachineCPUInformationInt(nullptr, host, kWeb));
    EXPECT_TRUE(tap->queries().isEmpty());
}

TEST_P(MachineReadsTest, TheLoadIsTheMeanOfTheMachinesProcessorsAndAMachineWithoutThemKeepsItsOwn)
{
    // A figure the host would not give, to show that a read which finds no processors leaves the
    // item's load alone and does not set it to 0.
    machine(kIdle)->SetCPULoad(42);
    for (TVirtualMachineItem *vm : {machine(kWeb), machine(kSql)})
        vm->GotProcessorInformation = true;   // no settings read in between
    clock->advance(7000);
    EXPECT_TRUE(manager->GetVirtualMachinesCPUInt(nullptr, host, QString()));
    EXPECT_DOUBLE_EQ(machine(kWeb)->CPULoad(), hostMeanLoad(kWeb));
    EXPECT_DOUBLE_EQ(machine(kSql)->CPULoad(), hostMeanLoad(kSql));
    // Keeps the comparison above from holding merely because both sides are zero.
    EXPECT_GT(machine(kSql)->CPULoad(), 0);
    EXPECT_DOUBLE_EQ(machine(kIdle)->CPULoad(), 42) << "an off machine has no processors";

    // One machine by its Name.
    clock->advance(30000);
    // Taken after the clock has moved on, so the host's figure for SQL may differ by now. The item
    // must keep its old one, as only WEB was asked for.
    const double sqlBefore = machine(kSql)->CPULoad();
    EXPECT_TRUE(manager->GetVirtualMachinesCPUInt(nullptr, host, kWeb));
    EXPECT_DOUBLE_EQ(machine(kWeb)->CPULoad(), hostMeanLoad(kWeb));
    EXPECT_DOUBLE_EQ(machine(kSql)->CPULoad(), sqlBefore);
}

TEST_P(MachineReadsTest, TheBlockingLoadReadGetsTheProcessorSettingsFirstOnItsOwnWorker)
{
    manager->SetActive(true);
    host->SetActive(true);
    // The flag for the processor settings is still down here, so this one call reads the settings
    // and then the load. The query count of 1 shows that the settings were fetched just once.
    EXPECT_TRUE(manager->GetVirtualMachinesCPU(host, 10000, kSql));
    EXPECT_EQ(machine(kSql)->CPUCount(), 2);
    EXPECT_TRUE(machine(kSql)->GotProcessorInformation);
    EXPECT_DOUBLE_EQ(machine(kSql)->CPULoad(), hostMeanLoad(kSql));
    EXPECT_EQ(tap->queriesOf(QStringLiteral("Msvm_ProcessorSettingData")), 1);
    manager->SetActive(false);
}

TEST_P(MachineReadsTest, MemorySettingsAsTheHostServesThem)
{
    EXPECT_TRUE(manager->GetVirtualMachineMemoryInt(nullptr, kWeb, host));
    TVirtualMachineItem *web = machine(kWeb);
    // W2008 is the only generation run here that takes the early return below; W2008R2 without the
    // service pack is named for completeness of the rule.
    const bool dynamicServed = GetParam() != lab::Generation::W2008 && GetParam() != lab::Generation::W2008R2;
    if (!dynamicServed) {
        // The class lacks DynamicMemoryEnabled: nothing is written, yet the read was made.
        EXPECT_FALSE(web->GotMemInfo);
        EXPECT_EQ(web->MemoryLimit(), 0);
        return;
    }
    EXPECT_TRUE(web->GotMemInfo);
    // The field holds the text "True" or "False" and not a bool, so it has to be compared as text.
    EXPECT_EQ(web->DynamicMemoryEnabled(), QStringLiteral("True"));
    // WEB was described with 4096 MB, which comes back as the limit because its memory is dynamic.
    // SQL has fixed memory, and its amount is checked as the VirtualQuantity.
    EXPECT_EQ(web->MemoryLimit(), 4096);
    EXPECT_EQ(web->MemoryReservation(), 1024);
    EXPECT_EQ(web->MemoryVirtualQuantity(), 2048);

    EXPECT_TRUE(manager->GetVirtualMachineMemoryInt(nullptr, kSql, host));
    EXPECT_EQ(machine(kSql)->DynamicMemoryEnabled(), QStringLiteral("False"));
    EXPECT_EQ(machine(kSql)->MemoryVirtualQuantity(), 1024);
}

TEST_P(MachineReadsTest, AFailedMemoryReadLeavesTheHostConnected)
{
    labHost().setDown(true);
    // Unlike a failed processor or global-settings read, this one leaves the status alone, so
    // callers learn of the failure only from the answer.
    EXPECT_FALSE(manager->GetVirtualMachineMemoryInt(nullptr, kWeb, host));
    EXPECT_EQ(host->Status(), ssConnected);
}

TEST_P(MachineReadsTest, GlobalSettingsGiveTheDataRootsAndAutomaticActions)
{
    EXPECT_TRUE(manager->GetVirtualMachineGlobSettingsInt(nullptr, host, kWeb));
    TVirtualMachineItem *web = machine(kWeb);
    // Both generations' roots land in the same field; v2 names it the configuration data root.
    EXPECT_EQ(web->ExternalDataRoot(), QStringLiteral("C:\\ProgramData\\Microsoft\\Windows\\Hyper-V"));
    EXPECT_EQ(web->SnapshotDataRoot(), QStringLiteral("C:\\ProgramData\\Microsoft\\Windows\\Hyper-V"));
    // The three actions are numbered differently by generation: 3 from 2012 on, 1 before. Code
    // that interprets these fields has to know the host's version.
    const qint32 action = v2() ? 3 : 1;
    EXPECT_EQ(web->AutomaticRecoveryAction(), action);
    EXPECT_EQ(web->AutomaticShutdownAction(), action);
    EXPECT_EQ(web->AutomaticStartupAction(), action);
    EXPECT_EQ(machine(kSql)->ExternalDataRoot(), QString());
    // The Name is a lone double quote, which would end the query's text early if it went in as it
    // is. The read has to succeed and simply match nothing.
    EXPECT_TRUE(manager->GetVirtualMachineGlobSettingsInt(nullptr, host, QStringLiteral("\"")));
}

TEST_P(MachineReadsTest, GlobalSettingsOfAHostThatIsOfflineOrFails)
{
    // An offline host is not asked, and it stays offline; only a read that was tried and failed,
    // as below, sets the host to not connected.
    host->SetStatus(ssOffline);
    EXPECT_FALSE(manager->GetVirtualMachineGlobSettingsInt(nullptr, host, kWeb));
    EXPECT_EQ(host->Status(), ssOffline);
    EXPECT_TRUE(tap->queries().isEmpty());
    host->SetStatus(ssConnected);
    labHost().setDown(true);
    EXPECT_FALSE(manager->GetVirtualMachineGlobSettingsInt(nullptr, host, kWeb));
    EXPECT_EQ(host->Status(), ssNotConnected);
}

TEST_P(MachineReadsTest, TheBlockingGlobalSettingsRead)
{
    EXPECT_FALSE(manager->GetVirtualMachineGlobSettings(host, kWeb, 10000)) << "host and component inactive";
    manager->SetActive(true);
    host->SetActive(true);
    EXPECT_TRUE(manager->GetVirtualMachineGlobSettings(host, kWeb, 10000));
    EXPECT_FALSE(machine(kWeb)->ExternalDataRoot().isEmpty());
    // With a wait of 0 the call gives up at once. That is no failure of the host, so the status
    // must stay connected.
    EXPECT_FALSE(manager->GetVirtualMachineGlobSettings(host, kSql, 0)) << "no wait";
    EXPECT_EQ(host->Status(), ssConnected);
    manager->SetActive(false);
}

// W2008 is included for its memory class without DynamicMemoryEnabled, a case the other two do not
// have.
INSTANTIATE_TEST_SUITE_P(Generations, MachineReadsTest,
                         ::testing::Values(lab::Generation::W2008, lab::Generation::W2008R2SP1, lab::Generation::W2012R2),
                         [](const auto &info) { return std::string(nameOf(info.param)); });

} // namespace
