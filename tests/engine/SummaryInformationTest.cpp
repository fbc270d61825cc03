// Stage "3" of the summary refresh on lab hosts: what each request code stores, the memory read it
// falls back on, the job captions, snapshots, thumbnails and values the host leaves out.
#include "SummaryLabFixture.h"

#include "engine/core/ConcreteJobItem.h"
#include "engine/vmstate/Thumbnail.h"
#include "wmi/WbemError.h"

namespace {

using lab::Generation;
using summarytest::kAllRequest;
using summarytest::machineOf;
using summarytest::SummaryLabTest;
using wmi::Value;

const QString kRunning = QStringLiteral("B2222222-0000-0000-0000-000000000001");
const QString kOff = QStringLiteral("B2222222-0000-0000-0000-000000000002");
const QString kOther = QStringLiteral("B2222222-0000-0000-0000-000000000003");

// Three machines that differ where the tests need them to: WEB runs with every summary value set,
// IDLE is off, and DB runs with nothing beyond what machineOf gives it. The order is also the
// order in which machineNames lists them.
std::vector<lab::MachineDescription> machines()
{
    lab::MachineDescription running = machineOf(kRunning, "WEB");
    running.processors = 4;
    running.memoryMB = 2048;
    running.notes = "front end";
    running.guestOS = "Windows Server 2012 R2 Standard";
    running.heartbeat = 2;
    running.dynamicMemory = true;
    // Given in seconds here, while the component's Uptime is in milliseconds: 90 is expected back
    // as 90000.
    running.upTimeSeconds = 90;
    running.snapshots = {{"5B000000-0000-0000-0000-000000000001", "before update", "", "", {}}};
    // Names the one snapshot above, so the two ids have to stay equal.
    running.currentSnapshot = "5B000000-0000-0000-0000-000000000001";
    lab::MachineDescription off = machineOf(kOff, "IDLE", lab::MachineState::Off);
    off.guestOS = "Windows 8.1 Enterprise";
    return {running, off, machineOf(kOther, "DB")};
}

// Changes every summary of a GetSummaryInformation answer.
void editSummaries(wmi::ObjectData &out, const std::function<void(wmi::ObjectData &)> &edit)
{
    // Precondition: the answer holds a SummaryInformation property whose elements are objects.
    // Nothing here checks for it.
    wmi::PropertyData *p = out.property(QStringLiteral("SummaryInformation"));
    std::vector<Value> elements;
    for (const Value &v : p->value.elements()) {
        // edit works on a copy, which is why the whole array is built anew and put back below.
        // Changing the copy alone would leave the answer as it was.
        wmi::ObjectData summary = *v.toObject();
        edit(summary);
        elements.push_back(Value::object(std::move(summary)));
    }
    p->value = Value::array(wmi::CimType::Object, std::move(elements));
}

class SummaryStageTest : public SummaryLabTest {
protected:
    // Appends codes to the full list, so "5" gives a list that ends in ",113,5". The text may
    // carry several codes, as in "5,7".
    QString requestWith(const char *codes) const { return kAllRequest + u',' + QLatin1String(codes); }
};

class SummaryCodesTest : public SummaryStageTest, public ::testing::WithParamInterface<Generation> {};

TEST_P(SummaryCodesTest, EachRequestedCodeIsStoredAsTheHostAnswersIt)
{
    startHost(GetParam(), machines());
    // kAllRequest leaves out 107 and 108, so this pass adds them to cover those codes too.
    ASSERT_TRUE(refresh(QString(), "3", requestWith("107,108")));
    TVirtualMachineItem *vm = machine(kRunning);
    ASSERT_TRUE(vm);
    EXPECT_EQ(vm->Name(), kRunning);
    EXPECT_EQ(vm->ElementName(), "WEB");
    EXPECT_EQ(vm->Notes(), "front end");
    // A CIM date-time has a fixed length: 14 digits of date and time, a point, 6 digits of
    // fraction, a sign and 3 digits of offset make 25.
    EXPECT_EQ(vm->CreationTime().size(), 25) << "the CIM date-time text as it came";
    EXPECT_EQ(vm->CPUCount(), 4);
    EXPECT_EQ(vm->EnabledState(), 2);
    // The description sets no load, so only the range of the percentage can be checked.
    EXPECT_GE(vm->CPULoad(), 0.0);
    EXPECT_LE(vm->CPULoad(), 100.0);
    // The history is one text with a bar between its values, so 100 parts mean 99 bars.
    EXPECT_EQ(vm->ProcessorLoadHistory().split(u'|').size(), 100);
    EXPECT_GT(vm->Memory(), 0.0);
    EXPECT_EQ(vm->Heartbeat(), 2);
    EXPECT_EQ(vm->Uptime(), 90000);
    EXPECT_EQ(vm->GuestOperatingSystem(), "Windows Server 2012 R2 Standard");
    EXPECT_EQ(vm->HealthState(), 5);
    EXPECT_FALSE(vm->SnapShots().isEmpty());
    EXPECT_EQ(vm->AsynchronousTasks(), "NULL");
    // Exact equality holds because the manual clock stands still unless a test advances it.
    EXPECT_EQ(vm->LastUpdate.load(), clock->now());
    EXPECT_EQ(vm->Host(), host);

    // Status and guest memory only from hosts above Windows Server 2008 R2.
    const bool statusRead = summarytest::versionOf(GetParam()) > wmi2008R2;
    EXPECT_EQ(vm->OperationalStatus(), statusRead ? "2" : "");
    EXPECT_EQ(vm->StatusDescriptions(), statusRead ? "Operating normally" : "");
    // The guest's memory figures are numbers where they were read.
    for (const QString &figure : {vm->MemoryAvailable(), vm->AvailableMemoryBuffer()}) {
        bool number = false;
        figure.toInt(&number);
        // The two checks together leave only two outcomes: a number where the figure was read, an
        // empty text where it was not. A "NULL" text would fail on either kind of host, since it
        // is neither a number nor empty.
        EXPECT_EQ(number, statusRead) << figure.toStdString();
        EXPECT_EQ(figure.isEmpty(), !statusRead) << figure.toStdString();
    }

    TVirtualMachineItem *off = machine(kOff);
    EXPECT_EQ(off->EnabledState(), 3);
    // The description of this machine does name a guest system, but for a machine that is off the
    // host answers Null.
    EXPECT_EQ(off->GuestOperatingSystem(), "NULL") << "a Null text is stored as its text";
}

INSTANTIATE_TEST_SUITE_P(Generations, SummaryCodesTest,
                         ::testing::Values(Generation::W2008, Generation::W2008R2, Generation::W2008R2SP1,
                                           Generation::W2012, Generation::W2012R2),
                         [](const auto &info) { return std::string("v") + summarytest::nameOf(info.param); });

// Memory is written from the usage of a running machine. For a machine that is off, the stage
// queries the memory settings instead, and only while GotMemInfo is still false.
TEST_F(SummaryStageTest, MemoryComesFromTheUsageOrOnceFromTheMemorySettings)
{
    struct Case {
        const char *label;
        QString machineName;
        bool request103;
        bool gotMemInfo;
        bool memoryRead;
        bool memoryChanged;
        // True by default, so the rows that leave it out run with a failing settings query. Only
        // the last row lets the query succeed.
        bool queryFails = true;
    };
    // Each row gives the machine, whether 103 is requested and GotMemInfo before the pass, then
    // whether the settings query is expected and whether Memory changes. For "off, settings never
    // read" one query is made and fails, Memory stays 77 and GotMemInfo stays false.
    const Case cases[] = {
        {"no 103", kRunning, false, false, false, false},
        {"running", kRunning, true, false, false, true},
        {"off, settings read before", kOff, true, true, false, false},
        {"off, settings never read", kOff, true, false, true, false},
        {"off, settings read now", kOff, true, false, true, false, false},
    };
    for (const Case &c : cases) {
        // Each case gets a new component, so that no GotMemInfo or memory value carries over from
        // the case before.
        manager = std::make_unique<THyperV_Manager>();
        startHost(Generation::W2012R2, machines());
        // Codes 0 and 1 are enough to make the machine item, and they leave the memory fields
        // alone for the set-up below.
        ASSERT_TRUE(refresh(c.machineName, "3", "0,1"));
        TVirtualMachineItem *vm = machine(c.machineName);
        // 77 is a marker: if Memory holds anything else after the pass, the pass has written it.
        vm->SetMemory(77);
        vm->GotMemInfo = c.gotMemInfo;
        // Where the memory settings' query fails, the stage goes on without them.
        tap->setHooks({[&c](const QString &wql) {
            if (c.queryFails && wql.contains(QLatin1String("Msvm_MemorySettingData")))
                throw wmi::WbemError::failed();
        }});
        tap->clearLog();
        // clearLog does not reset the connection count, so the test compares it before and after
        // the pass.
        const int connectsBefore = tap->connects();
        ASSERT_TRUE(refresh(c.machineName, "3", c.request103 ? "100,103,104" : "100,104")) << c.label;
        EXPECT_EQ(tap->queriesOf(QStringLiteral("Msvm_MemorySettingData")), c.memoryRead ? 1 : 0) << c.label;
        EXPECT_EQ(tap->connects() - connectsBefore, 1) << c.label << ": the read uses the refresh's connection";
        EXPECT_EQ(vm->Memory() != 77, c.memoryChanged) << c.label;
        // The flag is set by a read that succeeded, not by an attempt. After a failed query it
        // stays false, and a false flag is what makes a pass query the settings.
        EXPECT_EQ(bool(vm->GotMemInfo), c.gotMemInfo || (c.memoryRead && !c.queryFails)) << c.label;
        // In the last row the settings are read and Memory still stays 77: what the settings give
        // goes to FMemoryVirtualQuantity, not to Memory.
        if (c.memoryRead && !c.queryFails) {
            // The F fields are read directly here, so the test takes the inventory lock itself.
            InventoryLock lock;
            EXPECT_GT(vm->FMemoryVirtualQuantity, 0) << c.label;
        }
        EXPECT_EQ(vm->Heartbeat(), c.machineName == kRunning ? 2 : 0) << c.label << ": the stage went on after the read";
        // The hook refers to c, which ends with this round of the loop, so it has to be gone
        // before the next case.
        tap->setHooks({});
        wmi::Directory::global()->remove(summarytest::kHostName);
    }
}

// A count of 0, an empty text and a property that is missing leave the old value in place. A null
// array is different: the load history does not keep its old text but becomes "NULL".
TEST_F(SummaryStageTest, ValuesTheHostLeavesOutKeepTheOldOnes)
{
    struct Case {
        const char *property;
        Value value;
        std::function<QString(TVirtualMachineItem *)> field;
        QString expected;
    };
    const Case cases[] = {
        {"NumberOfProcessors", Value::uint16(0), [](TVirtualMachineItem *vm) { return QString::number(vm->CPUCount()); }, "4"},
        {"GuestOperatingSystem", Value::string(""), [](TVirtualMachineItem *vm) { return vm->GuestOperatingSystem(); },
         "Windows Server 2012 R2 Standard"},
        {"ProcessorLoadHistory", Value::null(wmi::CimType::UInt16, true),
         [](TVirtualMachineItem *vm) { return vm->ProcessorLoadHistory(); }, "NULL"},
        {"Heartbeat", Value(), [](TVirtualMachineItem *vm) { return QString::number(vm->Heartbeat()); }, "2"},
    };
    startHost(Generation::W2012R2, machines());
    for (const Case &c : cases) {
        tap->setHooks({});
        // An unaltered pass first puts the host's real values into the item, so each case starts
        // with an old value that could be lost.
        ASSERT_TRUE(refresh(kRunning, "3"));
        summarytest::TapHooks hooks;
        hooks.afterMethod = [&](const wmi::ObjectData &, wmi::ObjectData &out) {
            editSummaries(out, [&](wmi::ObjectData &s) {
                // The default Value() has the type Empty. The table uses it as the sign to take
                // the property out altogether instead of giving it another value.
                if (c.value.type() == wmi::CimType::Empty) {
                    // A class without the property.
                    std::erase_if(s.properties, [&](const wmi::PropertyData &p) { return p.name == QLatin1String(c.property); });
                } else {
                    s.property(QLatin1String(c.property))->value = c.value;
                }
            });
        };
        tap->setHooks(hooks);
        ASSERT_TRUE(refresh(kRunning, "3")) << c.property;
        EXPECT_EQ(c.field(machine(kRunning)), c.expected) << c.property;
    }
}

// A code stores its value only where the request list writes it as a plain decimal number; the
// host is asked for the code's number whatever way it was written.
TEST_F(SummaryStageTest, ACodeIsStoredOnlyWhereTheListWritesItPlainly)
{
    // "03" is the number 3 to the host but not the plain text, and "33" merely contains the digit.
    // Neither may store the notes, while the position of a plain 3 in the list makes no
    // difference.
    const struct {
        const char *request;
        bool stored;
    } cases[] = {
        {"0,1,3", true},
        {"0,1,03", false},
        {"3,0,1", true},
        {"0,1,33", false},
    };
    startHost(Generation::W2012R2, machines());
    ASSERT_TRUE(refresh(QString(), "3", "0,1"));
    for (const auto &c : cases) {
        ASSERT_TRUE(machine(kRunning));
        {
            InventoryLock lock;
            // Without this the notes stored by an earlier row would still be there, and the
            // "0,1,03" row would find "front end" where it expects nothing.
            machine(kRunning)->FNotes.clear();
        }
        ASSERT_TRUE(refresh(kRunning, "3", QLatin1String(c.request))) << c.request;
        ASSERT_TRUE(machine(kRunning)) << c.request;
        EXPECT_EQ(machine(kRunning)->Notes(), c.stored ? "front end" : "") << c.request;
    }
}

TEST_F(SummaryStageTest, JobCaptionsOfTheMachinesJobs)
{
    startHost(Generation::W2012R2, machines());
    struct Job {
        QString machine;
        QString caption;
        qint32 percent;
        QString status;
        QString error;
    };
    // A caption reads "name (percent%) status", or "name ERROR: text" when there is an error text.
    // An empty error and the text "NULL" both count as no error, and a job without a machine name
    // shows up on no machine.
    const Job jobs[] = {
        {kRunning, "Taking Snapshot", 40, "Running", ""},
        {kRunning, "Restoring", 20, "Running", "Failed to restore"},
        {kOff, "Adding Resource", 100, "Completed", "NULL"},
        {"", "Removing Resource", 0, "New", ""},   // of no machine
        {kRunning, "Exporting", 100, "Completed", "NULL"},
    };
    for (const Job &j : jobs) {
        InventoryLock lock;
        TConcreteJobItem *item = host->ConcreteJobCollection()->Add();
        item->FComputerSystemName = j.machine;
        item->FCaption = j.caption;
        item->FPercentComplete = j.percent;
        item->FJobStatus = j.status;
        item->FErrorSummaryDescription = j.error;
    }
    // The first pass makes the items: a new machine has its Name before its captions are made.
    ASSERT_TRUE(refresh(QString(), "3"));
    // Captions stand in collection order, each in quotes with a comma between them. The jobs in
    // between that belong to another machine or to none are passed over.
    EXPECT_EQ(machine(kRunning)->ConcreteJobs(),
              "\"Taking Snapshot (40%) Running\",\"Restoring ERROR: Failed to restore\",\"Exporting (100%) Completed\"");
    // This is the machine's first job in collection order, without quotes, and not the one added
    // last, which was "Exporting".
    EXPECT_EQ(machine(kRunning)->LatestJob(), "Taking Snapshot (40%) Running");
    EXPECT_EQ(machine(kOff)->ConcreteJobs(), "\"Adding Resource (100%) Completed\"") << "a Null error text is no error";
    EXPECT_EQ(machine(kOther)->ConcreteJobs(), "");
    EXPECT_EQ(machine(kOther)->LatestJob(), "");

    // Jobs that are gone leave no captions behind.
    {
        InventoryLock lock;
        host->ConcreteJobCollection()->Clear();
    }
    ASSERT_TRUE(refresh(QString(), "3"));
    EXPECT_EQ(machine(kRunning)->ConcreteJobs(), "");
    EXPECT_EQ(machine(kRunning)->LatestJob(), "");
}

TEST_F(SummaryStageTest, SnapshotsAreNeitherSummarisedNorMachines)
{
    for (Generation g : {Generation::W2008R2, Generation::W2012R2}) {
        startHost(g, machines());
        tap->clearLog();
        ASSERT_TRUE(refresh(QString(), "3"));
        // One summary call is made for each machine. WEB's snapshot would show up as a fourth call
        // if it were summarised.
        EXPECT_EQ(tap->methodInputs().size(), 3u) << summarytest::nameOf(g);
        EXPECT_EQ(machineNames(), QStringList({kRunning, kOff, kOther})) << summarytest::nameOf(g);
        // Both rounds share one component, so the first host's machines go before startHost adds
        // another host item.
        manager->ClearMachines(nullptr);
        wmi::Directory::global()->remove(summarytest::kHostName);
    }
}

TEST_F(SummaryStageTest, ThumbnailCodesDrawTheMachinesPicture)
{
    struct Case {
        const char *codes;
        int width, height;
    };
    // Each code stands for one picture size. When 5 and 7 are requested together, the picture has
    // the size of 7.
    const Case cases[] = {{"5", 80, 60}, {"6", 160, 120}, {"7", 320, 240}, {"5,7", 320, 240}};
    startHost(Generation::W2012R2, machines());
    for (const Case &c : cases) {
        ASSERT_TRUE(refresh(QString(), "3", requestWith(c.codes)));
        const TBitmap running = MachineThumbnail(machine(kRunning));
        const TBitmap other = MachineThumbnail(machine(kOther));
        const TBitmap off = MachineThumbnail(machine(kOff));
        for (const TBitmap *b : {&running, &other, &off}) {
            EXPECT_EQ(b->Width, c.width) << c.codes;
            EXPECT_EQ(b->Height, c.height) << c.codes;
        }
        EXPECT_NE(running.Pixels, other.Pixels) << c.codes << ": each machine shows its own screen";
        // A machine that is off still gets a picture of the requested size, filled with the
        // no-picture colour. Two opposite corners are checked, for "5" the pixels (0,0) and
        // (79,59).
        EXPECT_EQ(BitmapPixel(off, 0, 0), kNoPicturePixel) << c.codes;
        EXPECT_EQ(BitmapPixel(off, c.width - 1, c.height - 1), kNoPicturePixel) << c.codes;
    }
}

TEST_F(SummaryStageTest, SelectingAMachineReadsItsSummaryWithThePictureSizeOfImageSize)
{
    struct Case {
        qint32 imageSize;
        int width, height;
    };
    // 0, 1 and 2 choose the three sizes. Values outside that range, here 5 and -1, give the
    // smallest one.
    const Case cases[] = {{0, 80, 60}, {1, 160, 120}, {2, 320, 240}, {5, 80, 60}, {-1, 80, 60}};
    startHost(Generation::W2008R2, machines());
    // The light query makes the machine items without any summary call, so the pictures and CPU
    // counts below come from the selections.
    ASSERT_TRUE(refresh(QString(), ""));
    int events = 0;
    manager->OnMachineBitMapUpdated = [&](TVirtualMachineItem *) { ++events; };
    for (const Case &c : cases) {
        // Each round starts with nothing selected and an empty log, so the one summary call
        // counted below belongs to this selection. It is counted as soon as DOSelectMachine
        // returns, which means the read is done by then.
        manager->DeSelectAll();
        manager->SetImageSize(c.imageSize);
        tap->clearLog();
        manager->DOSelectMachine(machine(kRunning));
        ASSERT_EQ(tap->methodInputs().size(), 1u) << c.imageSize;
        const TBitmap picture = MachineThumbnail(machine(kRunning));
        EXPECT_EQ(picture.Width, c.width) << c.imageSize;
        EXPECT_EQ(picture.Height, c.height) << c.imageSize;
        EXPECT_EQ(machine(kRunning)->CPUCount(), 4) << c.imageSize;
    }
    EXPECT_EQ(events, 0) << "a selection is not a polling thread's read";
}

TEST_F(SummaryStageTest, UptimeBeyondThirtyOneBitsOfMillisecondsIsKept)
{
    std::vector<lab::MachineDescription> list = machines();
    // 30 days are 2592000 seconds, or 2592000000 milliseconds. That is more than 2147483647, the
    // largest value of a signed 32-bit number.
    list[0].upTimeSeconds = 30 * 86400;
    startHost(Generation::W2012R2, list);
    // The first factor is widened so that the whole product is worked out in 64 bits.
    const qint64 thirtyDays = qint64(30) * 86400 * 1000;
    ASSERT_TRUE(refresh(QString(), "3", "105"));
    EXPECT_EQ(machine(kRunning)->Uptime(), thirtyDays);
    ASSERT_TRUE(refresh(QString(), QString()));
    EXPECT_EQ(machine(kRunning)->Uptime(), thirtyDays) << "the light query too";
}

} // namespace
