// The heartbeat component of a machine that is on and has a heartbeat service: its status, the
// summary's Heartbeat beside it, its association to the machine, and changes while the host runs.
#include "LabTestSupport.h"

namespace {

using labtest::connect;
using labtest::makeLab;
using labtest::values;
using wmi::Value;

// The tests loop over both namespaces, so a status that reaches only one of them fails with that
// namespace in the message.
const char *kNamespaces[] = {"root\\virtualization", "root\\virtualization\\v2"};

// The argument is a JSON fragment placed right after the machine's elementName, so it has to begin
// with a comma, as in , "state": "running". Only Latin-1 text survives the conversion.
QByteArray labWith(const char *machine)
{
    // Generation 2012 is the one that serves both namespaces, so a single lab can answer for
    // either.
    return QStringLiteral(R"({"hosts": [{"name": "HV", "generation": "2012", "machines": [
        {"name": "AAAAAAAA-0000-0000-0000-000000000001", "elementName": "VM" %1}]}]})")
        .arg(QLatin1String(machine)).toUtf8();
}

// Repeats the machine name written in labWith; the two have to change together, or the lookups by
// SystemName find nothing.
const QString kId = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001");

// The summary's Heartbeat of the one machine.
Value summaryHeartbeat(wmi::Session &s)
{
    wmi::ObjectData in;
    in.className = "__PARAMETERS";
    // The request holds a single number and no list of machines, so the answer has to cover the
    // machine by itself.
    in.properties.push_back({"RequestedInformation", Value::array(wmi::CimType::UInt32, {Value::uint32(104)})});
    const QString service = s.execQuery("SELECT * FROM Msvm_VirtualSystemManagementService", 0).objects.at(0).path();
    const wmi::ObjectData out = s.execMethod(service, "GetSummaryInformation", in);
    // The property is dereferenced before its value is returned. A machine without a heartbeat
    // therefore still needs a Heartbeat property in its summary, with a null value.
    return out.property("SummaryInformation")->value.elements().at(0).toObject()->property("Heartbeat")->value;
}

// Each row is checked through the component and through the summary, which have to agree in both
// namespaces.
TEST(HeartbeatTest, StatusFollowsTheGuestAndTheMachinesState)
{
    struct Case {
        const char *machine;
        std::optional<uint16_t> status;   // nullopt: no component
        const char *description;
    };
    // A named server guest is enough for status 2, while a running machine with neither guest nor
    // heartbeat has no component. An explicit null gives none even with a guest named, a plain
    // number is passed through, and a paused machine shows 15 although its heartbeat says ok.
    const Case cases[] = {
        {R"(, "state": "running", "guestOS": "Windows Server 2012 R2 Standard")", 2, "OK"},
        {R"(, "state": "running", "heartbeat": "noContact")", 12, "No Contact"},
        {R"(, "state": "running", "heartbeat": "lostCommunication")", 13, "Lost Communication"},
        {R"(, "state": "running", "heartbeat": 3)", 3, "Degraded"},
        {R"(, "state": "paused", "heartbeat": "ok")", 15, "Paused"},
        // No heartbeat service, or nothing running to have one.
        {R"(, "state": "running")", std::nullopt, ""},
        {R"(, "state": "running", "guestOS": "Windows 8.1", "heartbeat": null)", std::nullopt, ""},
        {R"(, "state": "off", "heartbeat": "ok")", std::nullopt, ""},
        {R"(, "state": "saved", "heartbeat": "ok")", std::nullopt, ""},
    };
    for (const Case &c : cases) {
        // A new lab for each row keeps one machine's state from reaching the next row.
        auto lab = makeLab(labWith(c.machine));
        for (const char *ns : kNamespaces) {
            auto s = connect(*lab->host("HV"), ns);
            const auto components = s->execQuery("SELECT * FROM Msvm_HeartbeatComponent", 0).objects;
            const Value summary = summaryHeartbeat(*s);
            // Without a component there is nothing further to read, so the row ends after checking
            // that both sources are empty.
            if (!c.status) {
                EXPECT_TRUE(components.empty()) << c.machine << " " << ns;
                EXPECT_TRUE(summary.isNull()) << c.machine << " " << ns;
                continue;
            }
            // An assertion rather than an expectation, because the next line indexes the first
            // component.
            ASSERT_EQ(components.size(), 1u) << c.machine << " " << ns;
            const wmi::ObjectData &hb = components[0];
            EXPECT_EQ(hb.property("SystemName")->value.toString(), kId);
            EXPECT_EQ(hb.property("OperationalStatus")->value.elements().size(), 1u);
            EXPECT_EQ(hb.property("OperationalStatus")->value.elements().at(0).toUInt64(), *c.status) << c.machine << " " << ns;
            EXPECT_EQ(hb.property("StatusDescriptions")->value.elements().at(0).toString(), c.description) << c.machine;
            // The component counts as enabled in every row that has one, including the paused
            // machine whose status is 15.
            EXPECT_EQ(hb.property("EnabledState")->value.toUInt64(), 2u);
            EXPECT_EQ(summary.toUInt64(), *c.status) << c.machine << " " << ns;
        }
    }
}

