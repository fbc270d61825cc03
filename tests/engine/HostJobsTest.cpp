// A host's job poll against lab hosts of both generations, with the job-complete event relayed to
// the GUI thread from a polling thread, and the count of new jobs.
#include "engine/core/ConcreteJobItem.h"
#include "engine/core/GuiRelay.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "lab/Lab.h"
#include "platform/Clock.h"
#include "wmi/WbemScripting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

// The engine tells a polling thread only by FromThread being given and relays through GuiRelay,
// so any address stands for the thread.
char pollingThreadToken;
// The address is that of a char, so the pointer serves only as a non-null value; nothing may be
// called or read through it.
TServerThread *const kPollingThread = reinterpret_cast<TServerThread *>(&pollingThreadToken);

// Both ids go into the lab's JSON as machine names and come back as a job's computerSystemName.
const QString kWeb = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001");
const QString kSql = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000002");
constexpr qint64 kMinute = 60 * 1000;

// What the job-complete handler saw, copied while it ran, since a later pass may drop the item.
struct JobSeen {
    QString instanceID;
    qint32 jobState;
    bool onGuiThread;
    bool ofThisHost;
};

// Fields of one listed job, copied under the inventory lock so that a test can compare them after
// the lock is released.
struct JobRecord {
    QString instanceID, elementName, computerSystemName;
    qint32 jobState;
    platform::TDateTime created;
};

// The parameter is the host generation. It is written into the lab's JSON and also picks the WMI
// namespace, so each test covers both forms of the host.
class HostJobsTest : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        // The manual clock goes in before the lab and the manager are built, so that host times
        // and the items' creation times come from the same source.
        platform::Clock::install(clock);
        const QByteArray json = QStringLiteral(R"({"hosts": [{"name": "HV", "generation": "%1", "machines": [
            {"name": "%2", "elementName": "WEB", "state": "running"},
            {"name": "%3", "elementName": "SQL", "state": "off"}]}]})")
                                    .arg(QLatin1String(GetParam()), kWeb, kSql)
                                    .toUtf8();
        lab = lab::Lab::fromJson(json, {clock, QStringLiteral("labpc")});
        directory = std::make_shared<wmi::Directory>(QStringLiteral("labpc"));
        lab->install(*directory);
        labHost = lab->host(QStringLiteral("HV"));
        services = wmi::SWbemLocator(directory).ConnectServer(QStringLiteral("HV"), nameSpace());

        manager = std::make_unique<THyperV_Manager>();

        // With the manager's own threads off, the only passes are those a test makes, and event
        // counts after each pass are exact.
        manager->SetPollingThreads(false);
        host = manager->HyperVServerCollection()->Add();
        host->SetServerNameOrIP(QStringLiteral("HV"));
        host->SetStatus(ssConnected);
        // The handler notes the thread it runs on and whether the server is the fixture's host. It
        // captures the fixture, so the manager must not outlive it.
        manager->OnJobComplete = [this](THyperVServerItem *AServer, TConcreteJobItem *AJob) {
            events.push_back({AJob->InstanceID(), AJob->JobState(), GuiRelay::isGuiThread(), AServer == host});
        };
    }
    void TearDown() override
    {
        // The manager goes first, while the services, the lab and the clock it worked with still
        // exist. The host pointer must not be used after this.
        manager.reset();
        services = wmi::SWbemServices();
        lab.reset();
        platform::Clock::install(nullptr);
    }

    // 2012R2 is reached through the v2 namespace, 2008R2 through the older one.
    QString nameSpace() const
    {
        return QLatin1String(GetParam()) == QLatin1String("2012R2") ? QStringLiteral("root\\virtualization\\v2")
                                                                    : QStringLiteral("root\\virtualization");
    }

    // Returns the new job's instance ID. An empty machine makes a job of the host itself, which is
    // then listed with an empty computerSystemName.
    QString startJob(const QString &machine, const QString &kind, lab::JobOutcome outcome = lab::JobOutcome::Completed)
    {
        lab::JobRequest request;
        request.machineId = machine;
        request.kind = kind;
        request.outcome = outcome;   // New 0-100 ms, Starting 100-200 ms, Running 200-1200 ms, then the end
        return labHost->startJob(request);
    }

    // What a client asks of the job through its RequestStateChange.
    void requestStateChange(const QString &instanceID, uint16_t requestedState)
    {
        // The job is fetched afresh by its object path, and the input object is spawned from the
        // method's own parameter definition. The method's result is not looked at, so a request
        // the host does not follow, such as suspending, shows only in the job's later state.
        const wmi::SWbemObject job = services.Get(QStringLiteral("Msvm_ConcreteJob.InstanceID=\"%1\"").arg(instanceID));
        const wmi::SWbemObject in = job.Methods_().Item(QStringLiteral("RequestStateChange")).InParameters().SpawnInstance_();
        in.Properties_().Item(QStringLiteral("RequestedState")).SetValue(wmi::Value::uint16(requestedState));
        job.ExecMethod_(QStringLiteral("RequestStateChange"), in);
    }

    // One pass as the general polling thread runs it, while this thread plays the GUI thread.
    void pollFromThread()
    {
        // The flag lives on this stack frame and is set by the other thread, so it is atomic and
        // the frame must outlast the poller.
        std::atomic<bool> done{false};
        std::thread poller([&] {
            host->GetConcreteJobs(&services, kPollingThread);
            done = true;
            // The flag is set before the wake-up; the other way round, the waiter could check it
            // too early and go back to waiting.
            GuiRelay::instance().wakeWaiters();
        });
        // Relayed events are handled here, on this thread, until the pass is over. Going straight
        // to join() would leave nobody to take them.
        GuiRelay::instance().waitFor([&] { return bool(done); });
        poller.join();
    }

    // Copies the list in the collection's own order, index 0 first, which lets tests check where
    // new jobs are put.
    std::vector<JobRecord> jobs() const
    {
        InventoryLock lock;
        std::vector<JobRecord> list;
        const TConcreteJobCollection &c = *host->ConcreteJobCollection();
        for (int i = 0; i < c.Count(); ++i) {
            const TConcreteJobItem *j = c.GetItem(i);
            list.push_back({j->FInstanceID, j->FElementName, j->FComputerSystemName, j->FJobState, j->FCreatedDateTime});
        }
        return list;
    }
    // Counts since SetUp, not since the last pass. No lock is needed: the relay runs the handler
    // on the same thread that reads the list here.
    int eventsOf(const QString &instanceID) const
    {
        return int(std::count_if(events.begin(), events.end(), [&](const JobSeen &e) { return e.instanceID == instanceID; }));
    }

    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    std::unique_ptr<lab::Lab> lab;
    std::shared_ptr<wmi::Directory> directory;
    std::shared_ptr<lab::Host> labHost;
    wmi::SWbemServices services;
    std::unique_ptr<THyperV_Manager> manager;
    // Belongs to the manager's collection; valid only as long as the manager is.
    THyperVServerItem *host = nullptr;
    std::vector<JobSeen> events;
};

