// A network adapter's own settings changed through the management service of both generations:
// v1 ModifyVirtualSystemResources and v2 ModifyResourceSettings take its name and MAC address,
// refuse what a host refuses and change nothing then.
#include "CimTestSupport.h"

#include "wmi/CimXml.h"

namespace {

using labtest::call;
using labtest::connect;
using labtest::returnValue;
using labtest::textOf;
using wmi::Value;

const QString kVm = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001");
const QString kAdapterId = QStringLiteral("Microsoft:AAAAAAAA-0000-0000-0000-000000000001\\B0000000-0000-0000-0000-000000000001");
const QString kLegacyId = QStringLiteral("Microsoft:AAAAAAAA-0000-0000-0000-000000000001\\B0000000-0000-0000-0000-000000000002");

QByteArray labOf(const char *generation, const char *state)
{
    return QStringLiteral(R"({"hosts": [{"name": "HV", "generation": "%1", "machines": [
        {"name": "AAAAAAAA-0000-0000-0000-000000000001", "elementName": "VM", "state": "%2", "devices": [
          {"id": "B0000000-0000-0000-0000-000000000001", "kind": "syntheticAdapter"},
          {"id": "B0000000-0000-0000-0000-000000000002", "kind": "emulatedAdapter", "macAddress": "00155D0A0B0C"}]}]}]})")
        .arg(QLatin1String(generation), QLatin1String(state))
        .toUtf8();
}

struct Generation {
    const char *name;
    const char *nameSpace;
    bool v1;
};
const Generation kGenerations[] = {{"2008R2", "root\\virtualization", true}, {"2012R2", "root\\virtualization\\v2", false}};

class AdapterSettingsTest : public ::testing::TestWithParam<Generation> {
protected:
    void start(const char *state)
    {
        lab = labtest::makeLab(labOf(GetParam().name, state), clock);
        session = connect(*lab->host(QStringLiteral("HV")), QString::fromLatin1(GetParam().nameSpace));
    }
    wmi::ObjectData adapter(const QString &instanceId)
    {
        for (const char *cls : {"Msvm_SyntheticEthernetPortSettingData", "Msvm_EmulatedEthernetPortSettingData"})
            for (const wmi::ObjectData &o : session->execQuery(QStringLiteral("SELECT * FROM %1").arg(QLatin1String(cls)), 0).objects)
                if (textOf(o, QStringLiteral("InstanceID")) == instanceId)
                    return o;
        ADD_FAILURE() << "no adapter " << instanceId.toStdString();
        return {};
    }
    // The adapter as the host lists it with the given properties changed, sent back.
    uint32_t modify(const QString &instanceId, const std::vector<std::pair<QString, Value>> &changes)
    {
        wmi::ObjectData o = adapter(instanceId);
        for (const auto &[name, value] : changes) {
            if (wmi::PropertyData *p = o.property(name))
                p->value = value;
            else
                o.properties.push_back({name, value});
        }
        const Value settings = Value::array(wmi::CimType::String, {Value::string(wmi::toCimXml(o))});
        const QString service =
            session->execQuery(QStringLiteral("SELECT * FROM Msvm_VirtualSystemManagementService"), 0).objects.at(0).path();
        const wmi::ObjectData out =
            GetParam().v1 ? call(*session, service, QStringLiteral("ModifyVirtualSystemResources"),
                                 {{QStringLiteral("ComputerSystem"),
                                   Value::reference(QStringLiteral("Msvm_ComputerSystem.CreationClassName=\"Msvm_ComputerSystem\",Name=\"%1\"").arg(kVm))},
                                  {QStringLiteral("ResourceSettingData"), settings}})
                          : call(*session, service, QStringLiteral("ModifyResourceSettings"), {{QStringLiteral("ResourceSettings"), settings}});
        const uint32_t code = returnValue(out);
        if (code == 4096) {
            clock->advance(1000);
            EXPECT_EQ(textOf(session->getObject(textOf(out, QStringLiteral("Job"))), QStringLiteral("JobState")), QStringLiteral("7"));
        }
        if (code == 0 && !GetParam().v1)
            EXPECT_EQ(session->getObject(textOf(out, QStringLiteral("ResultingResourceSettings"))).className, o.className);
        return code;
    }
    // ElementName, Address and StaticMacAddress of the adapter as the host lists it now.
    QStringList shown(const QString &instanceId)
    {
        const wmi::ObjectData o = adapter(instanceId);
        return {textOf(o, QStringLiteral("ElementName")), textOf(o, QStringLiteral("Address")), textOf(o, QStringLiteral("StaticMacAddress"))};
    }

    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    std::unique_ptr<lab::Lab> lab;
    std::unique_ptr<wmi::Session> session;
};

