// The formatted processor and memory counters of root\CIMV2: instance names and order as a host
// lists them, totals that are the means of what they cover, load that moves with the clock.
#include "CimTestSupport.h"

#include "lab/PerfCounters.h"

#include <cmath>
#include <set>

namespace {

using labtest::connect;
using labtest::textOf;

// The tests write a host as JSON, build a lab from it and query its formatted counters through a
// root\cimv2 session, checking row order, totals and the way load follows time and running
// machines. The host function makes the JSON and the fixture's session method turns it into a lab
// and a connection. The fixture keeps the clock and the latest lab, so the clock runs on when a
// test builds a second host. Expected totals are worked out from the processor rows of the same
// query result, so no actual load has to be known.
const char *const kProcessorQuery = "SELECT Name, PercentProcessorTime FROM Win32_PerfFormattedData_Counters_ProcessorInformation";

// The machines text must be a complete JSON array. The arg calls fill the markers from the lowest
// number up, so their order has to follow %1, %2, %3; the machines come last so that a percent
// sign in them is not taken for a marker.
QByteArray host(int processors, const char *generation = "2012R2", const char *machines = "[]")
{
    return QStringLiteral(R"({"hosts": [{"name": "HV1", "generation": "%1", "processors": %2, "memoryMB": 32768,
        "machines": %3}]})")
        .arg(QLatin1String(generation))
        .arg(processors)
        .arg(QLatin1String(machines))
        .toUtf8();
}

class PerfCountersTest : public ::testing::Test {
protected:
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();

    // Replacing m_lab destroys the lab of an earlier call, so a test must be done with its
    // previous session before it asks for another.
    std::unique_ptr<wmi::Session> session(const QByteArray &json)
    {
        m_lab = labtest::makeLab(json, clock);
        return connect(*m_lab->host("HV1"), "root\\cimv2");
    }

private:
    std::unique_ptr<lab::Lab> m_lab;
};

TEST_F(PerfCountersTest, ListsEachProcessorThenItsNodesTotalThenTheHostsTotal)
{
    struct Case {
        int processors;
        QStringList names;
    };
    // Sixteen processors make two nodes of eight, each followed by its own total: 0,0 to 0,7 and
    // 0,_Total, then 1,0 to 1,7 and 1,_Total. The host's total closes the list.
    QStringList sixteen;
    for (int node = 0; node < 2; ++node) {
        for (int i = 0; i < 8; ++i)
            sixteen << QStringLiteral("%1,%2").arg(node).arg(i);
        sixteen << QStringLiteral("%1,_Total").arg(node);
    }
    sixteen << "_Total";
    // A host with a single node still has both totals, so one processor gives three rows and four
    // give six.
    const Case cases[] = {
        {1, {"0,0", "0,_Total", "_Total"}},
        {4, {"0,0", "0,1", "0,2", "0,3", "0,_Total", "_Total"}},
        {16, sixteen},
    };
    for (const Case &c : cases) {
        auto s = session(host(c.processors));
        EXPECT_EQ(labtest::values(s->execQuery(kProcessorQuery, 48), "Name"), c.names) << c.processors;
    }
}

TEST_F(PerfCountersTest, TotalsAreTheRoundedMeansOfWhatTheyCover)
{
    auto s = session(host(16, "2012R2", R"([{"name": "11111111-1111-1111-1111-111111111111", "elementName": "A",
        "state": "running", "processors": 8, "cpuLoad": 50}])"));
    // Twenty samples a second apart put the rounding to the test at more than one set of loads.
    for (int sample = 0; sample < 20; ++sample) {
        const wmi::QueryResult r = s->execQuery(kProcessorQuery, 48);
        // 16 processors, 2 node totals and 1 host total. The fixed indexes below rely on this
        // count and on the row order.
        ASSERT_EQ(r.objects.size(), 19u);
        std::vector<uint64_t> loads;
        for (const wmi::ObjectData &o : r.objects)
            loads.push_back(o.property("PercentProcessorTime")->value.toUInt64());
        // Rows 0 to 7 are node 0 and row 8 its total; rows 9 to 16 are node 1 and row 17 its
        // total; row 18 is the host.
        double node0 = 0, node1 = 0;
        for (size_t i = 0; i < 8; ++i) {
            node0 += double(loads[i]);
            node1 += double(loads[9 + i]);
        }
        EXPECT_EQ(loads[8], uint64_t(std::llround(node0 / 8))) << sample;
        EXPECT_EQ(loads[17], uint64_t(std::llround(node1 / 8))) << sample;
        // The host's total is the mean of the 16 processors, not of the two rounded node totals.
        // With node sums 4 and 0 the nodes show 1 (from 0.5) and 0; averaging those would round to
        // 1, while 4 / 16 = 0.25 gives 0.
        EXPECT_EQ(loads[18], uint64_t(std::llround((node0 + node1) / 16))) << sample;
        clock->advance(1000);
    }
}

