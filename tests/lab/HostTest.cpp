// A host as a provider: namespaces by generation, credentials, and each fault on demand or on the
// lab clock.
#include "CimTestSupport.h"
#include "LabTestSupport.h"

#include "wmi/Directory.h"
#include "wmi/WbemScripting.h"

#include <atomic>
#include <thread>

namespace {

using labtest::connect;
using labtest::errorOf;
using labtest::makeLab;
using labtest::textOf;

// The extra text goes into the host object after its generation and has to start with a comma, as
// in , "faults": {"down": true}. Machine A runs, while B has no state given. Both texts are filled
// in by one call, so a percent sign in the second is not expanded again.
QByteArray oneHost(const char *generation, const char *extra = "")
{
    return QStringLiteral(R"({"hosts": [{"name": "HV1", "generation": "%1" %2, "machines": [
        {"name": "11111111-1111-1111-1111-111111111111", "elementName": "A", "state": "running"},
        {"name": "22222222-2222-2222-2222-222222222222", "elementName": "B"}]}]})")
        .arg(QLatin1String(generation), QLatin1String(extra)).toUtf8();
}

TEST(HostTest, ServesTheNamespacesOfItsGeneration)
{
    struct Case {
        const char *generation;
        bool v1, v2;
    };
    // Only 2012 has both virtualization namespaces. A host of generation none has neither, yet
    // still answers for the cimv2 and default namespaces checked below.
    const Case cases[] = {
        {"2008", true, false}, {"2008R2", true, false}, {"2008R2SP1", true, false},
        {"2012", true, true},  {"2012R2", false, true}, {"none", false, false},
    };
    for (const Case &c : cases) {
        auto lab = makeLab(oneHost(c.generation));
        lab::Host &host = *lab->host("HV1");
        // The session is dropped at once; what counts is the error text, which is empty when the
        // connection succeeds.
        auto served = [&](const char *ns) { return errorOf([&] { connect(host, ns); }); };
        const QString no = QStringLiteral("Invalid namespace");
        EXPECT_EQ(served("root\\virtualization"), c.v1 ? "" : no) << c.generation;
        EXPECT_EQ(served("root\\virtualization\\v2"), c.v2 ? "" : no) << c.generation;
        // Namespace names ignore case, and two lines below a forward slash does as well as a
        // backslash.
        EXPECT_EQ(served("ROOT\\Virtualization\\V2"), c.v2 ? "" : no) << c.generation;
        EXPECT_EQ(served("root\\CIMV2"), "") << c.generation;
        EXPECT_EQ(served("root/cimv2"), "") << c.generation;
        EXPECT_EQ(served("root\\default"), "") << c.generation;
        EXPECT_EQ(served("root\\nothing"), no) << c.generation;
    }
}

TEST(HostTest, AcceptsOnlyItsCredentials)
{
    // In this raw string the doubled backslash is JSON escaping, so after parsing the user is the
    // same LAB\admin that the C++ literals below spell with their own escaping.
    const QByteArray json = R"({"hosts": [
        {"name": ".", "generation": "2012R2", "credentials": {"user": "LAB\\admin", "password": "pw"}},
        {"name": "HV1", "generation": "2012R2", "credentials": {"user": "LAB\\admin", "password": "pw"}},
        {"name": "OPEN", "generation": "2012R2"}]})";
    struct Case {
        const char *host, *user, *password, *error;
    };
    // The user name is compared without regard to case, the password exactly. A host without
    // credentials takes anything. The local host refuses even the pair it is configured with, and
    // a password or a user name alone is enough for that refusal.
    const Case cases[] = {
        {"HV1", "LAB\\admin", "pw", ""},
        {"HV1", "lab\\ADMIN", "pw", ""},
        {"HV1", "LAB\\admin", "PW", "Access is denied."},
        {"HV1", "LAB\\other", "pw", "Access is denied."},
        {"HV1", "", "", "Access is denied."},
        {".", "", "", ""},
        // The local computer refuses credentials, as Windows refuses them for a local connection.
        {".", "LAB\\admin", "pw", "User credentials cannot be used for local connections"},
        {".", "LAB\\admin", "", "User credentials cannot be used for local connections"},
        {".", "", "pw", "User credentials cannot be used for local connections"},
        {"OPEN", "anyone", "anything", ""},
        {"OPEN", "", "", ""},
    };
    auto lab = makeLab(json);
    for (const Case &c : cases) {
        EXPECT_EQ(errorOf([&] { connect(*lab->host(c.host), "root\\cimv2", c.user, c.password); }), c.error)
            << c.host << " " << c.user << "/" << c.password;
    }
    // New credentials replace the old pair for the connections that follow, so the old pair has to
    // fail and not merely the new one work.
    lab->host("HV1")->setCredentials("LAB\\new", "secret");
    EXPECT_EQ(errorOf([&] { connect(*lab->host("HV1"), "root\\cimv2", "LAB\\admin", "pw"); }), "Access is denied.");
    EXPECT_EQ(errorOf([&] { connect(*lab->host("HV1"), "root\\cimv2", "LAB\\new", "secret"); }), "");
}

