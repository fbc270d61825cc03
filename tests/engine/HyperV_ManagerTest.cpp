#include "EngineFixture.h"

#include "engine/core/ClusteredResource.h"
#include "engine/core/ServerList.h"
#include "platform/ComputerInfo.h"

#include <QRegularExpression>

namespace {

using ManagerTest = EngineFixture;

TEST_F(ManagerTest, CreateGivesTheDefaultSettings)
{
    const SpyManager &m = *manager;
    const std::pair<qint32, qint32> numbers[] = {
        {m.ReconnectMilliSec(), 10000},         {m.WMILocatorTimeOutMilliSec(), 5000},
        {m.PollMachinesMilliSec(), 8000},       {m.PollFocusedMachineMilliSec(), 2000},
        {m.PollJobsMilliSec(), 2000},           {m.PollServerDisksMilliSec(), 10000},
        {m.PollServerPerfDataMilliSec(), 8000}, {m.PollFocusedServerMilliSec(), 2000},
        {m.ImageSize(), 0},
    };
    for (const auto &[value, expected] : numbers)
        EXPECT_EQ(value, expected);
    const std::pair<bool, bool> flags[] = {
        {m.Active(), false},
        {m.PollMachinesActive(), true},
        {m.PollFocusedMachineActive(), true},
        {m.PollJobsActive(), true},
        {m.PollServerDisksActive(), false},
        {m.PollServerDisksLogicalOnly(), false},
        {m.HandleAutoAttach(), false},
        {m.PollServerPerfData(), false},
        {m.UnCryptedConnection.load(), false},
    };
    for (const auto &[value, expected] : flags)
        EXPECT_EQ(value, expected);
    EXPECT_EQ(m.CurrentMachine(), nullptr);
    EXPECT_EQ(m.VirtualMachineCollection()->MyRAVivezaz, &m);
    EXPECT_EQ(m.HyperVServerCollection()->MyRAVivezaz, &m);
    EXPECT_EQ(m.HyperVClusterCollection()->MyRAVivezaz, &m);
}

TEST_F(ManagerTest, DeactivatingMakesEveryHostInactiveAndActivatingLeavesThemSo)
{
    THyperVServerItem *hv1 = addHost("HV1");
    THyperVServerItem *hv2 = addHost("HV2");
    manager->SetActive(true);
    hv1->SetActive(true);
    hv2->SetActive(true);

    manager->SetActive(false);
    EXPECT_FALSE(manager->Active());
    EXPECT_FALSE(hv1->Active());
    EXPECT_FALSE(hv2->Active());

    manager->SetActive(true);
    EXPECT_TRUE(manager->Active());
    EXPECT_FALSE(hv1->Active());
    EXPECT_FALSE(hv2->Active());
}

TEST_F(ManagerTest, SelectMachineFocusesOnlyThatMachine)
{
    THyperVServerItem *host = addHost("HV1");
    TVirtualMachineItem *a = addMachine(host, "A");
    TVirtualMachineItem *b = addMachine(host, "B");
    manager->SelectMachine(b);
    EXPECT_TRUE(b->IsFocused);

    manager->SelectMachine(a);
    EXPECT_EQ(manager->CurrentMachine(), a);
    EXPECT_TRUE(a->IsFocused);
    EXPECT_FALSE(b->IsFocused);

    // A machine that is not one of the component's leaves none focused.
    SpyManager other;
    TVirtualMachineItem *foreign = other.VirtualMachineCollection()->Add(nullptr, wmi2012);
    manager->SelectMachine(foreign);
    EXPECT_EQ(manager->CurrentMachine(), nullptr);
    EXPECT_FALSE(a->IsFocused);
    EXPECT_FALSE(foreign->IsFocused);
    EXPECT_TRUE(manager->summaryCalls.empty());
}

TEST_F(ManagerTest, SettingTheCurrentMachineReadsItsSummaryOnce)
{
    THyperVServerItem *host = addHost("HV1");
    TVirtualMachineItem *a = addMachine(host, "3F2504E0-AAAA");
    TVirtualMachineItem *hostless = addMachine(nullptr, "3F2504E0-BBBB");

    manager->DOSelectMachine(a);
    ASSERT_EQ(manager->summaryCalls.size(), 1u);
    const SummaryCall &call = manager->summaryCalls[0];
    EXPECT_EQ(call.machineName, "3F2504E0-AAAA");
    EXPECT_EQ(call.server, host);
    EXPECT_EQ(call.resInfo, "0,1,2,3");
    EXPECT_EQ(call.reqInfo, "0,1,2,3,4,5,100,101,102,103,104,105,106,109,110,111,112,113");

    manager->DOSelectMachine(a);   // already current: nothing is read
    EXPECT_EQ(manager->summaryCalls.size(), 1u);

    manager->DOSelectMachine(hostless);   // focused, but without a host nothing is read
    EXPECT_EQ(manager->CurrentMachine(), hostless);
    EXPECT_EQ(manager->summaryCalls.size(), 1u);

    manager->DOSelectMachine(nullptr);
    EXPECT_EQ(manager->CurrentMachine(), nullptr);
    EXPECT_FALSE(a->IsFocused);
    EXPECT_FALSE(hostless->IsFocused);
    EXPECT_EQ(manager->summaryCalls.size(), 1u);
}

TEST_F(ManagerTest, ThumbnailCodeFollowsTheImageSize)
{
    const std::pair<qint32, const char *> cases[] = {{0, "5"}, {1, "6"}, {2, "7"}, {5, "5"}, {-1, "5"}};
    THyperVServerItem *host = addHost("HV1");
    TVirtualMachineItem *a = addMachine(host, "A");
    for (const auto &[size, code] : cases) {
        manager->SetImageSize(size);
        manager->summaryCalls.clear();
        manager->DOSelectMachine(nullptr);
        manager->DOSelectMachine(a);
        ASSERT_EQ(manager->summaryCalls.size(), 1u);
        EXPECT_EQ(manager->summaryCalls[0].reqInfo.split(',').value(5), QString(code)) << size;
    }
}

TEST_F(ManagerTest, DeSelectAllClearsEveryFocusFlag)
{
    THyperVServerItem *host = addHost("HV1");
    TVirtualMachineItem *a = addMachine(host, "A");
    TVirtualMachineItem *b = addMachine(host, "B");
    manager->DOSelectMachine(a);
    b->IsFocused = true;   // set behind the component's back
    manager->DeSelectAll();
    EXPECT_EQ(manager->CurrentMachine(), nullptr);
    EXPECT_FALSE(a->IsFocused);
    EXPECT_FALSE(b->IsFocused);
}

TEST_F(ManagerTest, ClearMachinesOfOneHostOrOfAll)
{
    THyperVServerItem *hv1 = addHost("HV1");
    THyperVServerItem *hv2 = addHost("HV2");
    THyperVServerItem *idle = addHost("HV3");
    addMachine(hv1, "A");
    TVirtualMachineItem *b = addMachine(hv2, "B");
    addMachine(hv1, "C");
    addMachine(nullptr, "D");
    clock->advance(600000);
    const platform::TDateTime before = hv1->LastPoll;
    const platform::TDateTime due = platform::incMilliSeconds(clock->now(), -65000);

    manager->ClearMachines(hv1);
    EXPECT_EQ(machineCount(), 2);
    EXPECT_EQ(hv1->VMList()->Count(), 0);
    EXPECT_EQ(hv2->VMList()->GetItem(0), b);
    EXPECT_DOUBLE_EQ(hv1->LastPoll.load(), due);
    EXPECT_DOUBLE_EQ(hv2->LastPoll.load(), before);

    manager->ClearMachines(nullptr);
    EXPECT_EQ(machineCount(), 0);
    EXPECT_DOUBLE_EQ(hv2->LastPoll.load(), due);
    EXPECT_DOUBLE_EQ(hv2->LastGot_Msvm_ComputerSystem.load(), due);
    EXPECT_DOUBLE_EQ(idle->LastPoll.load(), before);   // had no machine: its polls stay
}

TEST_F(ManagerTest, DestroyFreesEverythingWhateverRefersToWhat)
{
    THyperVClusterItem *cluster = addCluster("C1");
    THyperVServerItem *member = addHost("N1.corp");
    cluster->ServerList->Add("N1", member);
    TVirtualMachineItem *vm = addMachine(member, "A");
    vm->SetHyperVCluster(cluster);
    TClusteredResourceItem *resource = cluster->ClusteredResources->Add();
    resource->SetHost(member);
    resource->SetVM(vm);
    addMachine(nullptr, "hostless");
    manager->SetActive(true);
    manager->DOSelectMachine(vm);
    manager->CurrentServer = member;
    manager->CurrentCluster = cluster;

    manager.reset();   // ASan reports any freed item touched on the way
    SUCCEED();
}

class FakeComputer final : public platform::ComputerInfo {
public:
    FakeComputer(QString name, QString domain, QString guid)
        : m_name(std::move(name)), m_domain(std::move(domain)), m_guid(std::move(guid))
    {
    }
    QString computerName() const override { return m_name; }
    QString dnsDomainName() const override { return m_domain; }
    QString newGuid() const override { return m_guid; }

private:
    QString m_name, m_domain, m_guid;
};

class LocalComputerTest : public ::testing::Test {
protected:
    void TearDown() override { platform::ComputerInfo::install(nullptr); }
    void use(QString name, QString domain, QString guid = {})
    {
        platform::ComputerInfo::install(std::make_shared<FakeComputer>(name, domain, guid));
    }
};

TEST_F(LocalComputerTest, FullNameAddsTheDomainOnlyToAPlainName)
{
    struct Case {
        QString name;
        QString domain;
        QString full;
    } const cases[] = {
        {"HVADMIN", "corp.local", "HVADMIN.corp.local"},
        {"hvadmin.corp.local", "corp.local", "hvadmin.corp.local"},
        {"HVADMIN", "", "HVADMIN"},
        {"", "corp.local", ".corp.local"},
    };
    for (const Case &c : cases) {
        use(c.name, c.domain);
        EXPECT_EQ(THyperV_Manager::GetFullQComputerName(), c.full) << c.name.toStdString();
        EXPECT_EQ(THyperV_Manager::ComputerName(), c.name);
        EXPECT_EQ(THyperV_Manager::GetLocalComputerDomainName(), c.domain);
        EXPECT_EQ(THyperV_Manager::GetLocalComputerDomainName2(), QString());
    }
}

TEST_F(LocalComputerTest, GuidWithOrWithoutBraces)
{
    use("HV", "", "{3F2504E0-4F89-11D3-9A0C-0305E82C3301}");
    EXPECT_EQ(THyperV_Manager::CreateGuid(false), "{3F2504E0-4F89-11D3-9A0C-0305E82C3301}");
    EXPECT_EQ(THyperV_Manager::CreateGuid(true), "3F2504E0-4F89-11D3-9A0C-0305E82C3301");

    use("HV", "", "");   // the system makes none
    EXPECT_EQ(THyperV_Manager::CreateGuid(false), QString());
    EXPECT_EQ(THyperV_Manager::CreateGuid(true), QString());

    platform::ComputerInfo::install(nullptr);
    static const QRegularExpression form("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$");
    const QString guid = THyperV_Manager::CreateGuid(false);
    EXPECT_TRUE(form.match(guid).hasMatch()) << guid.toStdString();
    EXPECT_EQ(THyperV_Manager::CreateGuid(true).size(), 36);
    EXPECT_NE(THyperV_Manager::CreateGuid(true), THyperV_Manager::CreateGuid(true));
}

} // namespace
