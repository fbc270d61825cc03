/*
 * Runs each remote-desktop connection on a detached thread and passes frames, state and input
 * between it and the session's thread. connectTo() makes a Worker that the session, the thread and
 * the posted calls share, so the last of them frees it. The thread copies frames into
 * Worker::image and reports through post(); input goes the other way through queue(), which sets
 * an event that the loop in run() waits on. Worker::mutex guards this exchange. A worker whose
 * owner is cleared runs to its end without signalling.
 */
#include "platform/rdp/RdpSession.h"

#include "platform/rdp/FreeRdpSettings.h"

#include <freerdp/client.h>
#include <freerdp/error.h>
#include <freerdp/freerdp.h>
#include <freerdp/gdi/gdi.h>
#include <freerdp/input.h>
#include <freerdp/locale/keyboard.h>
#include <freerdp/primitives.h>
#include <winpr/synch.h>
#include <winpr/wlog.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace platform::rdp {

namespace {

std::atomic<int> g_running{0};
std::mutex g_runningMutex;
std::condition_variable g_runningEnded;

struct InputEvent {
    enum Kind { Key, Mouse } kind = Key;
    quint32 code = 0;   // Key: scancode; Mouse: pointer flags
    bool down = false;
    int x = 0, y = 0;
};

constexpr quint16 kPtrMove = 0x0800, kPtrDown = 0x8000, kPtrButton1 = 0x1000, kPtrButton2 = 0x2000,
                  kPtrButton3 = 0x4000, kPtrWheel = 0x0200, kPtrWheelNegative = 0x0100;

} // namespace

struct RdpSession::Worker : std::enable_shared_from_this<RdpSession::Worker> {
    RdpConnectionSettings settings;

    std::mutex mutex;               // guards everything below
    RdpSession *owner = nullptr;    // none once the session is gone: nothing is posted any more
    freerdp *instance = nullptr;    // while the thread owns one; only freerdp_abort_connect from outside
    bool stop = false;
    bool connectedNow = false;
    std::deque<InputEvent> input;
    QImage image;
    QRect dirty;
    bool framePosted = false;
    HANDLE wake = nullptr;          // manual reset: set with each request to the thread

    // Runs f(owner) on the owner's thread, unless the owner is gone or has moved on to another
    // connection by then.
    template <typename F>
    void post(F f)
    {
        // Posting under the lock keeps the owner alive for the call, since the session's
        // destructor needs this mutex to clear owner. The mutex is not recursive, so no caller may
        // hold it already.
        std::lock_guard lock(mutex);
        if (!owner)
            return;
        QMetaObject::invokeMethod(owner, [w = shared_from_this(), f] {
            RdpSession *o;
            {
                std::lock_guard lock(w->mutex);
                o = w->owner;
            }
            // The lock is released by now, so a slot may call back into the session, which takes
            // the mutex itself.
            if (o)
                f(o);
        }, Qt::QueuedConnection);
    }
    void requestStop()
    {
        std::lock_guard lock(mutex);
        stop = true;
        // The abort makes a pending freerdp_connect() give up; the event ends the wait of an
        // established session. run() clears instance under this mutex before it frees the context,
        // so the pointer is still valid here.
        if (instance)
            freerdp_abort_connect(instance);
        if (wake)
            SetEvent(wake);
    }
    void run();
};