TEST(HostTest, EveryNameOfTheLocalComputerReachesIt)
{
    const QByteArray json = R"({"hosts": [
        {"name": ".", "generation": "2012R2", "domain": "lab.local"},
        {"name": "HV1", "generation": "2012R2"}]})";
    auto lab = makeLab(json);
    // The computer's name comes from the directory and its domain from the host's JSON; together
    // they give LABPC.lab.local, accepted in any letter case.
    auto directory = std::make_shared<wmi::Directory>(QStringLiteral("LABPC"));
    lab->install(*directory);
    for (const char *name : {".", "localhost", "LOCALHOST", "labpc", "LABPC", "labpc.lab.local", "LABPC.LAB.LOCAL"}) {
        wmi::SWbemLocator locator(directory);
        const wmi::SWbemServices local = locator.ConnectServer(QLatin1String(name), QStringLiteral("root\\cimv2"));
        // CSName tells which host answered. A name that led to HV1 would connect without an error
        // too, so a successful connection alone would prove little.
        EXPECT_EQ(local.Get(QStringLiteral("Win32_OperatingSystem=@")).Properties_().Item(QStringLiteral("CSName")).Value().toString(),
                  "LABPC")
            << name;
        // The refusal follows from the host that the name leads to, so LABPC with credentials
        // fails just as the dot does.
        EXPECT_EQ(errorOf([&] { locator.ConnectServer(QLatin1String(name), QStringLiteral("root\\cimv2"), QStringLiteral("LAB\\admin"), QStringLiteral("pw")); }),
                  "User credentials cannot be used for local connections")
            << name;
    }
    // HV1 has no domain in its JSON, so the domain of the local computer must not make
    // HV1.lab.local a name for it.
    EXPECT_EQ(errorOf([&] { wmi::SWbemLocator(directory).ConnectServer(QStringLiteral("HV1.lab.local"), QStringLiteral("root\\cimv2")); }),
              "The RPC server is unavailable.");
}

TEST(HostTest, AClassNamesTheHostItComesFromAsItsServer)
{
    // Both names are given in lower case, so the paths show that the server part is upper-cased:
    // labpc becomes LABPC and hv1 becomes HV1. A connection to localhost gives the computer's
    // name, not the word used to reach it.
    auto lab = makeLab(R"({"hosts": [{"name": ".", "generation": "2012R2"}, {"name": "hv1", "generation": "2012R2"}]})");
    auto directory = std::make_shared<wmi::Directory>(QStringLiteral("labpc"));
    lab->install(*directory);
    const struct {
        const char *server, *path;
    } cases[] = {
        {".", R"(\\LABPC\root\cimv2:Win32_Process)"},
        {"localhost", R"(\\LABPC\root\cimv2:Win32_Process)"},
        {"hv1", R"(\\HV1\root\cimv2:Win32_Process)"},
    };
    for (const auto &c : cases) {
        const wmi::SWbemServices services = wmi::SWbemLocator(directory).ConnectServer(QLatin1String(c.server), QStringLiteral("root\\cimv2"));
        // A path without a key asks for the class itself, not for one of its instances.
        const wmi::SWbemObject process = services.Get(QStringLiteral("Win32_Process"));
        EXPECT_EQ(process.Path_().Path(), QLatin1String(c.path)) << c.server;
        EXPECT_EQ(process.Properties_().Count() > 0, true) << c.server;
    }
}

TEST(HostTest, DownHostIsUnreachableUntilItComesBack)
{
    // The fault is in the configuration, so the host is down before the first connection is tried.
    auto lab = makeLab(oneHost("2012R2", R"(, "faults": {"down": true})"));
    lab::Host &host = *lab->host("HV1");
    const QString unavailable = QStringLiteral("The RPC server is unavailable.");
    EXPECT_EQ(errorOf([&] { connect(host, "root\\cimv2"); }), unavailable);

    host.setDown(false);
    // This session is opened while the host is up and kept through the outage. It has to fail
    // during it and work afterwards without a new connection.
    auto session = connect(host, "root\\cimv2");
    host.setDown(true);
    EXPECT_EQ(errorOf([&] { session->execQuery("SELECT * FROM Win32_OperatingSystem", 0); }), unavailable);
    host.setDown(false);
    EXPECT_EQ(session->execQuery("SELECT * FROM Win32_OperatingSystem", 0).objects.size(), 1u);
}