// Passes at 0, 700 and 1300 ms find the job New (2), Running (4) and Completed (7). Two later
// passes check that it is reported once and then leaves the list.
TEST_P(HostJobsTest, FollowsAJobFromItsStartToItsRemoval)
{
    const QString id = startJob(kWeb, QStringLiteral("Taking Snapshot"));
    const QString hostJob = startJob(QString(), QStringLiteral("Modifying Virtual System"));
    ASSERT_FALSE(id.isEmpty());
    const platform::TDateTime firstSeen = clock->now();
    pollFromThread();
    auto list = jobs();
    ASSERT_EQ(list.size(), 2u);
    // New items are inserted at the front, so the job started first ends up behind the host's own
    // job.
    EXPECT_EQ(list[1].instanceID, id);
    EXPECT_EQ(list[1].elementName, QStringLiteral("Taking Snapshot"));
    EXPECT_EQ(list[1].computerSystemName, kWeb);
    EXPECT_EQ(list[1].jobState, 2);
    EXPECT_EQ(list[1].created, firstSeen);
    EXPECT_EQ(list[0].instanceID, hostJob);
    EXPECT_EQ(list[0].computerSystemName, QString());

    // 700 ms lies inside the running span of 200 to 1200 ms, so the percentage must be strictly
    // between its ends.
    clock->advance(700);
    pollFromThread();
    {
        InventoryLock lock;
        const TConcreteJobItem *job = host->ConcreteJobCollection()->ItemByInstanceID(id);
        ASSERT_NE(job, nullptr);
        EXPECT_EQ(job->FJobState, 4);
        EXPECT_GT(job->FPercentComplete, 0);
        EXPECT_LT(job->FPercentComplete, 100);
        // An unchanged creation time shows that the second pass updated the item instead of
        // replacing it.
        EXPECT_EQ(job->FCreatedDateTime, firstSeen);
    }
    EXPECT_TRUE(events.empty());

    // 700 + 600 = 1300 ms, which is 100 ms past the job's end.
    clock->advance(600);
    pollFromThread();
    // Must be an ASSERT: the search below is dereferenced without a check for the end.
    ASSERT_EQ(eventsOf(id), 1);
    const JobSeen seen = *std::find_if(events.begin(), events.end(), [&](const JobSeen &e) { return e.instanceID == id; });
    EXPECT_EQ(seen.jobState, 7);
    EXPECT_TRUE(seen.onGuiThread);
    EXPECT_TRUE(seen.ofThisHost);
    {
        InventoryLock lock;
        const TConcreteJobItem *job = host->ConcreteJobCollection()->ItemByInstanceID(id);
        EXPECT_EQ(job->FPercentComplete, 100);
        EXPECT_EQ(job->FErrorCode, 0);
        EXPECT_FALSE(job->FTimeSubmitted.isEmpty());
        EXPECT_FALSE(job->FStartTime.isEmpty());
    }

    // The host still lists the finished job, so this pass sees state 7 again and must not raise a
    // second event.
    clock->advance(kMinute);
    pollFromThread();
    EXPECT_EQ(eventsOf(id), 1);
    EXPECT_EQ(jobs().size(), 2u);

    // A host lets a finished job go after a while; so does the collection.
    clock->advance(5 * kMinute);
    // Both jobs are gone from the host by now. Dropping an item raises no event either.
    pollFromThread();
    EXPECT_TRUE(jobs().empty());
    EXPECT_EQ(eventsOf(id), 1);
}

