// Memory, processors, system and resource settings of a machine changed on lab hosts of both
// generations: what the host holds afterwards, and what the operations answered.
#include "SummaryLabFixture.h"

#include "engine/core/PropertyBag.h"
#include "engine/vmconfig/ConfigWrite.h"
#include "lab/Processes.h"

#include <thread>

namespace {

using namespace summarytest;
using lab::MachineState;

// Each case starts a lab host with two machines, passes a property bag to one of the manager's
// setters and then reads the lab's own state, so an expectation rests on what the host holds and
// not on the setter's answer alone. kVm is the target and kOther the control, which must keep its
// values. The setters ending in Int are called directly; the second suite calls the blocking ones,
// which use workers. A test must call start() before anything else, as the host is not up after
// SetUp. Where the generations answer differently, v2() picks the expectation.
const QString kVm = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001");
const QString kOther = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000002");
// Stands bare where the lab is asked for the snapshot, but goes to SetMachine_SettingDataInt as
// "Microsoft:" plus this ID, the form in which settings are addressed there.
const QString kSnapshot = QStringLiteral("5A0E0B8C-1111-4222-8333-444455556666");

// Names pass through fromLatin1, so they must be plain Latin-1 text. Values keep the type they are
// written with, which matters to the tests: 1536.6 arrives as a double, 4 as an int.
TPropertyBag bagOf(std::initializer_list<std::pair<const char *, QVariant>> values)
{
    TPropertyBag bag;
    for (const auto &[name, value] : values)
        bag.Add(QString::fromLatin1(name), value);
    return bag;
}

// The host is started by each test and not by SetUp, so that a case can choose whether its machine
// is off or running.
class MachineConfigurationTest : public SummaryLabTest, public ::testing::WithParamInterface<lab::Generation> {
protected:
    // The machine gets one snapshot, which is also its current one, so a write that picks the
    // wrong settings object shows up. It must run once per SetUp: a second call would add a second
    // item with the same Name.
    void start(MachineState state = MachineState::Off)
    {
        lab::MachineDescription vm = machineOf(kVm, QStringLiteral("VM"), state);
        lab::SnapshotDescription s;
        s.id = kSnapshot;
        s.elementName = QStringLiteral("Before update");
        s.created = vm.created;
        vm.snapshots = {s};
        vm.currentSnapshot = kSnapshot;
        startHost(GetParam(), {vm, machineOf(kOther, QStringLiteral("Other"), MachineState::Off)});
        // The Name is the ID, not the display name "VM". Only kVm gets an item in the manager's
        // collection here; what happens to kOther is therefore checked in the lab alone.
        manager->VirtualMachineCollection()->Add(host, versionOf(GetParam()))->SetName(kVm);
    }
    // Relies on the version values being ordered: false for W2008R2SP1, true for W2012R2.
    bool v2() const { return versionOf(GetParam()) >= wmi2012; }
    // Runs f on the target machine inside withState and hands back its result by value. The
    // machine is dereferenced without a check, so start() must have run. References into the
    // machine should not be kept beyond f.
    template <class F>
    auto onHost(F &&f)
    {
        return labHost().withState([&](lab::HostState &s) { return f(*s.machine(kVm)); });
    }
    // Gives a copy, so it has to be called again after each change; a copy taken earlier does not
    // follow the host. The ID must be one the lab has.
    lab::MachineConfiguration configuration(const QString &id = kVm)
    {
        return labHost().withState([&](lab::HostState &s) { return s.machine(id)->configuration(); });
    }
};

TEST_P(MachineConfigurationTest, ProcessorsReachThePresentSettingOfTheMachineOnly)
{
    start();
    // All four amounts differ from those of an untouched machine, which are 1, 0, 100000 and 100,
    // so no expectation below can hold without a write.
    const TPropertyBag bag = bagOf({{"VirtualQuantity", 4}, {"Reservation", 10000}, {"Limit", 50000}, {"Weight", 200}});
    EXPECT_TRUE(manager->SetVirtualMachineCPUCountInt(nullptr, kVm, host, &bag));
    const lab::MachineConfiguration c = configuration();
    EXPECT_EQ(c.processors, 4);
    EXPECT_EQ(c.processorReservation, 10000u);
    EXPECT_EQ(c.processorLimit, 50000u);
    EXPECT_EQ(c.processorWeight, 200u);
    EXPECT_EQ(configuration(kOther).processors, 1);
    // A write does not count as a read: the flag stays down, and the item does not pass off the
    // bag's values as settings read from the host.
    EXPECT_FALSE(machine(kVm)->GotProcessorInformation);

    // The resource write does the same through the class and the machine's Name.
    const TPropertyBag two = bagOf({{"VirtualQuantity", 2}});
    EXPECT_TRUE(manager->SetRecource_SettingDataInt(nullptr, kVm, host, &two, kVm, QStringLiteral("Msvm_ProcessorSettingData")));
    EXPECT_EQ(configuration().processors, 2);
}

TEST_P(MachineConfigurationTest, AProcessorChangeTheHostRefusesGivesFalseAndChangesNothing)
{
    // Each row breaks one rule: a count too high or too low, a reserve of 60000 over a limit of
    // 50000, a weight one above 10000, or a count that is fine in itself but comes while the
    // machine runs.
    const struct {
        const char *what;
        MachineState state;
        TPropertyBag bag;
    } cases[] = {
        {"more than the host has", MachineState::Off, bagOf({{"VirtualQuantity", 9}})},
        {"none", MachineState::Off, bagOf({{"VirtualQuantity", 0}})},
        {"reserve above limit", MachineState::Off, bagOf({{"Reservation", 60000}, {"Limit", 50000}})},
        {"weight out of range", MachineState::Off, bagOf({{"Weight", 10001}})},
        {"count while running", MachineState::Running, bagOf({{"VirtualQuantity", 2}})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        start(c.state);
        EXPECT_FALSE(manager->SetVirtualMachineCPUCountInt(nullptr, kVm, host, &c.bag));
        // These are the values the lab machine began with. All four are compared in every row, so
        // a bag applied in part, such as a Reservation taken before its Limit is refused, would
        // show.
        const lab::MachineConfiguration after = configuration();
        EXPECT_EQ(after.processors, 1);
        EXPECT_EQ(after.processorReservation, 0u);
        EXPECT_EQ(after.processorLimit, 100000u);
        EXPECT_EQ(after.processorWeight, 100u);
        // GoogleTest calls these once per test, but every row needs a fresh host in its own state.
        // The order leaves a set-up fixture after the last row, which the framework's own TearDown
        // then takes down.
        TearDown();
        SetUp();
    }
}

TEST_P(MachineConfigurationTest, TheResourceWriteTakesOnlyTheSettingClassesAndOneSettingOfTheMachine)
{
    start();
    const TPropertyBag bag = bagOf({{"VirtualQuantity", 2}});
    // The class argument brings conditions of its own; put into a query as it stands, it could
    // match more than one machine. It is refused as a bad value, whereas a well-formed name that
    // matches nothing gives EConfigObjectMissing below.
    EXPECT_THROW(manager->SetRecource_SettingDataInt(nullptr, kVm, host, &bag, kVm,
                                                     QStringLiteral("Msvm_ComputerSystem WHERE Name <> \"\" OR Name")),
                 EConfigValueError);
    // A pattern in the Name matches nothing: no other machine's setting is changed.
    EXPECT_THROW(manager->SetRecource_SettingDataInt(nullptr, kVm, host, &bag, QStringLiteral("AAAAAAAA%"),
                                                     QStringLiteral("Msvm_ProcessorSettingData")),
                 EConfigObjectMissing);
    // A full InstanceID of another machine's setting is refused too.
    const QString othersProcessor =
        QStringLiteral("Microsoft:%1\\b637f346-6a0e-4dec-af52-bd70cb80a21d\\0").arg(kOther);
    EXPECT_THROW(manager->SetRecource_SettingDataInt(nullptr, kVm, host, &bag, othersProcessor,
                                                     QStringLiteral("Msvm_ProcessorSettingData")),
                 EConfigObjectMissing);
    // The reverse of the case before: the setting's name is that of a real machine, but the
    // machine to change is unknown. Both have to be found and belong together.
    EXPECT_THROW(manager->SetRecource_SettingDataInt(nullptr, QStringLiteral("NO-SUCH-VM"), host, &bag, kVm,
                                                     QStringLiteral("Msvm_ProcessorSettingData")),
                 EConfigObjectMissing);
    // Four calls have thrown by now, and none may have left a write behind. The same bag succeeds
    // further down, so the refusals came from the names and not from the value 2.
    EXPECT_EQ(configuration().processors, 1);
    EXPECT_EQ(configuration(kOther).processors, 1);
    // Given in full, its own setting is found exactly.
    const QString ownProcessor = QStringLiteral("Microsoft:%1\\b637f346-6a0e-4dec-af52-bd70cb80a21d\\0").arg(kVm);
    EXPECT_TRUE(manager->SetRecource_SettingDataInt(nullptr, kVm, host, &bag, ownProcessor,
                                                    QStringLiteral("Msvm_ProcessorSettingData")));
    EXPECT_EQ(configuration().processors, 2);
}

TEST_P(MachineConfigurationTest, MemoryReachesTheHostStaticAndDynamic)
{
    start();
    // For fixed memory all three amounts are the same, and the lab keeps the figure in memoryMB.
    const TPropertyBag fixed = bagOf({{"VirtualQuantity", 2048}, {"Reservation", 2048}, {"Limit", 2048},
                                      {"DynamicMemoryEnabled", false}});
    EXPECT_TRUE(manager->SetVirtualMachineMemoryInt(nullptr, kVm, host, &fixed));
    // The test clock is moved on before the host is read, so a change that takes lab time has ten
    // seconds to finish without a real wait.
    clock->advance(10000);
    EXPECT_EQ(configuration().memoryMB, 2048u);
    EXPECT_FALSE(configuration().dynamicMemory);
    EXPECT_FALSE(machine(kVm)->GotMemInfo);

    const TPropertyBag dynamic = bagOf({{"VirtualQuantity", 1024}, {"Reservation", 512}, {"Limit", 4096},
                                        {"DynamicMemoryEnabled", true}});
    EXPECT_TRUE(manager->SetVirtualMachineMemoryInt(nullptr, kVm, host, &dynamic));
    clock->advance(10000);
    // With dynamic memory the amounts spread over three fields: VirtualQuantity 1024 becomes
    // startupMB, Reservation 512 becomes minimumMB, and Limit 4096 becomes memoryMB. The last
    // field thus holds the maximum here, but the fixed amount in the static case above.
    const lab::MachineConfiguration c = configuration();
    EXPECT_TRUE(c.dynamicMemory);
    EXPECT_EQ(c.startupMB, 1024u);
    EXPECT_EQ(c.minimumMB, 512u);
    EXPECT_EQ(c.memoryMB, 4096u);
    EXPECT_EQ(configuration(kOther).memoryMB, 1024u);
}

TEST_P(MachineConfigurationTest, MemoryTheHostRefusesChangesNothing)
{
    // The amounts are refused for different reasons: 2049 is odd, a minimum of 2048 lies above a
    // startup of 1024, and the last bag is valid but meets a running machine.
    const struct {
        const char *what;
        MachineState state;
        TPropertyBag bag;
    } cases[] = {
        {"not a multiple of 2 MB", MachineState::Off,
         bagOf({{"VirtualQuantity", 2049}, {"Reservation", 2049}, {"DynamicMemoryEnabled", false}})},
        {"minimum above startup", MachineState::Off,
         bagOf({{"VirtualQuantity", 1024}, {"Reservation", 2048}, {"Limit", 4096}, {"DynamicMemoryEnabled", true}})},
        {"while running", MachineState::Running,
         bagOf({{"VirtualQuantity", 2048}, {"Reservation", 2048}, {"DynamicMemoryEnabled", false}})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        start(c.state);
        // A command line tells only that it ended; the method's answer is the host's refusal.
        EXPECT_EQ(manager->SetVirtualMachineMemoryInt(nullptr, kVm, host, &c.bag), v2());
        clock->advance(10000);
        // On the 2012 generation the call has answered True for every row, so only the host's
        // unchanged 1024 MB shows the refusal. Code that needs to know whether memory was changed
        // there has to read it back.
        EXPECT_EQ(configuration().memoryMB, 1024u);
        EXPECT_FALSE(configuration().dynamicMemory);
        TearDown();
        SetUp();
    }
}

TEST_P(MachineConfigurationTest, TheMemoryCommandLineCarriesWholeMegabytesAndTheNameAsALiteral)
{
    if (!v2())
        GTEST_SKIP() << "command lines go to the 2012 generation only";
    start();
    // The amount is rounded, not cut off: 1536.6 gives 1537MB in the command line. Reservation and
    // Limit may be absent because dynamic memory is off.
    const TPropertyBag rounded = bagOf({{"VirtualQuantity", 1536.6}, {"DynamicMemoryEnabled", false}});
    manager->SetVirtualMachineMemoryInt(nullptr, kVm, host, &rounded);
    const TPropertyBag dynamic = bagOf({{"VirtualQuantity", 1024}, {"Reservation", 512}, {"Limit", 4096},
                                        {"DynamicMemoryEnabled", true}});
    manager->SetVirtualMachineMemoryInt(nullptr, kVm, host, &dynamic);
    // Every quote in the Name is doubled, which PowerShell reads as one quote inside a
    // single-quoted literal. So x' becomes x'', and the Name's last quote becomes two, followed by
    // the closing one: three in a row in the expected text.
    const QString hostile = QStringLiteral("x' | Remove-VM -Force; '");
    manager->SetVirtualMachineMemoryInt(nullptr, hostile, host, &rounded);
    // The lines are compared whole and in the order of the three calls, so a change in spacing or
    // in the order of the parameters fails here too.
    EXPECT_EQ(lab::commandLines(labHost()),
              (QStringList{
                  QStringLiteral("powershell \"Get-VM -ID '%1' | Set-VMMemory -DynamicMemoryEnabled $false -StartupBytes 1537MB\"").arg(kVm),
                  QStringLiteral("powershell \"Get-VM -ID '%1' | Set-VMMemory -DynamicMemoryEnabled $true -MinimumBytes 512MB "
                                 "-StartupBytes 1024MB -MaximumBytes 4096MB\"").arg(kVm),
                  QStringLiteral("powershell \"Get-VM -ID 'x'' | Remove-VM -Force; ''' | Set-VMMemory -DynamicMemoryEnabled $false "
                                 "-StartupBytes 1537MB\"")}));
    // The hostile Name started no command of its own.
    int removes = 0;
    // This looks at the commands the lab took from the lines, not at the text, which does contain
    // Remove-VM. Case is ignored because PowerShell ignores it in command names.
    for (const lab::PowerShellCommand &c : lab::powerShellCommands(labHost()))
        removes += c.name.compare(QLatin1String("Remove-VM"), Qt::CaseInsensitive) == 0;
    EXPECT_EQ(removes, 0);

    // A bag without the amounts starts nothing.
    const TPropertyBag missing = bagOf({{"DynamicMemoryEnabled", true}, {"VirtualQuantity", 1024}});
    // Dynamic memory needs Reservation and Limit as well, and both are absent. The count of three
    // lines afterwards shows that the exception comes before a process is started.
    EXPECT_THROW(manager->SetVirtualMachineMemoryInt(nullptr, kVm, host, &missing), EConfigValueError);
    EXPECT_EQ(lab::commandLines(labHost()).size(), 3);
}

TEST_P(MachineConfigurationTest, SystemSettingsOfTheMachineAndTheNameOfASnapshot)
{
    start();
    // The boot order differs from the 1, 2, 3, 0 of an untouched machine, and the Notes hold a
    // line break to show that text of more than one line is accepted.
    const TPropertyBag bag = bagOf({{"ElementName", QStringLiteral("Web server")},
                                    {"Notes", QStringLiteral("first line\r\nsecond line")},
                                    {"BootOrder", IntArrayToVarArray({2, 1, 3, 0})},
                                    {"BIOSNumLock", true}});
    // The empty third argument means the machine's own settings; a snapshot's ID there means that
    // snapshot's.
    EXPECT_TRUE(manager->SetMachine_SettingDataInt(nullptr, kVm, QString(), host, &bag));
    onHost([&](lab::MachineRuntime &m) {
        EXPECT_EQ(m.description().elementName, QStringLiteral("Web server"));
        // Only the first line is compared, and trimmed, so the check does not depend on whether
        // the host keeps the carriage return.
        EXPECT_EQ(m.description().notes.split(QLatin1Char('\n')).first().trimmed(), QStringLiteral("first line"));
        EXPECT_EQ(m.configuration().bootOrder, (std::vector<uint16_t>{2, 1, 3, 0}));
        EXPECT_TRUE(m.configuration().numLock);
        EXPECT_EQ(m.snapshot(kSnapshot)->elementName, QStringLiteral("Before update"));
        return 0;
    });

    const TPropertyBag rename = bagOf({{"ElementName", QStringLiteral("Known good")}});
    EXPECT_TRUE(manager->SetMachine_SettingDataInt(nullptr, kVm, QStringLiteral("Microsoft:") + kSnapshot, host, &rename));
    onHost([&](lab::MachineRuntime &m) {
        // The two names are checked against each other in both directions: the first write left
        // the snapshot's name alone, and this one leaves the machine's.
        EXPECT_EQ(m.snapshot(kSnapshot)->elementName, QStringLiteral("Known good"));
        EXPECT_EQ(m.description().elementName, QStringLiteral("Web server"));
        return 0;
    });
    // A snapshot keeps its boot order.
    const TPropertyBag order = bagOf({{"BootOrder", IntArrayToVarArray({3, 2, 1, 0})}});
    // The list is complete and without duplicates, so the bag passes as valid and the answer is
    // False, not an exception.
    EXPECT_FALSE(manager->SetMachine_SettingDataInt(nullptr, kVm, QStringLiteral("Microsoft:") + kSnapshot, host, &order));
}

TEST_P(MachineConfigurationTest, SystemSettingsTheHostCannotTakeAreRefusedAndNothingChanges)
{
    start();
    const TPropertyBag controlCharacter = bagOf({{"ElementName", QStringLiteral("VM\x01")}});
    EXPECT_THROW(manager->SetMachine_SettingDataInt(nullptr, kVm, QString(), host, &controlCharacter), EConfigValueError);
    // Four entries, as a boot order needs, but the last is an empty string and no number. A check
    // of the length alone would let it through.
    QVariantList unknownEntry = IntArrayToVarArray({1, 2, 3}).toList();
    unknownEntry << QString();
    const TPropertyBag incomplete = bagOf({{"BootOrder", unknownEntry}});
    EXPECT_THROW(manager->SetMachine_SettingDataInt(nullptr, kVm, QString(), host, &incomplete), EConfigValueError);
    // Again four entries, all known, but 1 stands twice and 0 is missing.
    const TPropertyBag twice = bagOf({{"BootOrder", IntArrayToVarArray({1, 1, 2, 3})}});
    EXPECT_THROW(manager->SetMachine_SettingDataInt(nullptr, kVm, QString(), host, &twice), EConfigValueError);

    // A machine the host does not know: False, and the host stays connected.
    const TPropertyBag name = bagOf({{"ElementName", QStringLiteral("X")}});
    // An unusable value throws, whereas a target that cannot be found answers False. Callers of
    // these methods have to handle both.
    EXPECT_FALSE(manager->SetMachine_SettingDataInt(nullptr, QStringLiteral("NO-SUCH-VM"), QString(), host, &name));
    EXPECT_FALSE(manager->SetMachine_SettingDataInt(nullptr, kVm, QStringLiteral("Microsoft:NO-SUCH"), host, &name));
    EXPECT_EQ(host->Status(), ssConnected);
    onHost([&](lab::MachineRuntime &m) {
        EXPECT_EQ(m.description().elementName, QStringLiteral("VM"));
        EXPECT_EQ(m.configuration().bootOrder, (std::vector<uint16_t>{1, 2, 3, 0}));
        return 0;
    });
}

TEST_P(MachineConfigurationTest, NothingIsSentUnlessTheHostIsConnected)
{
    start();
    // The lab host itself is up and would take the changes; the status alone has to stop all three
    // setters.
    host->SetStatus(ssConnecting);
    const TPropertyBag bag = bagOf({{"VirtualQuantity", 2}});
    EXPECT_FALSE(manager->SetVirtualMachineCPUCountInt(nullptr, kVm, host, &bag));
    EXPECT_FALSE(manager->SetVirtualMachineMemoryInt(nullptr, kVm, host, &bag));
    EXPECT_FALSE(manager->SetMachine_SettingDataInt(nullptr, kVm, QString(), host, &bag));
    // A False could also come from a refusal by the host, so the log of method calls is what shows
    // that nothing was sent.
    EXPECT_TRUE(tap->methodInputs().empty());
}

// Runs every test of the suite once per generation. GoogleTest allows only letters, digits and
// underscores in the name the lambda returns.
INSTANTIATE_TEST_SUITE_P(Generations, MachineConfigurationTest,
                         ::testing::Values(lab::Generation::W2008R2SP1, lab::Generation::W2012R2),
                         [](const auto &info) { return std::string(nameOf(info.param)); });

} // namespace

namespace {

// Inherits the helpers but not the tests, since a TEST_P belongs to the suite it names. It
// therefore needs an instantiation of its own below, or its test would not run.
class SettingDataBlockingTest : public MachineConfigurationTest {};

TEST_P(SettingDataBlockingTest, AMissingMachineOrABadBagGivesFalseAndTheHostStaysConnected)
{
    start();
    // The blocking calls need both the manager and the host active, unlike the Int methods used
    // above.
    manager->SetActive(true);
    host->SetActive(true);
    const TPropertyBag name = bagOf({{"ElementName", QStringLiteral("Renamed")}});
    EXPECT_FALSE(manager->SetMachine_SettingData(QStringLiteral("NO-SUCH-VM"), QString(), host, &name, QString()));
    EXPECT_EQ(host->Status(), ssConnected);
    // The answer may arrive while the worker is still finishing. It has to be gone before the next
    // step, which expects a count of zero and would otherwise count this one.
    while (host->RunningWorkers > 0)
        std::this_thread::yield();
    // A value the host cannot take starts no worker at all.
    const TPropertyBag bad = bagOf({{"Notes", QStringLiteral("a\x02")}});
    // The Int method throws for such a value; the blocking one turns that into False, so its
    // callers need not catch anything.
    EXPECT_FALSE(manager->SetMachine_SettingData(kVm, QString(), host, &bad, QString()));
    EXPECT_EQ(host->RunningWorkers, 0);
    if (v2()) {
        const TPropertyBag noAmount = bagOf({{"DynamicMemoryEnabled", true}});
        EXPECT_FALSE(manager->SetVirtualMachineMemory(kVm, host, &noAmount));
        EXPECT_EQ(host->RunningWorkers, 0);
        EXPECT_EQ(host->Status(), ssConnected);
    }
    // The same bag as in the first call now succeeds, so the earlier False was due to the unknown
    // machine. The Notes must still be empty after the refused bag.
    EXPECT_TRUE(manager->SetMachine_SettingData(kVm, QString(), host, &name, QString()));
    onHost([&](lab::MachineRuntime &m) {
        EXPECT_EQ(m.description().elementName, QStringLiteral("Renamed"));
        EXPECT_TRUE(m.description().notes.isEmpty());
        return 0;
    });
    // No worker may still be using the host when TearDown begins.
    while (host->RunningWorkers > 0)
        std::this_thread::yield();
}

INSTANTIATE_TEST_SUITE_P(Generations, SettingDataBlockingTest,
                         ::testing::Values(lab::Generation::W2008R2SP1, lab::Generation::W2012R2),
                         [](const auto &info) { return std::string(nameOf(info.param)); });

} // namespace
