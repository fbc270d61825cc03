// Switch ports as a lab host keeps them: ports of their own that outlive an adapter on the 2008
// generation, v1 CreateSwitchPort and DeleteSwitchPort, a v1 adapter's Connection changed by
// ModifyVirtualSystemResources, and v2 AddResourceSettings and RemoveResourceSettings of the
// switch management service, with the refusals each documents.
#include "CimTestSupport.h"

#include "lab/Host.h"
#include "lab/SwitchIdentity.h"
#include "wmi/CimXml.h"

namespace {

using labtest::call;
using labtest::connect;
using labtest::makeLab;
using labtest::returnValue;
using labtest::textOf;
using wmi::Value;

// These must match the machine name and device ids in hostJson. An adapter's InstanceID is
// "Microsoft:", the machine name, a backslash and the device id.
const QString kVm = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001");
const QString kNic1 = QStringLiteral("Microsoft:AAAAAAAA-0000-0000-0000-000000000001\\C0000000-0000-0000-0000-000000000001");
const QString kNic2 = QStringLiteral("Microsoft:AAAAAAAA-0000-0000-0000-000000000001\\C0000000-0000-0000-0000-000000000002");

QByteArray hostJson(const char *name, const char *generation)
{
    // Both hosts get the same switches, machine and adapters, so a difference between them comes
    // from the generation. The first adapter is on LAN and the second on no switch, which the
    // connection test relies on. The name and generation are inserted without JSON escaping, so
    // they must be plain text.
    return QByteArray(R"({"name": ")") + name + R"(", "generation": ")" + generation + R"(",
      "switches": [{"elementName": "LAN", "type": "internal"}, {"elementName": "DMZ"}],
      "machines": [{"name": "AAAAAAAA-0000-0000-0000-000000000001", "elementName": "WEB", "devices": [
        {"id": "C0000000-0000-0000-0000-000000000001", "kind": "syntheticAdapter", "switch": "LAN"},
        {"id": "C0000000-0000-0000-0000-000000000002", "kind": "syntheticAdapter"}]}]})";
}

Value refs(const QStringList &paths)
{
    // References need an array type of their own; the same paths passed through strings() would be
    // typed as text.
    std::vector<Value> e;
    for (const QString &p : paths)
        e.push_back(Value::reference(p));
    return Value::array(wmi::CimType::Reference, std::move(e));
}

Value strings(const QStringList &texts)
{
    // Used for embedded instances in CIM XML as well as for Connection and HostResource, which
    // take an array even for a single entry.
    std::vector<Value> e;
    for (const QString &t : texts)
        e.push_back(Value::string(t));
    return Value::array(wmi::CimType::String, std::move(e));
}

class SwitchPortsTest : public ::testing::Test {
protected:
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    // One lab holds both generations, with a session on each. The clock must be declared before
    // the lab and the lab before the sessions, since each initialiser uses the members above it.
    std::unique_ptr<lab::Lab> lab =
        makeLab("{\"hosts\": [" + hostJson("HV08", "2008R2") + ", " + hostJson("HV12", "2012R2") + "]}", clock);
    std::unique_ptr<wmi::Session> v1 = connect(*lab->host(QStringLiteral("HV08")), QStringLiteral("root\\virtualization"));
    std::unique_ptr<wmi::Session> v2 = connect(*lab->host(QStringLiteral("HV12")), QStringLiteral("root\\virtualization\\v2"));