TEST_P(HostJobsTest, RaisesJobCompleteOnceWhenAJobEnds)
{
    // passAt and eventsSoFar are read with the same index, so they need equal lengths. passAt must
    // not descend, as the clock only moves forward. A clientRequests of 0 means that no request is
    // sent.
    struct Case {
        const char *name;
        lab::JobOutcome outcome;
        std::vector<qint64> passAt;      // ms after the job's start
        std::vector<int> eventsSoFar;    // after each pass
        uint16_t clientRequests = 0;     // RequestedState a client sends the job before the second pass
    };
    using lab::JobOutcome;
    // A job first seen already ended still raises its event. In "running, then terminated" the
    // pass at 300 ms sees it running (0 events), request 4 goes out at 700 ms just before the
    // pass, which finds it ended (1), and the pass at 1300 ms adds nothing (1).
    const Case cases[] = {
        {"first seen completed", JobOutcome::Completed, {1300, 1400, 2000}, {1, 1, 1}},
        {"running, then completed", JobOutcome::Completed, {700, 1300, 1400}, {0, 1, 1}},
        {"running, then failed", JobOutcome::Exception, {700, 1300, 1400}, {0, 1, 1}},
        {"running, then killed", JobOutcome::Killed, {700, 1300}, {0, 1}},
        {"new, then completed", JobOutcome::Completed, {0, 1300}, {0, 1}},
        {"starting, then failed", JobOutcome::Exception, {150, 1300}, {0, 1}},
        {"first seen failed", JobOutcome::Exception, {1300, 1400}, {1, 1}},
        {"not yet ended", JobOutcome::Completed, {0, 150, 700, 1100}, {0, 0, 0, 0}},
        // Ended by a client: Terminated (8) and Killed (9) are ends too.
        {"running, then terminated", JobOutcome::Completed, {300, 700, 1300}, {0, 1, 1}, 4},
        {"running, then killed by a client", JobOutcome::Completed, {300, 700, 1300}, {0, 1, 1}, 5},
        {"new, then killed by a client", JobOutcome::Completed, {0, 50, 1300}, {0, 1, 1}, 5},
        // A Hyper-V job cannot be suspended; it runs on to its end.
        {"asked to suspend", JobOutcome::Completed, {300, 700, 1300}, {0, 0, 1}, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clock->advance(10 * kMinute);   // the earlier cases' jobs are gone from the host
        const qint64 start = clock->monotonicMs();
        const QString id = startJob(kWeb, QStringLiteral("Restoring"), c.outcome);
        for (size_t i = 0; i < c.passAt.size(); ++i) {
            // Pass times count from the job's start, so only the difference is advanced: for
            // passes at 700 and 1300 ms the second step is 600.
            clock->advance(start + c.passAt[i] - clock->monotonicMs());
            if (i == 1 && c.clientRequests)
                requestStateChange(id, c.clientRequests);
            pollFromThread();
            // The count is by this case's job ID, so events of earlier cases do not add to it.
            EXPECT_EQ(eventsOf(id), c.eventsSoFar[i]) << "after the pass at " << c.passAt[i] << " ms";
        }
    }
    // States up to 4 belong to a job still under way; an event carrying one would have been raised
    // too early.
    for (const JobSeen &e : events) {
        EXPECT_GT(e.jobState, 4);
        EXPECT_TRUE(e.onGuiThread);
    }
}

TEST_P(HostJobsTest, AFailedJobKeepsItsErrorAndACompletedOneHasNone)
{
    const QString failed = startJob(kWeb, QStringLiteral("Adding Resource"), lab::JobOutcome::Exception);
    const QString completed = startJob(kWeb, QStringLiteral("Removing Resource"));
    clock->advance(2000);
    pollFromThread();
    // Taken only after the pass is over and held to the end of the test, because f and c point
    // into the collection.
    InventoryLock lock;
    const TConcreteJobItem *f = host->ConcreteJobCollection()->ItemByInstanceID(failed);
    const TConcreteJobItem *c = host->ConcreteJobCollection()->ItemByInstanceID(completed);
    ASSERT_TRUE(f && c);
    EXPECT_EQ(f->FJobState, 10);
    EXPECT_NE(f->FErrorCode, 0);
    EXPECT_FALSE(f->FErrorSummaryDescription.isEmpty());
    // A missing text arrives as the word NULL, which is not empty, so the check above would not
    // notice it.
    EXPECT_NE(f->FErrorSummaryDescription, QStringLiteral("NULL"));
    // The host sends no error text for a job that went well: the value-to-text form of a Null.
    EXPECT_EQ(c->FJobState, 7);
    EXPECT_EQ(c->FErrorCode, 0);
    EXPECT_EQ(c->FErrorSummaryDescription, QStringLiteral("NULL"));
    EXPECT_EQ(c->FErrorDescription, QStringLiteral("NULL"));
}

// The job is first seen completed, which raises an event when a thread is given. With a null
// thread the list is still brought up to date, but the handler is not called.
TEST_P(HostJobsTest, WithoutAPollingThreadNoEventIsRaised)
{
    const QString id = startJob(kSql, QStringLiteral("Taking Snapshot"));
    clock->advance(2000);
    // Runs directly on the test's thread; with no event to relay, there is no need for
    // pollFromThread.
    host->GetConcreteJobs(&services, nullptr);
    EXPECT_TRUE(events.empty());
    ASSERT_EQ(jobs().size(), 1u);
    EXPECT_EQ(jobs()[0].jobState, 7);
    EXPECT_EQ(jobs()[0].computerSystemName, kSql);
}

TEST_P(HostJobsTest, NewJobsGoToTheFrontAndAJobListedAgainIsNew)
{
    const QString first = startJob(kWeb, QStringLiteral("Taking Snapshot"));
    pollFromThread();
    // The gap gives the two items different creation times, which the comparison below relies on.
    clock->advance(50);
    const QString second = startJob(kSql, QStringLiteral("Restoring"));
    pollFromThread();
    auto list = jobs();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].instanceID, second);
    EXPECT_EQ(list[1].instanceID, first);
    EXPECT_LT(list[1].created, list[0].created);

    // A pass whose query fails drops every job; the next pass that sees them makes new items.
    labHost->setQueryFailure(lab::QueryFailure{0, QString()});
    clock->advance(50);
    pollFromThread();
    EXPECT_TRUE(jobs().empty());
    labHost->setQueryFailure(std::nullopt);
    clock->advance(50);
    // Items made anew carry the time of this pass, not the start of their job: the creation time
    // tells when the poll first saw the job.
    const platform::TDateTime again = clock->now();
    pollFromThread();
    list = jobs();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].instanceID, second);   // the host lists the older job first
    EXPECT_EQ(list[1].instanceID, first);
    EXPECT_EQ(list[0].created, again);
    EXPECT_EQ(list[1].created, again);
}

