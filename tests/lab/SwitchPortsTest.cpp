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

const QString kVm = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001");
const QString kNic1 = QStringLiteral("Microsoft:AAAAAAAA-0000-0000-0000-000000000001\\C0000000-0000-0000-0000-000000000001");
const QString kNic2 = QStringLiteral("Microsoft:AAAAAAAA-0000-0000-0000-000000000001\\C0000000-0000-0000-0000-000000000002");

QByteArray hostJson(const char *name, const char *generation)
{
    return QByteArray(R"({"name": ")") + name + R"(", "generation": ")" + generation + R"(",
      "switches": [{"elementName": "LAN", "type": "internal"}, {"elementName": "DMZ"}],
      "machines": [{"name": "AAAAAAAA-0000-0000-0000-000000000001", "elementName": "WEB", "devices": [
        {"id": "C0000000-0000-0000-0000-000000000001", "kind": "syntheticAdapter", "switch": "LAN"},
        {"id": "C0000000-0000-0000-0000-000000000002", "kind": "syntheticAdapter"}]}]})";
}

Value refs(const QStringList &paths)
{
    std::vector<Value> e;
    for (const QString &p : paths)
        e.push_back(Value::reference(p));
    return Value::array(wmi::CimType::Reference, std::move(e));
}

Value strings(const QStringList &texts)
{
    std::vector<Value> e;
    for (const QString &t : texts)
        e.push_back(Value::string(t));
    return Value::array(wmi::CimType::String, std::move(e));
}

class SwitchPortsTest : public ::testing::Test {
protected:
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    std::unique_ptr<lab::Lab> lab =
        makeLab("{\"hosts\": [" + hostJson("HV08", "2008R2") + ", " + hostJson("HV12", "2012R2") + "]}", clock);
    std::unique_ptr<wmi::Session> v1 = connect(*lab->host(QStringLiteral("HV08")), QStringLiteral("root\\virtualization"));
    std::unique_ptr<wmi::Session> v2 = connect(*lab->host(QStringLiteral("HV12")), QStringLiteral("root\\virtualization\\v2"));

    static wmi::ObjectData only(wmi::Session &s, const QString &wql)
    {
        const auto found = s.execQuery(wql, 0).objects;
        EXPECT_EQ(found.size(), 1u) << wql.toStdString();
        return found.empty() ? wmi::ObjectData{} : found.front();
    }
    static QString pathOf(wmi::Session &s, const QString &wql) { return only(s, wql).path(); }
    static QString switchPath(wmi::Session &s, const char *cls, const char *name)
    {
        return pathOf(s, QStringLiteral("SELECT * FROM %1 WHERE ElementName = \"%2\"").arg(QLatin1String(cls), QLatin1String(name)));
    }
    // The Names of the ports of the switch (its own interface ports included).
    static QStringList portsOf(wmi::Session &s, const char *portClass, const QString &switchGuid)
    {
        return labtest::values(s.execQuery(QStringLiteral("SELECT * FROM %1 WHERE SystemName = \"%2\"").arg(QLatin1String(portClass), switchGuid), 0),
                               QStringLiteral("Name"));
    }
    static QString guidOf(const char *host, const char *sw)
    {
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
        return returnValue(call(*v1, v1Service(), QStringLiteral("CreateSwitchPort"),
                                {{QStringLiteral("VirtualSwitch"), Value::reference(switchRef)}, {QStringLiteral("Name"), name},
                                 {QStringLiteral("FriendlyName"), Value::string(QStringLiteral("Probe"))},
                                 {QStringLiteral("ScopeOfResidence"), Value::string(QString())}}));
    }
    // ModifyVirtualSystemResources with the adapter's present settings and Connection set.
    wmi::ObjectData connectV1(const QString &adapterId, const QString &connection)
    {
        wmi::ObjectData adapter = only(*v1, QStringLiteral("SELECT * FROM Msvm_SyntheticEthernetPortSettingData WHERE InstanceID = \"%1\"")
                                               .arg(QString(adapterId).replace(QLatin1String("\\"), QLatin1String("\\\\"))));
        adapter.property(QStringLiteral("Connection"))->value = strings({connection});
        return call(*v1, pathOf(*v1, QStringLiteral("SELECT * FROM Msvm_VirtualSystemManagementService")),
                    QStringLiteral("ModifyVirtualSystemResources"),
                    {{QStringLiteral("ComputerSystem"), Value::reference(machinePath(*v1))},
                     {QStringLiteral("ResourceSettingData"), strings({wmi::toCimXml(adapter)})}});
    }
    QString connectionOf(const QString &adapterId)
    {
        for (const wmi::ObjectData &o : v1->execQuery(QStringLiteral("SELECT * FROM Msvm_SyntheticEthernetPortSettingData"), 0).objects)
            if (o.property(QStringLiteral("InstanceID"))->value.toString() == adapterId)
                return textOf(o, QStringLiteral("Connection"));
        return QStringLiteral("<no adapter>");
    }
};

TEST_F(SwitchPortsTest, AnAdaptersPortStaysOnThe2008GenerationAndGoesWithItOn2012)
{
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
        const QString adapterPort = lab::switchPortGuid(lan, kVm, QStringLiteral("C0000000-0000-0000-0000-000000000001"));
        EXPECT_TRUE(portsOf(s, c.portClass, lan).contains(adapterPort));
        const QString adapter = pathOf(s, QStringLiteral("SELECT * FROM Msvm_SyntheticEthernetPortSettingData WHERE InstanceID = \"%1\"")
                                              .arg(QString(kNic1).replace(QLatin1String("\\"), QLatin1String("\\\\"))));
        labtest::Inputs in{{QLatin1String(c.settingsName), refs({adapter})}};
        if (c.targetSystem)
            in.push_back({QStringLiteral("TargetSystem"), Value::reference(machinePath(s))});
        const uint32_t code = returnValue(call(s, pathOf(s, QStringLiteral("SELECT * FROM Msvm_VirtualSystemManagementService")),
                                               QLatin1String(c.method), in));
        EXPECT_TRUE(code == 0 || code == 4096) << code;
        EXPECT_EQ(portsOf(s, c.portClass, lan).contains(adapterPort), c.portStays);
    }
}

} // namespace
