#include "engine/core/ConcreteJobItem.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

const QString kWeb01 = QStringLiteral("5F1E0D3C-2B4A-4978-8A6B-1C2D3E4F5A6B");
const QString kDb01 = QStringLiteral("0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9");

TEST(ConcreteJobCollection, PollsInsertNewestFirstAndStampCreation)
{
    auto clock = std::make_shared<platform::ManualClock>();
    platform::Clock::install(clock);
    {
        TConcreteJobCollection jobs;
        TConcreteJobItem *older = jobs.Insert(0);
        clock->advance(5000);
        TConcreteJobItem *newer = jobs.Insert(0);
        TConcreteJobItem *appended = jobs.Add();

        EXPECT_EQ(jobs[0], newer);
        EXPECT_EQ(jobs[1], older);
        EXPECT_EQ(jobs[2], appended);
        EXPECT_EQ(older->CreatedDateTime(), platform::encodeDateTime(2026, 1, 5, 9, 0, 0, 0));
        EXPECT_EQ(newer->CreatedDateTime(), platform::encodeDateTime(2026, 1, 5, 9, 0, 5, 0));
        EXPECT_EQ(newer->LastPoll, 0.0) << "zero until a poll stamps it";
        EXPECT_FALSE(newer->Handled());
        EXPECT_THROW(jobs.Insert(4), std::out_of_range);
        EXPECT_EQ(jobs.Count(), 3);
    }
    platform::Clock::install(nullptr);
}

TEST(ConcreteJobCollection, Lookups)
{
    TConcreteJobCollection jobs;
    const struct {
        QString instanceID, machine;
    } hostJobs[] = {
        {"8C3A5E1F-2B4D-4F60-9A7B-1C2D3E4F5061", kWeb01},
        {"9D4B6F20-3C5E-4071-8B8C-2D3E4F506172", ""},   // a host job without a machine
        {"AE5C7031-4D6F-4182-9C9D-3E4F50617283", kWeb01},
        {"BF6D8142-5E70-4293-8DAE-4F5061728394", kDb01},
    };
    for (const auto &j : hostJobs) {
        TConcreteJobItem *job = jobs.Add();
        job->FInstanceID = j.instanceID;
        job->FComputerSystemName = j.machine;
    }

    const struct {
        const char *what;
        QString instanceID;
        int expected;
    } byID[] = {
        {"key as written", "AE5C7031-4D6F-4182-9C9D-3E4F50617283", 2},
        {"key in another case", "ae5c7031-4d6f-4182-9c9d-3e4f50617283", -1},
        {"part of a key", "AE5C7031", -1},
    };
    for (const auto &c : byID) {
        TConcreteJobItem *hit = jobs.ItemByInstanceID(c.instanceID);
        EXPECT_EQ(hit ? hit->Index() : -1, c.expected) << c.what;
    }

    const struct {
        const char *what;
        QString machine;
        int start, expected, startAfter;
    } byMachine[] = {
        {"first job of a machine", kWeb01, 0, 0, 0},
        {"its next job", kWeb01, 1, 2, 2},
        {"no more: index stays", kWeb01, 3, -1, 3},
        {"past the end", kDb01, 4, -1, 4},
        {"below zero", kDb01, -1, -1, -1},
        {"the machine name is compared exactly", kDb01.toLower(), 0, -1, 0},
    };
    for (const auto &c : byMachine) {
        int index = c.start;
        TConcreteJobItem *hit = jobs.ItemByComputerSystemName(c.machine, index);
        EXPECT_EQ(hit ? hit->Index() : -1, c.expected) << c.what;
        EXPECT_EQ(index, c.startAfter) << c.what;
    }
}

} // namespace
