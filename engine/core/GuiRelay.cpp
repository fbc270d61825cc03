#include "engine/core/GuiRelay.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <algorithm>
#include <utility>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);
#endif

namespace {

// The wake-up event is made on the raising thread and read on the GUI thread after a trip through
// Qt's event queue, whose locking ThreadSanitizer cannot see (Qt is not built with it); these two
// tell it about that hand-over.
void handOverEvent(QEvent *e)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(e);
#else
    Q_UNUSED(e);
#endif
}

void takeOverEvent(QEvent *e)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(e);
#else
    Q_UNUSED(e);
#endif
}

const QEvent::Type kRunPendingEvent = QEvent::Type(QEvent::User + 0x5a1);

// Receives the wake-up in the GUI thread's event loop and runs the queue there.
class RelayWaker final : public QObject {
public:
    bool event(QEvent *e) override
    {
        takeOverEvent(e);
        if (e->type() != kRunPendingEvent)
            return QObject::event(e);
        GuiRelay::instance().runPending();
        return true;
    }
};

} // namespace

GuiRelay &GuiRelay::instance()
{
    // Never freed: threads may still hand over work while the process ends.
    static GuiRelay *relay = new GuiRelay;
    return *relay;
}

GuiRelay::GuiRelay() = default;

bool GuiRelay::isGuiThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

void GuiRelay::wakeGuiThread()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    std::lock_guard lock(m_wakerMutex);
    if (!m_waker) {
        m_waker = new RelayWaker;
        if (m_waker->thread() != app->thread())
            m_waker->moveToThread(app->thread());
    }
    auto *wake = new QEvent(kRunPendingEvent);
    handOverEvent(wake);
    QCoreApplication::postEvent(m_waker, wake);
}

bool GuiRelay::synchronize(std::function<void()> work, const std::atomic<bool> *stopping)
{
    if (isGuiThread()) {
        work();
        return true;
    }
    auto job = std::make_shared<Job>();
    job->work = std::move(work);
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(job);
    }
    m_changed.notify_all();
    wakeGuiThread();

    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return job->done || (stopping && stopping->load()); });
    if (job->done) {
        // The error leaves the job here, so the exception is freed on this thread whichever side
        // lets go of the job last.
        if (std::exception_ptr error = std::exchange(job->error, nullptr)) {
            lock.unlock();
            std::rethrow_exception(error);
        }
        return true;
    }
    if (!job->started)
        m_queue.erase(std::remove(m_queue.begin(), m_queue.end(), job), m_queue.end());
    return false;
}

void GuiRelay::runPending()
{
    if (!isGuiThread())
        return;
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::lock_guard lock(m_mutex);
            if (m_queue.empty())
                return;
            job = m_queue.front();
            m_queue.pop_front();
            job->started = true;
        }
        std::exception_ptr error;
        try {
            job->work();
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard lock(m_mutex);
            job->error = std::move(error);
            job->done = true;
        }
        m_changed.notify_all();
    }
}

void GuiRelay::waitFor(const std::function<bool()> &done)
{
    const bool gui = isGuiThread();
    std::unique_lock lock(m_mutex);
    for (;;) {
        while (gui && !m_queue.empty()) {
            lock.unlock();
            runPending();
            lock.lock();
        }
        if (done())
            return;
        const unsigned generation = m_generation;
        m_changed.wait(lock, [&] { return (gui && !m_queue.empty()) || m_generation != generation; });
    }
}

void GuiRelay::wakeWaiters()
{
    {
        std::lock_guard lock(m_mutex);
        ++m_generation;
    }
    m_changed.notify_all();
}

void GuiRelay::stop(std::atomic<bool> &stopping)
{
    stopping = true;
    wakeWaiters();
}

int GuiRelay::pendingCount() const
{
    std::lock_guard lock(m_mutex);
    return int(m_queue.size());
}
