// How a lab host checks and makes configuration changes and runs the snapshot cmdlets: a request
// with one bad instance answers the documented code and changes nothing.
#include "CimTestSupport.h"
#include "LabTestSupport.h"

#include "lab/HyperVCmdlets.h"
#include "lab/Processes.h"
#include "wmi/CimXml.h"

namespace {

using labtest::connect;
using wmi::Value;

// Sends configuration changes and PowerShell command lines to a small lab host, then reads the
// host's state directly to see what took effect. The resource test runs one table of requests
// against two generations, with a new lab for each case so that an accepted change cannot affect
// the next. The cmdlet test starts pipelines as processes, moves the clock, queries the host and
// then compares the recorded outcome of every stage. The size parser is checked on its own at the
// end.
const QString kVm = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001");
// This id and the one above are repeated as literals in labOf and must be changed there as well.
const QString kOther = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000002");
// The last key must match the host name given in labOf.
const QString kService = QStringLiteral("Msvm_VirtualSystemManagementService.CreationClassName=\"Msvm_VirtualSystemManagementService\","
                                        "Name=\"vmms\",SystemCreationClassName=\"Msvm_ComputerSystem\",SystemName=\"HV\"");

// Fills in the generation and the first machine's state. The other machine stays off and has one
// snapshot, which is also its current one. Neither gives a processor count, so both start with the
// default of one that the tests rely on.
QByteArray labOf(const char *generation, const char *state)
{
    return QStringLiteral(R"({"hosts": [{"name": "HV", "generation": "%1", "machines": [
        {"name": "AAAAAAAA-0000-0000-0000-000000000001", "elementName": "VM", "state": "%2"},
        {"name": "AAAAAAAA-0000-0000-0000-000000000002", "elementName": "Other", "state": "off",
         "snapshots": [{"id": "5A0E0B8C-1111-4222-8333-000000000009", "elementName": "S"}],
         "currentSnapshot": "5A0E0B8C-1111-4222-8333-000000000009"}]}]})")
        .arg(QLatin1String(generation), QLatin1String(state))
        .toUtf8();
}

QString machinePath(const QString &id)
{
    return QStringLiteral("Msvm_ComputerSystem.CreationClassName=\"Msvm_ComputerSystem\",Name=\"%1\"").arg(id);
}

// The machine's processor setting as the host lists it, changed.
QString processorText(wmi::Session &s, const QString &machine, uint64_t count)
{
    // The loop variable is a copy, so it can be changed and written out with all its other
    // properties as the host listed them.
    for (wmi::ObjectData o : s.execQuery(QStringLiteral("SELECT * FROM Msvm_ProcessorSettingData"), 0).objects) {
        // The InstanceID contains the machine's id, which is how a setting is matched to its
        // machine.
        if (!o.property(QStringLiteral("InstanceID"))->value.toString().contains(machine))
            continue;
        o.property(QStringLiteral("VirtualQuantity"))->value = Value::uint64(count);
        return wmi::toCimXml(o);
    }
    return QString();
}

// Reads the count from the host's state and not through WMI, so a refused change that was applied
// anyway would show. The machine must exist, because the pointer is used unchecked.
int processors(lab::Lab &lab, const QString &id)
{
    return lab.host(QStringLiteral("HV"))->withState([&](lab::HostState &h) { return h.machine(id)->configuration().processors; });
}

// Checks both the return code and the processor counts, so a refusal must also leave the
// configuration as it was.
TEST(MachineConfigMethodsTest, AResourceChangeIsCheckedAsTheHostChecksIt)
{
    struct Case {
        const char *what;
        const char *state;
        QString computerSystem;   // v1
        QString settingOf;
        uint64_t count;
        uint32_t code;
    };
    // In the second case the call names one machine while the setting belongs to the other. 32773
    // is the code for an invalid parameter and 32775 the one for a machine in the wrong state.
    const Case cases[] = {
        {"accepted", "off", machinePath(kVm), kVm, 2, 0},
        {"another machine's setting", "off", machinePath(kVm), kOther, 2, 32773},
        {"no such machine", "off", machinePath(QStringLiteral("NO-SUCH")), kVm, 2, 32773},
        {"more than the release allows", "off", machinePath(kVm), kVm, 5, 32773},
        {"count while running", "running", machinePath(kVm), kVm, 2, 32775},
    };
    for (const char *generation : {"2008R2", "2012R2"}) {
        const bool v1 = QLatin1String(generation).startsWith(QLatin1String("2008"));
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(generation) + " " + c.what);
            // This drops the second and third cases for v2 and leaves the accepted, the oversized
            // and the running one.
            if (!v1 && (c.computerSystem != machinePath(kVm) || c.settingOf != kVm))
                continue;   // v2 names no machine: the setting's InstanceID names it
            auto lab = labtest::makeLab(labOf(generation, c.state));
            auto s = connect(*lab->host("HV"), v1 ? "root\\virtualization" : "root\\virtualization\\v2");
            // Five processors exceed the limit of four in 2008 R2 but are fine in 2012 R2, which
            // allows 64. The v2 run therefore asks for 65 to be refused for the same reason.
            const uint64_t count = !v1 && c.count == 5 ? 65 : c.count;
            const Value settings = Value::array(wmi::CimType::String, {Value::string(processorText(*s, c.settingOf, count))});
            const wmi::ObjectData out =
                v1 ? labtest::call(*s, kService, "ModifyVirtualSystemResources",
                                   {{"ComputerSystem", Value::reference(c.computerSystem)}, {"ResourceSettingData", settings}})
                   : labtest::call(*s, kService, "ModifyResourceSettings", {{"ResourceSettings", settings}});
            EXPECT_EQ(out.property("ReturnValue")->value.toUInt64(), c.code);
            // The accepted case asks for two processors. All others must leave the default of one.
            EXPECT_EQ(processors(*lab, kVm), c.code == 0 ? 2 : 1);
            EXPECT_EQ(processors(*lab, kOther), 1);
        }
    }
}

