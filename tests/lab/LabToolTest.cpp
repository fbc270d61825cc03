// The vantrix-lab tool: objects as JSON lines, and its shell against the demo lab.
#include "LabTestSupport.h"

#include "lab/tool/LabTool.h"

#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>

namespace {

// Exercises the lab tool in process: first the JSON writer and the word splitter on their own,
// then a shell object that takes command lines and returns text lines. The shell tests build a
// demo lab on a manual clock and give the shell that same clock, so an "advance" command moves the
// lab's time. A successful command answers with its JSON lines followed by "ok", and a failed one
// with a single "error:" line. State lives in the shell between commands, so the steps within a
// test depend on their order: change something, move the clock where needed, then query again.
TEST(LabToolTest, WritesObjectsWithTheirCimTypes)
{
    wmi::ObjectData embedded;
    embedded.className = "Inner";
    embedded.properties = {{"Flag", wmi::Value::boolean(true)}};
    wmi::ObjectData o;
    o.className = "Outer";
    o.server = "HV";
    o.nameSpace = "root\\x";
    // The path holds the key in its escaped form, a, two backslashes, b, while the Id property
    // below holds the plain value with one backslash. JSON doubles them again, so the path shows
    // four in the output and Id shows two.
    o.relPath = "Outer.Id=\"a\\\\b\"";
    // The writer keeps this order, so a property moved here must also move in the expected text.
    // Small is 2^53, up to which a double holds every whole number exactly, and it stays a JSON
    // number. Big is one more and is written as a string so that a reader parsing into doubles
    // does not round it.
    o.properties = {
        {"Id", wmi::Value::string("a\\b")},
        {"Small", wmi::Value::uint64(9007199254740992ull)},
        {"Big", wmi::Value::uint64(9007199254740993ull)},
        {"Negative", wmi::Value::sint(wmi::CimType::SInt64, -42)},
        {"Ratio", wmi::Value::real(wmi::CimType::Real64, 0.5)},
        {"When", wmi::Value::dateTime("20260105090000.000000+060")},
        {"Nothing", wmi::Value::null(wmi::CimType::UInt16, true)},
        {"Codes", wmi::Value::array(wmi::CimType::UInt16, {wmi::Value::uint16(2), wmi::Value::uint16(3)})},
        {"Nested", wmi::Value::object(embedded)},
    };
    // The full path is put together from server, namespace and relative path, giving \\HV\root\x:
    // and then the key. The embedded object has none of these set, and its JSON starts directly
    // with __CLASS.
    EXPECT_EQ(labtool::objectJson(o),
              "{\"__PATH\":\"\\\\\\\\HV\\\\root\\\\x:Outer.Id=\\\"a\\\\\\\\b\\\"\",\"__CLASS\":\"Outer\",\"Id\":\"a\\\\b\","
              "\"Small\":9007199254740992,\"Big\":\"9007199254740993\",\"Negative\":-42,\"Ratio\":0.5,"
              "\"When\":\"20260105090000.000000+060\",\"Nothing\":null,\"Codes\":[2,3],"
              "\"Nested\":{\"__CLASS\":\"Inner\",\"Flag\":true}}");
}

TEST(LabToolTest, SplitsCommandLinesLikeAShell)
{
    struct Case {
        const char *line;
        QStringList words;
    };
    // Runs of blanks count as one separator, and leading or trailing ones add no word. Single
    // quotes keep double quotes as text, \" inside double quotes gives a plain quote, and '' still
    // counts as an empty word. A backslash outside quotes stays, unlike in a POSIX shell, which
    // lets namespaces be typed unquoted.
    const Case cases[] = {
        {"query . root\\virtualization\\v2 \"SELECT * FROM Msvm_ComputerSystem\"",
         {"query", ".", "root\\virtualization\\v2", "SELECT * FROM Msvm_ComputerSystem"}},
        {"  advance   500 ", {"advance", "500"}},
        {"call 'A.Name=\"x y\"' \"say \\\"hi\\\"\"", {"call", "A.Name=\"x y\"", "say \"hi\""}},
        {"a '' b", {"a", "", "b"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(labtool::splitWords(c.line), c.words) << c.line;
    // An open quote gives a result that tests false instead of the words read so far. The shell
    // has its own error text for this case, checked in the next test.
    EXPECT_FALSE(labtool::splitWords("query \"open"));
}

// Runs one shell through local queries, clock moves, a method call on a remote host and a set of
// failing lines.
TEST(LabToolTest, ShellAnswersQueriesCallsAndMovesTheClock)
{
    auto clock = std::make_shared<platform::ManualClock>();
    labtool::LabShell shell(lab::Lab::demo({clock, {}}), clock);

    const QStringList systems = shell.handle("query . 'root\\virtualization\\v2' \"SELECT * FROM Msvm_ComputerSystem\"");
    // Three lines mean at least two systems plus the closing "ok". The assertion stops the test
    // before last() could be called on an empty list.
    ASSERT_GE(systems.size(), 3);
    EXPECT_EQ(systems.last(), "ok");
    // Stopping one short of the end leaves out the "ok" line, which is not JSON.
    for (qsizetype i = 0; i + 1 < systems.size(); ++i) {
        const QJsonObject o = QJsonDocument::fromJson(systems[i].toUtf8()).object();
        EXPECT_EQ(o.value("__CLASS").toString(), "Msvm_ComputerSystem") << systems[i].toStdString();
        EXPECT_TRUE(o.value("__PATH").toString().contains(":Msvm_ComputerSystem.CreationClassName=")) << systems[i].toStdString();
    }

    const QString dc = "query . root\\virtualization\\v2 \"SELECT OnTimeInMilliseconds FROM Msvm_ComputerSystem WHERE ElementName = 'DC01'\"";
    // Reads the first row. Had the query found no DC01, that line would be "ok", which parses to
    // an empty object and a value of 0 both times, and the check for 2500 more would fail.
    auto onTime = [&] { return QJsonDocument::fromJson(shell.handle(dc).at(0).toUtf8()).object().value("OnTimeInMilliseconds").toDouble(); };
    const double before = onTime();
    // Time on a manual clock stands still between commands, so the uptime grows by exactly 2500
    // and can be compared without a tolerance.
    EXPECT_EQ(shell.handle("advance 2500"), QStringList{"ok"});
    EXPECT_EQ(onTime(), before + 2500);

    // Remote hosts take their credentials from the lab.
    const QString service = QJsonDocument::fromJson(
        shell.handle("query HV-NODE1 root\\virtualization\\v2 \"SELECT * FROM Msvm_VirtualSystemManagementService\"").at(0).toUtf8())
        .object().value("__PATH").toString();
    // The words after "call" are host, namespace, object path, method and then name=value
    // arguments. The path contains double quotes and the argument a blank, so both stand in single
    // quotes.
    const QStringList answer = shell.handle("call HV-NODE1 root\\virtualization\\v2 '" + service +
                                            "' GetSummaryInformation 'RequestedInformation=[1, 100]'");
    // One line carries the out-parameters and the other is "ok".
    ASSERT_EQ(answer.size(), 2);
    EXPECT_EQ(answer[1], "ok");
    const QJsonObject out = QJsonDocument::fromJson(answer[0].toUtf8()).object();
    EXPECT_EQ(out.value("ReturnValue").toInt(), 0);
    // The request names no machine, and the host answers with one summary for each machine in its
    // description. The cast avoids comparing a signed size with an unsigned one.
    EXPECT_EQ(size_t(out.value("SummaryInformation").toArray().size()), shell.client().lab().host("HV-NODE1")->description().machines.size());

    struct ErrorCase {
        const char *line;
        const char *answer;
    };
    // The first three failures come back from the addressed host or namespace as WMI error texts,
    // the last two from the shell's own reading of the line. HV-NODE1 answers in the v2 namespace
    // above but not in the older one.
    const ErrorCase errors[] = {
        {"query HV-NODE1 root\\virtualization \"SELECT * FROM Msvm_ComputerSystem\"", "error: Invalid namespace"},
        {"query . root\\cimv2 \"SELECT * FROM Nothing\"", "error: Invalid class"},
        {"query NOWHERE root\\cimv2 \"SELECT * FROM Win32_OperatingSystem\"", "error: The RPC server is unavailable."},
        {"advance soon", "error: advance takes a number of milliseconds"},
        {"query \"open", "error: a quote is not closed"},
    };
    for (const ErrorCase &e : errors)
        EXPECT_EQ(shell.handle(e.line), QStringList{e.answer}) << e.line;
    // The check covers just the start of the message, so adding a command to the list does not
    // break it.
    EXPECT_TRUE(shell.handle("dance").at(0).startsWith("error: commands are:"));
}

// Takes one machine through a chain of state requests, reading its state before and after the
// clock moves.
TEST(LabToolTest, ShellStartsSavesPausesAndTurnsOffADemoMachine)
{
    auto clock = std::make_shared<platform::ManualClock>();
    labtool::LabShell shell(lab::Lab::demo({clock, {}}), clock);
    // The single quotes belong to the shell line and keep the double quotes of the object path
    // intact.
    const QString machine = "'Msvm_ComputerSystem.CreationClassName=\"Msvm_ComputerSystem\",Name=\"80572C22-49D3-49DB-B801-95C472E3C101\"'";
    auto state = [&] {
        const QStringList answer = shell.handle(
            "query . root\\virtualization\\v2 \"SELECT EnabledState FROM Msvm_ComputerSystem WHERE ElementName = 'TEST-WIN81'\"");
        return QJsonDocument::fromJson(answer.at(0).toUtf8()).object().value("EnabledState").toInt();
    };
    struct Step {
        int request;
        int during, after;   // EnabledState while under way and once the clock moved
    };
    // The chain begins at 3, off: 2 starts the machine, 6 saves it, 2 starts it again, 9 pauses it
    // and 3 turns it off. The second start is needed because the pause is meant for a running
    // machine. While starting, for example, the state reads 10, and after the advance it reads 2.
    const Step steps[] = {{2, 10, 2}, {6, 32773, 6}, {2, 10, 2}, {9, 32776, 9}, {3, 4, 3}};
    EXPECT_EQ(state(), 3);
    for (const Step &s : steps) {
        const QStringList answer = shell.handle("call . root\\virtualization\\v2 " + machine +
                                                QStringLiteral(" RequestStateChange RequestedState=%1").arg(s.request));
        ASSERT_EQ(answer.size(), 2) << s.request;
        // 4096 says that the request was accepted and goes on as a job, which is why the state is
        // still a transitional one on the next line.
        EXPECT_EQ(QJsonDocument::fromJson(answer[0].toUtf8()).object().value("ReturnValue").toInt(), 4096) << s.request;
        EXPECT_EQ(state(), s.during) << s.request;
        // This lets the change finish. Without it the next request would meet a machine still
        // between two states.
        EXPECT_EQ(shell.handle("advance 2000"), QStringList{"ok"});
        EXPECT_EQ(state(), s.after) << s.request;
    }
}

// Compares the machine's device ids before an addition, after it and after a removal.
TEST(LabToolTest, ShellAddsAndRemovesADeviceOfADemoMachine)
{
    auto clock = std::make_shared<platform::ManualClock>();
    labtool::LabShell shell(lab::Lab::demo({clock, {}}), clock);
    auto devices = [&] {
        QStringList ids;
        // Querying the CIM base class also returns rows of its derived classes, so controllers and
        // network adapters land in one list. The LIKE prefix keeps the rows of one machine.
        for (const QString &line : shell.handle(R"(query HV-LEGACY root\virtualization "SELECT InstanceID FROM CIM_ResourceAllocationSettingData WHERE InstanceID LIKE 'Microsoft:CA6B3426%'")"))
            if (line != QLatin1String("ok"))
                ids << QJsonDocument::fromJson(line.toUtf8()).object().value("InstanceID").toString();
        return ids;
    };
    const QStringList before = devices();
    // The shell's single quotes pass the text on untouched, and the part after each equals sign is
    // then read as JSON. There \" becomes the plain quote that the object path or the XML
    // attribute needs.
    const QStringList added = shell.handle(R"(call HV-LEGACY root\virtualization 'Msvm_VirtualSystemManagementService.CreationClassName="Msvm_VirtualSystemManagementService",Name="vmms",SystemCreationClassName="Msvm_ComputerSystem",SystemName="HV-LEGACY"' AddVirtualSystemResources 'TargetSystem="Msvm_ComputerSystem.CreationClassName=\"Msvm_ComputerSystem\",Name=\"CA6B3426-3078-45F8-90E4-C3907CC5AD8E\""' 'ResourceSettingData=["<INSTANCE CLASSNAME=\"Msvm_ResourceAllocationSettingData\"><PROPERTY NAME=\"ResourceSubType\" TYPE=\"string\"><VALUE>Microsoft Synthetic SCSI Controller</VALUE></PROPERTY></INSTANCE>"]')");
    ASSERT_EQ(added.size(), 2);
    const QJsonObject out = QJsonDocument::fromJson(added[0].toUtf8()).object();
    EXPECT_EQ(out.value("ReturnValue").toInt(), 0);
    const QString path = out.value("NewResources").toArray().at(0).toString();
    // The text between the first two quotes of the path is the InstanceID value. Its backslashes
    // are doubled there, so they are halved to match the id a query returns.
    const QString id = path.section(QLatin1Char('"'), 1, 1).replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    // The comparison includes order: the new device is listed after the existing ones.
    EXPECT_EQ(devices(), before + QStringList{id});

    // Four backslashes here become two after JSON and one once the path key is unescaped, which is
    // the form compared below.
    const QStringList removed = shell.handle(R"(call HV-LEGACY root\virtualization 'Msvm_VirtualSystemManagementService.CreationClassName="Msvm_VirtualSystemManagementService",Name="vmms",SystemCreationClassName="Msvm_ComputerSystem",SystemName="HV-LEGACY"' RemoveVirtualSystemResources 'TargetSystem="Msvm_ComputerSystem.CreationClassName=\"Msvm_ComputerSystem\",Name=\"CA6B3426-3078-45F8-90E4-C3907CC5AD8E\""' 'ResourceSettingData=["Msvm_EmulatedEthernetPortSettingData.InstanceID=\"Microsoft:CA6B3426-3078-45F8-90E4-C3907CC5AD8E\\\\2F0C4B9E-5D21-4A7A-8C3B-6E1D0F9A0004\""]')");
    ASSERT_EQ(removed.size(), 2);
    EXPECT_EQ(QJsonDocument::fromJson(removed[0].toUtf8()).object().value("ReturnValue").toInt(), 0);
    EXPECT_FALSE(devices().contains(QStringLiteral("Microsoft:CA6B3426-3078-45F8-90E4-C3907CC5AD8E\\2F0C4B9E-5D21-4A7A-8C3B-6E1D0F9A0004")));
    // One device was added and another removed, so the count is back where it began.
    EXPECT_EQ(devices().size(), before.size());
}

// Follows a port from creation, through its use by an adapter, to its deletion.
TEST(LabToolTest, ShellMakesASwitchPortConnectsAnAdapterThroughItAndDeletesIt)
{
    auto clock = std::make_shared<platform::ManualClock>();
    labtool::LabShell shell(lab::Lab::demo({clock, {}}), clock);
    // Expects one JSON line plus "ok". An error line would fail the size check and then parse to
    // an empty object, so the caller's comparisons fail as well instead of crashing.
    auto answer = [&](const QString &line) {
        const QStringList out = shell.handle(line);
        EXPECT_EQ(out.size(), 2) << line.toStdString();
        return out.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(out[0].toUtf8()).object();
    };
    // This is the full path with server and namespace, the form in which the host reports the port
    // even where a request named it by a relative path.
    const QString port = QStringLiteral(R"(\\HV-LEGACY\root\virtualization:Msvm_SwitchPort.CreationClassName="Msvm_SwitchPort",Name="P1",)"
                                        R"(SystemCreationClassName="Msvm_VirtualSwitch",SystemName="e3402340-a306-5da5-8d91-7a770b2c31af")");
    const QJsonObject created = answer(QStringLiteral(R"(call HV-LEGACY root\virtualization 'Msvm_VirtualSwitchManagementService.CreationClassName="Msvm_VirtualSwitchManagementService",Name="nvspwmi",SystemCreationClassName="Msvm_ComputerSystem",SystemName="HV-LEGACY"' CreateSwitchPort 'VirtualSwitch="Msvm_VirtualSwitch.CreationClassName=\"Msvm_VirtualSwitch\",Name=\"e3402340-a306-5da5-8d91-7a770b2c31af\""' 'Name="P1"' 'FriendlyName="P1"' 'ScopeOfResidence=""')"));
    EXPECT_EQ(created.value("ReturnValue").toInt(), 0);
    EXPECT_EQ(created.value("CreatedSwitchPort").toString(), port);
    // The XML stands inside a JSON string, so attribute quotes are written \" and quotes within
    // the value &quot;. The InstanceID is a plain value here, not a path key, so its two
    // backslashes become just one.
    EXPECT_EQ(answer(QStringLiteral(R"(call HV-LEGACY root\virtualization 'Msvm_VirtualSystemManagementService.CreationClassName="Msvm_VirtualSystemManagementService",Name="vmms",SystemCreationClassName="Msvm_ComputerSystem",SystemName="HV-LEGACY"' ModifyVirtualSystemResources 'ComputerSystem="Msvm_ComputerSystem.CreationClassName=\"Msvm_ComputerSystem\",Name=\"CA6B3426-3078-45F8-90E4-C3907CC5AD8E\""' 'ResourceSettingData=["<INSTANCE CLASSNAME=\"Msvm_EmulatedEthernetPortSettingData\"><PROPERTY NAME=\"InstanceID\" TYPE=\"string\"><VALUE>Microsoft:CA6B3426-3078-45F8-90E4-C3907CC5AD8E\\2F0C4B9E-5D21-4A7A-8C3B-6E1D0F9A0004</VALUE></PROPERTY><PROPERTY.ARRAY NAME=\"Connection\" TYPE=\"string\"><VALUE.ARRAY><VALUE>Msvm_SwitchPort.CreationClassName=&quot;Msvm_SwitchPort&quot;,Name=&quot;P1&quot;,SystemCreationClassName=&quot;Msvm_VirtualSwitch&quot;,SystemName=&quot;e3402340-a306-5da5-8d91-7a770b2c31af&quot;</VALUE></VALUE.ARRAY></PROPERTY.ARRAY></INSTANCE>"]')")).value("ReturnValue").toInt(), 4096);
    // The clock has not moved since the job was started, yet the new connection is already
    // visible. It was sent as a relative path and reads back as the full one.
    EXPECT_EQ(answer(QStringLiteral(R"(query HV-LEGACY root\virtualization "SELECT InstanceID, Connection FROM Msvm_EmulatedEthernetPortSettingData WHERE InstanceID LIKE 'Microsoft:CA6B3426%'")")).value("Connection").toArray().at(0).toString(), port);
    EXPECT_EQ(answer(QStringLiteral(R"(call HV-LEGACY root\virtualization 'Msvm_VirtualSwitchManagementService.CreationClassName="Msvm_VirtualSwitchManagementService",Name="nvspwmi",SystemCreationClassName="Msvm_ComputerSystem",SystemName="HV-LEGACY"' DeleteSwitchPort 'SwitchPort="Msvm_SwitchPort.CreationClassName=\"Msvm_SwitchPort\",Name=\"P1\",SystemCreationClassName=\"Msvm_VirtualSwitch\",SystemName=\"e3402340-a306-5da5-8d91-7a770b2c31af\""')")).value("ReturnValue").toInt(), 0);
    // A query without matches is no error and answers "ok" alone, so this line bypasses the helper
    // that expects two.
    EXPECT_EQ(shell.handle(QStringLiteral(R"(query HV-LEGACY root\virtualization "SELECT Name FROM Msvm_SwitchPort WHERE Name = 'P1'")")), QStringList{"ok"});
}

// Watches a machine change its owner node, as seen by the cluster and by the node that receives
// it.
TEST(LabToolTest, ShellShowsTheDemoClusterAndALiveMigration)
{
    auto clock = std::make_shared<platform::ManualClock>();
    labtool::LabShell shell(lab::Lab::demo({clock, {}}), clock);
    auto ownerOfExch = [&] {
        const QStringList rows = shell.handle(
            "query HVCLUSTER root\\MSCluster \"SELECT OwnerNode FROM MSCluster_Resource WHERE Name = 'Virtual Machine EXCH01'\"");
        return QJsonDocument::fromJson(rows.at(0).toUtf8()).object().value("OwnerNode").toString();
    };
    EXPECT_EQ(shell.handle("query HVCLUSTER root\\MSCluster \"SELECT Name FROM MSCluster_Node\"").size(), 3);   // two and ok
    EXPECT_EQ(ownerOfExch(), "HV-NODE1");
    // The control code and the byte list contain no blanks and need no shell quotes, unlike the
    // resource path, which has blanks in its name.
    const QStringList answer = shell.handle(
        "call HVCLUSTER root\\MSCluster 'MSCluster_Resource.Name=\"Virtual Machine EXCH01\"' ExecuteResourceControl "
        "ControlCode=23068676 InputBuffer=[72,0,86,0,45,0,78,0,79,0,68,0,69,0,50,0]");
    ASSERT_EQ(answer.size(), 2);
    // The method returns nothing; its out-parameters hold only the output buffer.
    EXPECT_FALSE(QJsonDocument::fromJson(answer.at(0).toUtf8()).object().contains("ReturnValue")) << answer.at(0).toStdString();
    // The owner is read again after five seconds of lab time, enough for the move to complete.
    EXPECT_EQ(shell.handle("advance 5000"), QStringList{"ok"});
    EXPECT_EQ(ownerOfExch(), "HV-NODE2");
    // The receiving node must list the machine in its own Hyper-V namespace too. Joining the lines
    // makes the check independent of row order.
    EXPECT_TRUE(shell.handle("query HV-NODE2 root\\virtualization\\v2 \"SELECT ElementName FROM Msvm_ComputerSystem\"")
                    .join(QLatin1Char('\n')).contains("EXCH01"));
}

} // namespace