    static wmi::ObjectData only(wmi::Session &s, const QString &wql)
    {
        // A wrong count is reported with the query text but does not end the test: no match gives
        // an empty object, several give the first.
        const auto found = s.execQuery(wql, 0).objects;
        EXPECT_EQ(found.size(), 1u) << wql.toStdString();
        return found.empty() ? wmi::ObjectData{} : found.front();
    }
    static QString pathOf(wmi::Session &s, const QString &wql) { return only(s, wql).path(); }
    static QString switchPath(wmi::Session &s, const char *cls, const char *name)
    {
        // Both arguments go into one arg call, so a percent sign in the first value cannot be
        // taken for the second placeholder.
        return pathOf(s, QStringLiteral("SELECT * FROM %1 WHERE ElementName = \"%2\"").arg(QLatin1String(cls), QLatin1String(name)));
    }
    // The Names of the ports of the switch (its own interface ports included).
    static QStringList portsOf(wmi::Session &s, const char *portClass, const QString &switchGuid)
    {
        // A port's SystemName carries the GUID of its switch, which is how ports are tied to a
        // switch without following associations. The names keep the order of the query result.
        return labtest::values(s.execQuery(QStringLiteral("SELECT * FROM %1 WHERE SystemName = \"%2\"").arg(QLatin1String(portClass), switchGuid), 0),
                               QStringLiteral("Name"));
    }
    static QString guidOf(const char *host, const char *sw)
    {
        // Private is passed even for LAN, which is an internal switch, so the lookups in these
        // tests hold only as long as the kind does not affect the GUID.
        return lab::switchGuid(QLatin1String(host), {QString(), QLatin1String(sw), lab::SwitchKind::Private, QString()});
    }
    QString v1Service() { return pathOf(*v1, QStringLiteral("SELECT * FROM Msvm_VirtualSwitchManagementService")); }
    QString v2Service() { return pathOf(*v2, QStringLiteral("SELECT * FROM Msvm_VirtualEthernetSwitchManagementService")); }
    QString machinePath(wmi::Session &s)
    {
        return pathOf(s, QStringLiteral("SELECT * FROM Msvm_ComputerSystem WHERE Name = \"%1\"").arg(kVm));
    }
    uint32_t createPort(const QString &switchRef, const Value &name)
    {
        // The name is taken as a Value rather than as text so that a test can also pass a null.
        // The friendly name is fixed to "Probe", which the creation test reads back.
        return returnValue(call(*v1, v1Service(), QStringLiteral("CreateSwitchPort"),
                                {{QStringLiteral("VirtualSwitch"), Value::reference(switchRef)}, {QStringLiteral("Name"), name},
                                 {QStringLiteral("FriendlyName"), Value::string(QStringLiteral("Probe"))},
                                 {QStringLiteral("ScopeOfResidence"), Value::string(QString())}}));
    }
    // ModifyVirtualSystemResources with the adapter's present settings and Connection set.
    wmi::ObjectData connectV1(const QString &adapterId, const QString &connection)
    {
        // A backslash is an escape character in WQL string literals, so the one in the InstanceID
        // is doubled for the query. The replacement works on a copy because QString::replace
        // changes the string in place.
        wmi::ObjectData adapter = only(*v1, QStringLiteral("SELECT * FROM Msvm_SyntheticEthernetPortSettingData WHERE InstanceID = \"%1\"")
                                               .arg(QString(adapterId).replace(QLatin1String("\\"), QLatin1String("\\\\"))));
        // Connection is an array, so a disconnection is sent as one empty string, not as an array
        // without elements. The other settings go back as they were just read, which leaves
        // Connection as the only change asked for.
        adapter.property(QStringLiteral("Connection"))->value = strings({connection});
        return call(*v1, pathOf(*v1, QStringLiteral("SELECT * FROM Msvm_VirtualSystemManagementService")),
                    QStringLiteral("ModifyVirtualSystemResources"),
                    {{QStringLiteral("ComputerSystem"), Value::reference(machinePath(*v1))},
                     {QStringLiteral("ResourceSettingData"), strings({wmi::toCimXml(adapter)})}});
    }
    QString connectionOf(const QString &adapterId)
    {
        // The InstanceID is compared here and not in the query, so it needs no escaping. The
        // fallback text keeps a missing adapter apart from an unconnected one, whose Connection is
        // empty.
        for (const wmi::ObjectData &o : v1->execQuery(QStringLiteral("SELECT * FROM Msvm_SyntheticEthernetPortSettingData"), 0).objects)
            if (o.property(QStringLiteral("InstanceID"))->value.toString() == adapterId)
                return textOf(o, QStringLiteral("Connection"));
        return QStringLiteral("<no adapter>");
    }
};

