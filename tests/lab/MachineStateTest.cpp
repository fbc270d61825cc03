// A machine's RequestStateChange and its guest's InitiateShutdown, as each namespace version
// documents them: the codes it accepts, the transitional state it shows while the lab's clock
// moves, the state it ends in, and the codes with which it refuses and changes nothing.
#include "LabTestSupport.h"

namespace {

using labtest::connect;
using wmi::Value;

// Each test puts one machine into a lab in a chosen state, sends it a state change or a guest
// shutdown through a WMI session, and moves a manual clock to see what the machine shows before,
// during and after. A Fixture holds the clock, lab and session for one such run, and the Version
// tables supply the codes expected of each namespace. The loops build a new Fixture per case, so
// no case inherits the state or the time of the one before. Time stands still unless a test
// advances the clock, which is why transitional states can be checked to the millisecond.
const QString kId = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001");

// The generation goes into the lab's JSON and the namespace into the connection, so the two must
// belong together. The versions agree on 2 and 3 for running and off but not on the rest: saved is
// 32769 in v1 and 6 in v2, paused 32768 and 9.
struct Version {
    const char *generation;
    const char *nameSpace;
    uint16_t running, off, saved, paused;   // EnabledState of the settled states
};
// The tests tell the versions apart by address (v == &kV1), so loops must run over pointers to
// these two objects; a copy of kV1 would be taken for v2.
const Version kV1{"2008R2", "root\\virtualization", 2, 3, 32769, 32768};
const Version kV2{"2012R2", "root\\virtualization\\v2", 2, 3, 6, 9};

// The members are destroyed in reverse order, so the session goes before the lab whose host it is
// connected to.
struct Fixture {
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    std::unique_ptr<lab::Lab> lab;
    std::unique_ptr<wmi::Session> session;

    // The extra text is pasted straight behind the machine's state inside its JSON object, so it
    // must be empty or begin with a comma, as in , "guestOS": "Windows 8.1".
    Fixture(const Version &v, const char *state, const char *extra = "")
    {
        lab = labtest::makeLab(QStringLiteral(R"({"hosts": [{"name": "HV", "generation": "%1", "machines": [
            {"name": "%2", "elementName": "VM", "state": "%3" %4}]}]})")
                                   .arg(QLatin1String(v.generation), kId, QLatin1String(state), QLatin1String(extra))
                                   .toUtf8(),
                               clock);
        session = connect(*lab->host("HV"), v.nameSpace);
    }
    // Queries again on each call, so a test sees the machine as it is at the clock's present time.
    // The object must exist: at(0) has no answer for an empty result.
    wmi::ObjectData machine() const
    {
        return session->execQuery(QStringLiteral("SELECT * FROM Msvm_ComputerSystem WHERE Name = \"%1\"").arg(kId), 0)
            .objects.at(0);
    }
    uint64_t enabledState() const { return machine().property("EnabledState")->value.toUInt64(); }
    // Sends the code as a uint16 in a __PARAMETERS object, the form in which the session takes a
    // method's input, and returns the output with ReturnValue and Job.
    wmi::ObjectData request(uint16_t code) const
    {
        wmi::ObjectData in;
        in.className = "__PARAMETERS";
        in.properties.push_back({"RequestedState", Value::uint16(code)});
        return session->execMethod(machine().path(), "RequestStateChange", in);
    }
};

// One row serves both versions: saving a running machine is code 32769 in v1 and 6 in v2, yet both
// show 32773 while it lasts, take 2000 ms and end in saved.
struct Change {
    const char *from;
    uint16_t v1Code, v2Code;         // what each version takes for the change; 0: none
    uint16_t v1Shows, v2Shows;       // EnabledState while it is under way
    int64_t takesMs;
    const char *to;
};

// Translates the lab's word for a state into the version's EnabledState. Whatever is not running,
// off or saved falls through to paused, so a further state would need its own line here.
uint16_t settled(const Version &v, const QString &state)
{
    if (state == "running") return v.running;
    if (state == "off") return v.off;
    if (state == "saved") return v.saved;
    return v.paused;
}

