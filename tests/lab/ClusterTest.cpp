// A failover cluster of lab hosts: its name answers ping and WMI through a node, root\MSCluster
// lists the nodes, groups and resources, and the cluster's methods move machines between the
// nodes' inventories and turn them on or off over the lab clock, or refuse with the Win32 codes.
#include "LabTestSupport.h"

#include "lab/Cluster.h"
#include "lab/Registry.h"

namespace {

using labtest::connect;
using labtest::values;

const QString kWeb = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001");
const QString kSql = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000002");
const QString kLocal = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000003");

const QByteArray kLab = R"({"hosts": [
  {"name": "HV-NODE1", "generation": "2012R2", "domain": "lab.local",
   "credentials": {"user": "LAB\\hvadmin", "password": "Cluster#1"},
   "machines": [{"name": "AAAAAAAA-0000-0000-0000-000000000001", "elementName": "WEB", "state": "running"},
                {"name": "AAAAAAAA-0000-0000-0000-000000000002", "elementName": "SQL", "state": "off"},
                {"name": "AAAAAAAA-0000-0000-0000-000000000003", "elementName": "LOCAL", "state": "running"}]},
  {"name": "HV-NODE2", "generation": "2012R2", "domain": "lab.local",
   "credentials": {"user": "LAB\\hvadmin", "password": "Cluster#1"}},
  {"name": "HV-OTHER", "generation": "2012R2"}],
 "clusters": [{"name": "HVCLUSTER", "credentials": {"user": "LAB\\clusadmin", "password": "Clus#2"},
   "nodes": ["HV-NODE1", "HV-NODE2"],
   "machines": ["AAAAAAAA-0000-0000-0000-000000000001", "AAAAAAAA-0000-0000-0000-000000000002"]}]})";

class ClusterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        lab = labtest::makeLab(kLab, clock);
        directory = std::make_shared<wmi::Directory>(QStringLiteral("labpc"));
        lab->install(*directory);
    }
    std::unique_ptr<wmi::Session> clusterSession(const char *ns = "root\\MSCluster")
    {
        wmi::ConnectRequest r;
        r.server = QStringLiteral("HVCLUSTER");
        r.nameSpace = QString::fromLatin1(ns);
        r.user = QStringLiteral("LAB\\clusadmin");
        r.password = QStringLiteral("Clus#2");
        return directory->resolve(r.server)->connect(r);
    }
    QStringList machinesOn(const char *node)
    {
        return values(connect(*lab->host(node), "root\\virtualization\\v2", "LAB\\hvadmin", "Cluster#1")
                          ->execQuery("SELECT * FROM Msvm_ComputerSystem WHERE Caption = \"Virtual Machine\"", 0),
                      "ElementName");
    }
    uint32_t call(const QString &path, const char *method, std::vector<wmi::PropertyData> in)
    {
        wmi::ObjectData params;
        params.className = QStringLiteral("__PARAMETERS");
        params.properties = std::move(in);
        // The methods return nothing: 0 for a call that raised no error, else the Win32 code the
        // error carries as an HRESULT.
        try {
            const wmi::ObjectData out = clusterSession()->execMethod(path, QString::fromLatin1(method), params);
            EXPECT_EQ(out.property("ReturnValue"), nullptr) << method;
            return 0;
        } catch (const wmi::WbemError &e) {
            EXPECT_EQ(e.code() & 0xFFFF0000u, lab::kWin32Facility) << method;
            EXPECT_FALSE(e.description().isEmpty());
            return e.code() & 0xFFFFu;
        }
    }
    static QString resourcePath(const QString &name)
    {
        return QStringLiteral("MSCluster_Resource.Name=\"%1\"").arg(name);
    }
    static wmi::Value utf16(const QString &text)
    {
        std::vector<wmi::Value> bytes;
        for (QChar c : text) {
            bytes.push_back(wmi::Value::uint(wmi::CimType::UInt8, c.unicode() & 0xFF));
            bytes.push_back(wmi::Value::uint(wmi::CimType::UInt8, c.unicode() >> 8));
        }
        return wmi::Value::array(wmi::CimType::UInt8, std::move(bytes));
    }
    uint32_t migrate(const char *resource, const QString &node, int32_t code = lab::kVmStartMigration)
    {
        return call(resourcePath(QString::fromLatin1(resource)), "ExecuteResourceControl",
                    {{QStringLiteral("ControlCode"), wmi::Value::sint32(code)}, {QStringLiteral("InputBuffer"), utf16(node)}});
    }

    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    std::unique_ptr<lab::Lab> lab;
    std::shared_ptr<wmi::Directory> directory;
};

