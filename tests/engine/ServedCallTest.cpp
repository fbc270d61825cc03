// A window's host call on a worker: its result, the events served while it runs, and a wait that
// runs out while the work goes on.
#include "engine/core/ServedCall.h"

#include "platform/Clock.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

class ServedCallTest : public ::testing::Test {
protected:
    void SetUp() override { platform::Clock::install(clock); }
    void TearDown() override
    {
        // A work the test left waiting may end now; nothing it captured is gone.
        clock->advance(1000000);
        platform::Clock::install(nullptr);
    }
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
};

TEST_F(ServedCallTest, AnswersTheWorksResultAndServesEventsMeanwhile)
{
    std::atomic<bool> served{false};
    QTimer::singleShot(0, [&] { served = true; });
    const std::optional<QVariant> result = CallServingEvents(nullptr, [] {
        // Waits on the engine clock, as a slow host does.
        platform::Clock::current().waitUntilMs(platform::Clock::current().monotonicMs() + 300);
        return QVariant(42);
    }, 5000);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->toInt(), 42);
    EXPECT_TRUE(served);
}

TEST_F(ServedCallTest, AWaitThatRunsOutAnswersNothingAndLeavesTheWorkRunning)
{
    auto finished = std::make_shared<std::atomic<bool>>(false);
    const std::optional<QVariant> result = CallServingEvents(nullptr, [finished] {
        platform::Clock::current().waitUntilMs(platform::Clock::current().monotonicMs() + 60000);
        *finished = true;
        return QVariant(true);
    }, 1000);
    EXPECT_FALSE(result.has_value());
    EXPECT_FALSE(*finished);
    // The work ends once its time has come; the clock it waits on must outlive that wait.
    clock->advance(60000);
    while (!*finished)
        std::this_thread::yield();
}

TEST_F(ServedCallTest, AWorkThatRaisesAnswersNothing)
{
    const std::optional<QVariant> result = CallServingEvents(nullptr, []() -> QVariant { throw 1; }, 1000);
    EXPECT_FALSE(result.has_value());
}

} // namespace
