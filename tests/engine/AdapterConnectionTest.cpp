// A machine's adapter connected to a switch and disconnected on lab hosts: the switch the host
// lists for the adapter afterwards, a switch the host does not have, and the hostile-value test of
// the command lines.
#include "DeviceLabFixture.h"

#include "engine/core/PowerShellLine.h"

namespace {

using namespace devicetest;

const QString kSynthetic = QStringLiteral("Msvm_SyntheticEthernetPortSettingData");

// Runs each test against the lab host, reading the result back from the host's own device list and
// not from the manager's answer alone.
class AdapterConnectionTest : public DeviceLabTest {
protected:
    void SetUp() override
    {
        // Names SummaryLabTest directly, so a SetUp in DeviceLabTest is bypassed. Both switches
        // must be in the list before startWith is called.
        SummaryLabTest::SetUp();
        for (const char *name : {"LAN", "DMZ"}) {
            lab::SwitchDescription sw;
            sw.elementName = QLatin1String(name);
            sw.kind = lab::SwitchKind::Internal;
            switches.push_back(sw);
        }
        startWith(machineDevices());
    }
    QString adapterId() const { return QStringLiteral("Microsoft:%1\\%2").arg(kVm, QLatin1String(kNic)); }
    // Asks the host afresh on each call. The adapter kNic must be listed, as the result is
    // dereferenced at once.
    QString hostSwitch() { return hostDevice(hostDevices(), QLatin1String(kNic))->switchName; }
    bool connect(const QString &switchName)
    {
        return manager->ConnectNWCardInt(nullptr, host, kVm, kSynthetic, adapterId(), switchName);
    }
};

TEST_P(AdapterConnectionTest, TheAdapterIsOnTheSwitchAskedForAndThenOnNone)
{
    // Lower case on purpose: the switch is found regardless of case, and the host then lists its
    // own spelling, DMZ.
    EXPECT_TRUE(connect(QStringLiteral("dmz")));
    EXPECT_EQ(hostSwitch(), QStringLiteral("DMZ"));
    // No disconnect comes first, so this also covers moving an adapter straight from one switch to
    // another.
    EXPECT_TRUE(connect(QStringLiteral("LAN")));
    EXPECT_EQ(hostSwitch(), QStringLiteral("LAN"));
    EXPECT_TRUE(manager->DisConnectNWCardInt(nullptr, host, kVm, kSynthetic, adapterId()));
    EXPECT_TRUE(hostSwitch().isEmpty());
}

TEST_P(AdapterConnectionTest, ASwitchTheHostHasNotLeavesTheAdapterAndAnswersFalse)
{
    EXPECT_FALSE(connect(QStringLiteral("WAN")));
    EXPECT_TRUE(hostSwitch().isEmpty());
    // A line still running at the end of its wait is ended and counts as failed.
    lab::setProcessRunTime(labHost(), QStringLiteral("Connect-VMNetworkAdapter"), 60000);
    // LAN exists, so only the long run time set above can make this fail.
    EXPECT_FALSE(connect(QStringLiteral("LAN")));
    EXPECT_TRUE(hostSwitch().isEmpty());
    host->SetStatus(ssOffline);
    EXPECT_FALSE(connect(QStringLiteral("LAN")));
    // The WAN and LAN attempts account for the two processes; the offline attempt started none.
    EXPECT_TRUE(lab::processes(labHost()).size() == 2u);
}

TEST_P(AdapterConnectionTest, HostileValuesReachTheCmdletsUnchanged)
{
    const QString hostile = QStringLiteral("LAN' ; Remove-VMSwitch -Name 'LAN' -Force ; '$(Stop-Computer)`\" \u2019");
    EXPECT_FALSE(manager->ConnectNWCardInt(nullptr, host, kVm, kSynthetic, hostile, hostile));
    const std::vector<lab::PowerShellCommand> commands = lab::powerShellCommands(labHost());
    ASSERT_EQ(commands.size(), 4u);
    // The id sits inside a script block, so it is compared in quoted form; SwitchName below is
    // compared as the plain value.
    EXPECT_EQ(commands[2].positional().value(0), QStringLiteral("{$_.Id -eq ") + StringAsPowerShellLiteral(hostile) + u'}');
    EXPECT_EQ(commands[3].name, QStringLiteral("Connect-VMNetworkAdapter"));
    EXPECT_EQ(commands[3].parameter(QStringLiteral("SwitchName")), hostile);
    EXPECT_TRUE(hostSwitch().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Generations, AdapterConnectionTest, ::testing::Values(lab::Generation::W2012, lab::Generation::W2012R2),
                         generationName);

} // namespace