TEST(HostTest, OutagesOnTheLabClockTakeTheHostDownAndBringItBack)
{
    // This clock moves only when the test advances it, so a day of outages passes without waiting.
    auto clock = std::make_shared<platform::ManualClock>();
    auto lab = makeLab(R"({"hosts": [{"name": ".", "generation": "2012R2"},
        {"name": "HV1", "generation": "2012R2", "faults": {"outages": [{"downAt": 60, "upAt": 90}, {"downAt": 300}]}}]})",
                       clock);
    lab::Host &host = *lab->host("HV1");
    // Both sessions are made at second 0, before the first outage. The second belongs to the local
    // host, which has no outages and can ping the other throughout.
    auto session = connect(host, "root\\cimv2");
    auto local = connect(*lab->host("."), "root\\cimv2");
    const QString unavailable = QStringLiteral("The RPC server is unavailable.");
    const struct {
        int64_t atSeconds;
        // An outage includes its downAt and excludes its upAt: with 60 and 90 the host is down at
        // 60 and 89 and up again at 90. The outage at 300 has no upAt, so the host is still down a
        // day later, at 86400.
        bool down;
    } steps[] = {{0, false}, {59, false}, {60, true}, {89, true}, {90, false}, {299, false}, {300, true}, {86400, true}};
    int64_t now = 0;
    for (const auto &step : steps) {
        // Steps hold absolute seconds while the clock takes a difference in milliseconds: going
        // from 59 to 60 advances it by 1000.
        clock->advance((step.atSeconds - now) * 1000);
        now = step.atSeconds;
        SCOPED_TRACE(now);
        EXPECT_EQ(host.isDown(), step.down);
        // An unreachable host does not make the ping query fail; the query still gives one object,
        // and its StatusCode tells the difference.
        const QString ping = textOf(local->execQuery("SELECT * FROM Win32_PingStatus WHERE Address = \"HV1\"", 16).objects.at(0),
                                    "StatusCode");
        EXPECT_EQ(ping, step.down ? "11010" : "0");
        // The session made before the outage fails and works again with the host; so do new ones.
        const QString query = errorOf([&] { session->execQuery("SELECT * FROM Win32_OperatingSystem", 0); });
        EXPECT_EQ(query, step.down ? unavailable : QString());
        EXPECT_EQ(errorOf([&] { connect(host, "root\\virtualization\\v2"); }), step.down ? unavailable : QString());
    }
}

// The query runs on a second thread because it blocks until this thread advances the clock.
TEST(HostTest, SlowHostWaitsOnTheLabClockWithoutHoldingTheHost)
{
    auto clock = std::make_shared<labtest::CountingClock>();
    auto lab = makeLab(oneHost("2012R2"), clock);
    lab::Host &host = *lab->host("HV1");
    auto session = connect(host, "root\\virtualization\\v2");
    // Set after connecting, so that the query is the call that waits.
    host.setSlowMs(5000);

    // Read here while the other thread may be writing it, hence atomic. The plain count is read
    // only after the join.
    std::atomic<bool> done{false};
    size_t count = 0;
    std::thread caller([&] {
        count = session->execQuery("SELECT * FROM Msvm_ComputerSystem", 0).objects.size();
        done = true;
    });
    // Waits until the query is really waiting on the clock; advancing earlier could pass before
    // its wait began. The limit on the loop turns a call that never waits into a failed assertion
    // instead of an endless loop.
    for (int i = 0; i < 10000000 && clock->waiting() == 0; ++i)
        std::this_thread::yield();
    ASSERT_EQ(clock->waiting(), 1);

    // The waiting call holds no lock: a quick call on the same host goes through meanwhile.
    host.setSlowMs(0);
    auto quick = connect(host, "root\\cimv2");
    EXPECT_EQ(quick->execQuery("SELECT * FROM Win32_ComputerSystem", 0).objects.size(), 1u);
    EXPECT_FALSE(done);

    clock->advance(4999);
    EXPECT_FALSE(done);
    clock->advance(1);
    // Joining first gives the released thread time to finish, so the checks after it do not depend
    // on scheduling.
    caller.join();
    EXPECT_TRUE(done);
    // Two machines and the host itself, which is also a Msvm_ComputerSystem.
    EXPECT_EQ(count, 3u);
}

TEST(HostTest, HungHostAnswersWhenReleased)
{
    auto lab = makeLab(oneHost("2012R2", R"(, "faults": {"hang": true})"));
    auto host = lab->host("HV1");
    // A text no call would give, so an empty error at the end proves that the thread ran and
    // succeeded.
    QString error = "not run";
    std::thread caller([&] { error = errorOf([&] { connect(*host, "root\\cimv2"); }); });
    for (int i = 0; i < 10000000 && host->blockedCalls() == 0; ++i)
        std::this_thread::yield();
    EXPECT_EQ(host->blockedCalls(), 1);
    // Releasing lets the blocked connection carry on to success; it does not cancel it.
    host->release();
    caller.join();
    EXPECT_EQ(error, "");
}

