// A host's ping, its connection on the calling thread and the blocking connection, against lab
// hosts of both generations, hosts without Hyper-V, hosts that are down, refuse the credentials or
// answer slowly.
#include "ConnectTestSupport.h"

#include "lab/Cimv2.h"
#include "lab/Processes.h"
#include "lab/Registry.h"
#include "wmi/Provider.h"

#include <QDateTime>
#include <QTimeZone>

#include <cmath>
#include <functional>
#include <thread>

namespace {

using connecttest::ClockDriver;

const QString kToolKey = QStringLiteral("SOFTWARE\\Quorvel-IT\\Tarnwick");
const QString kEnableRemoting = QStringLiteral("powershell \"Enable-PSRemoting -Force\"");
const QString kEnableServerManager = QStringLiteral("C:\\Windows\\System32\\configure-SMremoting.exe -ENABLE");

// The local computer's UTC offset in minutes, as the engine's clock reads local time.
int localOffsetMinutes()
{
    return platform::fromDateTime(platform::Clock::current().now()).offsetFromUtc() / 60;
}

QByteArray labJson(int farOffset = 0, int westOffset = 0, const char *localGeneration = "2012R2")
{
    return QStringLiteral(R"({"hosts": [
        {"name": ".", "aliases": ["LOCALHOST"], "generation": "%3"},
        {"name": "HV12", "generation": "2012R2", "memoryMB": 262144, "upTimeSeconds": 90061,
         "utcOffset": %1, "credentials": {"user": "LAB\\hvadmin", "password": "pw"},
         "defaultExternalDataRoot": "D:\\VMs", "defaultVirtualHardDiskPath": "D:\\VHDs",
         "registry": {"SOFTWARE\\Quorvel-IT\\Tarnwick": {"Directory": "D:\\Tools"},
                      "SYSTEM\\CurrentControlSet\\services\\Nalvad": {"ImagePath": "D:\\Tools\\nalvad.exe"}}},
        {"name": "HV08", "generation": "2008R2SP1", "memoryMB": 32768, "upTimeSeconds": 8640005, "utcOffset": %2},
        {"name": "HV60", "generation": "2008"},
        {"name": "HV62", "generation": "2012"},
        {"name": "PLAIN", "generation": "none"},
        {"name": "DOWN", "generation": "2012R2", "faults": {"down": true}},
        {"name": "NOOS", "generation": "2012R2", "faults": {"queryFailsAfter": {"objects": 0, "class": "Win32_OperatingSystem"}}}
    ]})")
        .arg(farOffset)
        .arg(westOffset)
        .arg(QLatin1String(localGeneration))
        .toUtf8();
}

// A host whose query answers a test changes on the way: what a host of another build or in another
// state could send.
class Rewriter final : public wmi::Provider {
public:
    using Change = std::function<void(const QString &wql, wmi::QueryResult &)>;
    Rewriter(std::shared_ptr<wmi::Provider> target, Change change) : m_target(std::move(target)), m_change(std::move(change)) {}

    std::unique_ptr<wmi::Session> connect(const wmi::ConnectRequest &request) override
    {
        return std::make_unique<Session>(m_target->connect(request), m_change);
    }

private:
    class Session final : public wmi::Session {
    public:
        Session(std::unique_ptr<wmi::Session> inner, Change change) : m_inner(std::move(inner)), m_change(std::move(change)) {}
        wmi::QueryResult execQuery(const QString &wql, int flags) override
        {
            wmi::QueryResult result = m_inner->execQuery(wql, flags);
            m_change(wql, result);
            return result;
        }
        wmi::ObjectData getObject(const QString &path) override { return m_inner->getObject(path); }
        wmi::ClassDef getClass(const QString &className) override { return m_inner->getClass(className); }
        wmi::ObjectData execMethod(const QString &path, const QString &method,
                                   const std::optional<wmi::ObjectData> &in) override
        {
            return m_inner->execMethod(path, method, in);
        }
        QString putInstance(const wmi::ObjectData &o, int flags) override { return m_inner->putInstance(o, flags); }
        void deleteInstance(const QString &path) override { m_inner->deleteInstance(path); }

    private:
        std::unique_ptr<wmi::Session> m_inner;
        Change m_change;
    };