TEST(MachineStateTest, RequestStateChangeMovesTheMachineThroughItsTransitionalStateOnTheClock)
{
    // Codes 10 and 11 begin and end in running, so for those rows the end state proves nothing;
    // the transitional code and the job's progress show that something happened.
    const Change changes[] = {
        {"off", 2, 2, 32770, 10, 2000, "running"},
        {"running", 3, 3, 32774, 4, 500, "off"},
        {"running", 32769, 6, 32773, 32773, 2000, "saved"},
        {"running", 32768, 9, 32776, 32776, 500, "paused"},
        {"running", 10, 10, 32770, 10, 1000, "running"},
        {"running", 11, 11, 32770, 10, 1000, "running"},
        {"paused", 2, 2, 32777, 32777, 500, "running"},
        {"paused", 3, 3, 32774, 4, 500, "off"},
        {"paused", 32769, 6, 32773, 32773, 2000, "saved"},
        {"saved", 2, 2, 32770, 10, 2000, "running"},
        {"saved", 3, 3, 32774, 4, 500, "off"},
    };
    for (const Version *v : {&kV1, &kV2}) {
        for (const Change &c : changes) {
            SCOPED_TRACE(QStringLiteral("%1 %2 code %3").arg(v->nameSpace, c.from).arg(v == &kV1 ? c.v1Code : c.v2Code).toStdString());
            Fixture f(*v, c.from);
            const uint16_t code = v == &kV1 ? c.v1Code : c.v2Code;
            const wmi::ObjectData out = f.request(code);
            // 4096 says that the change was started, not that it is done; its outcome is read from
            // the machine and the job below.
            EXPECT_EQ(out.property("ReturnValue")->value.toUInt64(), 4096u);
            // The job the host started, listed with the machine as its affected element.
            const QString job = out.property("Job")->value.toString();
            ASSERT_FALSE(job.isEmpty());
            EXPECT_EQ(f.session->getObject(job).property("JobState")->value.toUInt64(), 4u);

            // The clock has not moved since the request, so the transitional state has to show at
            // once.
            EXPECT_EQ(f.enabledState(), v == &kV1 ? c.v1Shows : c.v2Shows);
            // RequestedState holds the code just sent while the change runs and goes to 12 when it
            // ends, whichever code it was.
            EXPECT_EQ(f.machine().property("RequestedState")->value.toUInt64(), code);
            // Stops one millisecond short of the end: with takesMs 2000 the machine must still be
            // in transition at 1999 and settled at 2000. A change that ended early or late would
            // fail one of the two checks.
            f.clock->advance(c.takesMs - 1);
            EXPECT_EQ(f.enabledState(), v == &kV1 ? c.v1Shows : c.v2Shows);
            f.clock->advance(1);
            EXPECT_EQ(f.enabledState(), settled(*v, c.to));
            EXPECT_EQ(f.machine().property("RequestedState")->value.toUInt64(), 12u);
            EXPECT_EQ(f.session->getObject(job).property("JobState")->value.toUInt64(), 7u);
        }
    }
}

TEST(MachineStateTest, RefusedChangesAnswerInvalidStateAndChangeNothing)
{
    struct Refusal {
        const char *from;
        uint16_t code;
        bool v1, v2;   // refused by that version
    };
    // Two reasons for refusal share one answer. Code 6 on a machine that is off is v2's save in a
    // state that cannot be saved, while for v1 it is no code at all; 32768 is the same case the
    // other way round.
    const Refusal refusals[] = {
        {"off", 9, true, true},        // pause a machine that is off
        {"off", 32768, true, true},
        {"off", 6, true, true},
        {"off", 3, true, true},        // already off
        {"running", 2, true, true},    // already running
        {"paused", 9, true, true},
        {"saved", 10, true, true},
        {"running", 6, true, false},   // v2's save is no code of v1
        {"running", 9, true, false},   // nor its pause
        {"running", 32768, false, true},
        {"running", 32769, false, true},
        {"running", 4, true, true},
        {"running", 7, true, true},
    };
    for (const Version *v : {&kV1, &kV2}) {
        for (const Refusal &r : refusals) {
            // Leaves out pairs which this version accepts, such as running with code 6 under v2.
            if (!(v == &kV1 ? r.v1 : r.v2))
                continue;
            SCOPED_TRACE(QStringLiteral("%1 %2 code %3").arg(v->nameSpace, r.from).arg(r.code).toStdString());
            Fixture f(*v, r.from);
            // Read before the request, so that the last check compares with the machine's own
            // earlier state.
            const uint64_t before = f.enabledState();
            const wmi::ObjectData out = f.request(r.code);
            EXPECT_EQ(out.property("ReturnValue")->value.toUInt64(), 32775u);
            EXPECT_TRUE(out.property("Job")->value.isNull());
            // Longer than the longest change in the first test's table (2000 ms), so a change
            // started in spite of the refusal would have ended and become visible.
            f.clock->advance(10000);
            EXPECT_EQ(f.enabledState(), before);
        }
    }
}

