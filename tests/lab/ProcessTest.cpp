// Win32_Process on a host: Create with its documented return values, processes that run on the
// lab's clock, Terminate, and what the host records of the command lines it was given.
#include "CimTestSupport.h"

#include "lab/CimTime.h"
#include "lab/Processes.h"
#include "lab/Registry.h"
#include "wmi/CimXml.h"
#include "wmi/SWbemLocator.h"

#include <set>

namespace {

using labtest::call;
using labtest::connect;
using labtest::errorOf;
using labtest::returnValue;
using labtest::textOf;
using wmi::Value;

const QByteArray kLab = R"({"hosts": [{"name": "HV1", "generation": "2012R2", "utcOffset": 120, "machines": [
    {"name": "11111111-1111-1111-1111-111111111111", "elementName": "A", "state": "running"}]}]})";

class ProcessTest : public ::testing::Test {
protected:
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    std::unique_ptr<lab::Lab> lab = labtest::makeLab(kLab, clock);
    lab::Host &host = *lab->host("HV1");
    std::unique_ptr<wmi::Session> session = connect(host, "root\\cimv2");

    wmi::ObjectData create(const QString &commandLine, const Value &startup = Value())
    {
        labtest::Inputs in = {{"CommandLine", Value::string(commandLine)}, {"CurrentDirectory", Value::null(wmi::CimType::String)}};
        if (startup.type() != wmi::CimType::Empty)
            in.push_back({"ProcessStartupInformation", startup});
        return call(*session, "Win32_Process", "Create", in);
    }
    uint32_t started(const QString &commandLine)
    {
        const wmi::ObjectData out = create(commandLine);
        EXPECT_EQ(returnValue(out), 0u) << commandLine.toStdString();
        return uint32_t(out.property("ProcessId")->value.toUInt64());
    }
    wmi::QueryResult find(uint32_t pid, const char *property = "ProcessID")
    {
        return session->execQuery(QStringLiteral("SELECT * FROM Win32_Process Where %1=%2").arg(QLatin1String(property)).arg(pid), 32);
    }
    wmi::ObjectData hiddenStartup()
    {
        wmi::ObjectData startup = session->getObject("Win32_ProcessStartup");
        startup.isClass = false;
        startup.property("ShowWindow")->value = Value::uint16(0);
        return startup;
    }
};