namespace {

struct ClientContext {
    rdpContext context;   // first: the library allocates ContextSize and casts
    RdpSession::Worker *worker;
};

RdpSession::Worker *workerOf(rdpContext *context)
{
    return reinterpret_cast<ClientContext *>(context)->worker;
}

// Copies what the library drew since the last time into the shared image.
void flushFrame(rdpContext *context)
{
    rdpGdi *gdi = context->gdi;
    if (!gdi || !gdi->primary)
        return;
    HGDI_WND hwnd = gdi->primary->hdc->hwnd;
    if (!hwnd || !hwnd->invalid || hwnd->invalid->null)
        return;
    RdpSession::Worker *w = workerOf(context);
    QRect r(hwnd->invalid->x, hwnd->invalid->y, hwnd->invalid->w, hwnd->invalid->h);
    // Marks the region as taken. Both endPaint() and surfaceFrameMarker() come here, and the
    // second would otherwise copy the same pixels again.
    hwnd->invalid->null = TRUE;
    hwnd->ninvalid = 0;
    bool announce = false;
    {
        std::lock_guard lock(w->mutex);
        // For the first frame or a new size the fresh image has no contents, so the whole desktop
        // is copied.
        if (w->image.width() != int(gdi->width) || w->image.height() != int(gdi->height)) {
            w->image = QImage(int(gdi->width), int(gdi->height), QImage::Format_RGB32);
            r = w->image.rect();
        }
        r = r.intersected(w->image.rect());
        if (r.isEmpty())
            return;
        // Both buffers use 4 bytes a pixel but may differ in row length, so rows are copied one by
        // one. A region of 20 x 3 at (10, 5) copies 80 bytes from byte 40 of rows 5, 6 and 7.
        const int bytes = r.width() * 4;
        for (int y = r.top(); y <= r.bottom(); ++y)
            memcpy(w->image.scanLine(y) + r.left() * 4, gdi->primary_buffer + size_t(y) * gdi->stride + r.left() * 4, size_t(bytes));
        // At most one frame call is queued: later regions merge into dirty until handleFrame()
        // takes it, so a slow window gets one larger update instead of a growing queue.
        w->dirty = w->dirty.united(r);
        announce = !w->framePosted;
        w->framePosted = true;
    }
    // Outside the lock, because post() takes the same mutex.
    if (announce)
        w->post([](RdpSession *o) { o->handleFrame(); });
}

BOOL beginPaint(rdpContext *context)
{
    if (context->gdi && context->gdi->primary)
        context->gdi->primary->hdc->hwnd->invalid->null = TRUE;
    return TRUE;
}

BOOL endPaint(rdpContext *context)
{
    flushFrame(context);
    return TRUE;
}

pSurfaceFrameMarker g_gdiFrameMarker = nullptr;   // the library's own, the same for every session

BOOL surfaceFrameMarker(rdpContext *context, const SURFACE_FRAME_MARKER *marker)
{
    BOOL ok = g_gdiFrameMarker ? g_gdiFrameMarker(context, marker) : TRUE;
    if (marker->frameAction == SURFACECMD_FRAMEACTION_END)
        flushFrame(context);
    return ok;
}

BOOL desktopResize(rdpContext *context)
{
    // The library calls this with the new size already in its settings. The shared image is
    // replaced by a black one, and dirty is emptied because its coordinates belonged to the old
    // size.
    rdpSettings *s = context->settings;
    if (!gdi_resize(context->gdi, freerdp_settings_get_uint32(s, FreeRDP_DesktopWidth),
                    freerdp_settings_get_uint32(s, FreeRDP_DesktopHeight)))
        return FALSE;
    RdpSession::Worker *w = workerOf(context);
    const QSize size(int(context->gdi->width), int(context->gdi->height));
    {
        std::lock_guard lock(w->mutex);
        w->image = QImage(size, QImage::Format_RGB32);
        w->image.fill(Qt::black);
        w->dirty = QRect();
    }
    w->post([size](RdpSession *o) { Q_EMIT o->desktopResized(size); });
    return TRUE;
}

BOOL preConnect(freerdp *instance)
{
    return TRUE;
}

BOOL postConnect(freerdp *instance)
{
    // gdi_init() comes first: it makes the drawing surface and installs the library's own
    // handlers, which would otherwise overwrite those set below. The library's frame marker is
    // kept for surfaceFrameMarker() to call.
    if (!gdi_init(instance, PIXEL_FORMAT_BGRX32))
        return FALSE;
    rdpUpdate *update = instance->context->update;
    update->BeginPaint = beginPaint;
    update->EndPaint = endPaint;
    update->DesktopResize = desktopResize;
    g_gdiFrameMarker = update->SurfaceFrameMarker;
    update->SurfaceFrameMarker = surfaceFrameMarker;
    return TRUE;
}

void postDisconnect(freerdp *instance)
{
    gdi_free(instance);
}

// Never a dialog on this thread: missing credentials end the connection, the window asks.
BOOL authenticate(freerdp *, char **, char **, char **)
{
    return FALSE;
}

// Reached only where the certificate is checked (not a lab endpoint): nothing here can ask the user,
// so an unknown certificate is refused rather than taken on trust.
DWORD verifyCertificate(freerdp *, const char *, UINT16, const char *, const char *, const char *, const char *, DWORD)
{
    return 0;
}

DWORD verifyChangedCertificate(freerdp *, const char *, UINT16, const char *, const char *, const char *,
                               const char *, const char *, const char *, const char *, DWORD)
{
    return 0;
}

int logonErrorInfo(freerdp *, UINT32, UINT32)
{
    return 1;
}

// Called from within freerdp_client_context_new(), before run() stores the worker in the context,
// so nothing here may use workerOf().
BOOL clientNew(freerdp *instance, rdpContext *)
{
    instance->PreConnect = preConnect;
    instance->PostConnect = postConnect;
    instance->PostDisconnect = postDisconnect;
    instance->Authenticate = authenticate;
    instance->VerifyCertificateEx = verifyCertificate;
    instance->VerifyChangedCertificateEx = verifyChangedCertificate;
    instance->LogonErrorInfo = logonErrorInfo;
    return TRUE;
}

bool credentialsRefused(UINT32 error)
{
    switch (error) {
    case FREERDP_ERROR_CONNECT_LOGON_FAILURE:
    case FREERDP_ERROR_CONNECT_WRONG_PASSWORD:
    case FREERDP_ERROR_CONNECT_NO_OR_MISSING_CREDENTIALS:
    case FREERDP_ERROR_AUTHENTICATION_FAILED:
    case FREERDP_ERROR_SERVER_FRESH_CREDENTIALS_REQUIRED:
    case FREERDP_ERROR_CONNECT_ACCOUNT_EXPIRED:
    case FREERDP_ERROR_CONNECT_ACCESS_DENIED:
    case FREERDP_ERROR_CONNECT_PASSWORD_EXPIRED:
    case FREERDP_ERROR_CONNECT_PASSWORD_CERTAINLY_EXPIRED:
    case FREERDP_ERROR_CONNECT_PASSWORD_MUST_CHANGE:
    case FREERDP_ERROR_CONNECT_ACCOUNT_DISABLED:
    case FREERDP_ERROR_CONNECT_ACCOUNT_LOCKED_OUT:
    case FREERDP_ERROR_CONNECT_ACCOUNT_RESTRICTION:
    case MAKE_FREERDP_ERROR(ERRINFO, ERRINFO_SERVER_INSUFFICIENT_PRIVILEGES):
        return true;
    default:
        return false;
    }
}

// The order decides: a local stop wins over whatever error the abort left behind, then come
// refused credentials, even after a session was up, and an unknown name. The server is given as
// the cause only if the session had been connected.
int reasonOf(UINT32 error, bool wasConnected, bool stopped)
{
    if (stopped)
        return kReasonLocal;
    if (credentialsRefused(error))
        return error == FREERDP_ERROR_SERVER_FRESH_CREDENTIALS_REQUIRED ? kReasonFreshCredentialsRequired : kReasonLogonFailed;
    if (error == FREERDP_ERROR_DNS_NAME_NOT_FOUND)
        return kReasonDnsLookupFailed;
    if (!wasConnected)
        return kReasonConnectFailed;
    return kReasonRemoteByServer;
}

} // namespace