    std::shared_ptr<wmi::Provider> m_target;
    Change m_change;
};

class HostConnectionTest : public connecttest::LabEngine<THyperV_Manager> {
protected:
    void SetUp() override
    {
        LabEngine::SetUp();
        // Offsets unlike the local computer's, so that a boot time read without its offset shows.
        const int local = localOffsetMinutes();
        startLab(labJson(local > 0 ? local - 600 : local + 600, local > -300 ? local - 420 : local + 420));
    }

    THyperVServerItem *host(const QString &name, const QString &user = {}, const QString &password = {})
    {
        THyperVServerItem *h = addHost(name, ssNotConnected, false);
        h->SetUserName(user);
        h->SetPassword(password);
        return h;
    }
};

TEST(HostGeneration, FollowsTheVersionText)
{
    const struct {
        const char *version;
        TWMIVersionType generation;
        const char *nameSpace;
    } cases[] = {
        {"6.0.6002", wmi2008, "root\\virtualization"},
        {"6.0.6001", wmi2008, "root\\virtualization"},
        {"6.1.7600", wmi2008R2, "root\\virtualization"},
        {"6.1.7601", wmi2008R2sp1, "root\\virtualization"},
        {"6.2.9200", wmi2012, "root\\virtualization\\v2"},
        {"6.3.9600", wmi2012R2, "root\\virtualization\\v2"},
        {"10.0.14393", wmi2008, "root\\virtualization"},
        {"5.2.3790", wmi2008, "root\\virtualization"},
        {"6.4.0", wmi2008, "root\\virtualization"},
        {"", wmi2008, "root\\virtualization"},
    };
    for (const auto &c : cases) {
        QString nameSpace = QStringLiteral("unchanged");
        EXPECT_EQ(THyperVServerItem::GenerationOfVersion(QString::fromLatin1(c.version), nameSpace), c.generation)
            << c.version;
        EXPECT_EQ(nameSpace, QString::fromLatin1(c.nameSpace)) << c.version;
    }
}

TEST_F(HostConnectionTest, AConnectionReadsTheHostAndMakesItActive)
{
    THyperVServerItem *hv = host("HV12", "LAB\\hvadmin", "pw");
    int updates = 0;
    manager->OnMachinesUpdated = [&](THyperVServerItem *s) { updates += s == hv; };

    EXPECT_EQ(hv->ConnectInt(), ssConnected);
    EXPECT_EQ(hv->Status(), ssConnected);
    EXPECT_TRUE(hv->Active());
    EXPECT_EQ(hv->ServerVersion(), wmi2012R2);
    EXPECT_EQ(hv->StringVMIPath, "root\\virtualization\\v2");
    EXPECT_EQ(hv->OperatingSystemVersion(), "6.3.9600");
    EXPECT_TRUE(hv->OperatingSystem().contains("2012 R2")) << hv->OperatingSystem().toStdString();
    EXPECT_EQ(hv->CSName(), "HV12");
    EXPECT_EQ(hv->SystemDirectory(), "C:\\Windows\\system32");
    EXPECT_EQ(hv->WindowsDirectory(), "C:\\Windows");
    // What Windows sees of the 256 GiB installed, in whole MiB.
    EXPECT_EQ(hv->ServerMemory(), std::nearbyint(double(lab::visibleMemoryBytes(262144)) / 1048576));
    EXPECT_LT(hv->ServerMemory(), 262144.0);
    EXPECT_EQ(hv->DefaultVMPath(), "D:\\VMs");
    EXPECT_EQ(hv->DefaultVHDPath(), "D:\\VHDs");
    EXPECT_EQ(hv->InstallPath(), "D:\\Tools");
    EXPECT_TRUE(hv->NalvadInstalled());
    EXPECT_TRUE(hv->DropPollingConnection);
    EXPECT_EQ(hv->ConnectError, "");
    EXPECT_EQ(updates, 1);
    // A remote host gets the module imports, not the local preparation.
    EXPECT_EQ(lab::commandLines(labHost("HV12")), (QStringList{"powershell \"Import-Module Hyper-V\"",
                                                               "powershell \"Import-Module FailoverClusters\""}));
    EXPECT_FALSE(lab::registryValue(labHost("HV12"), kToolKey, QStringLiteral("SPEnabled")));

    THyperVServerItem *old = host("HV08");
    EXPECT_EQ(old->ConnectInt(), ssConnected);
    EXPECT_EQ(old->ServerVersion(), wmi2008R2sp1);
    EXPECT_EQ(old->StringVMIPath, "root\\virtualization");
    EXPECT_EQ(old->ServerMemory(), std::nearbyint(double(lab::visibleMemoryBytes(32768)) / 1048576));
    EXPECT_EQ(old->InstallPath(), "");
    EXPECT_FALSE(old->NalvadInstalled());
    EXPECT_FALSE(old->DefaultVMPath().isEmpty());
}

