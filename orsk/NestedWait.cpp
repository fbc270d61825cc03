/*
 * Counts running waits: construction adds one, destruction removes it.
 */
#include "orsk/NestedWait.h"

namespace {
int g_running = 0;
}

TNestedWait::TNestedWait()
{
    ++g_running;
}

TNestedWait::~TNestedWait()
{
    --g_running;
}

int TNestedWait::Running()
{
    return g_running;
}