// Connects, pumps events until either side ends the session, then tears down. Each path, even one
// without a context, finishes by posting disconnected.
void RdpSession::Worker::run()
{
    RDP_CLIENT_ENTRY_POINTS entry{};
    entry.Version = RDP_CLIENT_INTERFACE_VERSION;
    entry.Size = sizeof(RDP_CLIENT_ENTRY_POINTS_V1);
    entry.ContextSize = sizeof(ClientContext);
    entry.ClientNew = clientNew;
    rdpContext *context = freerdp_client_context_new(&entry);
    bool wasConnected = false;
    UINT32 error = 0;
    bool stopped = false;
    if (context) {
        reinterpret_cast<ClientContext *>(context)->worker = this;
        if (!applyConnectionSettings(settings, context->settings))
            error = FREERDP_ERROR_CONNECT_FAILED;
        {
            std::lock_guard lock(mutex);
            // Publishing instance and reading stop in one locked step leaves no gap: an earlier
            // stop is seen here, a later one finds the instance to abort.
            instance = context->instance;
            stopped = stop;
        }
        if (!error && !stopped && freerdp_connect(context->instance)) {
            wasConnected = true;
            {
                std::lock_guard lock(mutex);
                connectedNow = true;
            }
            post([](RdpSession *o) { Q_EMIT o->connected(); });
            rdpInput *in = context->input;
            for (;;) {
                HANDLE handles[MAXIMUM_WAIT_OBJECTS];
                // One slot stays free for wake, which is added after the library's handles.
                DWORD count = freerdp_get_event_handles(context, handles, MAXIMUM_WAIT_OBJECTS - 1);
                if (count == 0)
                    break;
                handles[count++] = wake;
                WaitForMultipleObjects(count, handles, FALSE, 250);
                std::deque<InputEvent> pending;
                {
                    std::lock_guard lock(mutex);
                    // queue() and requestStop() set the event under this same mutex, so a request
                    // made after the reset sets it again and is not lost.
                    ResetEvent(wake);
                    if (stop)
                        break;
                    pending.swap(input);
                }
                // Sent without the lock, so the network does not hold up a thread that is queueing
                // more. Negative coordinates go out as 0.
                for (const InputEvent &e : pending) {
                    if (e.kind == InputEvent::Key)
                        freerdp_input_send_keyboard_event_ex(in, e.down, e.code);
                    else
                        freerdp_input_send_mouse_event(in, UINT16(e.code), UINT16(std::max(0, e.x)), UINT16(std::max(0, e.y)));
                }
                if (!freerdp_check_event_handles(context) || freerdp_shall_disconnect(context->instance))
                    break;
            }
        }
        // A refused setting keeps its own error; otherwise the library's is read before the
        // disconnect.
        if (!error)
            error = freerdp_get_last_error(context);
        {
            std::lock_guard lock(mutex);
            stopped = stop;
            connectedNow = false;
        }
        freerdp_disconnect(context->instance);
        {
            std::lock_guard lock(mutex);
            instance = nullptr;
        }
        freerdp_client_context_free(context);
    } else {
        error = FREERDP_ERROR_CONNECT_FAILED;
    }
    const int reason = reasonOf(error, wasConnected, stopped);
    const QString text = error ? QString::fromUtf8(freerdp_get_last_error_string(error)) : QString();
    post([reason, text](RdpSession *o) { Q_EMIT o->disconnected(reason, text); });
}

