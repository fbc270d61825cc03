// The lab served on a local socket: clients at once, a client that goes mid-call, messages that
// are malformed or too long (answered with an error, that connection closed, the others served),
// and a socket only its user can open.
#include "LabTestSupport.h"

#include "lab/LabServer.h"
#include "wmi/LabSocket.h"
#include "wmi/RemoteProvider.h"
#include "wmi/WbemError.h"

#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace labtest;
using namespace wmi;

namespace {

const char *kServedLab = R"({ "hosts": [
  { "name": "HV12", "generation": "2012R2", "credentials": { "user": "LAB\\admin", "password": "pw" },
    "machines": [ { "name": "7C21A0B5-3E4F-4A6B-8D9C-1F2E3D4C5B01", "elementName": "WEB12", "state": "running" },
                  { "name": "7C21A0B5-3E4F-4A6B-8D9C-1F2E3D4C5B02", "elementName": "SQL12", "state": "off" } ] } ] })";

const QString kMachines = QStringLiteral("SELECT * FROM Msvm_ComputerSystem WHERE Caption = \"Virtual Machine\"");

class ServedLabTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        hosts->install(*served);
        server = std::make_unique<lab::LabServer>(served, folder.filePath(QStringLiteral("lab.sock")));
        server->start();
    }
    void TearDown() override
    {
        server.reset();
        hosts->uninstall(*served);
    }
    ConnectRequest request(const QString &password = QStringLiteral("pw")) const
    {
        ConnectRequest r;
        r.server = QStringLiteral("HV12");
        r.nameSpace = QStringLiteral("root\\virtualization\\v2");
        r.user = QStringLiteral("LAB\\admin");
        r.password = password;
        return r;
    }
    std::unique_ptr<Session> session()
    {
        return RemoteProvider(server->socketPath(), QStringLiteral("HV12")).connect(request());
    }
    int rawClient() const { return labsocket::connectTo(server->socketPath()); }
    static void sendRaw(int fd, const QByteArray &body)
    {
        const uint32_t n = uint32_t(body.size());
        const char header[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
        ASSERT_TRUE(labsocket::writeAll(fd, header, 4));
        ASSERT_TRUE(labsocket::writeAll(fd, body.constData(), size_t(body.size())));
    }
    // The error text of the answer, and whether the server closed the connection after it.
    static std::pair<QString, bool> answerAndClose(int fd)
    {
        const labsocket::ReadResult a = labsocket::readMessage(fd);
        const QString text = a.message.value(QStringLiteral("error")).toObject().value(QStringLiteral("text")).toString();
        const bool closed = labsocket::readMessage(fd).status == labsocket::ReadStatus::Closed;
        return {text, closed};
    }
    void expectStillServing()
    {
        EXPECT_EQ(values(session()->execQuery(kMachines, 0), QStringLiteral("ElementName")), (QStringList{"WEB12", "SQL12"}));
    }

    QTemporaryDir folder;
    std::unique_ptr<lab::Lab> hosts = makeLab(kServedLab, std::make_shared<platform::ManualClock>());
    std::shared_ptr<Directory> served = std::make_shared<Directory>(QStringLiteral("labpc"));
    std::unique_ptr<lab::LabServer> server;
};

TEST_F(ServedLabTest, AnswersAsTheLabInProcessDoes)
{
    auto inProcess = connect(*hosts->host(QStringLiteral("HV12")), QStringLiteral("root\\virtualization\\v2"),
                             QStringLiteral("LAB\\admin"), QStringLiteral("pw"));
    const QueryResult local = inProcess->execQuery(kMachines, 0);
    const QueryResult remote = session()->execQuery(kMachines, 0);
    ASSERT_EQ(remote.objects.size(), local.objects.size());
    for (size_t i = 0; i < local.objects.size(); ++i)
        EXPECT_EQ(QJsonDocument(toJson(remote.objects[i])).toJson(), QJsonDocument(toJson(local.objects[i])).toJson());
    // The host's errors arrive with their codes and texts.
    EXPECT_EQ(errorOf([&] { RemoteProvider(server->socketPath(), QStringLiteral("HV12")).connect(request(QStringLiteral("bad"))); }),
              "Access is denied.");
    EXPECT_EQ(errorOf([&] { session()->execQuery(QStringLiteral("SELEC nothing"), 0); }), "Invalid query");
    EXPECT_EQ(errorOf([&] { RemoteProvider(server->socketPath(), QStringLiteral("NOHOST")).connect(request()); }),
              "The RPC server is unavailable.");
    const ServedLab described = describeServedLab(server->socketPath());
    EXPECT_TRUE(described.serverNames.contains(QStringLiteral("hv12")));
}