TEST(HeartbeatTest, ComponentHasTheHostsIdentityAndBelongsToItsMachine)
{
    auto lab = makeLab(labWith(R"(, "state": "running", "guestOS": "Windows Server 2012 R2 Standard")"));
    // The doubled backslash is C++ escaping; the string itself holds one between the machine's
    // name and the second identifier.
    const QString deviceId = QStringLiteral("Microsoft:%1\\84EAAE65-2F2E-45F5-9BB5-0E857DC8EB47").arg(kId);
    for (const char *ns : kNamespaces) {
        auto s = connect(*lab->host("HV"), ns);
        const auto hb = s->execQuery(QStringLiteral("SELECT * FROM Msvm_HeartbeatComponent WHERE SystemName = \"%1\"").arg(kId), 0);
        ASSERT_EQ(hb.objects.size(), 1u) << ns;
        // Inside a quoted key of an object path a backslash is written twice, so the expected path
        // doubles the one in the device id. The replacement works on a copy, as deviceId is
        // compared unescaped below.
        EXPECT_EQ(hb.objects[0].relPath,
                  QStringLiteral("Msvm_HeartbeatComponent.CreationClassName=\"Msvm_HeartbeatComponent\",DeviceID=\"%1\","
                                 "SystemCreationClassName=\"Msvm_ComputerSystem\",SystemName=\"%2\"")
                      .arg(QString(deviceId).replace("\\", "\\\\"), kId));
        EXPECT_EQ(hb.objects[0].property("ElementName")->value.toString(), "Heartbeat");
        EXPECT_EQ(hb.objects[0].property("Description")->value.toString(), "Microsoft Heartbeat Service");
        const QString system = QStringLiteral("Msvm_ComputerSystem.CreationClassName=\"Msvm_ComputerSystem\",Name=\"%1\"").arg(kId);
        // The association is followed both ways: from the machine to its heartbeat here, then from
        // the heartbeat back to its owner.
        const auto devices = s->execQuery(QStringLiteral("ASSOCIATORS OF {%1} WHERE AssocClass = Msvm_SystemDevice "
                                                         "ResultClass = Msvm_HeartbeatComponent").arg(system), 0);
        EXPECT_EQ(values(devices, "DeviceID"), QStringList{deviceId}) << ns;
        // Asking for the base class CIM_ComputerSystem still has to give the machine, and nothing
        // else.
        const auto owner = s->execQuery(QStringLiteral("ASSOCIATORS OF {%1} WHERE ResultClass = CIM_ComputerSystem").arg(hb.objects[0].path()), 0);
        EXPECT_EQ(values(owner, "Name"), QStringList{kId}) << ns;
    }
    // The versions differ in how else they name it.
    auto v1 = connect(*lab->host("HV"), "root\\virtualization")->execQuery("SELECT * FROM Msvm_HeartbeatComponent", 0);
    EXPECT_EQ(v1.objects.at(0).property("Name")->value.toString(), "Heartbeat");
    auto v2 = connect(*lab->host("HV"), "root\\virtualization\\v2")->execQuery("SELECT * FROM Msvm_HeartbeatComponent", 0);
    EXPECT_EQ(v2.objects.at(0).property("InstanceID")->value.toString(), deviceId);
}

TEST(HeartbeatTest, ChangesWhileTheHostRuns)
{
    auto lab = makeLab(labWith(R"(, "state": "running", "guestOS": "Windows Server 2012 R2 Standard")"));
    lab::Host &host = *lab->host("HV");
    // Connects anew on each call, so a change shows up as the host's state and not as something an
    // open session kept. An empty list means no component.
    auto statuses = [&](const char *ns) {
        QStringList out;
        for (const auto &o : connect(host, ns)->execQuery("SELECT * FROM Msvm_HeartbeatComponent", 0).objects)
            out << o.property("StatusDescriptions")->value.elements().at(0).toString();
        return out;
    };
    struct Step {
        std::optional<uint16_t> reported;
        QStringList listed;
    };
    // The order matters: the machine starts at OK, so the first step is a real change, and the
    // last one brings back a component that had gone.
    const Step steps[] = {
        {13, {"Lost Communication"}},
        {std::nullopt, {}},   // the guest's heartbeat service went away
        {2, {"OK"}},
    };
    for (const Step &step : steps) {
        ASSERT_TRUE(host.setHeartbeat(kId, step.reported));
        for (const char *ns : kNamespaces)
            EXPECT_EQ(statuses(ns), step.listed) << ns;
    }
    // A machine the host does not have is reported by the return value, not by an exception.
    EXPECT_FALSE(host.setHeartbeat("CCCCCCCC-0000-0000-0000-000000000000", 2));
    auto s = connect(host, "root\\virtualization\\v2");
    // Each match adds one, since contains gives a bool. The last step left one heartbeat, so a
    // count of 2 would mean the removed component had kept its association.
    int heartbeatDevices = 0;
    for (const auto &o : s->execQuery("SELECT * FROM Msvm_SystemDevice", 0).objects)
        heartbeatDevices += o.property("PartComponent")->value.toString().contains("Msvm_HeartbeatComponent");
    EXPECT_EQ(heartbeatDevices, 1);
}

} // namespace
