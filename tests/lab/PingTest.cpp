// Win32_PingStatus from the local computer, and connections by name with credentials.
#include "CimTestSupport.h"

#include "lab/Ping.h"
#include "lab/Processes.h"
#include "wmi/SWbemLocator.h"

#include <atomic>
#include <thread>

namespace {

using labtest::connect;
using labtest::errorOf;
using labtest::makeLab;
using labtest::textOf;

// Pings are WQL queries on Win32_PingStatus sent through a session on the host named ".", and the
// rows are compared with what the lab knows of the address asked for. The hosts differ in how they
// can be named (domain, alias, address, computer name) and in being up, down or hung. The PingTest
// fixture holds the lab and that local session, and its helpers run a query and pick out the
// status. One test changes a host from other threads while it is being pinged. The last leaves the
// fixture aside and connects by server name and credentials through a locator.
const QByteArray kLab = R"({"hosts": [
    {"name": ".", "generation": "2012R2"},
    {"name": "HV1", "generation": "2012R2", "domain": "lab.local", "aliases": ["192.0.2.11"],
     "credentials": {"user": "LAB\\admin", "password": "pw"}},
    {"name": "10.0.0.5", "computerName": "HV-OLD", "generation": "2008R2"},
    {"name": "DOWN", "generation": "2012R2", "faults": {"down": true}},
    {"name": "HUNG", "generation": "2012R2", "faults": {"hang": true}}]})";

class PingTest : public ::testing::Test {
protected:
    std::unique_ptr<lab::Lab> lab = makeLab(kLab);
    std::unique_ptr<wmi::Session> local = connect(*lab->host("."), "root\\cimv2");

    wmi::QueryResult ping(const QString &wql) { return local->execQuery(wql, 16); }
    // When there is not exactly one row the count comes back as text, such as "0 rows", so a
    // failed comparison shows what happened. The address goes into the query unescaped and must
    // hold no quote or backslash.
    QString statusOf(const QString &address)
    {
        const wmi::QueryResult r = ping(QStringLiteral("SELECT * FROM Win32_PingStatus WHERE Address = \"%1\"").arg(address));
        return r.objects.size() == 1 ? textOf(r.objects[0], "StatusCode") : QStringLiteral("%1 rows").arg(r.objects.size());
    }
};