TEST_F(SwitchPortsTest, AnAdaptersPortStaysOnThe2008GenerationAndGoesWithItOn2012)
{
    // targetSystem says whether the removal method also takes the machine as TargetSystem, and
    // portStays whether the switch port must still be there after its adapter is removed.
    struct Case {
        wmi::Session *session;
        const char *host, *portClass, *method, *settingsName;
        bool targetSystem, portStays;
    };
    const Case cases[] = {
        {v1.get(), "HV08", "Msvm_SwitchPort", "RemoveVirtualSystemResources", "ResourceSettingData", true, true},
        {v2.get(), "HV12", "Msvm_EthernetSwitchPort", "RemoveResourceSettings", "ResourceSettings", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host);
        wmi::Session &s = *c.session;
        const QString lan = guidOf(c.host, "LAN");
        // The port's GUID is derived from the switch, the machine and the device id, so it can
        // still be looked for once the adapter is gone.
        const QString adapterPort = lab::switchPortGuid(lan, kVm, QStringLiteral("C0000000-0000-0000-0000-000000000001"));
        // Without this check, the 2012 case would pass even if the port had never been there.
        EXPECT_TRUE(portsOf(s, c.portClass, lan).contains(adapterPort));
        const QString adapter = pathOf(s, QStringLiteral("SELECT * FROM Msvm_SyntheticEthernetPortSettingData WHERE InstanceID = \"%1\"")
                                              .arg(QString(kNic1).replace(QLatin1String("\\"), QLatin1String("\\\\"))));
        labtest::Inputs in{{QLatin1String(c.settingsName), refs({adapter})}};
        if (c.targetSystem)
            in.push_back({QStringLiteral("TargetSystem"), Value::reference(machinePath(s))});
        const uint32_t code = returnValue(call(s, pathOf(s, QStringLiteral("SELECT * FROM Msvm_VirtualSystemManagementService")),
                                               QLatin1String(c.method), in));
        // Either an immediate success or a started job is accepted. The clock is not advanced, so
        // the effect on the ports has to be visible as soon as the call returns.
        EXPECT_TRUE(code == 0 || code == 4096) << code;
        EXPECT_EQ(portsOf(s, c.portClass, lan).contains(adapterPort), c.portStays);
    }
}

TEST_F(SwitchPortsTest, V1CreateSwitchPortAndDeleteSwitchPortAnswerAsDocumented)
{
    const QString lan = switchPath(*v1, "Msvm_VirtualSwitch", "LAN");
    const QString missing = QStringLiteral("Msvm_VirtualSwitch.CreationClassName=\"Msvm_VirtualSwitch\",Name=\"00000000-0000-0000-0000-000000000000\"");
    const wmi::ObjectData internal = only(*v1, QStringLiteral("SELECT * FROM Msvm_SwitchPort WHERE ElementName = \"LAN_InternalPort\""));
    const QString internalPort = internal.path();
    // The name is the five characters P, backslash, 1, double quote and apostrophe. The backslash
    // and the double quote have to be escaped inside an object path, so the name tests that
    // escaping in both directions.
    const QString hostile = QStringLiteral("P\\1\"'");
    struct Create {
        QString switchRef;
        Value name;
        uint32_t code;
    };
    // The rows run in order against the same host: the second is refused only because the first
    // created its port. The third repeats an existing Name in upper case, so names must also clash
    // when they differ only in case. P2 is refused for its switch reference or for its target not
    // being a switch, and is never created.
    const Create creates[] = {
        {lan, Value::string(hostile), 0},
        {lan, Value::string(hostile), 32773},                 // names are unique among all ports
        {lan, Value::string(textOf(internal, QStringLiteral("Name")).toUpper()), 32773},
        {missing, Value::string(QStringLiteral("P2")), 32773},
        {internalPort, Value::string(QStringLiteral("P2")), 32773},   // no switch
        {lan, Value::null(wmi::CimType::String), 32773},
    };
    for (const Create &c : creates)
        EXPECT_EQ(createPort(c.switchRef, c.name), c.code) << c.switchRef.toStdString() << " " << c.name.toString().toStdString();

    // The new port hangs on its switch, under the name and friendly name given.
    const QString relPath = lab::switchPortRelPath(guidOf("HV08", "LAN"), hostile);
    // The port is fetched by a path built from the GUID and the raw name, so both the path builder
    // and the host's path parser must agree on the escaping for the Name to come back unchanged.
    const wmi::ObjectData port = v1->getObject(relPath);
    EXPECT_EQ(textOf(port, QStringLiteral("Name")), hostile);
    EXPECT_EQ(textOf(port, QStringLiteral("ElementName")), QStringLiteral("Probe"));
    EXPECT_EQ(labtest::values(v1->execQuery(QStringLiteral("ASSOCIATORS OF {%1} WHERE AssocClass = Msvm_HostedAccessPoint").arg(relPath), 0),
                              QStringLiteral("ElementName")),
              QStringList{"LAN"});

    struct Delete {
        QString port;
        uint32_t code;
    };
    // Order matters here too: the first row deletes the port, so the same path in the second no
    // longer names one and gives 32773. The switch's own interface port does exist and is refused
    // with 32774, while a path to a switch gives the same code as a missing port.
    const Delete deletes[] = {{relPath, 0}, {relPath, 32773}, {internalPort, 32774}, {lan, 32773}};
    for (const Delete &d : deletes)
        EXPECT_EQ(returnValue(call(*v1, v1Service(), QStringLiteral("DeleteSwitchPort"), {{QStringLiteral("SwitchPort"), Value::reference(d.port)}})),
                  d.code)
            << d.port.toStdString();
    EXPECT_FALSE(portsOf(*v1, "Msvm_SwitchPort", guidOf("HV08", "LAN")).contains(hostile));
}

