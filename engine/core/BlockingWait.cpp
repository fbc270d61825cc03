#include "engine/core/BlockingWait.h"

#include "engine/core/ExecThread.h"
#include "engine/core/GuiRelay.h"
#include "platform/Clock.h"

#include <QCoreApplication>

namespace {
int g_guiWaits = 0;   // GUI thread only

struct GuiWaitCount {
    const bool counted = GuiRelay::isGuiThread();
    GuiWaitCount()
    {
        if (counted)
            ++g_guiWaits;
    }
    ~GuiWaitCount()
    {
        if (counted)
            --g_guiWaits;
    }
};
} // namespace

int BlockingWaitsRunning()
{
    return g_guiWaits;
}

bool BlockingWait(const TExecCompletion &ACompletion, qint64 ADeadlineMs)
{
    const GuiWaitCount count;
    platform::Clock &clock = platform::Clock::current();
    while (!ACompletion.Finished() && ADeadlineMs > clock.monotonicMs()) {
        const qint64 stepEnd = clock.monotonicMs() + kBlockingWaitStepMs;
        // On the system clock the step passes here, in real time. A manual clock stands still
        // until the worker is done, has ended without a result, or waits for it.
        ACompletion.WaitFinished(std::chrono::milliseconds(kBlockingWaitStepMs), [&] {
            return ACompletion.Ended() || clock.waitsForTime(ACompletion.WorkerThread())
                   || clock.monotonicMs() >= stepEnd;
        });
        if (!ACompletion.Finished()) {
            const qint64 rest = stepEnd - clock.monotonicMs();
            if (rest > 0)
                clock.sleepMs(rest);
        }
        ProcessPendingMessages();
    }
    return ACompletion.Finished();
}

void ProcessPendingMessages()
{
    if (!GuiRelay::isGuiThread())
        return;
    GuiRelay::instance().runPending();
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}
