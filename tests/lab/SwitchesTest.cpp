// A host's virtual switches in both virtualization namespaces: the switches, the ports of the host's
// own interfaces and of connected machine adapters, the v2 host-side allocations with their
// HostResource paths and the v1 association chain to the Ethernet ports; and the lab file's
// "switches" list.
#include "LabTestSupport.h"

#include "lab/SwitchIdentity.h"
#include "lab/Switches.h"

namespace {

using labtest::connect;
using labtest::values;

// The tests hand these two ids to the lab description and to lab::switchPortGuid, so the expected
// port names are computed from the same input and not written out.
const QString kMachine = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001");
const QString kAdapter = QStringLiteral("CCCCCCCC-0000-0000-0000-000000000001");

// One switch of each kind, in an order the tests rely on: the expected name and GUID lists repeat
// it. WEB's adapter is the only machine connection, so any other port belongs to the host's side.
lab::HostDescription hostWithSwitches(lab::Generation generation)
{
    lab::HostDescription h;
    h.name = QStringLiteral("HV1");
    h.generation = generation;
    h.switches = {{QString(), QStringLiteral("Private"), lab::SwitchKind::Private, QString()},
                  {QString(), QStringLiteral("Internal"), lab::SwitchKind::Internal, QString()},
                  {QString(), QStringLiteral("External"), lab::SwitchKind::External, QStringLiteral("Broadcom NetXtreme #2")}};
    lab::MachineDescription m;
    m.id = kMachine;
    m.elementName = QStringLiteral("WEB");
    lab::DeviceDescription adapter;
    adapter.id = kAdapter;
    adapter.kind = lab::DeviceKind::SyntheticAdapter;
    adapter.elementName = QStringLiteral("Network Adapter");
    // The port queries search under the GUID of "Private" and must find this adapter, so switch
    // names have to be matched without regard to case.
    adapter.switchName = QStringLiteral("private");   // the switch's name in another case
    m.devices.push_back(adapter);
    h.machines.push_back(m);
    return h;
}

// The manual clock moves only when a test advances it. Callers keep the lab in a local declared
// before the session, which is therefore destroyed first.
std::unique_ptr<lab::Lab> labOf(lab::Generation generation)
{
    lab::LabDescription d;
    d.hosts.push_back(hostWithSwitches(generation));
    return std::make_unique<lab::Lab>(d, lab::LabOptions{std::make_shared<platform::ManualClock>(), QStringLiteral("labpc")});
}

// The kind is Private and the adapter empty whichever switch is asked for. As the Internal and
// External switches must still match, the GUID may depend on neither their kind nor their external
// adapter.
QString guidOf(const char *elementName)
{
    return lab::switchGuid(QStringLiteral("HV1"), {QString(), QString::fromLatin1(elementName), lab::SwitchKind::Private, QString()});
}

TEST(SwitchesTest, V2AllocationsNameTheHostOrTheExternalPortByTheirPaths)
{
    auto lab = labOf(lab::Generation::W2012R2);
    auto s = connect(*lab->host("HV1"), "root\\virtualization\\v2");
    EXPECT_EQ(values(s->execQuery("SELECT * FROM Msvm_VirtualEthernetSwitch", 0), "ElementName"),
              (QStringList{"Private", "Internal", "External"}));
    EXPECT_EQ(values(s->execQuery("SELECT * FROM Msvm_VirtualEthernetSwitch", 0), "Name"),
              (QStringList{guidOf("Private"), guidOf("Internal"), guidOf("External")}));

    // Qt replaces only the %1 inside "%%1%", which leaves a WQL pattern of the form %GUID% that
    // matches the switch's GUID anywhere in the InstanceID. The HostResource arrays of all matches
    // are joined into one list, in result order.
    auto allocationsOf = [&](const char *sw) {
        QStringList resources;
        for (const wmi::ObjectData &o :
             s->execQuery(QStringLiteral("SELECT * FROM Msvm_EthernetPortAllocationSettingData WHERE InstanceID LIKE \"%%1%\"")
                              .arg(guidOf(sw)), 0).objects)
            for (const wmi::Value &e : o.property("HostResource")->value.elements())
                resources << e.toString();
        return resources;
    };
    const QString hostPath = QStringLiteral(
        "\\\\HV1\\root\\virtualization\\v2:Msvm_ComputerSystem.CreationClassName=\"Msvm_ComputerSystem\",Name=\"HV1\"");
    // The DeviceID is computed from the host and adapter names. Both must be spelled as in
    // hostWithSwitches, or the path names another port.
    const QString externalPath =
        QStringLiteral("\\\\HV1\\root\\virtualization\\v2:Msvm_ExternalEthernetPort.CreationClassName=\"Msvm_ExternalEthernetPort\","
                       "DeviceID=\"%1\",SystemCreationClassName=\"Msvm_ComputerSystem\",SystemName=\"HV1\"")
            .arg(lab::externalEthernetPortDeviceId(QStringLiteral("HV1"), QStringLiteral("Broadcom NetXtreme #2")));
    // WEB is connected to this switch, yet no HostResource may turn up under its GUID, because the
    // host itself has no port on a private switch.
    EXPECT_EQ(allocationsOf("Private"), QStringList());
    EXPECT_EQ(allocationsOf("Internal"), QStringList{hostPath});
    // Order counts here: the host's own connection comes before the physical adapter's.
    EXPECT_EQ(allocationsOf("External"), (QStringList{hostPath, externalPath}));

    // The external port the allocation names is listed with the adapter's name.
    const auto external = s->execQuery("SELECT * FROM Msvm_ExternalEthernetPort", 0);
    // ASSERT ends the test here on a wrong count, so that objects[0] below is never read from an
    // empty list.
    ASSERT_EQ(external.objects.size(), 1u);
    EXPECT_EQ(external.objects[0].path(), externalPath);
    EXPECT_EQ(values(external, "ElementName"), QStringList{"Broadcom NetXtreme #2"});

    // The connected adapter has its port on the private switch, under the shared identity.
    const auto ports = s->execQuery(
        QStringLiteral("SELECT * FROM Msvm_EthernetSwitchPort WHERE SystemName = \"%1\"").arg(guidOf("Private")), 0);
    EXPECT_EQ(values(ports, "Name"), QStringList{lab::switchPortGuid(guidOf("Private"), kMachine, kAdapter)});
    EXPECT_EQ(values(ports, "SystemCreationClassName"), QStringList{"Msvm_VirtualEthernetSwitch"});
    // Four ports in all: WEB's adapter on Private, the host on Internal, and the host and the
    // physical adapter on External.
    EXPECT_EQ(values(s->execQuery("SELECT * FROM Msvm_EthernetSwitchPort", 0), "Status"),
              (QStringList{"OK", "OK", "OK", "OK"}));
}

TEST(SwitchesTest, V1ChainLeadsFromEachSwitchToItsHostsEthernetPorts)
{
    auto lab = labOf(lab::Generation::W2008R2);
    auto s = connect(*lab->host("HV1"), "root\\virtualization");
    struct Case {
        const char *sw;
        QStringList ethernetClasses;
    };
    // The lists are compared in order, so External must reach the internal port before the
    // external one. Private has WEB's port, but that port must lead to no Ethernet port.
    const Case cases[] = {{"Private", {}},
                          {"Internal", {"Msvm_InternalEthernetPort"}},
                          {"External", {"Msvm_InternalEthernetPort", "Msvm_ExternalEthernetPort"}}};
    for (const Case &c : cases) {
        // A relative path, without server or namespace, is enough because the query runs in the
        // session's own namespace.
        const QString switchPath = QStringLiteral("Msvm_VirtualSwitch.CreationClassName=\"Msvm_VirtualSwitch\",Name=\"%1\"").arg(guidOf(c.sw));
        QStringList reached;
        // Three hops, each starting from the path of the object found before: switch to switch
        // port, port to LAN endpoint, endpoint to Ethernet port. The CIM_ names are base classes,
        // so the results are Msvm_ objects of derived classes, and className tells the internal
        // port from the external one.
        for (const wmi::ObjectData &port : s->execQuery(QStringLiteral("ASSOCIATORS OF {%1} WHERE AssocClass = CIM_HostedAccessPoint "
                                                                       "ResultClass = CIM_SwitchPort").arg(switchPath), 0).objects)
            for (const wmi::ObjectData &lan : s->execQuery(QStringLiteral("ASSOCIATORS OF {%1} WHERE AssocClass = Msvm_ActiveConnection "
                                                                          "ResultClass = Msvm_SwitchLANEndpoint").arg(port.path()), 0).objects)
                for (const wmi::ObjectData &eth : s->execQuery(QStringLiteral("ASSOCIATORS OF {%1} WHERE AssocClass = "
                                                                              "CIM_DeviceSAPImplementation ResultClass = CIM_EthernetPort")
                                                                   .arg(lan.path()), 0).objects)
                    reached << eth.className;
        EXPECT_EQ(reached, c.ethernetClasses) << c.sw;
    }
    // The adapter's port has the keys the adapter's Connection names.
    const auto ports = s->execQuery(
        QStringLiteral("SELECT * FROM Msvm_SwitchPort WHERE SystemName = \"%1\"").arg(guidOf("Private")), 0);
    ASSERT_EQ(ports.objects.size(), 1u);
    // The whole relative path is compared, so the keys must also come in alphabetical order. Both
    // arguments go into one arg() call, which keeps a marker inside the first value from being
    // replaced by the second.
    EXPECT_EQ(ports.objects[0].relPath,
              QStringLiteral("Msvm_SwitchPort.CreationClassName=\"Msvm_SwitchPort\",Name=\"%1\",SystemCreationClassName="
                             "\"Msvm_VirtualSwitch\",SystemName=\"%2\"")
                  .arg(lab::switchPortGuid(guidOf("Private"), kMachine, kAdapter), guidOf("Private")));
}

TEST(SwitchesTest, LabFileListsAHostsSwitches)
{
    const auto d = lab::parseLabFile(R"({"hosts": [{"name": "A", "generation": "2012R2", "switches": [
        {"elementName": "LAN", "type": "external", "externalAdapter": "NIC 1"},
        {"elementName": "Lab", "id": "{0F0E0D0C-0B0A-0908-0706-050403020100}", "type": "internal"},
        {"elementName": "Isolated"}]}]})", QStringLiteral("lab"));
    const auto &sw = d.hosts.at(0).switches;
    ASSERT_EQ(sw.size(), 3u);
    EXPECT_EQ(sw[0].kind, lab::SwitchKind::External);
    EXPECT_EQ(sw[0].externalAdapter, "NIC 1");
    // The id is stored in one form: the braces are dropped and the letters lowered.
    EXPECT_EQ(sw[1].id, "0f0e0d0c-0b0a-0908-0706-050403020100");
    // "Isolated" gives no type, and a switch without one is private.
    EXPECT_EQ(sw[2].kind, lab::SwitchKind::Private);

    struct Case {
        const char *switches;
        const char *message;
    };
    // Names are unique regardless of case, so "x" clashes with "X" and the message quotes the
    // later spelling. A switch without a name is identified by its position, counted from 1.
    const Case cases[] = {
        {R"([{"elementName": "X", "type": "bridge"}])",
         "lab: host \"A\": switch \"X\": field \"type\" must be one of private, internal, external (got \"bridge\")"},
        {R"([{"elementName": "X", "type": "external"}])", "lab: host \"A\": switch \"X\": field \"externalAdapter\" is missing"},
        {R"([{"elementName": "X", "externalAdapter": "NIC"}])", "lab: host \"A\": switch \"X\": field \"externalAdapter\" is only for"},
        {R"([{"elementName": "X"}, {"elementName": "x"}])", "lab: host \"A\": switch \"x\": field \"elementName\": \"x\" is used twice"},
        {R"([{"type": "private"}])", "lab: host \"A\": switch 1: field \"elementName\" is missing"},
        {R"([{"elementName": "X", "vlan": 4}])", "lab: host \"A\": switch \"X\": unknown field \"vlan\""},
    };
    for (const Case &c : cases) {
        // Each fragment becomes the value of "switches" in an otherwise valid file, so the error
        // can only come from the fragment. The tail closes the host, the list and the file's
        // object.
        const QByteArray json = QByteArray(R"({"hosts": [{"name": "A", "generation": "2012R2", "switches": )") + c.switches + "}]}";
        try {
            lab::parseLabFile(json, QStringLiteral("lab"));
            // Reached only if parsing returns normally; without it an accepted fragment would pass
            // unnoticed.
            ADD_FAILURE() << c.switches << " was accepted";
        } catch (const lab::LabFileError &e) {
            // Only the start of the text is compared, which is why the "is only for" case can stop
            // in mid-sentence.
            EXPECT_TRUE(e.text().startsWith(QString::fromUtf8(c.message))) << e.text().toStdString();
        }
    }
}

} // namespace
