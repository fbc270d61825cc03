#include "EngineFixture.h"

#include "lab/Lab.h"
#include "wmi/Directory.h"
#include "wmi/WbemScripting.h"

#include <QMap>

#include <atomic>
#include <thread>

namespace {

const QByteArray kLab = R"({"hosts": [
    {"name": "HV08", "generation": "2008R2", "processors": 4, "credentials": {"user": "LAB\\admin", "password": "pw"}},
    {"name": "HV12", "generation": "2012R2", "processors": 24, "credentials": {"user": "LAB\\admin", "password": "pw"},
     "machines": [{"name": "0F6E1C2A-8D3B-4C5E-9A7F-1B2C3D4E5F60", "elementName": "SQL01", "state": "running",
                   "processors": 8, "memoryMB": 32768, "cpuLoad": 70}]},
    {"name": "HV2008", "generation": "2008", "credentials": {"user": "LAB\\admin", "password": "pw"}},
    {"name": "HVDOWN", "generation": "2012R2", "faults": {"down": true}}
]})";

class HostPerfDataTest : public EngineFixture {
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        wmi::Directory::installGlobal(directory);
        lab->install(*directory);
    }
    void TearDown() override
    {
        EngineFixture::TearDown();
        wmi::Directory::installGlobal(nullptr);
    }
    THyperVServerItem *labHostItem(const QString &name, TServerStatusType status = ssConnected)
    {
        THyperVServerItem *item = addHost(name, status);
        item->SetUserName("LAB\\admin");
        item->SetPassword("pw");
        return item;
    }
    // What the host's counters say now, by instance name.
    QMap<QString, int> processorCounters(const QString &name)
    {
        QMap<QString, int> loads;
        const wmi::SWbemServices s = locator.ConnectServer(name, "root\\CIMV2", "LAB\\admin", "pw");
        for (const wmi::SWbemObject o : s.ExecQuery("SELECT Name,PercentProcessorTime FROM Win32_PerfFormattedData_Counters_ProcessorInformation"))
            loads[o.Properties_().Item("Name").Value().toString()] = int(o.Properties_().Item("PercentProcessorTime").Value().toInt64());
        return loads;
    }
    int committedMemory(const QString &name)
    {
        const wmi::SWbemServices s = locator.ConnectServer(name, "root\\CIMV2", "LAB\\admin", "pw");
        for (const wmi::SWbemObject o : s.ExecQuery("SELECT PercentCommittedBytesInUse FROM Win32_PerfFormattedData_PerfOS_Memory"))
            return int(o.Properties_().Item("PercentCommittedBytesInUse").Value().toInt64());
        return -1;
    }

    std::shared_ptr<wmi::Directory> directory = std::make_shared<wmi::Directory>("labpc");
    std::unique_ptr<lab::Lab> lab = lab::Lab::fromJson(kLab, {clock, "labpc"});
    wmi::SWbemLocator locator;
};

TEST_F(HostPerfDataTest, ReadsTheHostTotalAndPutsItFirst)
{
    for (const char *name : {"HV08", "HV12"}) {
        SCOPED_TRACE(name);
        THyperVServerItem *host = labHostItem(name);
        for (int pass = 0; pass < 3; ++pass) {
            clock->advance(7000);
            const QMap<QString, int> loads = processorCounters(name);
            host->GetPerfData(locator);
            EXPECT_EQ(host->ServerCPUUsage(), loads.value("_Total"));
            EXPECT_EQ(host->ServerMemUsage(), committedMemory(name));
            EXPECT_EQ(host->CPUHistory->Strings(0), QString::number(loads.value("_Total")));
            EXPECT_EQ(host->MemHistory->Strings(0), QString::number(committedMemory(name)));
        }
        EXPECT_EQ(host->CPUHistory->Count(), 3);
        EXPECT_EQ(host->MemHistory->Count(), 3);
        EXPECT_EQ(host->Status(), ssConnected);
    }
}

TEST_F(HostPerfDataTest, TheTotalIsNotTheFirstInstance)
{
    // A loaded machine on a two-node host: the first instance the class lists is one processor.
    THyperVServerItem *host = labHostItem("HV12");
    const QMap<QString, int> loads = processorCounters("HV12");
    const wmi::SWbemServices s = locator.ConnectServer("HV12", "root\\CIMV2", "LAB\\admin", "pw");
    const wmi::SWbemObject first =
        s.ExecQuery("SELECT PercentProcessorTime FROM Win32_PerfFormattedData_Counters_ProcessorInformation").ItemIndex(0);
    ASSERT_TRUE(loads.contains("1,_Total") && loads.contains("_Total"));
    ASSERT_NE(first.Properties_().Item("Name").Value().toString(), "_Total");
    ASSERT_NE(first.Properties_().Item("PercentProcessorTime").Value().toInt64(), loads.value("_Total"));
    host->GetPerfData(locator);
    EXPECT_EQ(host->ServerCPUUsage(), loads.value("_Total"));
}

