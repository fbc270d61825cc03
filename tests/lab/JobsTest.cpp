// The jobs a host lists (Msvm_ConcreteJob): their states over the lab clock, their errors, their
// times, the machine they affect, and their removal once the host stops keeping them.
#include "LabTestSupport.h"

#include "lab/CimTime.h"

#include <thread>

namespace {

using labtest::connect;
using labtest::makeLab;
using labtest::values;

const char *kMachine = "AAAAAAAA-0000-0000-0000-000000000001";
const char *kNamespaces[] = {"root\\virtualization", "root\\virtualization\\v2"};

// 2012 serves both namespaces, so that one job shows in both.
const QByteArray kLab = R"({"hosts": [{"name": "HV", "generation": "2012", "utcOffset": 120, "machines": [
    {"name": "AAAAAAAA-0000-0000-0000-000000000001", "elementName": "WEB", "state": "running"}]}]})";

class JobsTest : public ::testing::Test {
protected:
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    std::unique_ptr<lab::Lab> lab = makeLab(kLab, clock);
    lab::Host &host = *lab->host("HV");

    static lab::JobRequest request(lab::JobOutcome outcome = lab::JobOutcome::Completed, const QString &kind = "Taking Snapshot")
    {
        lab::JobRequest r;
        r.machineId = kMachine;
        r.kind = kind;
        r.queuedMs = 100;
        r.startingMs = 100;
        r.runningMs = 1000;
        r.outcome = outcome;
        return r;
    }

    std::vector<wmi::ObjectData> jobs(const char *ns)
    {
        return connect(host, ns)->execQuery("SELECT * FROM Msvm_ConcreteJob", 0).objects;
    }

    wmi::ObjectData job(const char *ns, const QString &id)
    {
        return connect(host, ns)->getObject(QStringLiteral("Msvm_ConcreteJob.InstanceID=\"%1\"").arg(id));
    }
};

QString textOf(const wmi::ObjectData &o, const char *property)
{
    const wmi::Value &v = o.property(property)->value;
    return v.isNull() ? QStringLiteral("NULL") : v.toString();
}

TEST_F(JobsTest, StateMovesOverTheClockToEachOutcome)
{
    struct Step {
        int64_t atMs;
        uint16_t state, percent;
    };
    struct Case {
        lab::JobOutcome outcome;
        std::vector<Step> steps;
        uint16_t errorCode;
        const char *jobStatus;
        bool errorTexts;
    };
    const Case cases[] = {
        {lab::JobOutcome::Completed, {{0, 2, 0}, {99, 2, 0}, {100, 3, 0}, {200, 4, 0}, {700, 4, 50}, {1199, 4, 99}, {1200, 7, 100}},
         0, "Job completed successfully", false},
        // A failing job stops where it failed: at half way unless told otherwise.
        {lab::JobOutcome::Exception, {{0, 2, 0}, {200, 4, 0}, {700, 4, 25}, {1200, 10, 50}}, 32768, "Job failed", true},
        {lab::JobOutcome::Killed, {{0, 2, 0}, {150, 3, 0}, {1199, 4, 49}, {1200, 9, 50}}, 32768, "Job was cancelled", true},
    };
    for (const Case &c : cases) {
        auto labForCase = makeLab(kLab, clock);
        const int64_t start = clock->monotonicMs();
        const QString id = labForCase->host("HV")->startJob(request(c.outcome));
        ASSERT_FALSE(id.isEmpty());
        for (const Step &step : c.steps) {
            clock->advance(start + step.atMs - clock->monotonicMs());
            for (const char *ns : kNamespaces) {
                const auto list = connect(*labForCase->host("HV"), ns)->execQuery("SELECT * FROM Msvm_ConcreteJob", 0).objects;
                ASSERT_EQ(list.size(), 1u) << ns;
                const wmi::ObjectData &o = list[0];
                const bool finished = step.state > 4;
                EXPECT_EQ(o.property("JobState")->value.toUInt64(), step.state) << ns << " at " << step.atMs;
                EXPECT_EQ(o.property("PercentComplete")->value.toUInt64(), step.percent) << ns << " at " << step.atMs;
                EXPECT_EQ(o.property("ErrorCode")->value.toUInt64(), finished ? c.errorCode : 0u) << ns << " at " << step.atMs;
                EXPECT_EQ(textOf(o, "ErrorDescription") != "NULL", finished && c.errorTexts) << ns << " at " << step.atMs;
                EXPECT_EQ(textOf(o, "ErrorSummaryDescription") != "NULL", finished && c.errorTexts) << ns << " at " << step.atMs;
                if (finished) {
                    EXPECT_EQ(textOf(o, "JobStatus"), c.jobStatus) << ns;
                }
            }
        }
    }
}

