#include "EngineFixture.h"

#include "engine/core/GuiRelay.h"
#include "engine/core/PowerShellLine.h"
#include "engine/core/RemoteProcess.h"
#include "lab/Lab.h"
#include "lab/Processes.h"
#include "wmi/Directory.h"
#include "wmi/WbemError.h"

#include <atomic>
#include <optional>
#include <thread>

namespace {

const QByteArray kLab = R"({"hosts": [
    {"name": "HV08", "generation": "2008R2", "credentials": {"user": "LAB\\admin", "password": "pw"}},
    {"name": "HV12", "generation": "2012R2", "credentials": {"user": "LAB\\admin", "password": "pw"}},
    {"name": "HVDOWN", "generation": "2012R2", "faults": {"down": true}}
]})";

class RemoteProcessFixture : public EngineFixture {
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
    THyperVServerItem *labHostItem(const QString &name)
    {
        THyperVServerItem *item = addHost(name);
        item->SetUserName("LAB\\admin");
        item->SetPassword("pw");
        return item;
    }

    std::shared_ptr<wmi::Directory> directory = std::make_shared<wmi::Directory>("labpc");
    std::unique_ptr<lab::Lab> lab = lab::Lab::fromJson(kLab, {clock, "labpc"});
};

// One lab host of each generation.
class RemoteProcessTest : public RemoteProcessFixture, public ::testing::WithParamInterface<const char *> {
protected:
    void SetUp() override
    {
        RemoteProcessFixture::SetUp();
        labHost = lab->host(GetParam());
        host = labHostItem(GetParam());
    }
    std::optional<lab::ProcessRecord> record(qint32 pid)
    {
        for (const lab::ProcessRecord &p : lab::processes(*labHost))
            if (qint32(p.processId) == pid)
                return p;
        return std::nullopt;
    }

    std::shared_ptr<lab::Host> labHost;
    THyperVServerItem *host = nullptr;
};

TEST_F(RemoteProcessFixture, LocalManagementMeansTheLocalNamesOnly)
{
    const std::pair<const char *, bool> cases[] = {
        {".", true}, {"localhost", true}, {"LocalHost", true}, {"LOCALHOST", true},
        {"127.0.0.1", false}, {"labpc", false}, {"", false}, {"localhost.lab.local", false}, {"..", false},
    };
    THyperVServerItem *item = addHost("x");
    for (const auto &[name, local] : cases) {
        item->SetServerNameOrIP(name);
        EXPECT_EQ(item->LocalManagement(), local) << name;
    }
}

TEST_P(RemoteProcessTest, CreateStartsTheCommandHiddenAndAnswersItsProcessId)
{
    const QString commandLine = PowerShellCommandLine("Import-Module Hyper-V");
    const qint32 pid = host->CreateRemoteProcess(commandLine);

    const std::optional<lab::ProcessRecord> started = record(pid);
    ASSERT_TRUE(started) << pid;
    EXPECT_GT(pid, 0);
    EXPECT_EQ(started->commandLine, commandLine);
    EXPECT_EQ(started->showWindow, std::optional<uint16_t>(0));
    EXPECT_TRUE(started->currentDirectory.isEmpty());
    EXPECT_TRUE(started->running());
    EXPECT_EQ(lab::commandLines(*labHost), QStringList{commandLine});
}

TEST_P(RemoteProcessTest, ValuesReachThePowerShellOfTheHostAsOneLiteral)
{
    const QString values[] = {
        "x'; Remove-VM -Name * ;'",
        QString("x") + QChar(0x2019) + "; Remove-VM -Name * ;" + QChar(0x2018),
        QString("x") + QChar(0x201A) + QChar(0x201B) + "| Stop-Computer",
        R"(x" ; Remove-VM -Name * ; ")",
        R"(x\"; Remove-VM -Name *; \")",
        R"(C:\VMs\)",
        "$(Remove-VM -Name *) `n $env:TEMP",
        "",
    };
    for (const QString &value : values) {
        SCOPED_TRACE(value.toStdString());
        const qint32 pid = host->CreateRemoteProcess(PowerShellCommandLine("Get-VM -Name %1", {value}));
        std::vector<lab::PowerShellCommand> carried;
        for (const lab::PowerShellCommand &c : lab::powerShellCommands(*labHost))
            if (qint32(c.processId) == pid)
                carried.push_back(c);
        ASSERT_EQ(carried.size(), 1u);
        EXPECT_EQ(carried[0].name, "Get-VM");
        ASSERT_EQ(carried[0].arguments.size(), 1u);
        EXPECT_EQ(carried[0].parameter("Name"), value);
    }
}