TEST_F(PerfCountersTest, LoadMovesWithTheClockAndWithTheMachinesThatRun)
{
    const char *busy = R"([{"name": "11111111-1111-1111-1111-111111111111", "elementName": "A", "state": "running",
        "processors": 4, "cpuLoad": 90}])";
    auto total = [&](wmi::Session &s) {
        const wmi::QueryResult r =
            s.execQuery("SELECT PercentProcessorTime FROM Win32_PerfFormattedData_Counters_ProcessorInformation WHERE Name = '_Total'", 48);
        // An ASSERT cannot be used in a lambda that returns a value, so an empty result is
        // recorded as a failure and then answered with 0 to keep the index valid.
        EXPECT_EQ(r.objects.size(), 1u);
        return r.objects.empty() ? uint64_t(0) : r.objects[0].property("PercentProcessorTime")->value.toUInt64();
    };
    auto idleHost = session(host(4));
    std::set<uint64_t> idleValues;
    double idleSum = 0;
    for (int i = 0; i < 60; ++i) {
        const uint64_t v = total(*idleHost);
        // Asked again with the clock standing still, the counter must give the same value: load is
        // a matter of time, not of how often it is read.
        EXPECT_EQ(total(*idleHost), v) << "one value per second";
        idleValues.insert(v);
        idleSum += double(v);
        clock->advance(1000);
    }
    EXPECT_GT(idleValues.size(), 1u) << "the load moves with the clock";

    // From here on the idle host's lab is gone; only its sums are used. The busy machine has as
    // many processors as the host, so its load bears on all four.
    auto busyHost = session(host(4, "2012R2", busy));
    double busySum = 0;
    for (int i = 0; i < 60; ++i) {
        busySum += double(total(*busyHost));
        clock->advance(1000);
    }
    // Averages over 60 seconds are compared so that the movement of single values does not matter;
    // the busy host has to lie more than 40 points above the idle one.
    EXPECT_GT(busySum / 60, idleSum / 60 + 40);
}

TEST_F(PerfCountersTest, ServerTwoThousandEightHasNoProcessorInformationClass)
{
    auto old = session(host(4, "2008"));
    // Caught by hand because both the code and the text of the error are checked; reaching the
    // line after the query is a failure in itself.
    try {
        old->execQuery(kProcessorQuery, 48);
        ADD_FAILURE() << "the query answered";
    } catch (const wmi::WbemError &e) {
        EXPECT_EQ(e.code(), uint32_t(wmi::wbemErrInvalidClass));
        EXPECT_EQ(e.description(), "Invalid class");
    }
    // The next release has the class: four processors, the node's total and the host's total make
    // six rows.
    EXPECT_EQ(session(host(4, "2008R2"))->execQuery(kProcessorQuery, 48).objects.size(), 6u);
}

TEST_F(PerfCountersTest, EveryReleaseHasTheProcessorCountersWithTheirTotalLast)
{
    for (const char *generation : {"2008", "2008R2", "2012", "2012R2"}) {
        SCOPED_TRACE(generation);
        // This class names processors by number alone and has one total, without nodes: three
        // processors give four rows.
        auto s = session(host(3, generation, R"([
            {"name": "11111111-1111-1111-1111-111111111111", "elementName": "A", "state": "running", "processors": 2, "cpuLoad": 60}])"));
        clock->advance(5000);
        const wmi::QueryResult r =
            s->execQuery("SELECT Name, PercentProcessorTime FROM Win32_PerfFormattedData_PerfOS_Processor", 48);
        QStringList names;
        double sum = 0;
        for (const wmi::ObjectData &o : r.objects) {
            names << textOf(o, "Name");
            // The total is left out of the sum, or it would be counted into the mean it is
            // compared with.
            if (names.back() != "_Total")
                sum += double(o.property("PercentProcessorTime")->value.toUInt64());
        }
        EXPECT_EQ(names, (QStringList{"0", "1", "2", "_Total"}));
        ASSERT_EQ(r.objects.size(), 4u);
        // Loads of 20, 21 and 21 would give 62 / 3 = 20.67 and a total of 21. Both sides are whole
        // numbers, so comparing them as doubles is exact.
        EXPECT_EQ(double(r.objects[3].property("PercentProcessorTime")->value.toUInt64()), std::round(sum / 3));
    }
}

TEST_F(PerfCountersTest, MemoryCountsWhatTheHostAndItsRunningMachinesCommit)
{
    // 32768 MB, 2048 for the host, 4096 for the running machine; the saved one holds none.
    auto s = session(host(4, "2012R2", R"([
        {"name": "11111111-1111-1111-1111-111111111111", "elementName": "A", "state": "running", "memoryMB": 4096},
        {"name": "22222222-2222-2222-2222-222222222222", "elementName": "B", "state": "saved", "memoryMB": 8192}])"));
    const wmi::QueryResult r = s->execQuery("SELECT * FROM Win32_PerfFormattedData_PerfOS_Memory", 48);
    ASSERT_EQ(r.objects.size(), 1u);
    const wmi::ObjectData &m = r.objects[0];
    // The class has a single instance without a key, which WMI writes as =@; the last check
    // fetches it by that path.
    EXPECT_EQ(m.relPath, "Win32_PerfFormattedData_PerfOS_Memory=@");
    // 32768 - 2048 - 4096 = 26624. Had the saved machine's 8192 been counted, 18432 would be left.
    EXPECT_EQ(textOf(m, "AvailableMBytes"), "26624");
    EXPECT_EQ(textOf(m, "CommittedBytes"), QString::number(6144ull * 1024 * 1024));
    // The limit is 8192 MB more than the host's memory, 40960 MB in all, and it is the base of the
    // percentage below.
    EXPECT_EQ(textOf(m, "CommitLimit"), QString::number((32768ull + 8192) * 1024 * 1024));
    EXPECT_EQ(textOf(m, "PercentCommittedBytesInUse"), "15");   // 6144 / 40960
    EXPECT_EQ(m.property("PercentCommittedBytesInUse")->value.type(), wmi::CimType::UInt32);
    EXPECT_EQ(textOf(s->getObject("Win32_PerfFormattedData_PerfOS_Memory=@"), "AvailableMBytes"), "26624");
}

} // namespace