TEST_F(HostConnectionTest, EachGenerationConnectsToItsNamespace)
{
    const struct {
        const char *name;
        TWMIVersionType generation;
        const char *nameSpace;
    } cases[] = {
        {"HV60", wmi2008, "root\\virtualization"},
        {"HV08", wmi2008R2sp1, "root\\virtualization"},
        {"HV62", wmi2012, "root\\virtualization\\v2"},
        {"HV12", wmi2012R2, "root\\virtualization\\v2"},
    };
    for (const auto &c : cases) {
        THyperVServerItem *h = c.generation == wmi2012R2 ? host(c.name, "LAB\\hvadmin", "pw") : host(c.name);
        EXPECT_EQ(h->ConnectInt(), ssConnected) << c.name;
        EXPECT_EQ(h->ServerVersion(), c.generation) << c.name;
        EXPECT_EQ(h->StringVMIPath, QString::fromLatin1(c.nameSpace)) << c.name;
    }
}

TEST_F(HostConnectionTest, FailuresSetTheStatusAndKeepTheErrorText)
{
    labHost(".").setDown(false);
    const struct {
        const char *name;
        const char *user;
        const char *password;
        bool localDown;
        TServerStatusType status;
        const char *error;
    } cases[] = {
        {"PLAIN", "", "", false, ssNoHyperV, ""},              // no virtualization namespace
        {"DOWN", "", "", false, ssOffline, ""},                // no answer to the ping
        {"NOWHERE", "", "", false, ssOffline, ""},             // no such host
        {"HV12", "LAB\\hvadmin", "wrong", false, ssOffline, "Access is denied."},
        {"NOOS", "", "", false, ssOffline, "Generic failure"}, // the operating system cannot be read
        {".", "", "", true, ssOffline, "The RPC server is unavailable."},   // never pinged
        {"LOCALHOST", "", "", true, ssOffline, ""},            // pinged like any other name
    };
    for (const auto &c : cases) {
        labHost(".").setDown(c.localDown);
        THyperVServerItem *h = host(c.name, c.user, c.password);
        {
            InventoryLock lock;
            h->ConnectError = QStringLiteral("from before");
        }
        EXPECT_EQ(h->ConnectInt(), c.status) << c.name;
        EXPECT_EQ(h->Status(), c.status) << c.name;
        EXPECT_EQ(h->ConnectError, QString::fromLatin1(c.error)) << c.name;
        EXPECT_FALSE(h->Active()) << c.name;
    }
}