RdpSession::RdpSession(QObject *parent) : QObject(parent)
{
    connect(this, &RdpSession::connected, this, [this] { m_connected = true; });
    connect(this, &RdpSession::disconnected, this, [this] { m_connected = false; });
}

// Does not wait for the thread. Clearing owner first keeps the last signal from being posted to a
// dying object, while the thread's own reference keeps the worker alive until it is done.
RdpSession::~RdpSession()
{
    if (m_worker) {
        {
            std::lock_guard lock(m_worker->mutex);
            m_worker->owner = nullptr;
        }
        m_worker->requestStop();
    }
}

void RdpSession::connectTo(const RdpConnectionSettings &settings)
{
    // A second call replaces the connection. The old worker loses its owner before it is stopped,
    // so no disconnected signal comes from it, which is why m_connected is reset by hand below.
    if (m_worker) {
        {
            std::lock_guard lock(m_worker->mutex);
            m_worker->owner = nullptr;
        }
        m_worker->requestStop();
    }
    m_connected = false;
    auto worker = std::make_shared<Worker>();
    worker->settings = settings;
    worker->owner = this;
    worker->wake = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    m_worker = worker;
    Q_EMIT connecting();
    ++g_running;
    std::thread([worker] {
        worker->run();
        CloseHandle(worker->wake);
        {
            std::lock_guard lock(worker->mutex);
            worker->wake = nullptr;
        }
        {
            std::lock_guard lock(g_runningMutex);
            // Lowered under the mutex, so a waiter between its test and its sleep cannot miss the
            // drop to zero.
            --g_running;
        }
        g_runningEnded.notify_all();
    }).detach();
}

