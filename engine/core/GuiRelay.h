#pragma once
// Hands work to the GUI thread and waits for it: the engine's events are raised there while the
// thread that raises them blocks. The queue and its waits are plain std:: primitives; the Qt side
// only wakes the GUI thread (a data-less posted event), which then runs the queue. The GUI thread
// also runs the queue from the blocking operations' wait loop (runPending) and while it waits for a
// thread to end (waitFor), so a thread that raises an event on its way out never deadlocks its
// joiner.
//
// The GUI thread is the thread of the QCoreApplication; without one, every thread counts as the
// GUI thread and work runs where it is handed over.
//
// Never hand over work while holding InventoryLock: the work on the GUI thread may need it.
// A thread that is stopped while it waits here must be told through its stopping flag (stop()),
// or its joiner must wait with waitFor(); otherwise a handler that frees the thread's host would
// wait for a thread that waits for the handler.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

class QObject;

class GuiRelay {
public:
    static GuiRelay &instance();
    static bool isGuiThread();

    // Runs work on the GUI thread and returns once it has run: directly when called there,
    // otherwise queued, blocking the caller meanwhile. An exception of the work reaches the caller.
    // When *stopping becomes true (followed by wakeWaiters()) before the work has run, the caller
    // stops waiting and false is returned: work not yet started is dropped, work already running
    // finishes on the GUI thread on its own. True when the work has run.
    bool synchronize(std::function<void()> work, const std::atomic<bool> *stopping = nullptr);

    // GUI thread: runs the queued work, also work queued meanwhile. Elsewhere it does nothing.
    void runPending();

    // GUI thread: runs queued work until done() holds; done() is tested after each wake-up, so
    // whoever makes it true calls wakeWaiters() afterwards. Elsewhere it only waits.
    void waitFor(const std::function<bool()> &done);

    // Wakes every waiter to test its condition again (a stopping flag set, a thread ended).
    void wakeWaiters();
    // Sets a thread's stopping flag and wakes it if it waits in synchronize.
    void stop(std::atomic<bool> &stopping);

    int pendingCount() const;

private:
    struct Job {
        std::function<void()> work;
        bool started = false;
        bool done = false;
        std::exception_ptr error;
    };

    GuiRelay();
    void wakeGuiThread();

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;   // a job queued or done, or wakeWaiters()
    std::deque<std::shared_ptr<Job>> m_queue;
    unsigned m_generation = 0;           // counts wakeWaiters() calls
    std::mutex m_wakerMutex;
    QObject *m_waker = nullptr;          // lives in the GUI thread; made at the first wake, never freed
};