TEST_F(ClusterTest, TheNameAnswersThroughANodeWithNodesGroupsAndResources)
{
    auto s = clusterSession();
    EXPECT_EQ(values(s->execQuery("SELECT Name FROM MSCluster_Node", 0), "Name"), (QStringList{"HV-NODE1", "HV-NODE2"}));
    const auto resources = s->execQuery("Select CoreResource,Id,Name,OwnerGroup,OwnerNode,Type, State From MSCluster_Resource", 0);
    EXPECT_EQ(values(resources, "Name"),
              (QStringList{"Cluster Name", "Cluster IP Address", "Virtual Machine WEB", "Virtual Machine SQL"}));
    EXPECT_EQ(values(resources, "OwnerGroup"), (QStringList{"Cluster Group", "Cluster Group", "WEB", "SQL"}));
    EXPECT_EQ(values(resources, "OwnerNode"), (QStringList{"HV-NODE1", "HV-NODE1", "HV-NODE1", "HV-NODE1"}));
    EXPECT_EQ(values(resources, "Type"), (QStringList{"Network Name", "IP Address", "Virtual Machine", "Virtual Machine"}));
    QList<qint64> states;
    for (const auto &o : resources.objects)
        states << o.property("State")->value.toInt64();
    EXPECT_EQ(states, (QList<qint64>{2, 2, 2, 3}));

    // The registry of the computer that answers holds each resource's machine.
    const QString webId = resources.objects[2].property("Id")->value.toString();
    EXPECT_EQ(lab::registryValue(*lab->host("HV-NODE2"), QStringLiteral("Cluster\\Resources\\%1\\Parameters").arg(webId),
                                 QStringLiteral("VmID")),
              kWeb);
    // Its DNS names, for the members' names.
    const auto dns = clusterSession("root\\CIMV2")->execQuery(
        "SELECT DNSDomainSuffixSearchOrder,DNShostname FROM Win32_NetworkAdapterConfiguration WHERE DNSHostName <> NULL", 0);
    ASSERT_EQ(dns.objects.size(), 1u);
    EXPECT_EQ(dns.objects[0].property("DNSHostName")->value.toString(), "HV-NODE1");
    EXPECT_EQ(dns.objects[0].property("DNSDomainSuffixSearchOrder")->value.elements().at(0).toString(), "lab.local");

    // A host that is no node has no cluster namespace; with the first node down the second serves.
    EXPECT_EQ(labtest::errorOf([&] { connect(*lab->host("HV-OTHER"), "root\\MSCluster"); }), "Invalid namespace");
    lab->host("HV-NODE1")->setDown(true);
    EXPECT_EQ(values(clusterSession("root\\CIMV2")->execQuery("SELECT DNSHostName FROM Win32_NetworkAdapterConfiguration "
                                                              "WHERE DNSHostName <> NULL", 0), "DNSHostName"),
              QStringList{"HV-NODE2"});
    const auto ping = connect(*lab->host("HV-OTHER"), "root\\CIMV2")
                          ->execQuery("SELECT * FROM Win32_PingStatus WHERE Address = \"hvcluster.lab.local\"", 0);
    EXPECT_EQ(ping.objects.at(0).property("StatusCode")->value.toInt64(), 0);
    lab->host("HV-NODE2")->setDown(true);
    EXPECT_EQ(labtest::errorOf([&] { clusterSession(); }), "The RPC server is unavailable.");
}

TEST_F(ClusterTest, ALiveMigrationMovesTheMachineOverTheClock)
{
    EXPECT_EQ(machinesOn("HV-NODE1"), (QStringList{"WEB", "SQL", "LOCAL"}));
    EXPECT_EQ(migrate("Virtual Machine WEB", QStringLiteral("HV-NODE2")), 0u);
    EXPECT_EQ(migrate("Virtual Machine WEB", QStringLiteral("HV-NODE2")), uint32_t(lab::ClusterInvalidState));   // under way
    clock->advance(lab::kLiveMigrationMs - 1);
    EXPECT_EQ(machinesOn("HV-NODE1"), (QStringList{"WEB", "SQL", "LOCAL"}));
    clock->advance(1);
    EXPECT_EQ(machinesOn("HV-NODE2"), QStringList{"WEB"});
    EXPECT_EQ(machinesOn("HV-NODE1"), (QStringList{"SQL", "LOCAL"}));
    EXPECT_EQ(lab->cluster("HVCLUSTER")->ownerOf(kWeb), "HV-NODE2");
    // Still running there.
    const auto web = connect(*lab->host("HV-NODE2"), "root\\virtualization\\v2", "LAB\\hvadmin", "Cluster#1")
                         ->execQuery(QStringLiteral("SELECT * FROM Msvm_ComputerSystem WHERE Name = \"%1\"").arg(kWeb), 0);
    EXPECT_EQ(web.objects.at(0).property("EnabledState")->value.toInt64(), 2);

    // The group moves back the quick way.
    EXPECT_EQ(call(QStringLiteral("MSCluster_ResourceGroup.Name=\"WEB\""), "MoveToNewNode",
                   {{QStringLiteral("NodeName"), wmi::Value::string("HV-NODE1")}, {QStringLiteral("TimeOut"), wmi::Value::uint32(360)}}),
              0u);
    clock->advance(lab::kGroupMoveMs);
    EXPECT_EQ(machinesOn("HV-NODE1"), (QStringList{"SQL", "LOCAL", "WEB"}));
}