void RdpSession::disconnectSession()
{
    if (m_worker)
        m_worker->requestStop();
}

QImage RdpSession::frame() const
{
    if (!m_worker)
        return {};
    std::lock_guard lock(m_worker->mutex);
    // A deep copy, since the thread goes on writing to image once the lock is released.
    return m_worker->image.copy();
}

QSize RdpSession::desktopSize() const
{
    if (!m_worker)
        return {};
    std::lock_guard lock(m_worker->mutex);
    return m_worker->image.size();
}

// m_worker is the worker that posted this, as post() drops calls whose owner was cleared. Taking
// dirty and lowering framePosted in one locked step means a region drawn afterwards is posted
// anew. A resize may have emptied dirty meanwhile; then nothing is emitted.
void RdpSession::handleFrame()
{
    QRect dirty;
    {
        std::lock_guard lock(m_worker->mutex);
        dirty = m_worker->dirty;
        m_worker->dirty = QRect();
        m_worker->framePosted = false;
    }
    if (!dirty.isEmpty())
        Q_EMIT frameUpdated(dirty);
}

namespace {

// Drops input while the session is not up or is stopping, so keys typed during connecting do not
// reach the server later.
void queue(const std::shared_ptr<RdpSession::Worker> &w, const InputEvent &e)
{
    if (!w)
        return;
    std::lock_guard lock(w->mutex);
    if (!w->connectedNow || w->stop)
        return;
    w->input.push_back(e);
    SetEvent(w->wake);
}

} // namespace

void RdpSession::sendKey(quint32 rdpScancode, bool down)
{
    queue(m_worker, {InputEvent::Key, rdpScancode, down});
}

void RdpSession::sendCtrlAltDel()
{
    // Released in the reverse order of pressing; the queue keeps the order of the six events.
    for (quint32 code : {kScancodeLeftControl, kScancodeLeftAlt, kScancodeDelete})
        sendKey(code, true);
    for (quint32 code : {kScancodeDelete, kScancodeLeftAlt, kScancodeLeftControl})
        sendKey(code, false);
}

void RdpSession::sendMouseMove(int x, int y)
{
    queue(m_worker, {InputEvent::Mouse, kPtrMove, false, x, y});
}

void RdpSession::sendMouseButton(MouseButton button, bool down, int x, int y)
{
    // A left press is 0x1000 | 0x8000 = 0x9000 and its release 0x1000. A button that is neither
    // left nor right counts as the third.
    quint32 flags = button == MouseButton::Left ? kPtrButton1 : button == MouseButton::Right ? kPtrButton2 : kPtrButton3;
    if (down)
        flags |= kPtrDown;
    queue(m_worker, {InputEvent::Mouse, flags, down, x, y});
}

void RdpSession::sendWheel(int delta, int x, int y)
{
    if (delta == 0)
        return;
    // The turn is a nine-bit two's complement number with kPtrWheelNegative as its sign bit. A
    // delta of 120 gives 0x278, -120 gives 0x300 | 0x88 = 0x388, and -300 is capped at 255 and
    // gives 0x301.
    quint32 flags = kPtrWheel | quint32(std::min(std::abs(delta), 0xFF));
    if (delta < 0)
        flags = kPtrWheel | kPtrWheelNegative | quint32((0x100 - std::min(std::abs(delta), 0xFF)) & 0xFF);
    queue(m_worker, {InputEvent::Mouse, flags, false, x, y});
}

// Does its setup once per process, however often it is called. primitives_get() runs on its own
// thread so the caller need not wait; g_running counts that thread too, so runningConnections()
// includes it until it ends.
void RdpSession::prepare()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The library's informational lines are for its own developers; WLOG_LEVEL still rules.
        if (qEnvironmentVariableIsEmpty("WLOG_LEVEL"))
            WLog_SetLogLevel(WLog_GetRoot(), WLOG_ERROR);
        freerdp_keyboard_init(0);
        ++g_running;
        std::thread([] {
            primitives_get();
            {
                std::lock_guard lock(g_runningMutex);
                --g_running;
            }
            g_runningEnded.notify_all();
        }).detach();
    });
}