// A pass keeps just the jobs it has read. With three listed and the query failing after one
// result, the oldest stays and the other two go.
TEST_P(HostJobsTest, AFailedPassDropsTheJobsItDidNotReach)
{
    const QString a = startJob(kWeb, QStringLiteral("Taking Snapshot"));
    startJob(kWeb, QStringLiteral("Restoring"));
    startJob(kSql, QStringLiteral("Adding Resource"));
    pollFromThread();
    ASSERT_EQ(jobs().size(), 3u);

    labHost->setQueryFailure(lab::QueryFailure{1, QStringLiteral("Msvm_ConcreteJob")});
    clock->advance(100);
    pollFromThread();
    auto list = jobs();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].instanceID, a);

    // The query failure is lifted first, so that the empty list below comes from the host being
    // down.
    labHost->setQueryFailure(std::nullopt);
    labHost->setDown(true);
    clock->advance(100);
    pollFromThread();
    EXPECT_TRUE(jobs().empty());
    EXPECT_EQ(host->Status(), ssConnected);   // the poll reports nothing and changes no status
}

TEST_P(HostJobsTest, AHostThatIsNotConnectedIsNotPolled)
{
    startJob(kWeb, QStringLiteral("Taking Snapshot"));
    pollFromThread();
    ASSERT_EQ(jobs().size(), 1u);
    labHost->setDown(true);   // a poll would drop the job
    // The item surviving each pass is the proof that no query was made, since a failed one would
    // have emptied the list.
    for (TServerStatusType status : {ssUnknown, ssNotConnected, ssConnecting, ssNoHyperV, ssOffline}) {
        host->SetStatus(status);
        clock->advance(100);
        pollFromThread();
        EXPECT_EQ(jobs().size(), 1u) << int(status);
    }
}

