// The all-machine poll of a host's polling thread ends once the thread is told to stop: no
// summary call follows the one under way, so a host's or the component's destruction does not
// wait for the rest of a slow pass.
#include "SummaryLabFixture.h"

#include "engine/core/BlockingWait.h"
#include "engine/core/ServerThread.h"

#include <chrono>
#include <thread>

namespace {

using namespace summarytest;

std::vector<lab::MachineDescription> tenMachines()
{
    std::vector<lab::MachineDescription> machines;
    for (int i = 0; i < 10; ++i)
        machines.push_back(machineOf(QStringLiteral("E1E2E3E4-0000-4000-8000-0000000000%1").arg(i, 2, 10, QLatin1Char('0')),
                                     QStringLiteral("VM%1").arg(i)));
    return machines;
}

class SummaryRefreshStopTest : public SummaryLabTest {};

TEST_F(SummaryRefreshStopTest, APollingThreadToldToStopEndsItsPassAfterTheCallUnderWay)
{
    manager->SetPollingThreads(true);
    manager->SetActive(true);
    // No ping comes due (the lab here has no local computer to ping from).
    manager->SetReconnectMilliSec(2 * 24 * 3600 * 1000);
    std::atomic<int> summaries{0};
    tap->setHooks({nullptr, [&](const wmi::ObjectData &in, wmi::ObjectData &) {
                       if (in.property(QStringLiteral("RequestedInformation")) && ++summaries == 2)
                           host->TerminatePollingThreads();
                   }});
    startHost(lab::Generation::W2012R2, tenMachines());
    host->SetActive(true);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!host->UpdateThread->Finished() && std::chrono::steady_clock::now() < deadline) {
        ProcessPendingMessages();
        clock->advance(200);
        std::this_thread::yield();
    }
    ASSERT_TRUE(host->UpdateThread->Finished());
    EXPECT_EQ(summaries.load(), 2);
    tap->setHooks({});
}

} // namespace