TEST_F(JobsTest, ErrorTextsNameTheMachineAndTheOperation)
{
    lab::JobRequest failing = request(lab::JobOutcome::Exception);
    const QString defaulted = host.startJob(failing);
    failing.errorCode = 32775;
    failing.errorDescription = "The virtual machine is not in a valid state to perform the operation.";
    const QString given = host.startJob(failing);
    clock->advance(1200);
    for (const char *ns : kNamespaces) {
        const wmi::ObjectData a = job(ns, defaulted);
        EXPECT_EQ(textOf(a, "ErrorSummaryDescription"), "'WEB' failed to take a snapshot.") << ns;
        EXPECT_EQ(textOf(a, "ErrorDescription"), QStringLiteral("'WEB' failed to take a snapshot. (Virtual machine ID %1)").arg(kMachine));
        const wmi::ObjectData b = job(ns, given);
        EXPECT_EQ(b.property("ErrorCode")->value.toUInt64(), 32775u);
        EXPECT_EQ(textOf(b, "ErrorDescription"), failing.errorDescription);
    }
}

TEST_F(JobsTest, TimesAreTheHostsClockTimeAndIntervals)
{
    const QDateTime submitted = platform::fromDateTime(clock->now()).toUTC().toOffsetFromUtc(120 * 60);
    const QString id = host.startJob(request());
    for (const char *ns : kNamespaces) {
        const wmi::ObjectData o = job(ns, id);
        EXPECT_EQ(textOf(o, "TimeSubmitted"), lab::cimDateTime(submitted)) << ns;
        EXPECT_TRUE(textOf(o, "TimeSubmitted").endsWith("+120"));
        EXPECT_EQ(textOf(o, "StartTime"), "NULL");
        EXPECT_EQ(textOf(o, "ElapsedTime"), "NULL");
        EXPECT_EQ(textOf(o, "TimeBeforeRemoval"), "00000000000500.000000:000");
    }
    clock->advance(700);
    for (const char *ns : kNamespaces) {
        const wmi::ObjectData o = job(ns, id);
        EXPECT_EQ(textOf(o, "StartTime"), lab::cimDateTime(submitted.addMSecs(100))) << ns;
        EXPECT_EQ(textOf(o, "ElapsedTime"), "00000000000000.600000:000");
        EXPECT_EQ(textOf(o, "TimeOfLastStateChange"), lab::cimDateTime(submitted.addMSecs(200)));
    }
    // The elapsed time stops with the job.
    clock->advance(60 * 1000);
    EXPECT_EQ(textOf(job("root\\virtualization\\v2", id), "ElapsedTime"), "00000000000001.100000:000");
}

TEST_F(JobsTest, KindsShowTheirTexts)
{
    struct Case {
        const char *kind, *caption, *description;
    };
    const Case cases[] = {
        {"Taking Snapshot", "Taking Snapshot", "Taking a snapshot of the virtual machine"},
        {"Restoring", "Restoring", "Applying a snapshot to the virtual machine"},
        {"Adding Resource", "Adding Resource", "Adding a resource to the virtual machine"},
        {"Removing Resource", "Removing Resource", "Removing a resource from the virtual machine"},
        {"Exporting", "Exporting", "Exporting"},
    };
    for (const Case &c : cases) {
        const QString id = host.startJob(request(lab::JobOutcome::Completed, c.kind));
        const wmi::ObjectData o = job("root\\virtualization\\v2", id);
        EXPECT_EQ(textOf(o, "ElementName"), c.kind);
        EXPECT_EQ(textOf(o, "Caption"), c.caption);
        EXPECT_EQ(textOf(o, "Description"), c.description);
    }
}