TEST_F(SwitchPortsTest, V1ConnectionNamesAPortOfItsOwnAndADisconnectionLeavesThePort)
{
    // A port made this way belongs to the switch and to no adapter, so it is free for the second
    // adapter to take.
    ASSERT_EQ(createPort(switchPath(*v1, "Msvm_VirtualSwitch", "DMZ"), Value::string(QStringLiteral("P1"))), 0u);
    const QString port = lab::switchPortRelPath(guidOf("HV08", "DMZ"), QStringLiteral("P1"));
    // The host and namespace are part of this path because the test expects Connection to read
    // back exactly as it was sent.
    const QString fullPort = QStringLiteral("\\\\HV08\\root\\virtualization:") + port;
    const QString nic1Port = lab::switchPortRelPath(guidOf("HV08", "LAN"),
                                                    lab::switchPortGuid(guidOf("HV08", "LAN"), kVm, QStringLiteral("C0000000-0000-0000-0000-000000000001")));
    EXPECT_EQ(connectionOf(kNic2), QString());

    struct Case {
        QString connection;
        uint32_t code;
    };
    // The codes separate two cases: 32773 for a path that names no port, 32774 for a port that
    // exists but is already in use, by another adapter or by the switch's own interface.
    const Case refused[] = {
        {lab::switchPortRelPath(guidOf("HV08", "DMZ"), QStringLiteral("P9")), 32773},   // no such port
        {nic1Port, 32774},                                                              // another adapter's
        {pathOf(*v1, QStringLiteral("SELECT * FROM Msvm_SwitchPort WHERE ElementName = \"LAN_InternalPort\"")), 32774},
    };
    for (const Case &c : refused)
        EXPECT_EQ(returnValue(connectV1(kNic2, c.connection)), c.code) << c.connection.toStdString();
    // One check after the loop is enough, because a Connection left behind by any of the refused
    // rows would still be there.
    EXPECT_EQ(connectionOf(kNic2), QString());

    const wmi::ObjectData out = connectV1(kNic2, fullPort);
    ASSERT_EQ(returnValue(out), 4096u);
    EXPECT_EQ(v1->getObject(out.property(QStringLiteral("Job"))->value.toString()).className, QStringLiteral("Msvm_ConcreteJob"));
    // No time has passed on the manual clock, so the new Connection has to be readable while the
    // job may still be open.
    EXPECT_EQ(connectionOf(kNic2), fullPort);

    EXPECT_EQ(returnValue(connectV1(kNic2, QString())), 4096u);
    EXPECT_EQ(connectionOf(kNic2), QString());
    // No adapter refers to P1 any more, yet it is still listed on DMZ: on this generation a port
    // ends by its own deletion, not by a disconnection.
    EXPECT_TRUE(portsOf(*v1, "Msvm_SwitchPort", guidOf("HV08", "DMZ")).contains(QStringLiteral("P1")));

    // A machine on its way up takes no change.
    ASSERT_EQ(returnValue(call(*v1, machinePath(*v1), QStringLiteral("RequestStateChange"), {{QStringLiteral("RequestedState"), Value::uint16(2)}})),
              4096u);
    // The state change was only started and the clock stands still, so the machine is still in
    // transition. The same connection was accepted before, which leaves the machine's state as the
    // reason for 32775.
    EXPECT_EQ(returnValue(connectV1(kNic2, fullPort)), 32775u);
    EXPECT_EQ(connectionOf(kNic2), QString());
}