INSTANTIATE_TEST_SUITE_P(Generations, HostJobsTest, ::testing::Values("2008R2", "2012R2"));

// CountNewJobs over jobs made by hand: the comma lists and the filters.
class CountNewJobsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::Clock::install(clock);
        manager = std::make_unique<THyperV_Manager>();
        manager->SetPollingThreads(false);
        host = manager->HyperVServerCollection()->Add();
        // Created at t0 + 0, 10, 20, 30, 40 s.
        const struct {
            const char *elementName;
            qint32 jobState;
        } made[] = {
            {"Taking Snapshot", 7}, {"Restoring", 7}, {"Adding Resource", 4}, {"Removing Resource", 10}, {"taking snapshot", 7},
        };
        for (const auto &m : made) {
            // Insert stamps the item with the clock's current time, so the clock is advanced only
            // after each insertion. It ends at t0 + 50 s, later than every job.
            TConcreteJobItem *job = host->ConcreteJobCollection()->Insert(0);
            InventoryLock lock;
            job->FElementName = QLatin1String(m.elementName);
            job->FJobState = m.jobState;
            clock->advance(10000);
        }
    }
    void TearDown() override
    {
        manager.reset();
        platform::Clock::install(nullptr);
    }
    platform::TDateTime at(qint64 ms) const { return platform::incMilliSeconds(t0, ms); }

    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    // Initialised from the clock, so it must stay declared after it. It is read before SetUp
    // advances the time and therefore equals the first job's creation time.
    const platform::TDateTime t0 = clock->now();
    std::unique_ptr<THyperV_Manager> manager;
    THyperVServerItem *host = nullptr;
};

TEST_F(CountNewJobsTest, CountsTheJobsOfTheListedStatesAndKinds)
{
    const QString fourKinds = QStringLiteral(R"("Taking Snapshot",Restoring,"Adding Resource","Removing Resource")");
    // Empty states or names mean no filter on that field; a job counts only if it passes the time
    // limit and both filters.
    struct Case {
        qint64 newerThanMs;
        QString states;
        QString names;
        qint32 count;
    };
    // State 7 alone matches three jobs, and fourKinds drops the lower-case one, leaving 2. In the
    // last case the limit of 10 s removes the first job, "Restoring" at exactly 10 s counts, and
    // "taking snapshot" at 40 s fails on letter case, leaving 1.
    const Case cases[] = {
        {0, "", "", 5},
        {-1, "", "", 5},
        {20000, "", "", 3},      // a job first seen exactly then counts
        {20001, "", "", 2},
        {50000, "", "", 0},
        {0, "7", fourKinds, 2},  // not "taking snapshot": letter case counts
        {0, "7", "", 3},
        {0, "7,10", fourKinds, 3},
        {0, "7, 10", "", 4},     // blanks separate items too
        {0, "4", fourKinds, 1},
        {0, "x", "", 0},         // an item that is no number matches nothing
        {0, "x,4", "", 1},
        {0, "", "Restoring", 1},
        {0, "", "Taking Snapshot", 0},    // unquoted, the blank splits the kind in two
        {0, "", "\"Taking Snapshot\"", 1},
        {0, "", "\"taking snapshot\"", 1},
        {10000, "7", "\"Taking Snapshot\",Restoring", 1},
    };
    // The inputs are printed with a mismatch, since the cases have no names to tell them apart.
    for (const Case &c : cases)
        EXPECT_EQ(host->CountNewJobs(at(c.newerThanMs), c.states, c.names), c.count)
            << c.newerThanMs << " [" << c.states.toStdString() << "] [" << c.names.toStdString() << "]";
}

} // namespace