TEST_F(PingTest, AnswersForEveryNameOfAHostThatIsUp)
{
    struct Case {
        const char *address, *status;
    };
    const Case cases[] = {
        {"HV1", "0"},           {"hv1", "0"},       {"HV1.lab.local", "0"}, {"hv1.LAB.LOCAL", "0"},
        {"192.0.2.11", "0"},    {"10.0.0.5", "0"},  {"HV-OLD", "0"},        {"hv-old", "0"},
        {"localhost", "0"},     {"LABPC", "0"},     {"HUNG", "0"},          {"DOWN", "11010"},
        {"192.0.2.99", "11010"},
        // A name that does not resolve has no status (DOWN is in no domain).
        {"NOBODY", "NULL"}, {"", "NULL"}, {"down.lab.local", "NULL"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(statusOf(QString::fromUtf8(c.address)), c.status) << c.address;
}

TEST_F(PingTest, ANameThatDoesNotResolveSaysSo)
{
    struct Case {
        const char *address, *resolution;
    };
    // Resolution is separate from reachability: DOWN and the unused address resolve with 0
    // although neither replies, and only the unknown name gets 11001.
    const Case cases[] = {{"NOBODY", "11001"}, {"HV1", "0"}, {"DOWN", "0"}, {"192.0.2.99", "0"}};
    for (const Case &c : cases) {
        const wmi::QueryResult r = ping(QStringLiteral("SELECT * FROM Win32_PingStatus WHERE Address = '%1'").arg(QLatin1String(c.address)));
        ASSERT_EQ(r.objects.size(), 1u) << c.address;
        EXPECT_EQ(textOf(r.objects[0], "PrimaryAddressResolutionStatus"), c.resolution) << c.address;
    }
}

TEST_F(PingTest, TheEnginesQueryFindsOnlyHostsThatAnswer)
{
    struct Case {
        const char *wql;
        size_t rows;
    };
    // A ping yields a row whether or not it was answered, and the other conditions then filter it.
    // NOBODY drops out because its status is null, which does not equal 0. Two addresses joined by
    // OR make two pings, and the address need not be among the selected columns.
    const Case cases[] = {
        {"SELECT * FROM win32_pingStatus WHERE statuscode=0 AND address=\"HV1\"", 1},
        {"SELECT * FROM win32_pingStatus WHERE statuscode=0 AND address=\"DOWN\"", 0},
        {"SELECT * FROM win32_pingStatus WHERE statuscode=0 AND address=\"NOBODY\"", 0},
        {"select * from WIN32_PINGSTATUS where ADDRESS = 'hv1' and STATUSCODE = 0", 1},
        {"SELECT * FROM Win32_PingStatus WHERE StatusCode <> 0 AND Address = 'DOWN'", 1},
        {"SELECT * FROM Win32_PingStatus WHERE Address = 'HV1' OR Address = 'DOWN'", 2},
        {"SELECT StatusCode FROM Win32_PingStatus WHERE Address = 'HV1'", 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ping(QString::fromUtf8(c.wql)).objects.size(), c.rows) << c.wql;
}

TEST_F(PingTest, ReplyEchoesTheAddressAsAskedWithTheDocumentedDefaults)
{
    // The engine escapes a name for WQL: a\"b stands for a"b.
    const wmi::QueryResult r = ping(QStringLiteral("SELECT * FROM Win32_PingStatus WHERE Address = \"hv1\" OR Address = \"a\\\"b\""));
    // Asserted before the rows are indexed; they come in the order in which the query names the
    // addresses.
    ASSERT_EQ(r.objects.size(), 2u);
    EXPECT_EQ(textOf(r.objects[0], "Address"), "hv1");
    // The address is given back as typed, while ProtocolAddress holds what the name resolved to,
    // here HV1's alias.
    EXPECT_EQ(textOf(r.objects[0], "ProtocolAddress"), "192.0.2.11");
    EXPECT_EQ(textOf(r.objects[0], "BufferSize"), "32");
    EXPECT_EQ(textOf(r.objects[0], "Timeout"), "1000");
    EXPECT_EQ(textOf(r.objects[0], "TimeToLive"), "80");
    EXPECT_EQ(textOf(r.objects[1], "Address"), "a\"b");
    // An unresolved name still gets its row, with nulls where a reply would have left values.
    EXPECT_EQ(textOf(r.objects[1], "StatusCode"), "NULL");
    EXPECT_EQ(textOf(r.objects[1], "ResponseTime"), "NULL");
}

TEST_F(PingTest, FollowsAHostGoingDownAndComingBack)
{
    // The local session stays the same throughout, so each ping must look at the host's present
    // state.
    lab->host("HV1")->setDown(true);
    EXPECT_EQ(statusOf("HV1"), "11010");
    lab->host("HV1")->setDown(false);
    EXPECT_EQ(statusOf("HV1"), "0");
}

TEST_F(PingTest, NeedsAnAddressAndAValidQuery)
{
    // Without an address there is nothing to ping, and a condition on StatusCode alone does not
    // help: the provider refuses. An unknown property or an unfinished WHERE is instead a fault of
    // the query, even when an address is given.
    EXPECT_EQ(errorOf([&] { ping("SELECT * FROM Win32_PingStatus"); }), "Provider is not capable of the attempted operation");
    EXPECT_EQ(errorOf([&] { ping("SELECT * FROM Win32_PingStatus WHERE StatusCode = 0"); }),
              "Provider is not capable of the attempted operation");
    EXPECT_EQ(errorOf([&] { ping("SELECT * FROM Win32_PingStatus WHERE Address = 'HV1' AND Colour = 1"); }), "Invalid query");
    EXPECT_EQ(errorOf([&] { ping("SELECT * FROM Win32_PingStatus WHERE"); }), "Invalid query");
}

// Pings look at other hosts from outside the pinging host's lock, while those hosts change and
// are used; the sanitizer builds watch this.
TEST_F(PingTest, PingsWhileHostsChangeAndRunProcesses)
{
    lab::Host &hv1 = *lab->host("HV1");
    std::atomic<bool> stop{false};
    std::thread toggler([&] {
        // Even rounds take the host down and odd ones bring it up.
        for (int i = 0; i < 200; ++i)
            hv1.setDown(i % 2 == 0);
        // The host must end up reachable: the starter thread goes on until it has created a
        // process, and the final ping expects an answer.
        hv1.setDown(false);
    });
    std::atomic<int> created{0};
    std::thread starter([&] {
        // The second condition keeps the thread going until at least one process exists, even if
        // stop is set before it ever found the host up.
        while (!stop || created == 0) {
            try {
                auto session = connect(hv1, "root\\cimv2", "LAB\\admin", "pw");
                labtest::call(*session, "Win32_Process", "Create", {{"CommandLine", wmi::Value::string("cmd /C dir")}});
                // Counted only when the call has returned without an exception. The query comes
                // after the count, so a failure there does not lose a process that was created.
                ++created;
                session->execQuery("SELECT * FROM Win32_PingStatus WHERE Address = '.'", 16);
            } catch (const wmi::WbemError &) {   // the host was down for that call
            }
        }
    });
    for (int i = 0; i < 200; ++i) {
        const QString status = statusOf("hv1.lab.local");
        // Either answer is right, depending on where the toggler stands. A row count or NULL is
        // not, since the name resolves whether the host is up or down.
        EXPECT_TRUE(status == "0" || status == "11010") << status.toStdString();
    }
    // Joined first, so that the host is up for good before the starter is told to stop and waited
    // for.
    toggler.join();
    stop = true;
    starter.join();
    EXPECT_EQ(statusOf("HV1"), "0");
    // Read after both threads have ended, so the number of processes on the host and the count can
    // no longer change.
    EXPECT_EQ(lab::processes(hv1).size(), size_t(created.load()));
}

TEST(HostConnectionTest, ConnectionsByNameCheckCredentialsAndReachability)
{
    auto lab = makeLab(kLab);
    auto directory = std::make_shared<wmi::Directory>(QStringLiteral("labpc"));
    // Enters the lab's hosts into the directory the locator looks names up in, so it has to come
    // before the first connection.
    lab->install(*directory);
    const wmi::SWbemLocator locator(directory);
    struct Case {
        const char *server, *nameSpace, *user, *password, *error;
    };
    // An empty error means that the connection succeeds. The user name matches in any case, and
    // HV1 refuses empty credentials as it does wrong ones. A host that is down and a name nobody
    // has give the same RPC error, whatever the namespace or user. Both "." and an empty server
    // name reach the local computer without credentials.
    const Case cases[] = {
        {"HV1", "root\\cimv2", "LAB\\admin", "pw", ""},
        {"hv1.lab.local", "root\\virtualization\\v2", "lab\\ADMIN", "pw", ""},
        {"192.0.2.11", "root\\default", "LAB\\admin", "pw", ""},
        {"HV1", "root\\cimv2", "LAB\\admin", "wrong", "Access is denied."},
        {"HV1", "root\\cimv2", "LAB\\other", "pw", "Access is denied."},
        {"HV1", "root\\cimv2", "", "", "Access is denied."},
        {"DOWN", "root\\cimv2", "", "", "The RPC server is unavailable."},
        {"DOWN", "root\\virtualization\\v2", "", "", "The RPC server is unavailable."},
        {"DOWN", "root\\default", "x", "y", "The RPC server is unavailable."},
        {"NOBODY", "root\\cimv2", "", "", "The RPC server is unavailable."},
        {".", "root\\cimv2", "", "", ""},
        {"", "root\\default", "", "", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(errorOf([&] {
                      locator.ConnectServer(QString::fromUtf8(c.server), QString::fromUtf8(c.nameSpace),
                                            QString::fromUtf8(c.user), QString::fromUtf8(c.password));
                  }),
                  c.error)
            << c.server << " " << c.nameSpace << " " << c.user;
    }
}

} // namespace
