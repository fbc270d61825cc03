// Two switch passes of one host (the GUI thread's and the polling thread's) at once: the later
// one may not delete a switch that the earlier one stamped while it ran.
#include "SummaryLabFixture.h"

#include "engine/core/SwitchItem.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace summarytest;

// Waits for the flag, a while at most: a pass held back by the other one cannot raise it.
void awaitFor(const std::atomic<bool> &flag)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (!flag && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
}

class SwitchPassesTest : public SummaryLabTest {};

TEST_F(SwitchPassesTest, AnEarlierPassStampingDuringALaterOneLeavesTheSwitchInPlace)
{
    lab::SwitchDescription lan;
    lan.elementName = QStringLiteral("LAN");
    lan.kind = lab::SwitchKind::Internal;
    switches = {lan};
    startHost(lab::Generation::W2012R2, {});

    std::atomic<bool> earlierWaits{false}, releaseEarlier{false}, earlierDone{false};
    std::thread::id earlierThread;
    std::atomic<bool> laterHeld{false};
    tap->setHooks({[&](const QString &wql) {
        const bool switchList = wql.contains(QLatin1String("FROM Msvm_VirtualEthernetSwitch"));
        if (std::this_thread::get_id() == earlierThread) {
            // The earlier pass waits before it stamps, until the later one has stamped.
            if (switchList && !earlierWaits.exchange(true))
                awaitFor(releaseEarlier);
        } else if (!switchList && !laterHeld.exchange(true)) {
            // The later pass has stamped the switch: the earlier one stamps and ends meanwhile.
            releaseEarlier = true;
            awaitFor(earlierDone);
        }
    }, {}});

    std::atomic<bool> go{false};
    std::thread earlier([&] {
        while (!go)
            std::this_thread::yield();
        host->UpdateNWSwitches(nullptr);
        earlierDone = true;
    });
    earlierThread = earlier.get_id();
    go = true;
    awaitFor(earlierWaits);
    clock->advance(1000);
    host->UpdateNWSwitches(nullptr);
    earlier.join();
    tap->setHooks({});

    InventoryLock lock;
    ASSERT_EQ(host->HyperVNWSwitchCollection()->Count(), 1);
    EXPECT_EQ(host->HyperVNWSwitchCollection()->GetItem(0)->ElementName(), QStringLiteral("LAN"));
}

} // namespace