TEST_F(SwitchPortsTest, V2PortsAreAddedToTheSwitchsSettingsAndRemovedByTheirAllocations)
{
    const QString lanGuid = guidOf("HV12", "LAN");
    // AddResourceSettings is addressed to the settings object of a switch, not to the switch; the
    // two are tied by VirtualSystemIdentifier, which holds the switch GUID.
    const QString lanSettings = pathOf(*v2, QStringLiteral("SELECT * FROM Msvm_VirtualEthernetSwitchSettingData WHERE VirtualSystemIdentifier = \"%1\"").arg(lanGuid));
    const QString lan = switchPath(*v2, "Msvm_VirtualEthernetSwitch", "LAN");
    const QString dmz = switchPath(*v2, "Msvm_VirtualEthernetSwitch", "DMZ");
    const QString machineSettings = pathOf(*v2, QStringLiteral("SELECT * FROM Msvm_VirtualSystemSettingData WHERE VirtualSystemIdentifier = \"%1\"").arg(kVm));
    const wmi::ObjectData defaults =
        only(*v2, QStringLiteral("SELECT * FROM Msvm_EthernetPortAllocationSettingData WHERE ResourceType = 33 AND InstanceID LIKE \"%default%\""));
    auto portOn = [&](const QString &hostResource) {
        // Each call works on a copy, so one port's HostResource does not carry over into the next.
        // HostResource names the switch the port is meant for, which must agree with the
        // configuration it is added to.
        wmi::ObjectData p = defaults;
        p.property(QStringLiteral("HostResource"))->value = strings({hostResource});
        p.property(QStringLiteral("ElementName"))->value = Value::string(QStringLiteral("Probe"));
        return wmi::toCimXml(p);
    };
    auto add = [&](const QString &affected, const QString &embedded) {
        return call(*v2, v2Service(), QStringLiteral("AddResourceSettings"),
                    {{QStringLiteral("AffectedConfiguration"), Value::reference(affected)}, {QStringLiteral("ResourceSettings"), strings({embedded})}});
    };
    const QStringList before = portsOf(*v2, "Msvm_EthernetSwitchPort", lanGuid);

    struct Case {
        QString affected, embedded;
        uint32_t code;
    };
    // Each row departs from the accepted call in one respect: the first two in the configuration
    // addressed, the third in the switch that HostResource names, the last in the class of the
    // embedded instance.
    const Case refused[] = {
        {lan, portOn(lan), 4},               // the switch itself is no configuration
        {machineSettings, portOn(lan), 4},   // a machine's configuration
        {lanSettings, portOn(dmz), 4},       // a port of another switch
        {lanSettings, QStringLiteral("<INSTANCE CLASSNAME=\"Msvm_ResourceAllocationSettingData\"></INSTANCE>"), 4},
    };
    for (const Case &c : refused)
        EXPECT_EQ(returnValue(add(c.affected, c.embedded)), c.code) << c.affected.toStdString();
    // The whole list is compared, so a refused call may neither add, remove nor reorder ports.
    EXPECT_EQ(portsOf(*v2, "Msvm_EthernetSwitchPort", lanGuid), before);

    const wmi::ObjectData out = add(lanSettings, portOn(lan));
    // Adding answers 0 and not 4096, so the result can be read at once without looking at a job.
    ASSERT_EQ(returnValue(out), 0u);
    const Value resulting = out.property(QStringLiteral("ResultingResourceSettings"))->value;
    ASSERT_TRUE(resulting.isArray());
    // These assertions end the test early, since the code below reads element 0 and would be out
    // of range on an empty result.
    ASSERT_EQ(resulting.elements().size(), 1u);
    // The result holds references, so the allocation is fetched from the host again; this checks
    // what was stored and not merely what the call echoed.
    const wmi::ObjectData allocation = v2->getObject(resulting.elements()[0].toString());
    EXPECT_EQ(textOf(allocation, QStringLiteral("HostResource")), lan);
    EXPECT_EQ(textOf(allocation, QStringLiteral("ElementName")), QStringLiteral("Probe"));
    EXPECT_EQ(portsOf(*v2, "Msvm_EthernetSwitchPort", lanGuid).size(), before.size() + 1);

    // Both calls send the reference taken from the add result. Nothing is looked up again, so the
    // second call names an allocation that no longer exists.
    auto remove = [&] {
        return call(*v2, v2Service(), QStringLiteral("RemoveResourceSettings"),
                    {{QStringLiteral("ResourceSettings"), refs({resulting.elements()[0].toString()})}});
    };
    EXPECT_EQ(returnValue(remove()), 4096u);
    // The port list is back to the snapshot taken before the add, although the removal answered
    // with a job and the clock was not advanced.
    EXPECT_EQ(portsOf(*v2, "Msvm_EthernetSwitchPort", lanGuid), before);
    EXPECT_EQ(returnValue(remove()), 4u);
}

} // namespace