TEST_F(HostConnectionTest, TheLocalHostIsPreparedAndMarkedOnlyWhenBothCommandsAreDone)
{
    // A command is done when it ended in time or when the host refused to start it.
    const struct {
        const char *what;
        const char *name;
        const char *spEnabledBefore;   // nullptr: no value
        const char *slowCommand;       // a command that runs for 20 s
        std::optional<uint32_t> refusal;   // what the host answers every Create with
        bool commandsStarted;
        const char *spEnabledAfter;
        const char *generation = "2012R2";
        bool powerShellFeature = false;    // on 2008, where PowerShell is a feature
        bool remotingRan = true;
    } cases[] = {
        {"first connection", ".", nullptr, nullptr, {}, true, "1"},
        {"LOCALHOST", "LOCALHOST", nullptr, nullptr, {}, true, "1"},
        {"already prepared", ".", "1", nullptr, {}, false, "1", "2012R2", false, false},
        {"prepared otherwise", ".", "0", nullptr, {}, true, "1"},
        {"remoting overran", ".", nullptr, "Enable-PSRemoting", {}, true, nullptr},
        {"server manager overran", ".", nullptr, "configure-SMremoting", {}, true, nullptr},
        {"both refused", ".", nullptr, nullptr, 9u, true, "1", "2012R2", false, false},
        // Windows Server 2008 has no server manager remoting, and PowerShell only as a feature.
        {"2008 without PowerShell", ".", nullptr, nullptr, {}, true, "1", "2008", false, false},
        {"2008 with PowerShell", ".", nullptr, nullptr, {}, true, "1", "2008", true, true},
        {"2008, remoting overran", ".", nullptr, "Enable-PSRemoting", {}, true, nullptr, "2008", true, true},
    };
    for (const auto &c : cases) {
        startLab(labJson(0, 0, c.generation));
        lab::Host &local = labHost(".");
        if (c.powerShellFeature)
            lab::setRegistryValue(local, QStringLiteral("SOFTWARE\\Microsoft\\PowerShell\\1\\PowerShellEngine"),
                                  QStringLiteral("PowerShellVersion"), QStringLiteral("1.0"));
        if (c.slowCommand)
            lab::setProcessRunTime(local, QString::fromLatin1(c.slowCommand), 20000);
        lab::setProcessCreateFailure(local, c.refusal);
        lab::setRegistryValue(local, kToolKey, QStringLiteral("Directory"), QStringLiteral("C:\\Tools"));
        if (c.spEnabledBefore)
            lab::setRegistryValue(local, kToolKey, QStringLiteral("SPEnabled"), QString::fromLatin1(c.spEnabledBefore));

        THyperVServerItem *h = host(QString::fromLatin1(c.name));
        EXPECT_EQ(h->ConnectInt(), ssConnected) << c.what;

        const QStringList started = lab::commandLines(local);
        EXPECT_EQ(started.contains(kEnableRemoting), c.commandsStarted) << c.what;
        EXPECT_EQ(started.contains(kEnableServerManager), c.commandsStarted) << c.what;
        int remotingRuns = 0;
        for (const lab::ProcessRecord &p : lab::processes(local))
            remotingRuns += p.commandLine == kEnableRemoting;
        EXPECT_EQ(remotingRuns, c.remotingRan ? 1 : 0) << c.what;
        EXPECT_EQ(lab::registryValue(local, kToolKey, QStringLiteral("SPEnabled")).value_or(QStringLiteral("<none>")),
                  QString::fromLatin1(c.spEnabledAfter ? c.spEnabledAfter : "<none>"))
            << c.what;
        EXPECT_EQ(h->InstallPath(), "C:\\Tools") << c.what;
        finishWorkers();
        delete h;
    }
}

TEST_F(HostConnectionTest, UptimeCountsFromTheBootInTheHostsOwnTimeZone)
{
    // HV12 booted 1 day, 1 hour, 1 minute and 1 second ago, HV08 100 days and 5 seconds ago, each
    // in a time zone other than the local computer's.
    THyperVServerItem *far = host("HV12", "LAB\\hvadmin", "pw");
    THyperVServerItem *west = host("HV08");
    ASSERT_EQ(far->ConnectInt(), ssConnected);
    ASSERT_EQ(west->ConnectInt(), ssConnected);
    EXPECT_EQ(far->UpTimeAsString(), "01:01:01:01");
    EXPECT_EQ(west->UpTimeAsString(), "100:00:00:05");
    clock->advance(59000);
    EXPECT_EQ(far->UpTimeAsString(), "01:01:02:00");
}