TEST_F(ProcessTest, AStartedProcessIsFoundWhileItRuns)
{
    const QDateTime hostNow = platform::fromDateTime(clock->now()).toUTC().toOffsetFromUtc(120 * 60);
    const uint32_t pid = started(R"(powershell "Import-Module Hyper-V")");
    EXPECT_NE(pid, 0u);
    for (const char *property : {"ProcessID", "ProcessId", "processid"}) {
        const wmi::QueryResult r = find(pid, property);
        ASSERT_EQ(r.objects.size(), 1u) << property;
        const wmi::ObjectData &p = r.objects[0];
        EXPECT_EQ(textOf(p, "CommandLine"), R"(powershell "Import-Module Hyper-V")");
        EXPECT_EQ(textOf(p, "Name"), "powershell.exe");
        EXPECT_EQ(textOf(p, "ExecutablePath"), "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
        EXPECT_EQ(textOf(p, "Handle"), QString::number(pid));
        EXPECT_EQ(textOf(p, "ProcessId"), QString::number(pid));
        EXPECT_EQ(textOf(p, "CreationDate"), lab::cimDateTime(hostNow));
        EXPECT_EQ(p.relPath, QStringLiteral("Win32_Process.Handle=\"%1\"").arg(pid));
    }
}

TEST_F(ProcessTest, ProcessesEndOnTheClockOrWhenTerminated)
{
    lab::setProcessRunTime(host, "configure-SMremoting", 50);
    lab::setProcessRunTime(host, "Enable-PSRemoting", std::nullopt);
    const uint32_t plain = started("cmd /C mkdir C:\\VMs\\New");
    const uint32_t quick = started("C:\\Windows\\System32\\configure-SMremoting.exe -ENABLE");
    const uint32_t endless = started(R"(powershell "Enable-PSRemoting -Force")");
    auto running = [&] {
        std::set<uint32_t> ids;
        for (uint32_t pid : {plain, quick, endless})
            if (find(pid).objects.size() == 1)
                ids.insert(pid);
        return ids;
    };
    EXPECT_EQ(running(), (std::set<uint32_t>{plain, quick, endless}));
    clock->advance(50);
    EXPECT_EQ(running(), (std::set<uint32_t>{plain, endless}));
    clock->advance(lab::ProcessTable::kDefaultRunTimeMs - 51);
    EXPECT_EQ(running(), (std::set<uint32_t>{plain, endless}));
    clock->advance(1);
    EXPECT_EQ(running(), (std::set<uint32_t>{endless}));
    clock->advance(24 * 3600 * 1000);
    EXPECT_EQ(running(), (std::set<uint32_t>{endless}));

    const QString path = find(endless).objects.at(0).path();
    EXPECT_EQ(returnValue(call(*session, path, "Terminate", {{"Reason", Value::uint32(1)}})), 0u);
    EXPECT_TRUE(running().empty());
    EXPECT_EQ(errorOf([&] { call(*session, path, "Terminate"); }), "Not found");
}

TEST_F(ProcessTest, IdsAreNewNeverZeroAndNeverGivenTwice)
{
    std::set<uint32_t> seen;
    for (int i = 0; i < 50; ++i) {
        const uint32_t pid = started("cmd /C exit");
        EXPECT_NE(pid, 0u);
        EXPECT_TRUE(seen.insert(pid).second) << pid;
        EXPECT_EQ(find(pid).objects.size(), 1u);
        if (i % 10 == 0)
            clock->advance(lab::ProcessTable::kDefaultRunTimeMs);   // ended ones keep their ids to themselves
    }
    // Id 0 is the host's idle process: never one a client was handed.
    const wmi::QueryResult idle = find(0);
    ASSERT_EQ(idle.objects.size(), 1u);
    EXPECT_EQ(textOf(idle.objects[0], "Name"), "System Idle Process");
}

TEST_F(ProcessTest, CreateAnswersTheDocumentedCodesAndNoIdOnFailure)
{
    const QString startupXml = wmi::toCimXml(hiddenStartup());
    wmi::ObjectData wrongClass = session->getObject("Win32_ProcessStartup");
    wrongClass.className = "Win32_Process";
    struct Case {
        const char *commandLine;
        Value startup;
        std::optional<uint32_t> failure;   // set on the host first
        uint32_t returnValue;
    };
    const Case cases[] = {
        {R"(powershell "Enable-PSRemoting -Force")", Value::object(hiddenStartup()), std::nullopt, 0},
        {"C:\\Windows\\System32\\configure-SMremoting.exe -ENABLE", Value(), std::nullopt, 0},
        {"\"C:\\Windows\\System32\\cmd.exe\" /C dir", Value(), std::nullopt, 0},
        {"CMD /c dir", Value(), std::nullopt, 0},
        {"c:\\windows\\system32\\WindowsPowerShell\\v1.0\\POWERSHELL.EXE -NoProfile", Value(), std::nullopt, 0},
        {"powershell \"Get-VM\"", Value::string(startupXml), std::nullopt, 0},
        {"", Value(), std::nullopt, 9},
        {"   ", Value(), std::nullopt, 9},
        {"nosuch.exe /x", Value(), std::nullopt, 9},
        {"C:\\Tools\\cmd.exe /C dir", Value(), std::nullopt, 9},
        {"cmd /C dir", Value::object(wrongClass), std::nullopt, 21},
        {"cmd /C dir", Value::string("<not xml"), std::nullopt, 21},
        {"cmd /C dir", Value::uint32(7), std::nullopt, 21},
        {"cmd /C dir", Value(), 2u, 2},
        {"cmd /C dir", Value(), 3u, 3},
        {"cmd /C dir", Value(), 8u, 8},
    };
    size_t startedCount = 0;
    for (const Case &c : cases) {
        lab::setProcessCreateFailure(host, c.failure);
        const wmi::ObjectData out = create(QString::fromUtf8(c.commandLine), c.startup);
        EXPECT_EQ(returnValue(out), c.returnValue) << c.commandLine;
        EXPECT_EQ(textOf(out, "ProcessId") == "NULL", c.returnValue != 0) << c.commandLine;
        startedCount += c.returnValue == 0 ? 1 : 0;
    }
    lab::setProcessCreateFailure(host, std::nullopt);
    EXPECT_EQ(lab::processes(host).size(), startedCount);
    EXPECT_EQ(lab::commandLines(host).size(), std::size(cases)) << "the host keeps every command line it was given";
}

TEST_F(ProcessTest, TheHostRecordsCommandLinesAndStartupInOrder)
{
    started(R"(powershell "Import-Module Hyper-V")");
    create("nosuch.exe");
    call(*session, "Win32_Process", "Create",
         {{"CommandLine", Value::string("cmd /C dir")}, {"ProcessStartupInformation", Value::object(hiddenStartup())}});
    EXPECT_EQ(lab::commandLines(host), QStringList({R"(powershell "Import-Module Hyper-V")", "nosuch.exe", "cmd /C dir"}));
    const std::vector<lab::ProcessRecord> records = lab::processes(host);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_FALSE(records[0].showWindow.has_value());
    EXPECT_EQ(records[1].showWindow, std::optional<uint16_t>(0));
    EXPECT_EQ(records[1].name, "cmd.exe");
}

TEST_F(ProcessTest, HostsOwnProcessesRefuseToEnd)
{
    const wmi::QueryResult system = find(4);
    ASSERT_EQ(system.objects.size(), 1u);
    EXPECT_EQ(returnValue(call(*session, system.objects[0].path(), "Terminate")), 2u);
    EXPECT_EQ(find(4).objects.size(), 1u);
}

TEST_F(ProcessTest, CommandsTakeEffectWhenTheirProcessHasRun)
{
    lab::setProcessRunTime(host, "Stop", std::nullopt);
    started(R"(powershell "Enable-PSRemoting -Force; Remove-Everything")");
    const uint32_t stopped = started(R"(powershell "Import-Module FailoverClusters; Stop")");
    auto outcomes = [&] {
        QStringList out;
        for (const lab::PowerShellCommand &c : lab::powerShellCommands(host))
            out << QStringLiteral("%1:%2").arg(c.name).arg(int(c.outcome));
        return out.join(' ');
    };
    using O = lab::CommandOutcome;
    auto expect = [](std::initializer_list<std::pair<const char *, O>> list) {
        QStringList out;
        for (const auto &[name, o] : list)
            out << QStringLiteral("%1:%2").arg(QLatin1String(name)).arg(int(o));
        return out.join(' ');
    };
    EXPECT_EQ(outcomes(), expect({{"Enable-PSRemoting", O::Pending}, {"Remove-Everything", O::Pending},
                                  {"Import-Module", O::Pending}, {"Stop", O::Pending}}));
    clock->advance(lab::ProcessTable::kDefaultRunTimeMs);
    EXPECT_EQ(outcomes(), expect({{"Enable-PSRemoting", O::Succeeded}, {"Remove-Everything", O::Failed},
                                  {"Import-Module", O::Pending}, {"Stop", O::Pending}}));
    EXPECT_EQ(returnValue(call(*session, find(stopped).objects.at(0).path(), "Terminate")), 0u);
    EXPECT_EQ(outcomes(), expect({{"Enable-PSRemoting", O::Succeeded}, {"Remove-Everything", O::Failed},
                                  {"Import-Module", O::NotRun}, {"Stop", O::NotRun}}));
    EXPECT_TRUE(lab::powerShellCommands(host)[1].error.startsWith("The term 'Remove-Everything' is not recognized"));
}

TEST(ProcessClientTest, AStartupObjectSpawnedByAClientArrivesWithCreate)
{
    auto lab = labtest::makeLab(kLab);
    auto directory = std::make_shared<wmi::Directory>(QStringLiteral("labpc"));
    lab->install(*directory);
    const wmi::SWbemServices services = wmi::SWbemLocator(directory).ConnectServer("HV1", "root\\cimv2");
    const wmi::SWbemObject startup = services.Get("Win32_ProcessStartup").SpawnInstance_();
    startup.Properties_().Item("ShowWindow").SetValue(0);
    const wmi::SWbemObject process = services.Get("Win32_Process");
    const wmi::SWbemObject in = process.Methods_().Item("Create").InParameters().SpawnInstance_();
    in.Properties_().Item("CommandLine").SetValue(R"(powershell "Import-Module Hyper-V")");
    in.Properties_().Item("ProcessStartupInformation").SetValue(startup);
    const wmi::SWbemObject out = process.ExecMethod_("Create", in);
    EXPECT_EQ(out.Properties_().Item("ReturnValue").Value().toUInt64(), 0u);
    const uint32_t pid = uint32_t(out.Properties_().Item("ProcessId").Value().toUInt64());
    const std::vector<lab::ProcessRecord> records = lab::processes(*lab->host("HV1"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].processId, pid);
    EXPECT_EQ(records[0].showWindow, std::optional<uint16_t>(0));
}

} // namespace