TEST_F(ServedLabTest, TwoClientsAtOnce)
{
    std::atomic<int> good{0};
    auto client = [&] {
        auto s = session();
        for (int i = 0; i < 25; ++i)
            if (s->execQuery(kMachines, 0).objects.size() == 2)
                ++good;
    };
    std::thread a(client), b(client);
    a.join();
    b.join();
    EXPECT_EQ(good.load(), 50);
}

TEST_F(ServedLabTest, AClientThatGoesDuringACallLosesOnlyItself)
{
    for (int i = 0; i < 5; ++i) {
        const int fd = rawClient();
        ASSERT_GE(fd, 0);
        QJsonObject connectMessage{{"op", "connect"}, {"server", "HV12"}, {"request", toJson(request())}};
        ASSERT_TRUE(labsocket::writeMessage(fd, connectMessage));
        ASSERT_TRUE(labsocket::writeMessage(fd, QJsonObject{{"op", "query"}, {"wql", kMachines}, {"flags", 0}}));
        ::close(fd);   // gone before the answers
    }
    expectStillServing();
    for (int i = 0; i < 200 && server->connectionCount() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(server->connectionCount(), 0);
}

TEST_F(ServedLabTest, AMalformedMessageIsAnsweredAndItsConnectionClosed)
{
    const QByteArray cases[] = {
        "not json at all",
        "[1, 2, 3]",                                              // not an object
        R"({"op": "format the disk"})",                          // no such operation
        R"({"op": "query", "wql": "SELECT * FROM X", "flags": 0})",   // no session yet
        R"({"op": "connect", "server": 7})",                     // fields of the wrong kind
        "",
    };
    for (const QByteArray &body : cases) {
        SCOPED_TRACE(body.constData());
        const int fd = rawClient();
        ASSERT_GE(fd, 0);
        sendRaw(fd, body);
        EXPECT_EQ(answerAndClose(fd), (std::pair<QString, bool>{QStringLiteral("Malformed message"), true}));
        ::close(fd);
    }
    expectStillServing();
}

TEST_F(ServedLabTest, AnOversizedMessageIsRefusedBeforeItIsRead)
{
    const int fd = rawClient();
    ASSERT_GE(fd, 0);
    const uint32_t n = labsocket::kMaxMessageBytes + 1;
    const char header[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    ASSERT_TRUE(labsocket::writeAll(fd, header, 4));
    EXPECT_EQ(answerAndClose(fd), (std::pair<QString, bool>{QStringLiteral("Message too long"), true}));
    ::close(fd);
    expectStillServing();
}

TEST_F(ServedLabTest, OnlyItsUserCanOpenTheSocket)
{
    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(server->socketPath()).constData(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, ::getuid());
    const QString runtime = labsocket::runtimeSocketPath(QStringLiteral("probe.sock"));
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(runtime).path()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);   // the folder too
}

TEST_F(ServedLabTest, AStoppedServerIsAnUnreachableHost)
{
    const QString path = server->socketPath();
    server.reset();
    EXPECT_EQ(errorOf([&] { RemoteProvider(path, QStringLiteral("HV12")).connect(request()); }), "The RPC server is unavailable.");
    EXPECT_FALSE(QFile::exists(path));
}

} // namespace