TEST_F(ClusterTest, RefusesWithTheWin32Codes)
{
    lab->host("HV-NODE2")->setDown(false);
    struct Case {
        const char *resource;
        QString node;
        int32_t code;
        uint32_t expected;
    };
    const Case cases[] = {
        {"Virtual Machine WEB", QStringLiteral("HV-NOWHERE"), lab::kVmStartMigration, lab::ClusterNodeNotFound},
        {"Virtual Machine WEB", QStringLiteral("HV-NODE1"), lab::kVmStartMigration, lab::ClusterInvalidState},
        {"Virtual Machine SQL", QStringLiteral("HV-NODE2"), lab::kVmStartMigration, lab::ClusterInvalidState},   // offline
        {"Virtual Machine WEB", QStringLiteral("HV-NODE2"), 0x1600008, lab::ClusterInvalidFunction},
        {"Cluster Name", QStringLiteral("HV-NODE2"), lab::kVmStartMigration, lab::ClusterInvalidFunction},
        {"Virtual Machine WEB", QString(), lab::kVmStartMigration, lab::ClusterInvalidParameter},
    };
    for (const Case &c : cases)
        EXPECT_EQ(migrate(c.resource, c.node, c.code), c.expected) << c.resource << " " << c.node.toStdString();

    lab->host("HV-NODE2")->setDown(true);
    EXPECT_EQ(migrate("Virtual Machine WEB", QStringLiteral("HV-NODE2")), uint32_t(lab::ClusterNodeDown));
    EXPECT_EQ(call(QStringLiteral("MSCluster_ResourceGroup.Name=\"WEB\""), "MoveToNewNode",
                   {{QStringLiteral("NodeName"), wmi::Value::string("HV-NODE2")}, {QStringLiteral("TimeOut"), wmi::Value::uint32(360)}}),
              uint32_t(lab::ClusterNodeDown));
    EXPECT_EQ(machinesOn("HV-NODE1"), (QStringList{"WEB", "SQL", "LOCAL"}));
}

TEST_F(ClusterTest, OfflineTurnsTheMachineOffAndOnlineStartsIt)
{
    auto stateOf = [&](const QString &id) {
        return connect(*lab->host("HV-NODE1"), "root\\virtualization\\v2", "LAB\\hvadmin", "Cluster#1")
            ->execQuery(QStringLiteral("SELECT * FROM Msvm_ComputerSystem WHERE Name = \"%1\"").arg(id), 0)
            .objects.at(0)
            .property("EnabledState")
            ->value.toInt64();
    };
    const lab::Cluster &cluster = *lab->cluster("hvcluster.lab.local");
    const auto timeOut = std::vector<wmi::PropertyData>{{QStringLiteral("TimeOut"), wmi::Value::uint32(30)}};
    EXPECT_EQ(call(resourcePath("Virtual Machine WEB"), "BringOnline", timeOut), uint32_t(lab::ClusterInvalidState));
    EXPECT_EQ(call(resourcePath("Virtual Machine WEB"), "TakeOffline", timeOut), 0u);
    EXPECT_EQ(cluster.resourceState("Virtual Machine WEB"), 130);
    clock->advance(lab::kOnlineOfflineMs);
    EXPECT_EQ(stateOf(kWeb), 3);
    EXPECT_EQ(cluster.resourceState("Virtual Machine WEB"), 3);

    EXPECT_EQ(call(resourcePath("Virtual Machine SQL"), "BringOnline", timeOut), 0u);
    EXPECT_EQ(cluster.resourceState("Virtual Machine SQL"), 129);
    clock->advance(lab::kOnlineOfflineMs);
    EXPECT_EQ(stateOf(kSql), 2);
    EXPECT_EQ(cluster.resourceState("Virtual Machine SQL"), 2);
}

TEST_F(ClusterTest, LabFileRefusesAClusterThatNamesWhatIsNotThere)
{
    struct Case {
        const char *cluster;
        const char *message;
    };
    const Case cases[] = {
        {R"({"name": "C", "nodes": ["NOPE"]})", "lab: cluster \"C\": field \"nodes\": \"NOPE\" is no remote host of the lab"},
        {R"({"name": "C", "nodes": []})", "lab: cluster \"C\": field \"nodes\" must name at least one host"},
        {R"({"name": "A", "nodes": ["A"]})", "lab: cluster \"A\": field \"name\": \"A\" is the name of a host"},
        {R"({"name": "C", "nodes": ["A"], "machines": ["AAAAAAAA-0000-0000-0000-00000000000F"]})",
         "lab: cluster \"C\": field \"machines\": \"AAAAAAAA-0000-0000-0000-00000000000F\" is no machine of the cluster's nodes"},
        {R"({"name": "C", "nodes": ["A"], "quorum": "disk"})", "lab: cluster \"C\": unknown field \"quorum\""},
    };
    for (const Case &c : cases) {
        const QByteArray json = QByteArray(R"({"hosts": [{"name": "A", "generation": "2012R2"}], "clusters": [)") + c.cluster + "]}";
        try {
            lab::parseLabFile(json, QStringLiteral("lab"));
            ADD_FAILURE() << c.cluster << " was accepted";
        } catch (const lab::LabFileError &e) {
            EXPECT_TRUE(e.text().startsWith(QString::fromUtf8(c.message))) << e.text().toStdString();
        }
    }
}

} // namespace
