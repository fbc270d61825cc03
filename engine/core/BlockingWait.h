#pragma once
// The GUI thread's wait for the worker of a blocking operation: steps of 100 ms on the engine clock
// (platform::Clock::current()), each followed by the pending relays and window messages, so other
// handlers, timers and the engine's events run during the wait and may re-enter the caller.
#include <QtGlobal>

class TExecCompletion;

// One step's length on the engine clock.
constexpr qint64 kBlockingWaitStepMs = 100;

// Waits while ACompletion is not finished and ADeadlineMs (Clock::monotonicMs()) lies ahead. A step
// ends early when the worker finishes. On a clock whose time moves only when someone moves it (a
// test's manual clock), the step moves it by the step's length, but only once the worker is done,
// has ended without a result or itself waits for that clock (or has had a step's length of real
// time), so the worker's own progress decides the outcome, not the speed of this loop. Answers
// whether the worker finished.
bool BlockingWait(const TExecCompletion &ACompletion, qint64 ADeadlineMs);

// How many BlockingWait calls of the GUI thread are under way (nested ones each count): a window
// that closes while one runs would free what the handler below it still uses.
int BlockingWaitsRunning();

// Runs the relays handed to the GUI thread and its pending window messages once. Does nothing on
// another thread.
void ProcessPendingMessages();