TEST(MachineStateTest, AChangeUnderWayRefusesTheNextAndTheTimeOnBeginsWithTheStart)
{
    for (const Version *v : {&kV1, &kV2}) {
        Fixture f(*v, "off");
        EXPECT_EQ(f.request(2).property("ReturnValue")->value.toUInt64(), 4096u);
        // Code 3 is valid for a running machine and would be taken there; here it is refused
        // because the start has not finished.
        EXPECT_EQ(f.request(3).property("ReturnValue")->value.toUInt64(), 32775u);
        // One step covers the 2000 ms of the start and 1500 ms of running. The time on must
        // therefore be counted from the moment the start ended: counted from the request it would
        // be 3500.
        f.clock->advance(2000 + 1500);
        EXPECT_EQ(f.enabledState(), v->running);
        EXPECT_EQ(f.machine().property("OnTimeInMilliseconds")->value.toUInt64(), 1500u);
    }
}

TEST(MachineStateTest, TheGuestShutsDownThroughItsShutdownComponent)
{
    for (const Version *v : {&kV1, &kV2}) {
        SCOPED_TRACE(v->nameSpace);
        // The guestOS entry is what gives the running machine its shutdown component; without it
        // the query below finds none.
        Fixture f(*v, "running", R"(, "guestOS": "Windows Server 2012 R2 Standard")");
        const QString query = QStringLiteral("SELECT * FROM Msvm_ShutdownComponent WHERE SystemName = \"%1\"").arg(kId);
        const auto components = f.session->execQuery(query, 0).objects;
        ASSERT_EQ(components.size(), 1u);
        // Kept for the last call, when the component can no longer be found by a query.
        const QString component = components.at(0).path();

        wmi::ObjectData in;
        in.className = "__PARAMETERS";
        in.properties.push_back({"Force", Value::boolean(true)});
        in.properties.push_back({"Reason", Value::string("maintenance")});
        // The answer is 0 and not 4096, so there is no job to follow; progress shows only in the
        // machine's EnabledState.
        EXPECT_EQ(f.session->execMethod(component, "InitiateShutdown", in).property("ReturnValue")->value.toUInt64(), 0u);
        EXPECT_EQ(f.enabledState(), v == &kV1 ? 32774u : 4u);
        // The first shutdown is still under way, so the same call is refused, with 32782 and not
        // the 32775 that a paused guest gives.
        EXPECT_EQ(f.session->execMethod(component, "InitiateShutdown", in).property("ReturnValue")->value.toUInt64(), 32782u);
        f.clock->advance(3000);
        EXPECT_EQ(f.enabledState(), v->off);
        // A machine that is off has no shutdown component to call.
        EXPECT_TRUE(f.session->execQuery(query, 0).objects.empty());
        // A path kept from earlier leads to an exception once the component is gone, not to a
        // return code.
        EXPECT_THROW(f.session->execMethod(component, "InitiateShutdown", in), wmi::WbemError);
    }
}

TEST(MachineStateTest, APausedGuestRefusesToShutDown)
{
    for (const Version *v : {&kV1, &kV2}) {
        Fixture f(*v, "paused", R"(, "guestOS": "Windows Server 2012 R2 Standard")");
        const auto components = f.session->execQuery("SELECT * FROM Msvm_ShutdownComponent", 0).objects;
        // The component is there while the guest is paused, so the refusal below comes from the
        // method itself and not from a missing object.
        ASSERT_EQ(components.size(), 1u);
        wmi::ObjectData in;
        in.className = "__PARAMETERS";
        in.properties.push_back({"Force", Value::boolean(true)});
        EXPECT_EQ(f.session->execMethod(components.at(0).path(), "InitiateShutdown", in).property("ReturnValue")->value.toUInt64(),
                  32775u);
        // Longer than the 3000 ms after which the running guest above was off, so a shutdown that
        // had begun would show.
        f.clock->advance(5000);
        EXPECT_EQ(f.enabledState(), v->paused);
    }
}

TEST(MachineStateTest, OnlyARunningGuestWithIntegrationServicesHasAShutdownComponent)
{
    for (const Version *v : {&kV1, &kV2}) {
        // Each case lacks one condition: the first machine runs without a guestOS, the second has
        // one but is off. The temporary Fixture lives to the end of the full expression, so its
        // session is valid during the query.
        EXPECT_TRUE(Fixture(*v, "running").session->execQuery("SELECT * FROM Msvm_ShutdownComponent", 0).objects.empty());
        EXPECT_TRUE(Fixture(*v, "off", R"(, "guestOS": "Windows 8.1")")
                        .session->execQuery("SELECT * FROM Msvm_ShutdownComponent", 0).objects.empty());
    }
}

} // namespace