namespace {

// The local computer learns its name when the lab is installed; what clients did before stays.
TEST(ProcessRenameTest, ALocalHostRenamedAtInstallKeepsItsRegistryAndProcesses)
{
    auto lab = labtest::makeLab(R"({"hosts": [{"name": ".", "generation": "2012R2"}]})");
    lab::Host &local = *lab->host(".");
    lab::setRegistryValue(local, "SOFTWARE\\Quorvel-IT\\Tarnwick", "SPEnabled", "1");
    const wmi::ObjectData out = call(*connect(local, "root\\cimv2"), "Win32_Process", "Create",
                                     {{"CommandLine", Value::string("cmd /C dir")}});
    const QString pid = textOf(out, "ProcessId");

    wmi::Directory directory(QStringLiteral("otherpc"));
    lab->install(directory);
    EXPECT_EQ(local.computerName(), "OTHERPC");
    EXPECT_EQ(lab::registryValue(local, "SOFTWARE\\Quorvel-IT\\Tarnwick", "SPEnabled"), QString("1"));
    EXPECT_EQ(lab::registryValue(local, "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName", "ComputerName"),
              QString("OTHERPC"));
    const wmi::QueryResult r = connect(local, "root\\cimv2")->execQuery("SELECT * FROM Win32_Process WHERE ProcessId = " + pid, 32);
    ASSERT_EQ(r.objects.size(), 1u);
    EXPECT_EQ(textOf(r.objects[0], "CSName"), "OTHERPC");
}

} // namespace

