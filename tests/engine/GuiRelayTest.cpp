// The test thread is the GUI thread (the test program runs inside a QCoreApplication).
#include "engine/core/GuiRelay.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace {

struct Raiser {
    // Starts a thread that hands work to the GUI thread; finished is set (and the waiters woken)
    // once synchronize has returned.
    void start(std::function<void()> work, const std::atomic<bool> *stopping = nullptr)
    {
        thread = std::thread([this, work = std::move(work), stopping] {
            try {
                result = GuiRelay::instance().synchronize(work, stopping) ? 1 : 0;
            } catch (const std::exception &e) {
                error = e.what();
            }
            finished = true;
            GuiRelay::instance().wakeWaiters();
        });
    }
    // Without running the queue: the thread's work is queued, or the thread is gone.
    void waitQueued() const
    {
        while (GuiRelay::instance().pendingCount() == 0 && !finished)
            std::this_thread::yield();
    }

    std::thread thread;
    std::atomic<bool> finished{false};
    std::atomic<int> result{-1};
    std::string error;
};

TEST(GuiRelay, OnTheGuiThreadTheWorkRunsAtOnce)
{
    ASSERT_TRUE(GuiRelay::isGuiThread());
    bool ran = false;
    EXPECT_TRUE(GuiRelay::instance().synchronize([&] { ran = true; }));
    EXPECT_TRUE(ran);
    EXPECT_EQ(GuiRelay::instance().pendingCount(), 0);
}

TEST(GuiRelay, WorkRunsOnTheGuiThreadWhileItsRaiserWaits)
{
    const std::thread::id gui = std::this_thread::get_id();
    std::thread::id ranOn;
    bool raiserWasWaiting = false;
    Raiser raiser;
    raiser.start([&] {
        ranOn = std::this_thread::get_id();
        raiserWasWaiting = !raiser.finished;
    });
    GuiRelay::instance().waitFor([&] { return bool(raiser.finished); });
    raiser.thread.join();
    EXPECT_EQ(ranOn, gui);
    EXPECT_TRUE(raiserWasWaiting);
    EXPECT_EQ(raiser.result, 1);
}

TEST(GuiRelay, TheEventLoopRunsQueuedWork)
{
    Raiser raiser;
    std::atomic<bool> ran{false};
    raiser.start([&] { ran = true; });
    for (int i = 0; i < 1000 && !ran; ++i)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    raiser.thread.join();
    EXPECT_TRUE(ran);
    EXPECT_EQ(raiser.result, 1);
}

TEST(GuiRelay, WorkThatWaitsRunsOtherRelaysMeanwhile)
{
    Raiser outer, inner;
    std::vector<std::string> order;
    outer.start([&] {
        order.push_back("outer begins");
        // A handler that starts a blocking wait: relays queued meanwhile still run.
        inner.start([&] { order.push_back("inner"); });
        GuiRelay::instance().waitFor([&] { return bool(inner.finished); });
        order.push_back("outer ends");
    });
    GuiRelay::instance().waitFor([&] { return bool(outer.finished); });
    outer.thread.join();
    inner.thread.join();
    EXPECT_EQ(order, (std::vector<std::string>{"outer begins", "inner", "outer ends"}));
    EXPECT_EQ(outer.result, 1);
    EXPECT_EQ(inner.result, 1);
}

TEST(GuiRelay, AnExceptionOfTheWorkReachesTheRaiser)
{
    Raiser raiser;
    raiser.start([] { throw std::runtime_error("handler failed"); });
    GuiRelay::instance().waitFor([&] { return bool(raiser.finished); });
    raiser.thread.join();
    EXPECT_EQ(raiser.error, "handler failed");
}

TEST(GuiRelay, StoppingDropsWorkNotYetStarted)
{
    std::atomic<bool> stopping{false};
    bool ran = false;
    Raiser raiser;
    raiser.start([&] { ran = true; }, &stopping);
    raiser.waitQueued();
    // The GUI thread stops the thread and joins it without running the queue.
    GuiRelay::instance().stop(stopping);
    raiser.thread.join();
    EXPECT_EQ(raiser.result, 0);
    GuiRelay::instance().runPending();
    EXPECT_FALSE(ran);
    EXPECT_EQ(GuiRelay::instance().pendingCount(), 0);
}

TEST(GuiRelay, AHandlerMayStopAndJoinTheThreadThatRaisedIt)
{
    std::atomic<bool> stopping{false};
    bool joined = false;
    Raiser raiser;
    raiser.start(
        [&] {
            // e.g. the handler removes the host whose polling thread raised the event
            GuiRelay::instance().stop(stopping);
            raiser.thread.join();
            joined = true;
        },
        &stopping);
    raiser.waitQueued();
    GuiRelay::instance().runPending();
    EXPECT_TRUE(joined);
    EXPECT_EQ(raiser.result, 0);
}

TEST(GuiRelay, JoinerRunsTheRelaysOfAThreadOnItsWayOut)
{
    std::atomic<bool> stopping{false};
    std::atomic<int> relays{0};
    std::atomic<bool> finished{false};
    std::thread poller([&] {
        while (!stopping)
            GuiRelay::instance().synchronize([&] { ++relays; }, &stopping);
        // A last event after being told to stop; the joiner must still let it through.
        GuiRelay::instance().synchronize([&] { ++relays; });
        finished = true;
        GuiRelay::instance().wakeWaiters();
    });
    GuiRelay::instance().waitFor([&] { return relays >= 3; });
    GuiRelay::instance().stop(stopping);
    GuiRelay::instance().waitFor([&] { return bool(finished); });
    poller.join();
    EXPECT_GE(relays, 4);
}

} // namespace