TEST(HostTest, HungHostLetsGoWhenTheLabEnds)
{
    auto lab = makeLab(oneHost("2012R2"));
    auto host = lab->host("HV1");
    auto session = connect(*host, "root\\cimv2");
    // The session exists before the hang, so here a query is blocked and not a connection.
    host->hang();
    QString error;
    std::thread caller([&] { error = errorOf([&] { session->execQuery("SELECT * FROM Win32_OperatingSystem", 0); }); });
    for (int i = 0; i < 10000000 && host->blockedCalls() == 0; ++i)
        std::this_thread::yield();
    // Ending the lab has to wake the blocked query with an error. If it did not, the join below
    // would wait forever.
    lab.reset();
    caller.join();
    EXPECT_EQ(error, "The RPC server is unavailable.");
}

TEST(HostTest, QueryFailsAfterSomeObjects)
{
    auto lab = makeLab(oneHost("2012R2", R"(, "faults": {"queryFailsAfter": {"objects": 2, "class": "Msvm_ComputerSystem"}})"));
    auto session = connect(*lab->host("HV1"), "root\\virtualization\\v2");
    // The failure does not throw: the result carries the objects found so far and a failure code
    // beside them. Three systems would be listed, and the query stops after two.
    const wmi::QueryResult failing = session->execQuery("SELECT * FROM Msvm_ComputerSystem", 0);
    EXPECT_EQ(failing.objects.size(), 2u);
    ASSERT_TRUE(failing.failureCode.has_value());
    EXPECT_EQ(*failing.failureCode, uint32_t(wmi::wbemErrFailed));

    // The fault names one class, so this query is complete, with one settings object for each of
    // the two machines.
    const wmi::QueryResult other = session->execQuery("SELECT * FROM Msvm_VirtualSystemSettingData", 0);
    EXPECT_FALSE(other.failureCode.has_value());
    EXPECT_EQ(other.objects.size(), 2u);

    // This fault replaces the earlier one and names no class, so it reaches the query that has
    // just succeeded. With 0 objects the failure comes before anything is listed.
    lab->host("HV1")->setQueryFailure(lab::QueryFailure{0, {}});
    const wmi::QueryResult all = session->execQuery("SELECT * FROM Msvm_VirtualSystemSettingData", 0);
    EXPECT_TRUE(all.objects.empty());
    EXPECT_TRUE(all.failureCode.has_value());
}

TEST(HostTest, DirectoryResolvesEveryNameOfAHost)
{
    auto lab = makeLab(R"({"hosts": [
        {"name": ".", "generation": "2012R2"},
        {"name": "HV-NODE1", "generation": "2012R2", "domain": "lab.local", "aliases": ["192.0.2.11"]}]})");
    wmi::Directory directory(QStringLiteral("labpc"));
    lab->install(directory);
    const auto local = lab->host(".");
    // The results are compared with the lab's own host, so a name has to lead to that very host
    // and not to an equal one.
    EXPECT_EQ(directory.resolve("."), local);
    EXPECT_EQ(directory.resolve("LABPC"), local);
    const auto node = lab->host("HV-NODE1");
    // The host is found by its name in any letter case, by name and domain joined with a dot, and
    // by its alias.
    for (const char *name : {"HV-NODE1", "hv-node1", "hv-node1.lab.local", "192.0.2.11"})
        EXPECT_EQ(directory.resolve(name), node) << name;
    EXPECT_EQ(errorOf([&] { directory.resolve("HV-NODE9"); }), "The RPC server is unavailable.");
    // After uninstalling, a name that worked before fails with the same error as one that was
    // never known.
    lab->uninstall(directory);
    EXPECT_EQ(errorOf([&] { directory.resolve("HV-NODE1"); }), "The RPC server is unavailable.");
}

TEST(HostTest, LocalComputerTakesTheDirectorysName)
{
    auto lab = makeLab(R"({"hosts": [{"name": ".", "generation": "2012R2"}]})");
    // Only the part before the first dot is used, in upper case: devbox.example.org becomes
    // DEVBOX, both as the object's server and as the computer's name.
    wmi::Directory directory(QStringLiteral("devbox.example.org"));
    lab->install(directory);
    auto session = connect(*lab->host("."), "root\\cimv2");
    const auto cs = session->execQuery("SELECT * FROM Win32_ComputerSystem", 0);
    ASSERT_EQ(cs.objects.size(), 1u);
    EXPECT_EQ(cs.objects[0].server, "DEVBOX");
    EXPECT_EQ(cs.objects[0].property("Name")->value.toString(), "DEVBOX");
}

} // namespace