TEST_F(JobsTest, FinishedJobStaysListedForTheTimeBeforeRemoval)
{
    const QString id = host.startJob(request());
    const QString jobPath = QStringLiteral("Msvm_ConcreteJob.InstanceID=\"%1\"").arg(id);
    clock->advance(1200 + 5 * 60 * 1000 - 1);
    for (const char *ns : kNamespaces) {
        EXPECT_EQ(values(connect(host, ns)->execQuery("SELECT * FROM Msvm_ConcreteJob", 0), "InstanceID"), QStringList{id}) << ns;
        EXPECT_EQ(connect(host, ns)->execQuery(QStringLiteral("REFERENCES OF {%1}").arg(jobPath), 0).objects.size(), 1u);
    }
    clock->advance(1);
    for (const char *ns : kNamespaces) {
        auto s = connect(host, ns);
        EXPECT_TRUE(s->execQuery("SELECT * FROM Msvm_ConcreteJob", 0).objects.empty()) << ns;
        EXPECT_TRUE(s->execQuery("SELECT * FROM Msvm_AffectedJobElement", 0).objects.empty()) << ns;
        EXPECT_EQ(labtest::errorOf([&] { s->getObject(jobPath); }), "Not found");
    }
}

TEST_F(JobsTest, AffectedJobElementLeadsToTheMachine)
{
    const QString machineJob = host.startJob(request());
    lab::JobRequest hostJob = request();
    hostJob.machineId.clear();
    const QString ofTheHost = host.startJob(hostJob);
    lab::JobRequest unknown = request();
    unknown.machineId = "CCCCCCCC-0000-0000-0000-000000000000";
    EXPECT_TRUE(host.startJob(unknown).isEmpty());

    for (const char *ns : kNamespaces) {
        auto s = connect(host, ns);
        auto associators = [&](const QString &id) {
            return s->execQuery(QStringLiteral("ASSOCIATORS OF {Msvm_ConcreteJob.InstanceID=\"%1\"} WHERE "
                                               "AssocClass = CIM_AffectedJobElement ResultClass = CIM_ComputerSystem").arg(id), 0);
        };
        EXPECT_EQ(values(associators(machineJob), "Name"), QStringList{kMachine}) << ns;
        EXPECT_TRUE(associators(ofTheHost).objects.empty()) << ns;
        const auto refs = s->execQuery(QStringLiteral("REFERENCES OF {Msvm_ConcreteJob.InstanceID=\"%1\"}").arg(machineJob), 0);
        ASSERT_EQ(refs.objects.size(), 1u);
        EXPECT_EQ(refs.objects[0].className, "Msvm_AffectedJobElement");
        EXPECT_EQ(refs.objects[0].property("AffectingElement")->value.toString(), job(ns, machineJob).path());
        // From the machine's side too.
        const auto machineJobs = s->execQuery(QStringLiteral("ASSOCIATORS OF {Msvm_ComputerSystem.CreationClassName="
                                                             "\"Msvm_ComputerSystem\",Name=\"%1\"} WHERE ResultClass = CIM_ConcreteJob").arg(kMachine), 0);
        EXPECT_EQ(values(machineJobs, "InstanceID"), QStringList{machineJob});
    }
}

// Sessions on several threads read the jobs while a test starts more and moves the clock.
TEST_F(JobsTest, ReadersOnOtherThreadsSeeJobsComeAndGo)
{
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (const char *ns : kNamespaces) {
        for (int i = 0; i < 2; ++i) {
            readers.emplace_back([&, ns] {
                auto s = connect(host, ns);
                while (!stop) {
                    for (const wmi::ObjectData &o : s->execQuery("SELECT * FROM Msvm_ConcreteJob", 0).objects)
                        EXPECT_LE(o.property("PercentComplete")->value.toUInt64(), 100u);
                }
            });
        }
    }
    for (int i = 0; i < 40; ++i) {
        host.startJob(request(i % 2 ? lab::JobOutcome::Completed : lab::JobOutcome::Exception));
        clock->advance(20 * 1000);
    }
    stop = true;
    for (std::thread &t : readers)
        t.join();
    // Forty jobs, twenty seconds apart: those of the last five minutes are left.
    EXPECT_EQ(jobs("root\\virtualization\\v2").size(), 15u);
}

} // namespace