namespace {

// What a host can start depends on its release and on what is installed on it.
TEST(ProcessReleaseTest, ProgramsAndModulesComeWithTheirReleaseAndFeatures)
{
    const QString clusterService = QStringLiteral("SYSTEM\\CurrentControlSet\\services\\ClusSvc");
    const QString powerShellEngine = QStringLiteral("SOFTWARE\\Microsoft\\PowerShell\\1\\PowerShellEngine");
    struct Case {
        const char *generation;
        bool powerShellFeature;   // the feature's key in the registry
        bool clusterNode;         // the cluster service installed
        uint32_t powerShell, serverManager;   // Create's ReturnValue
        const char *hyperV, *failoverClusters;   // the module's error, "" when it loads
    };
    const char *missingHyperV = "The specified module 'Hyper-V' was not loaded because no valid module file was found in any module directory.";
    const char *missingClusters = "The specified module 'FailoverClusters' was not loaded because no valid module file was found in any module directory.";
    const Case cases[] = {
        {"2008", false, false, 9, 9, nullptr, nullptr},
        {"2008", true, false, 0, 9, missingHyperV, missingClusters},
        {"2008R2", false, true, 0, 0, missingHyperV, ""},
        {"2008R2SP1", false, false, 0, 0, missingHyperV, missingClusters},
        {"2012", false, false, 0, 0, "", missingClusters},
        {"2012R2", false, true, 0, 0, "", ""},
        {"none", false, false, 0, 0, missingHyperV, missingClusters},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.generation) + (c.powerShellFeature ? " with PowerShell" : "") + (c.clusterNode ? " node" : ""));
        auto clock = std::make_shared<platform::ManualClock>();
        auto lab = labtest::makeLab(QStringLiteral(R"({"hosts": [{"name": "H", "generation": "%1"}]})").arg(c.generation).toUtf8(), clock);
        lab::Host &host = *lab->host("H");
        if (c.powerShellFeature)
            lab::setRegistryValue(host, powerShellEngine, QStringLiteral("PowerShellVersion"), QStringLiteral("1.0"));
        if (c.clusterNode)
            lab::setRegistryValue(host, clusterService, QStringLiteral("DisplayName"), QStringLiteral("Cluster Service"));
        auto session = connect(host, "root\\cimv2");
        auto create = [&](const char *commandLine) {
            return returnValue(call(*session, "Win32_Process", "Create", {{"CommandLine", Value::string(QLatin1String(commandLine))}}));
        };
        EXPECT_EQ(create(R"(powershell "Import-Module Hyper-V")"), c.powerShell);
        EXPECT_EQ(create(R"(powershell "Import-Module FailoverClusters")"), c.powerShell);
        EXPECT_EQ(create("C:\\Windows\\System32\\configure-SMremoting.exe -ENABLE"), c.serverManager);
        clock->advance(lab::ProcessTable::kDefaultRunTimeMs);
        const std::vector<lab::PowerShellCommand> commands = lab::powerShellCommands(host);
        ASSERT_EQ(commands.size(), c.hyperV ? 2u : 0u);
        if (!c.hyperV)
            continue;
        EXPECT_EQ(commands[0].error, QLatin1String(c.hyperV));
        EXPECT_EQ(commands[0].outcome, *c.hyperV ? lab::CommandOutcome::Failed : lab::CommandOutcome::Succeeded);
        EXPECT_EQ(commands[1].error, QLatin1String(c.failoverClusters));
        EXPECT_EQ(commands[1].outcome, *c.failoverClusters ? lab::CommandOutcome::Failed : lab::CommandOutcome::Succeeded);
    }
}

} // namespace