TEST_F(HostPerfDataTest, OnlyAConnectedHostIsRead)
{
    for (TServerStatusType status : {ssUnknown, ssNotConnected, ssConnecting, ssNoHyperV, ssOffline}) {
        THyperVServerItem *host = labHostItem("HVDOWN", status);   // unreachable: no attempt is made
        host->GetPerfData(locator);
        EXPECT_EQ(host->CPUHistory->Count(), 0) << status;
        EXPECT_EQ(host->MemHistory->Count(), 0) << status;
        EXPECT_EQ(host->Status(), status);
    }
}

TEST_F(HostPerfDataTest, ServerTwoThousandEightGivesItsTotalFromTheProcessorCounters)
{
    // No processor-information counters there: the host stays connected and its load is read.
    THyperVServerItem *old = labHostItem("HV2008");
    for (int pass = 0; pass < 2; ++pass) {
        clock->advance(3000);
        old->GetPerfData(locator);
        const wmi::SWbemServices s = locator.ConnectServer("HV2008", "root\\CIMV2", "LAB\\admin", "pw");
        const wmi::SWbemObject total = s.ExecQuery(
            "SELECT PercentProcessorTime FROM Win32_PerfFormattedData_PerfOS_Processor WHERE Name = '_Total'").ItemIndex(0);
        EXPECT_EQ(old->Status(), ssConnected);
        EXPECT_EQ(old->ServerCPUUsage(), int(total.Properties_().Item("PercentProcessorTime").Value().toInt64()));
        EXPECT_EQ(old->CPUHistory->Count(), pass + 1);
        EXPECT_EQ(old->MemHistory->Strings(0), QString::number(committedMemory("HV2008")));
    }
}

TEST_F(HostPerfDataTest, AFailedReadMarksTheHostAndTheOtherValueIsStillRead)
{
    THyperVServerItem *host = labHostItem("HV12");
    lab->host("HV12")->setQueryFailure(lab::QueryFailure{0, "Win32_PerfFormattedData_PerfOS_Memory"});
    host->GetPerfData(locator);
    EXPECT_EQ(host->Status(), ssNotConnected);
    EXPECT_EQ(host->CPUHistory->Count(), 1);
    EXPECT_EQ(host->MemHistory->Count(), 0);
}

TEST_F(HostPerfDataTest, AFailedConnectionRaisesAndChangesNothing)
{
    THyperVServerItem *wrong = labHostItem("HV12");
    wrong->SetPassword("wrong");
    for (THyperVServerItem *host : {labHostItem("HVDOWN"), wrong}) {
        host->SetServerCPUUsage(17);
        host->CPUHistory->Insert(0, "17");
        EXPECT_THROW(host->GetPerfData(locator), wmi::WbemError);
        EXPECT_EQ(host->ServerCPUUsage(), 17);
        EXPECT_EQ(host->CPUHistory->Items(), QStringList{"17"});
        EXPECT_EQ(host->MemHistory->Count(), 0);
        EXPECT_EQ(host->Status(), ssConnected);
    }
}

TEST_F(HostPerfDataTest, TheGuiReadsTheHistoriesWhileThePollAddsToThem)
{
    THyperVServerItem *host = labHostItem("HV12");
    std::atomic<bool> done{false};
    std::thread poll([&] {
        wmi::SWbemLocator own;   // the polling thread's own locator
        for (int i = 0; i < 300; ++i)
            host->GetPerfData(own);
        done = true;
    });
    int longest = 0;
    while (!done) {
        const QStringList cpu = host->CPUHistory->Items();
        longest = std::max<int>(longest, cpu.size());
        if (host->MemHistory->Count() > 0)
            EXPECT_FALSE(host->MemHistory->Strings(0).isEmpty());
    }
    poll.join();
    EXPECT_LE(longest, 240);
    EXPECT_EQ(host->CPUHistory->Count(), 240);
    EXPECT_EQ(host->MemHistory->Count(), 240);
}

} // namespace