namespace {

// A client ends a job through the methods the release documents.
TEST_F(JobsTest, AClientEndsAJobThroughTheDocumentedMethods)
{
    struct Case {
        const char *ns;
        const char *method;
        std::vector<std::pair<QString, wmi::Value>> in;
        int64_t atMs;                    // when the method is called, from the job's start
        uint32_t returnValue;
        std::optional<uint16_t> state;   // after the call; nullopt: no longer listed
    };
    using wmi::Value;
    const auto requested = [](uint16_t s) { return std::pair<QString, Value>{"RequestedState", Value::uint16(s)}; };
    const Case cases[] = {
        {"root\\virtualization", "RequestStateChange", {requested(4)}, 500, 0, 8},
        {"root\\virtualization", "RequestStateChange", {requested(5)}, 50, 0, 9},
        {"root\\virtualization\\v2", "RequestStateChange", {requested(4)}, 500, 0, 8},
        {"root\\virtualization\\v2", "RequestStateChange", {requested(5)}, 500, 0, 9},
        // A Hyper-V job cannot be suspended: it runs on.
        {"root\\virtualization\\v2", "RequestStateChange", {requested(3)}, 500, 1, 4},
        {"root\\virtualization\\v2", "RequestStateChange", {requested(77)}, 500, 5, 4},
        {"root\\virtualization\\v2", "RequestStateChange",
         {requested(4), {"TimeoutPeriod", Value::dateTime("00000000000010.000000:000")}}, 500, 4098, 4},
        // A finished job has nothing left to end.
        {"root\\virtualization\\v2", "RequestStateChange", {requested(5)}, 2000, 4097, 7},
        {"root\\virtualization\\v2", "KillJob", {{"DeleteOnKill", Value::boolean(false)}}, 500, 0, 9},
        {"root\\virtualization\\v2", "KillJob", {{"DeleteOnKill", Value::boolean(true)}}, 500, 0, std::nullopt},
        {"root\\virtualization\\v2", "KillJob", {{"DeleteOnKill", Value::boolean(false)}}, 2000, 4, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.ns) + " " + c.method + " at " + std::to_string(c.atMs));
        const QString id = host.startJob(request());
        clock->advance(c.atMs);
        auto session = connect(host, c.ns);
        const QString path = QStringLiteral("Msvm_ConcreteJob.InstanceID=\"%1\"").arg(id);
        wmi::ObjectData in;
        in.className = "__PARAMETERS";
        for (const auto &[name, value] : c.in)
            in.properties.push_back({name, value});
        const wmi::ObjectData out = session->execMethod(path, c.method, in);
        EXPECT_EQ(out.property("ReturnValue")->value.toUInt64(), c.returnValue);
        clock->advance(5000);   // long past its planned end
        const std::vector<QString> listed = [&] {
            std::vector<QString> ids;
            for (const wmi::ObjectData &o : jobs(c.ns))
                ids.push_back(textOf(o, "InstanceID"));
            return ids;
        }();
        const bool isListed = std::find(listed.begin(), listed.end(), id) != listed.end();
        ASSERT_EQ(isListed, c.state.has_value());
        if (!c.state)
            continue;
        const wmi::ObjectData o = job(c.ns, id);
        const uint16_t expected = *c.state == 4 ? 7 : *c.state;   // one left running has completed since
        EXPECT_EQ(o.property("JobState")->value.toUInt64(), expected);
        if (expected == 8 || expected == 9) {
            EXPECT_EQ(textOf(o, "JobStatus"), "Job was cancelled");
            EXPECT_EQ(o.property("ErrorCode")->value.toUInt64(), 32768u);
            EXPECT_LT(o.property("PercentComplete")->value.toUInt64(), 100u);
        }
    }
    // The older KillJob is not on 2008's classes.
    const QString id = host.startJob(request());
    wmi::ObjectData in;
    in.className = "__PARAMETERS";
    in.properties.push_back({"DeleteOnKill", wmi::Value::boolean(false)});
    EXPECT_THROW(connect(host, "root\\virtualization")->execMethod(QStringLiteral("Msvm_ConcreteJob.InstanceID=\"%1\"").arg(id), "KillJob", in),
                 wmi::WbemError);
}

} // namespace
