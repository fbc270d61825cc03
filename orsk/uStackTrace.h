#pragma once
// The stack-trace hook of the programs: exceptions of the platform::TracedError family capture the
// raiser's stack when they are made; this gives that trace as text for the reports that show it
// ("Message : %s : Trace %s").
#include "platform/StackTrace.h"

#include <QString>

// One line per frame; empty for an exception that carries no trace.
inline QString GetStackInfoString(const std::exception &E)
{
    return platform::stackTraceOf(E);
}