TEST(MachineConfigMethodsTest, TheSnapshotCmdletsRunInPipelinesOnTheLaterGenerationOnly)
{
    auto clock = std::make_shared<platform::ManualClock>();
    auto lab = labtest::makeLab(labOf("2012R2", "off"), clock);
    lab::Host &host = *lab->host("HV");
    auto s = connect(host, "root\\CIMV2");
    // The pipeline goes inside the double quotes of the command line, so its own strings have to
    // use single quotes.
    auto run = [&](const QString &pipeline) {
        labtest::call(*s, "Win32_Process", "Create", {{"CommandLine", Value::string("powershell \"" + pipeline + "\"")}});
    };
    // Counts the snapshots in the machine's description: at the start none for the first machine
    // and one for the other.
    auto tree = [&](const QString &id) {
        return host.withState([&](lab::HostState &h) { return h.machine(id)->description().snapshots.size(); });
    };
    run(QStringLiteral("Get-VM -Id '%1' | Checkpoint-VM").arg(kVm));
    // Without -Confirm:$false the cmdlet would ask; nobody answers a hidden process.
    run(QStringLiteral("Get-VM -Id '%1' | Get-VMSnapshot | Where-Object {$_.Id -eq '5A0E0B8C-1111-4222-8333-000000000009'} | "
                       "Restore-VMSnapshot").arg(kOther));
    // A stage given nothing does nothing: no VM of that id, so nothing is removed.
    run(QStringLiteral("Get-VM -Id 'AAAAAAAA-0000-0000-0000-00000000FFFF' | Get-VMSnapshot | Remove-VMSnapshot"));
    clock->advance(5000);
    // The rows are thrown away. The query gives the host a request after the clock moved and
    // before its state is read.
    connect(host, "root\\CIMV2")->execQuery("SELECT * FROM Win32_Process", 0);
    EXPECT_EQ(tree(kVm), 1u);
    EXPECT_EQ(tree(kOther), 1u);
    QStringList outcomes;
    for (const lab::PowerShellCommand &c : lab::powerShellCommands(host))
        outcomes << c.name + QLatin1Char('=') + QString::number(int(c.outcome));
    // The entries follow the order in which the pipelines were started, with two, four and three
    // stages. A 2 marks the unconfirmed restore and the Get-VM that finds no machine, while the
    // stages after that Get-VM receive nothing and still count as 1.
    EXPECT_EQ(outcomes, (QStringList{"Get-VM=1", "Checkpoint-VM=1", "Get-VM=1", "Get-VMSnapshot=1", "Where-Object=1",
                                     "Restore-VMSnapshot=2", "Get-VM=2", "Get-VMSnapshot=1", "Remove-VMSnapshot=1"}));

    // Before 2012 the Hyper-V module has no cmdlets.
    auto oldClock = std::make_shared<platform::ManualClock>();
    auto old = labtest::makeLab(labOf("2008R2", "off"), oldClock);
    labtest::call(*connect(*old->host("HV"), "root\\CIMV2"), "Win32_Process", "Create",
                  {{"CommandLine", Value::string(QStringLiteral("powershell \"Get-VM -Id '%1' | Checkpoint-VM\"").arg(kVm))}});
    oldClock->advance(5000);
    connect(*old->host("HV"), "root\\CIMV2")->execQuery("SELECT * FROM Win32_Process", 0);
    const std::vector<lab::PowerShellCommand> commands = lab::powerShellCommands(*old->host("HV"));
    // Both stages are recorded although the first one fails, and the size is asserted before the
    // entries are indexed.
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].outcome, lab::CommandOutcome::Failed);
    EXPECT_TRUE(commands[0].error.contains(QLatin1String("not recognized")));
}

// Units are powers of two and ignore case, so 512MB is 512 times 2^20, and a number without a unit
// counts bytes. A fraction gives no value, and neither does a number too large for 64 bits.
TEST(MachineConfigMethodsTest, SizesReadAsPowerShellReadsThem)
{
    EXPECT_EQ(lab::powerShellBytes("512MB"), 512ull << 20);
    EXPECT_EQ(lab::powerShellBytes("1gb"), 1ull << 30);
    EXPECT_EQ(lab::powerShellBytes("1048576"), 1ull << 20);
    EXPECT_EQ(lab::powerShellBytes("1.5GB"), std::nullopt);
    EXPECT_EQ(lab::powerShellBytes("99999999999999999999TB"), std::nullopt);
}

} // namespace