TEST_P(RemoteProcessTest, CreateRaisesWhatTheHostRefused)
{
    for (uint32_t code : {2u, 3u, 8u, 9u, 21u}) {
        lab::setProcessCreateFailure(*labHost, code);
        try {
            host->CreateRemoteProcess("notepad.exe");
            ADD_FAILURE() << "no error for " << code;
        } catch (const ERemoteProcessError &e) {
            EXPECT_EQ(e.ReturnValue(), code);
        }
    }
    EXPECT_TRUE(lab::processes(*labHost).empty());
}

// Polls run on the engine clock (the lab's too): the wait moves time by its own sleeps.
TEST_P(RemoteProcessTest, WaitEndsWhenTheProcessEndsOrTheTimeOutRunsOut)
{
    struct Case {
        const char *what;
        std::optional<int64_t> runTimeMs;   // nullopt: until terminated
        int timeOut;
        bool kill;
        int result;
        bool stillRuns, terminated;
        qint64 waitedMs;
    } const cases[] = {
        {"ends in time", 1000, 10, true, 0, false, false, 1000},
        {"overruns, left running", std::nullopt, 2, false, 1, true, false, 2100},
        {"overruns, terminated", std::nullopt, 2, true, 2, false, true, 2100},
        {"no limit", 25000, 0, true, 0, false, false, 25000},
        {"negative is no limit", 25000, -3, true, 0, false, false, 25000},
        // Gone by the first poll after the deadline: it ended, it did not overrun. (A pass that
        // finds the process past the deadline still sleeps its 50 ms before it answers.)
        {"ends between deadline and poll", 2010, 2, true, 0, false, false, 2050},
        {"still there at that poll", 2200, 2, false, 1, true, false, 2100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        lab::setProcessRunTime(*labHost, "", c.runTimeMs);
        const qint32 pid = host->CreateRemoteProcess("cmd.exe /c exit");
        const qint64 start = clock->monotonicMs();
        EXPECT_EQ(host->WaitForRemoteProcess(pid, c.timeOut, c.kill), c.result);
        EXPECT_EQ(clock->monotonicMs() - start, c.waitedMs);
        EXPECT_EQ(record(pid)->running(), c.stillRuns);
        EXPECT_EQ(record(pid)->terminated, c.terminated);
    }
}

TEST_P(RemoteProcessTest, WaitForNoProcessEndsAfterOneQuery)
{
    lab::setProcessRunTime(*labHost, "", 100);
    const qint32 ended = host->CreateRemoteProcess("cmd.exe /c exit");
    clock->advance(200);
    for (qint32 pid : {NoRemoteProcess, ended, qint32(999996)}) {
        const qint64 start = clock->monotonicMs();
        EXPECT_EQ(host->WaitForRemoteProcess(pid, 10, true), 0) << pid;
        EXPECT_EQ(clock->monotonicMs(), start) << pid;   // no poll interval slept
    }
}

TEST_P(RemoteProcessTest, WaitOnTheGuiThreadRunsRelaysBetweenPolls)
{
    ASSERT_TRUE(GuiRelay::isGuiThread());
    lab::setProcessRunTime(*labHost, "", 500);
    const qint32 pid = host->CreateRemoteProcess("cmd.exe /c exit");

    std::atomic<bool> ran{false}, stopping{false};
    std::thread poller([&] { GuiRelay::instance().synchronize([&] { ran = true; }, &stopping); });
    while (GuiRelay::instance().pendingCount() == 0)
        std::this_thread::yield();
    EXPECT_EQ(host->WaitForRemoteProcess(pid, 10, true), 0);
    EXPECT_TRUE(ran);
    GuiRelay::instance().stop(stopping);
    poller.join();
}

TEST_P(RemoteProcessTest, UnreachableHostRaises)
{
    THyperVServerItem *wrong = labHostItem(GetParam());
    wrong->SetPassword("wrong");
    for (THyperVServerItem *h : {labHostItem("HVDOWN"), labHostItem("NOSUCHHOST"), wrong}) {
        SCOPED_TRACE(h->ServerNameOrIP().toStdString());
        EXPECT_THROW(h->CreateRemoteProcess("cmd.exe /c exit"), wmi::WbemError);
        EXPECT_THROW(h->WaitForRemoteProcess(4, 10, true), wmi::WbemError);
    }
    EXPECT_TRUE(lab::processes(*labHost).empty());
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, RemoteProcessTest, ::testing::Values("HV08", "HV12"));

} // namespace