TEST_F(HostConnectionTest, AnOperatingSystemPropertyThatFailsFailsTheStepAndABadBootTimeIsDropped)
{
    // The operating system as a host of another build could send it: one property changed or left
    // out.
    const struct {
        const char *what;
        const char *property;
        std::optional<wmi::Value> value;   // none: the property is left out
        const char *error;
        bool bootTimeKept;
    } cases[] = {
        {"boot time Null", "LastBootUpTime", wmi::Value::null(wmi::CimType::DateTime), "", true},
        {"boot time cut short", "LastBootUpTime", wmi::Value::string(QStringLiteral("20250101")), "", true},
        {"boot time not a date", "LastBootUpTime", wmi::Value::string(QStringLiteral("2025010112xx00.000000+060")), "", true},
        {"no boot time", "LastBootUpTime", std::nullopt, "Not found", true},
        {"no computer name", "CSName", std::nullopt, "Not found", false},
    };
    for (const auto &c : cases) {
        startLab(labJson());
        THyperVServerItem *hv = host("HV12", "LAB\\hvadmin", "pw");
        ASSERT_EQ(hv->ConnectInt(), ssConnected) << c.what;
        const platform::TDateTime booted = hv->LastBootTime();
        ASSERT_GT(booted, 40000.0) << c.what;

        wmi::Directory::global()->add(
            QStringLiteral("HV12"), std::make_shared<Rewriter>(labHost("HV12").shared_from_this(), [&](const QString &wql, wmi::QueryResult &r) {
                if (!wql.contains(QLatin1String("Win32_OperatingSystem")))
                    return;
                for (wmi::ObjectData &o : r.objects) {
                    auto it = std::find_if(o.properties.begin(), o.properties.end(),
                                           [&](const wmi::PropertyData &p) { return p.name == QLatin1String(c.property); });
                    if (it == o.properties.end())
                        continue;
                    if (c.value)
                        it->value = *c.value;
                    else
                        o.properties.erase(it);
                }
            }));
        clock->advance(60000);
        hv->ConnectInt();
        EXPECT_EQ(hv->ConnectError, QString::fromLatin1(c.error)) << c.what;
        if (c.bootTimeKept)
            EXPECT_EQ(hv->LastBootTime(), booted) << c.what;
        finishWorkers();
        delete hv;
    }
}

TEST_F(HostConnectionTest, PingAnswersOnlyForAHostThatIsUp)
{
    const struct {
        const char *name;
        bool localDown;
        bool answers;
    } cases[] = {
        {"HV12", false, true}, {"hv12", false, true}, {"LOCALHOST", false, true}, {"DOWN", false, false},
        {"NOWHERE", false, false}, {"HV\"12", false, false}, {"HV12", true, false},
    };
    for (const auto &c : cases) {
        labHost(".").setDown(c.localDown);
        EXPECT_EQ(host(QString::fromLatin1(c.name))->PingServer(), c.answers) << c.name << c.localDown;
    }
}

TEST_F(HostConnectionTest, AHostInAnOutageIsOfflineAndConnectsAgainAfterIt)
{
    startLab(R"({"hosts": [{"name": ".", "generation": "2012R2"},
        {"name": "HV12", "generation": "2012R2", "faults": {"outages": [{"downAt": 60, "upAt": 120}]}}]})");
    THyperVServerItem *hv = host("HV12");
    const struct {
        qint64 atSeconds;
        bool answers;
        TServerStatusType status;
    } steps[] = {{0, true, ssConnected}, {60, false, ssOffline}, {119, false, ssOffline}, {120, true, ssConnected}};
    qint64 now = 0;
    for (const auto &step : steps) {
        clock->advance((step.atSeconds - now) * 1000);
        now = step.atSeconds;
        EXPECT_EQ(hv->PingServer(), step.answers) << now;
        EXPECT_EQ(hv->ConnectInt(), step.status) << now;
    }
}

TEST_F(HostConnectionTest, TheDefaultFoldersKeepTheirValuesWhenTheyCannotBeRead)
{
    THyperVServerItem *hv = host("HV12", "LAB\\hvadmin", "pw");
    ASSERT_EQ(hv->ConnectInt(), ssConnected);
    hv->SetDefaultVMPath(QStringLiteral("kept"));
    labHost("HV12").setDown(true);
    EXPECT_FALSE(manager->GetServiceSettings(nullptr, hv));
    EXPECT_EQ(hv->DefaultVMPath(), "kept");
    labHost("HV12").setDown(false);
    EXPECT_TRUE(manager->GetServiceSettings(nullptr, hv));
    EXPECT_EQ(hv->DefaultVMPath(), "D:\\VMs");
}

