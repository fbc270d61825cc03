// Switches made and taken apart on a 2008-generation lab host through the documented methods of
// its switch management service, with the refusals each documents.
#include "CimTestSupport.h"

#include "lab/Host.h"

namespace {

using labtest::call;
using labtest::connect;
using labtest::makeLab;
using labtest::returnValue;
using labtest::textOf;
using wmi::Value;

// NIC 1 already serves the external switch LAN while NIC 2 is free, so one lab offers both an
// adapter that must be refused and one that can be bound. The connection count in the last test
// also depends on LAN being external.
const char *kLab = R"({"hosts": [{"name": "HV08", "generation": "2008R2",
  "switches": [{"elementName": "LAN", "type": "external", "externalAdapter": "NIC 1"}],
  "adapters": [{"elementName": "NIC 1", "guid": "{11111111-0000-0000-0000-000000000001}"},
               {"elementName": "NIC 2", "guid": "{11111111-0000-0000-0000-000000000002}"}]}]})";

class SwitchMethodsTest : public ::testing::Test {
protected:
    // Members are initialised in the order they are declared: the lab takes the clock and the
    // session takes a host of the lab. Keep this order; it also makes the session go before the
    // lab on destruction.
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    std::unique_ptr<lab::Lab> lab = makeLab(kLab, clock);
    std::unique_ptr<wmi::Session> v1 = connect(*lab->host(QStringLiteral("HV08")), QStringLiteral("root\\virtualization"));

    QString pathOf(const QString &wql)
    {
        // A count other than one fails the test but does not stop it: with no match the caller
        // goes on with an empty path, with several it gets the first.
        const auto found = v1->execQuery(wql, 0).objects;
        EXPECT_EQ(found.size(), 1u) << wql.toStdString();
        return found.empty() ? QString() : found.front().path();
    }
    QString service() { return pathOf(QStringLiteral("SELECT * FROM Msvm_VirtualSwitchManagementService")); }
    wmi::ObjectData createSwitch(const char *name, const char *friendlyName)
    {
        // The whole output is returned, so a caller can read either the return value or
        // CreatedVirtualSwitch from it.
        return call(*v1, service(), QStringLiteral("CreateSwitch"),
                    {{QStringLiteral("Name"), Value::string(QLatin1String(name))},
                     {QStringLiteral("FriendlyName"), Value::string(QLatin1String(friendlyName))},
                     {QStringLiteral("NumLearnableAddresses"), Value::uint32(1024)}});
    }
    QString createPort(const QString &switchPath, const char *name)
    {
        // One text serves as both Name and FriendlyName, and only the path of the new port comes
        // back; the return value is not checked here.
        return textOf(call(*v1, service(), QStringLiteral("CreateSwitchPort"),
                           {{QStringLiteral("VirtualSwitch"), Value::reference(switchPath)},
                            {QStringLiteral("Name"), Value::string(QLatin1String(name))},
                            {QStringLiteral("FriendlyName"), Value::string(QLatin1String(name))}}),
                      QStringLiteral("CreatedSwitchPort"));
    }
    // The state a job the host started ended in.
    uint16_t jobEnd(const wmi::ObjectData &out)
    {
        // 4096 means that a job was started, so a refusal given directly as a return value fails
        // here before any job is read.
        EXPECT_EQ(returnValue(out), 4096u);
        // The lab runs on a manual clock, so the test has to move time on itself before it reads
        // the state in which the job ended.
        clock->advance(5000);
        const auto job = v1->getObject(textOf(out, QStringLiteral("Job")));
        return uint16_t(textOf(job, QStringLiteral("JobState")).toUInt());
    }
    bool isBound(const char *nic)
    {
        // The text is compared without regard to case, so "True" and "true" both count as bound,
        // and any other text counts as not bound.
        return textOf(v1->getObject(pathOf(QStringLiteral("SELECT * FROM Msvm_ExternalEthernetPort WHERE ElementName = \"%1\"")
                                         .arg(QLatin1String(nic)))),
                      QStringLiteral("IsBound")).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    }
};

