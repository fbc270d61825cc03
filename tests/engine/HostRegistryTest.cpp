#include "EngineFixture.h"

#include "lab/Lab.h"
#include "lab/Registry.h"
#include "wmi/Directory.h"

#include <optional>

namespace {

const QByteArray kLab = R"({"hosts": [
    {"name": "HV08", "generation": "2008R2", "credentials": {"user": "LAB\\admin", "password": "pw"}},
    {"name": "HV12", "generation": "2012R2", "credentials": {"user": "LAB\\admin", "password": "pw"}},
    {"name": "HVDOWN", "generation": "2012R2", "faults": {"down": true}}
]})";

const QString kKey = QStringLiteral("SOFTWARE\\Quorvel-IT\\Tarnwick");

// A host item for one lab host of each generation, with the host's credentials.
class HostRegistryTest : public EngineFixture, public ::testing::WithParamInterface<const char *> {
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        wmi::Directory::installGlobal(directory);
        lab->install(*directory);
        labHost = lab->host(GetParam());
        host = addHost(GetParam());
        host->SetUserName("LAB\\admin");
        host->SetPassword("pw");
    }
    void TearDown() override
    {
        EngineFixture::TearDown();
        wmi::Directory::installGlobal(nullptr);
    }
    std::optional<QString> onHost(const QString &key, const QString &name) { return lab::registryValue(*labHost, key, name); }

    std::shared_ptr<wmi::Directory> directory = std::make_shared<wmi::Directory>("labpc");
    std::unique_ptr<lab::Lab> lab = lab::Lab::fromJson(kLab, {clock, "labpc"});
    std::shared_ptr<lab::Host> labHost;
    THyperVServerItem *host = nullptr;
};

TEST_P(HostRegistryTest, ReadsValuesAndNames)
{
    lab::setRegistryValue(*labHost, kKey, "Directory", "C:\\Program Files\\Tarnwick");
    lab::setRegistryValue(*labHost, kKey, "SPEnabled", "1");
    lab::setRegistryValue(*labHost, kKey + "\\Rules", "7C0B5D1E-0C6A-4E55-9C52-1B9B2A6E2C11", "rule");
    lab::setRegistryValue(*labHost, kKey + "\\Rules\\Empty", "x", "y");

    struct Case {
        QString key, name, expected;
    } const reads[] = {
        {kKey, "Directory", "C:\\Program Files\\Tarnwick"},
        {kKey.toLower(), "spenabled", "1"},
        {kKey, "Missing", ""},
        {kKey + "\\NoSuchKey", "Directory", ""},
    };
    for (const Case &c : reads)
        EXPECT_EQ(host->GetRegStr(c.key, c.name), c.expected) << c.key.toStdString() << " " << c.name.toStdString();

    // The caller's list is appended to, never cleared.
    QStringList names{"kept"};
    host->GetRegValueNames(kKey, names);
    EXPECT_EQ(names, (QStringList{"kept", "Directory", "SPEnabled"}));
    QStringList keys{"kept"};
    host->GetRegSubKeys(kKey, keys);
    EXPECT_EQ(keys, (QStringList{"kept", "Rules"}));

    QStringList none{"kept"};
    host->GetRegValueNames(kKey + "\\NoSuchKey", none);
    host->GetRegSubKeys(kKey + "\\NoSuchKey", none);
    host->GetRegSubKeys(kKey + "\\Rules\\Empty", none);   // a key without subkeys
    EXPECT_EQ(none, QStringList{"kept"});
}

TEST_P(HostRegistryTest, WritesCreateTheKeyAndReportWhatTheHostDid)
{
    const QString key = kKey + "\\Hosts\\New";
    EXPECT_TRUE(host->SetRegStr(key, "SPEnabled", "1"));
    EXPECT_EQ(onHost(key, "SPEnabled"), "1");
    EXPECT_TRUE(host->SetRegStr(key, "SPEnabled", "0"));
    EXPECT_EQ(onHost(key, "SPEnabled"), "0");
    EXPECT_TRUE(host->SetRegStr(key, "Other", "x"));

    EXPECT_TRUE(host->DelRegValue(key, "SPEnabled"));
    EXPECT_EQ(onHost(key, "SPEnabled"), std::nullopt);
    EXPECT_EQ(onHost(key, "Other"), "x");
    // Nothing to delete: nothing changes, and the caller learns the value was not there.
    EXPECT_FALSE(host->DelRegValue(key, "SPEnabled"));
    EXPECT_FALSE(host->DelRegValue(key + "\\Missing", "Other"));
    EXPECT_EQ(onHost(key, "Other"), "x");
}

TEST_P(HostRegistryTest, RefusedWritesAreReportedAndChangeNothing)
{
    lab::setRegistryValue(*labHost, kKey, "SPEnabled", "0");
    lab::setRegistryWritesRefused(*labHost, true);

    EXPECT_FALSE(host->SetRegStr(kKey, "SPEnabled", "1"));
    EXPECT_FALSE(host->SetRegStr(kKey + "\\New", "SPEnabled", "1"));
    EXPECT_FALSE(host->DelRegValue(kKey, "SPEnabled"));
    EXPECT_EQ(onHost(kKey, "SPEnabled"), "0");
    EXPECT_EQ(host->GetRegStr(kKey, "SPEnabled"), "0");   // reads still work
}

TEST_P(HostRegistryTest, UnreachableOrRefusedConnectionGivesEmptyResults)
{
    lab::setRegistryValue(*labHost, kKey, "SPEnabled", "0");
    THyperVServerItem *wrongPassword = addHost(GetParam());
    wrongPassword->SetUserName("LAB\\admin");
    wrongPassword->SetPassword("wrong");
    THyperVServerItem *down = addHost("HVDOWN");
    THyperVServerItem *unknown = addHost("NOSUCHHOST");

    for (THyperVServerItem *h : {wrongPassword, down, unknown}) {
        SCOPED_TRACE(h->ServerNameOrIP().toStdString() + "/" + h->Password().toStdString());
        EXPECT_EQ(h->GetRegStr(kKey, "SPEnabled"), "");
        QStringList names{"kept"};
        h->GetRegValueNames(kKey, names);
        h->GetRegSubKeys("SOFTWARE", names);
        EXPECT_EQ(names, QStringList{"kept"});
        EXPECT_FALSE(h->SetRegStr(kKey, "SPEnabled", "1"));
        EXPECT_FALSE(h->DelRegValue(kKey, "SPEnabled"));
        EXPECT_EQ(h->Status(), ssConnected);   // the registry routines leave the status alone
    }
    EXPECT_EQ(onHost(kKey, "SPEnabled"), "0");
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, HostRegistryTest, ::testing::Values("HV08", "HV12"));

} // namespace