TEST_F(HostConnectionTest, ConnectWaitsItsTimeOrLeavesTheConnectionRunning)
{
    // In time: the worker's result, and the event on the GUI thread.
    THyperVServerItem *hv = host("HV12", "LAB\\hvadmin", "pw");
    std::thread::id raisedOn;
    manager->OnMachinesUpdated = [&](THyperVServerItem *) { raisedOn = std::this_thread::get_id(); };
    EXPECT_EQ(hv->Connect(-1), ssConnected);
    EXPECT_EQ(hv->Status(), ssConnected);
    EXPECT_EQ(raisedOn, std::this_thread::get_id());

    // No wait: connecting at once, connected later. The host answers on the clock, so the worker
    // cannot have got far before the test looks.
    THyperVServerItem *background = host("HV08");
    labHost("HV08").setSlowMs(1000);
    const qint64 start = clock->monotonicMs();
    EXPECT_EQ(background->Connect(0), ssConnecting);
    EXPECT_EQ(clock->monotonicMs(), start);
    EXPECT_EQ(background->Status(), ssConnecting);
    finishWorkers();
    EXPECT_EQ(background->Status(), ssConnected);

    // -1 waits 15 s; a host that takes longer stays connecting while its worker goes on.
    THyperVServerItem *slow = host("HV62");
    labHost("HV62").setSlowMs(20000);
    const qint64 slowStart = clock->monotonicMs();
    EXPECT_EQ(slow->Connect(-1), ssConnecting);
    EXPECT_EQ(clock->monotonicMs() - slowStart, 15000);
    EXPECT_EQ(slow->Status(), ssConnecting);
    EXPECT_EQ(slow->RunningWorkers, 1);
    finishWorkers();
    EXPECT_EQ(slow->Status(), ssConnected);

    // A failure that the worker reports in time.
    EXPECT_EQ(host("PLAIN")->Connect(5000), ssNoHyperV);
}

TEST_F(HostConnectionTest, AHostFreedWhileItsConnectionRunsWaitsForIt)
{
    THyperVServerItem *hv = host("HV12", "LAB\\hvadmin", "pw");
    labHost("HV12").setSlowMs(5000);
    int updates = 0;
    manager->OnMachinesUpdated = [&](THyperVServerItem *) { ++updates; };
    EXPECT_EQ(hv->Connect(0), ssConnecting);
    {
        ClockDriver driver(*clock);
        delete hv;
    }
    EXPECT_EQ(manager->HyperVServerCollection()->Count(), 0);
    // The event of a host that is going is not raised.
    ProcessPendingMessages();
    EXPECT_EQ(updates, 0);
}

TEST_F(HostConnectionTest, AHostFreedByAHandlerWhileItsConnectionRunsOnTheGuiThreadIsLeftAlone)
{
    // ConnectInt on the GUI thread runs pending events in the local host's preparation and in the
    // first inventory read; a handler there frees the host, and the connection touches it no more.
    const struct {
        const char *what;
        const char *spEnabled;   // nullptr: the host is prepared in this connection
    } cases[] = {
        {"freed during the preparation", nullptr},
        {"freed during the first inventory read", "1"},
    };
    for (const auto &c : cases) {
        startLab(R"({"hosts": [{"name": ".", "generation": "2012R2", "machines": [
            {"name": "AAAAAAAA-0000-0000-0000-000000000001", "elementName": "WEB", "state": "running"}]}]})");
        lab::Host &local = labHost(".");
        lab::setProcessRunTime(local, QStringLiteral("Enable-PSRemoting"), 20000);
        if (c.spEnabled)
            lab::setRegistryValue(local, kToolKey, QStringLiteral("SPEnabled"), QString::fromLatin1(c.spEnabled));

        THyperVServerItem *h = host(QStringLiteral("."));
        // The handler is queued before the connection starts and runs at its first wait.
        std::atomic<bool> freed{false};
        std::thread other([&] { GuiRelay::instance().synchronize([&] { delete h; freed = true; }); });
        while (GuiRelay::instance().pendingCount() == 0)
            std::this_thread::yield();
        {
            ClockDriver driver(*clock);
            h->ConnectInt();
        }
        other.join();
        EXPECT_TRUE(freed) << c.what;
        EXPECT_EQ(manager->HyperVServerCollection()->Count(), 0) << c.what;
        finishWorkers();
    }
}

} // namespace