int RdpSession::runningConnections()
{
    return g_running.load();
}

// Returns true at once if nothing runs, and false when timeoutMs passes first. It stops no session
// itself, so callers do that beforehand.
bool RdpSession::waitForConnectionsToEnd(int timeoutMs)
{
    std::unique_lock lock(g_runningMutex);
    return g_runningEnded.wait_for(lock, std::chrono::milliseconds(timeoutMs), [] { return g_running.load() == 0; });
}

quint32 rdpScancodeFromX11Keycode(quint32 keycode)
{
    // Has to come before the lookup, because it sets up the keycode map that the lookup reads.
    RdpSession::prepare();
    return keycode ? freerdp_keyboard_get_rdp_scancode_from_x11_keycode(keycode) : 0;
}

quint32 rdpScancodeFromQtKey(int key)
{
    // Built on first use. Letters in a keyboard row have consecutive scancodes, so E, third in its
    // row, is 0x10 + 2 = 0x12. Qt's letter keys equal the upper-case ASCII codes, hence the plain
    // characters as keys.
    static const QHash<int, quint32> table = [] {
        QHash<int, quint32> t;
        const char *row1 = "QWERTYUIOP", *row2 = "ASDFGHJKL", *row3 = "ZXCVBNM";
        for (int i = 0; row1[i]; ++i)
            t.insert(row1[i], quint32(0x10 + i));
        for (int i = 0; row2[i]; ++i)
            t.insert(row2[i], quint32(0x1E + i));
        for (int i = 0; row3[i]; ++i)
            t.insert(row3[i], quint32(0x2C + i));
        // 1 gives 0x02 and 9 gives 0x0A; 0 sits after 9 on the keyboard and is set apart as 0x0B.
        for (int i = 1; i <= 9; ++i)
            t.insert(Qt::Key_0 + i, quint32(0x01 + i));
        t.insert(Qt::Key_0, 0x0B);
        for (int i = 0; i < 10; ++i)
            t.insert(Qt::Key_F1 + i, quint32(0x3B + i));
        t.insert(Qt::Key_F11, 0x57);
        t.insert(Qt::Key_F12, 0x58);
        t.insert(Qt::Key_Escape, 0x01);
        t.insert(Qt::Key_Tab, 0x0F);
        t.insert(Qt::Key_Backspace, 0x0E);
        t.insert(Qt::Key_Return, 0x1C);
        // The 0x100 bit marks an extended key: the keypad's Enter is Return's 0x1C with that bit
        // added.
        t.insert(Qt::Key_Enter, 0x11C);
        t.insert(Qt::Key_Space, 0x39);
        t.insert(Qt::Key_Control, kScancodeLeftControl);
        t.insert(Qt::Key_Alt, kScancodeLeftAlt);
        t.insert(Qt::Key_Shift, 0x2A);
        t.insert(Qt::Key_Meta, 0x15B);
        t.insert(Qt::Key_Insert, kScancodeInsert);
        t.insert(Qt::Key_Delete, kScancodeDelete);
        t.insert(Qt::Key_Home, kScancodeHome);
        t.insert(Qt::Key_End, kScancodeEnd);
        t.insert(Qt::Key_PageUp, 0x149);
        t.insert(Qt::Key_PageDown, 0x151);
        t.insert(Qt::Key_Left, kScancodeLeft);
        t.insert(Qt::Key_Right, 0x14D);
        t.insert(Qt::Key_Up, 0x148);
        t.insert(Qt::Key_Down, 0x150);
        t.insert(Qt::Key_Minus, 0x0C);
        t.insert(Qt::Key_Equal, 0x0D);
        t.insert(Qt::Key_Comma, 0x33);
        t.insert(Qt::Key_Period, 0x34);
        t.insert(Qt::Key_Slash, 0x35);
        return t;
    }();
    return table.value(key, 0);
}

} // namespace platform::rdp
