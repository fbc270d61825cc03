#pragma once
// A host call that a window makes (a ...Int worker with its own connection, a small read) run on a
// one-shot worker while the calling GUI thread keeps serving events, as a blocking operation waits.
// The worker is counted in its host, so the host outlives it; the caller holds no item across the
// wait and looks up again, by identity, whatever it needs afterwards.
#include <QVariant>

#include <functional>
#include <optional>

class THyperVServerItem;

// Runs AWork for AServer (none: a worker counted in no host) and waits at most AWaitMs on the engine
// clock. Answers the work's result; nothing when the host is being destroyed, the work raised, or
// the wait ran out (the work then runs on alone and its result is dropped). AWork must capture
// nothing that the caller frees: it may outlive the call.
std::optional<QVariant> CallServingEvents(THyperVServerItem *AServer, std::function<QVariant()> AWork, qint64 AWaitMs);
