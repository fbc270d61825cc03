#include "engine/core/ServedCall.h"

#include "engine/core/BlockingWait.h"
#include "engine/core/ExecThread.h"
#include "platform/Clock.h"

std::optional<QVariant> CallServingEvents(THyperVServerItem *AServer, std::function<QVariant()> AWork, qint64 AWaitMs)
{
    const qint64 deadline = platform::Clock::current().monotonicMs() + AWaitMs;
    std::shared_ptr<TExecThread> thread = TExecThread::Create(QStringLiteral("Call"));
    thread->Server = AServer;
    thread->SkipConnectionTest = true;   // the work applies its own rules
    thread->CallWork = std::move(AWork);
    if (!thread->Start())
        return std::nullopt;
    const std::shared_ptr<TExecCompletion> completion = thread->Completion();
    if (!BlockingWait(*completion, deadline))
        return std::nullopt;
    return completion->Result();
}