Value s(const char *text)
{
    return Value::string(QString::fromLatin1(text));
}

TEST_P(AdapterSettingsTest, TheNameAndTheMacAddressChangeAsAsked)
{
    start("off");
    const QString dynamicMac = shown(kAdapterId).at(1);
    EXPECT_EQ(shown(kAdapterId), (QStringList{"Network Adapter", dynamicMac, "False"}));

    const uint32_t done = modify(kAdapterId, {{"ElementName", s("Frontend")}, {"StaticMacAddress", Value::boolean(true)},
                                              {"Address", s("00155d01a2b3")}});
    EXPECT_TRUE(done == 0 || done == 4096) << done;
    EXPECT_EQ(shown(kAdapterId), (QStringList{"Frontend", "00155D01A2B3", "True"}));

    // Back to an address the host gives: the one it gave before.
    EXPECT_LE(modify(kAdapterId, {{"StaticMacAddress", Value::boolean(false)}, {"Address", s("00155D01A2B3")}}), 4096u);
    EXPECT_EQ(shown(kAdapterId), (QStringList{"Frontend", dynamicMac, "False"}));

    // The legacy adapter, static from the start: a new static address, the name left as it is.
    EXPECT_LE(modify(kLegacyId, {{"Address", s("00155D0A0B0D")}}), 4096u);
    EXPECT_EQ(shown(kLegacyId), (QStringList{"Legacy Network Adapter", "00155D0A0B0D", "True"}));
}

TEST_P(AdapterSettingsTest, WhatTheHostRefusesChangesNothing)
{
    struct Case {
        const char *what;
        const char *state;
        std::vector<std::pair<QString, Value>> changes;
        uint32_t code;
    };
    const Case cases[] = {
        {"an address of eleven digits", "off", {{"StaticMacAddress", Value::boolean(true)}, {"Address", s("00155D01A2B")}}, 32773},
        {"an address with separators", "off", {{"StaticMacAddress", Value::boolean(true)}, {"Address", s("00-15-5D-01-A2-B3")}}, 32773},
        {"an address that is no hex", "off", {{"StaticMacAddress", Value::boolean(true)}, {"Address", s("00155D01A2BG")}}, 32773},
        {"a blank name", "off", {{"ElementName", s("  ")}}, 32773},
        {"a name that is no text", "off", {{"ElementName", Value::uint32(5)}}, 32776},
        {"a StaticMacAddress that is no boolean", "off", {{"StaticMacAddress", s("yes")}}, 32776},
        {"a new address while running", "running", {{"StaticMacAddress", Value::boolean(true)}, {"Address", s("00155D01A2B3")}}, 32775},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        start(c.state);
        const QStringList before = shown(kAdapterId);
        EXPECT_EQ(modify(kAdapterId, c.changes), c.code);
        EXPECT_EQ(shown(kAdapterId), before);
    }

    // A running machine's adapter takes a new name; its address sent back unchanged is no change.
    start("running");
    const QString mac = shown(kAdapterId).at(1);
    EXPECT_LE(modify(kAdapterId, {{"ElementName", s("Renamed")}}), 4096u);
    EXPECT_EQ(shown(kAdapterId), (QStringList{"Renamed", mac, "False"}));
}

INSTANTIATE_TEST_SUITE_P(Generations, AdapterSettingsTest, ::testing::ValuesIn(kGenerations),
                         [](const auto &info) { return std::string(info.param.v1 ? "V1" : "V2"); });

} // namespace