TEST_F(SwitchMethodsTest, AnExternalSwitchIsBuiltBoundAndTakenApart)
{
    const wmi::ObjectData created = createSwitch("S1", "Uplink");
    ASSERT_EQ(returnValue(created), 0u);
    const QString sw = textOf(created, QStringLiteral("CreatedVirtualSwitch"));
    // The friendly name differs from the first call, so only the repeated Name can cause the
    // refusal.
    EXPECT_EQ(returnValue(createSwitch("S1", "Other")), 32773u) << "a Name in use";
    // Here the Name is new and the display name differs from "Uplink" only in case, which shows
    // that display names are compared without regard to case.
    EXPECT_EQ(returnValue(createSwitch("S2", "uplink")), 32773u) << "a display name in use";
    const QString internal = createPort(sw, "P1"), external = createPort(sw, "P2");
    const QString nic2 = pathOf(QStringLiteral("SELECT * FROM Msvm_ExternalEthernetPort WHERE ElementName = \"NIC 2\""));
    EXPECT_FALSE(isBound("NIC 2"));
    // Only the adapter varies between calls. Both attempts use the same two ports, so the second
    // can succeed only if the failed first one left them usable.
    auto setup = [&](const QString &adapter) {
        return call(*v1, service(), QStringLiteral("SetupSwitch"),
                    {{QStringLiteral("ExternalSwitchPort"), Value::reference(external)},
                     {QStringLiteral("InternalSwitchPort"), Value::reference(internal)},
                     {QStringLiteral("ExternalEthernetPort"), Value::reference(adapter)},
                     {QStringLiteral("InternalEthernetPortName"), Value::string(QStringLiteral("P2"))},
                     {QStringLiteral("InternalEthernetPortFriendlyName"), Value::string(QStringLiteral("Uplink"))}});
    };
    const QString nic1 = pathOf(QStringLiteral("SELECT * FROM Msvm_ExternalEthernetPort WHERE ElementName = \"NIC 1\""));
    // The refusal comes through the job: the method still answers 4096, and the job then ends in
    // state 10 (exception) instead of 7 (completed).
    EXPECT_EQ(jobEnd(setup(nic1)), 10) << "an adapter bound to another switch";
    EXPECT_EQ(jobEnd(setup(nic2)), 7);
    EXPECT_TRUE(isBound("NIC 2"));
    EXPECT_EQ(returnValue(call(*v1, service(), QStringLiteral("DeleteSwitch"), {{QStringLiteral("VirtualSwitch"), Value::reference(sw)}})),
              32774u)
        << "its ports still connect the host and the adapter";

    // The host interface is found by the friendly name passed to SetupSwitch, so this query has to
    // follow the successful setup.
    const QString hostInterface = pathOf(QStringLiteral("SELECT * FROM Msvm_InternalEthernetPort WHERE ElementName = \"Uplink\""));
    // Teardown is told the two Ethernet ports, not the switch or its switch ports. Once it
    // completes, the same DeleteSwitch call that answered 32774 above answers 0.
    EXPECT_EQ(jobEnd(call(*v1, service(), QStringLiteral("TeardownSwitch"),
                          {{QStringLiteral("InternalEthernetPort"), Value::reference(hostInterface)},
                           {QStringLiteral("ExternalEthernetPort"), Value::reference(nic2)}})),
              7);
    EXPECT_FALSE(isBound("NIC 2"));
    EXPECT_EQ(returnValue(call(*v1, service(), QStringLiteral("DeleteSwitch"), {{QStringLiteral("VirtualSwitch"), Value::reference(sw)}})),
              0u);
    EXPECT_TRUE(v1->execQuery(QStringLiteral("SELECT * FROM Msvm_VirtualSwitch WHERE ElementName = \"Uplink\""), 0).objects.empty());
    // P1 was never deleted on its own, so its absence shows that deleting a switch removes its
    // ports too.
    EXPECT_TRUE(v1->execQuery(QStringLiteral("SELECT * FROM Msvm_SwitchPort WHERE Name = \"P1\""), 0).objects.empty());
}

TEST_F(SwitchMethodsTest, AHostInterfaceIsConnectedOnceThroughItsLanEndpoint)
{
    // The name S1 is free again because the framework builds a new fixture, and with it a new lab,
    // for each test.
    const QString sw = textOf(createSwitch("S1", "Inside"), QStringLiteral("CreatedVirtualSwitch"));
    const QString port = createPort(sw, "P1");
    const wmi::ObjectData made = call(*v1, service(), QStringLiteral("CreateInternalEthernetPortDynamicMac"),
                                      {{QStringLiteral("Name"), Value::string(QStringLiteral("I1"))},
                                       {QStringLiteral("FriendlyName"), Value::string(QStringLiteral("Inside"))}});
    ASSERT_EQ(returnValue(made), 0u);
    // Despite its name, this variable holds the created Ethernet port. Its path is the starting
    // point of the association query that finds the LAN endpoint.
    const auto endpoints = v1->getObject(textOf(made, QStringLiteral("CreatedInternalEthernetPort")));
    // ConnectSwitchPort takes the endpoint and not the Ethernet port, so the association has to be
    // followed first; pathOf also checks that the port has exactly one such endpoint.
    const QString lan = pathOf(QStringLiteral("ASSOCIATORS OF {%1} WHERE AssocClass = CIM_DeviceSAPImplementation ResultClass = CIM_LANEndpoint")
                                   .arg(endpoints.path()));
    auto connectPort = [&] {
        return returnValue(call(*v1, service(), QStringLiteral("ConnectSwitchPort"),
                                {{QStringLiteral("SwitchPort"), Value::reference(port)}, {QStringLiteral("LANEndpoint"), Value::reference(lan)}}));
    };
    EXPECT_EQ(connectPort(), 0u);
    // The second call is identical to the first, so the refusal comes from the connection that
    // already exists.
    EXPECT_EQ(connectPort(), 32774u);
    // The total is 2 + 1 = 3; a fourth would mean that the refused second call had added a
    // connection as well.
    EXPECT_EQ(v1->execQuery(QStringLiteral("SELECT * FROM Msvm_ActiveConnection"), 0).objects.size(), 3u)
        << "the lab file's external switch has two, the new interface one";
}

} // namespace
