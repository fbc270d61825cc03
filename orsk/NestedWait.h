#pragma once
// A wait of the GUI thread that serves events: a blocking connection, a host call on a worker,
// the search walk, a modal dialog (the engine's BlockingWait counts its own waits as well). While one runs, the handler below it still holds the window and
// the items it works on, so the program's close waits until the last has ended.
class TNestedWait {
public:
    TNestedWait();
    ~TNestedWait();
    TNestedWait(const TNestedWait &) = delete;
    TNestedWait &operator=(const TNestedWait &) = delete;

    // How many waits run now (GUI thread only).
    static int Running();
};
