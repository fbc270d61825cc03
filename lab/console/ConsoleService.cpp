/*
 * Serves each lab host's console over RDP from one loopback socket per host. The constructor opens
 * and publishes the endpoints, then starts a listener that gives each accepted socket its own
 * thread. That thread runs serve(), which finds the machine from the first bytes and passes the
 * socket to runPeer(), directly or, when TLS comes at once, through a socket pair fed by relay().
 * runPeer() drives the FreeRDP peer, whose callbacks check the logon and record keys, and calls
 * sendFrame() at the frame rate. Counters, threads and open sockets are shared under one mutex,
 * and the loops end once stopping is set.
 */
#include "lab/console/ConsoleService.h"

#include "lab/Host.h"
#include "lab/HostState.h"
#include "lab/Lab.h"
#include "lab/console/ConsoleCertificate.h"
#include "lab/console/ConsoleScreen.h"
#include "lab/console/PreconnectionPdu.h"
#include "platform/ComputerInfo.h"
#include "platform/rdp/RdpConnectionSettings.h"
#include "platform/rdp/RdpEndpoints.h"

#include <freerdp/freerdp.h>
#include <freerdp/input.h>
#include <freerdp/peer.h>
#include <freerdp/update.h>
#include <winpr/ssl.h>
#include <winpr/synch.h>
#include <winpr/wlog.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace lab {

namespace {

// Side in pixels of the squares in which the screen is compared and sent.
constexpr int kTile = 64;
constexpr quint32 kProtocolSsl = 1;
// Longest single wait of the polling loops, and so roughly how long an idle one takes to notice
// stopping.
constexpr int kPollMs = 100;
// Limits the wait for the pre-connection PDU and the byte after it; serve() lifts the limit before
// the RDP session starts.
constexpr int kFirstBytesTimeoutS = 10;

struct HostEndpoint {
    std::shared_ptr<Host> host;
    QStringList names;
    int listenFd = -1;
    quint16 port = 0;
    // Guarded by the service's record mutex.
    QStringList blobs;
    std::vector<ConsoleKey> keys;
    int refused = 0;
    int frames = 0;
};

} // namespace

struct ConsoleService::Impl {
    Lab &lab;
    ConsoleServiceOptions options;
    ConsoleCertificate certificate;
    std::vector<std::unique_ptr<HostEndpoint>> endpoints;
    // Atomic because the loops read it without taking the mutex.
    std::atomic<bool> stopping{false};
    std::thread listener;

    mutable std::mutex mutex;          // guards the records, the threads and the open sockets
    std::vector<std::thread> connections;
    std::set<int> openFds;             // shut down at the end so that no thread stays blocked
    int openConnections = 0;

    Impl(Lab &l, ConsoleServiceOptions o) : lab(l), options(o) {}

    // Takes no lock: the list of endpoints and their names is complete before the listener starts
    // and does not change afterwards. The returned pointer is valid as long as the service. When
    // two hosts share a name, the first one wins.
    HostEndpoint *endpoint(const QString &name) const
    {
        for (const auto &e : endpoints)
            for (const QString &n : e->names)
                if (n.compare(name, Qt::CaseInsensitive) == 0)
                    return e.get();
        return nullptr;
    }
    void track(int fd)
    {
        std::lock_guard lock(mutex);
        openFds.insert(fd);
    }
    void untrack(int fd)
    {
        std::lock_guard lock(mutex);
        openFds.erase(fd);
    }
    // The order matters: once closed, the number can be given to a newly accepted socket, and
    // untracking it then would remove the new socket's entry.
    void closeTracked(int fd)
    {
        untrack(fd);
        ::close(fd);
    }
    void listen();
    void serve(HostEndpoint *ep, int fd);
    void hold(int fd);
    void relay(int clientFd, int peerSide);
    void runPeer(HostEndpoint *ep, int peerFd, const QString &machineId);
};

namespace {

struct Connection {
    ConsoleService::Impl *service = nullptr;
    HostEndpoint *endpoint = nullptr;
    QString machineId;   // empty: the host's desktop
    // Set by peerActivate(); runPeer() sends no frame before that.
    bool activated = false;
    bool gone = false;   // the machine left the host
    // The screen as last sent in full, against which the next one is compared; null means that all
    // tiles must be sent.
    QImage last;
    quint64 frame = 0;
    quint32 frameId = 0;
};

struct PeerContext {
    rdpContext context;   // first: the library allocates ContextSize and casts
    Connection *connection;
};

// Valid because rdpContext is the first member of PeerContext and runPeer() stores the connection
// before it installs the callbacks.
Connection *connectionOf(rdpContext *context)
{
    return reinterpret_cast<PeerContext *>(context)->connection;
}

QString settingText(rdpSettings *s, size_t id)
{
    return QString::fromUtf8(freerdp_settings_get_string(s, id));
}

// The logon is checked once the client sent its logon information and before the server offers
// its capabilities, so that a refused client never reaches a session.
BOOL peerCapabilities(freerdp_peer *client)
{
    Connection *c = connectionOf(client->context);
    rdpSettings *s = client->settings;
    QString user = settingText(s, FreeRDP_Username);
    const QString domain = settingText(s, FreeRDP_Domain);
    // Joins the two parts into one name, so domain LAB and user admin become LAB\admin. A user
    // name that already holds a backslash is kept as it is.
    if (!domain.isEmpty() && !user.isEmpty() && !user.contains(QLatin1Char('\\')))
        user = domain + QLatin1Char('\\') + user;
    if (!c->endpoint->host->acceptsCredentials(user, settingText(s, FreeRDP_Password))) {
        {
            // The lock covers only the counter, so that the mutex is not held while the error is
            // sent to the client.
            std::lock_guard lock(c->service->mutex);
            ++c->endpoint->refused;
        }
        // The client learns why before the session ends.
        freerdp_set_error_info(client->context->rdp, ERRINFO_SERVER_INSUFFICIENT_PRIVILEGES);
        freerdp_send_error_info(client->context->rdp);
        return FALSE;
    }
    return TRUE;
}

// The client may have asked for another desktop size. The tiles are cut for the size in the
// service's options, so that size is put back into the settings and the client is told to resize.
BOOL peerPostConnect(freerdp_peer *client)
{
    Connection *c = connectionOf(client->context);
    rdpSettings *s = client->settings;
    const int w = c->service->options.width, h = c->service->options.height;
    if (freerdp_settings_get_uint32(s, FreeRDP_DesktopWidth) != uint32_t(w) ||
        freerdp_settings_get_uint32(s, FreeRDP_DesktopHeight) != uint32_t(h)) {
        freerdp_settings_set_uint32(s, FreeRDP_DesktopWidth, uint32_t(w));
        freerdp_settings_set_uint32(s, FreeRDP_DesktopHeight, uint32_t(h));
        client->update->DesktopResize(client->update->context);
    }
    return TRUE;
}

BOOL peerActivate(freerdp_peer *client)
{
    Connection *c = connectionOf(client->context);
    c->activated = true;
    c->last = QImage();   // everything again after a reactivation
    return TRUE;
}

// Runs on the connection's thread while tests may read the keys from another, hence the lock. A
// key counts as down when the release flag is missing.
BOOL peerKeyboard(rdpInput *input, UINT16 flags, UINT16 code)
{
    Connection *c = connectionOf(input->context);
    std::lock_guard lock(c->service->mutex);
    c->endpoint->keys.push_back({code, (flags & KBD_FLAGS_EXTENDED) != 0, (flags & KBD_FLAGS_RELEASE) == 0});
    return TRUE;
}

// These three kinds of input are accepted and dropped; only the scancode keys above are recorded.
BOOL peerUnicode(rdpInput *, UINT16, UINT16) { return TRUE; }
BOOL peerMouse(rdpInput *, UINT16, UINT16, UINT16) { return TRUE; }
BOOL peerSynchronize(rdpInput *, UINT32) { return TRUE; }

// Compares the rows of one tile byte by byte, at four bytes a pixel as in the RGB32 screens of
// drawConsoleScreen(). The size check comes first because the rectangle need not fit inside an
// image of another size.
bool tileChanged(const QImage &a, const QImage &b, const QRect &r)
{
    if (a.size() != b.size())
        return true;
    for (int y = r.top(); y <= r.bottom(); ++y)
        if (memcmp(a.constScanLine(y) + r.left() * 4, b.constScanLine(y) + r.left() * 4, size_t(r.width()) * 4) != 0)
            return true;
    return false;
}

// Draws the screen and sends the tiles that changed, raw and bottom-up, between frame markers.
bool sendFrame(freerdp_peer *client, Connection &c)
{
    const ConsoleView view = consoleView(*c.endpoint->host, c.machineId);
    // The machine can be removed during a session; gone then ends the loop in runPeer().
    if (!view.found) {
        c.gone = true;
        return false;
    }
    const QSize size(c.service->options.width, c.service->options.height);
    const QImage screen = drawConsoleScreen(view, size, c.frame++);
    std::vector<QRect> tiles;
    for (int y = 0; y < size.height(); y += kTile)
        for (int x = 0; x < size.width(); x += kTile) {
            // Tiles at the right and bottom edges are cut to the screen: 1024 by 768 gives 16 by
            // 12 full tiles, while a height of 600 leaves a last row only 24 pixels high.
            const QRect r(x, y, std::min(kTile, size.width() - x), std::min(kTile, size.height() - y));
            if (c.last.isNull() || tileChanged(screen, c.last, r))
                tiles.push_back(r);
        }
    // An unchanged screen is a success without a frame: nothing is sent and the frame counter
    // stays.
    if (tiles.empty())
        return true;
    rdpUpdate *update = client->update;
    SURFACE_FRAME_MARKER marker{SURFACECMD_FRAMEACTION_BEGIN, ++c.frameId};
    if (!update->SurfaceFrameMarker(update->context, &marker))
        return false;
    // One buffer large enough for a full tile serves them all; a smaller tile packs its rows
    // tightly at the front.
    QByteArray bits(kTile * kTile * 4, Qt::Uninitialized);
    for (const QRect &r : tiles) {
        // Row 0 of the buffer takes the tile's lowest line, which gives the bottom-up order.
        for (int row = 0; row < r.height(); ++row)
            memcpy(bits.data() + size_t(row) * r.width() * 4, screen.constScanLine(r.bottom() - row) + r.left() * 4, size_t(r.width()) * 4);
        SURFACE_BITS_COMMAND cmd{};
        cmd.cmdType = CMDTYPE_SET_SURFACE_BITS;
        cmd.destLeft = uint32_t(r.left());
        cmd.destTop = uint32_t(r.top());
        // QRect's right() and bottom() are the last pixel inside, so one is added to get the edge:
        // a tile at x 64 with width 64 has right() 127 and is sent with 128.
        cmd.destRight = uint32_t(r.right() + 1);
        cmd.destBottom = uint32_t(r.bottom() + 1);
        cmd.bmp.bpp = 32;
        cmd.bmp.codecID = 0;   // RDP_CODEC_ID_NONE
        cmd.bmp.width = UINT16(r.width());
        cmd.bmp.height = UINT16(r.height());
        cmd.bmp.bitmapDataLength = uint32_t(r.width() * r.height() * 4);
        cmd.bmp.bitmapData = reinterpret_cast<BYTE *>(bits.data());
        if (!update->SurfaceBits(update->context, &cmd))
            return false;
    }
    marker.frameAction = SURFACECMD_FRAMEACTION_END;
    if (!update->SurfaceFrameMarker(update->context, &marker))
        return false;
    // Remembered only after the end marker went out. The failures above return false, which ends
    // the connection, so a partly sent screen is not compared against.
    c.last = screen;
    std::lock_guard lock(c.service->mutex);
    ++c.endpoint->frames;
    return true;
}

// Returns a listening socket and stores its port in the argument, or returns -1 and leaves the
// port alone.
int listenOnLoopback(quint16 &port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free one; getsockname() below writes the chosen port back into
    // the same structure.
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

// Collects the names under which the host can be looked up. The order is kept, since removing
// duplicates leaves the first occurrence in place.
QStringList publishedNamesOf(Host &host)
{
    QStringList names = host.names();
    names << host.computerName() << host.withState([](HostState &s) { return s.dnsHostName(); });
    if (host.isLocal()) {
        // The console of the local host is opened under the computer's fully qualified name.
        const auto info = platform::ComputerInfo::current();
        const QString name = info->computerName();
        const QString domain = info->dnsDomainName();
        names << QStringLiteral("localhost") << name;
        if (!domain.isEmpty())
            names << name + QLatin1Char('.') + domain;
    }
    // Parts that are not set would otherwise be published as an empty name.
    names.removeAll(QString());
    names.removeDuplicates();
    return names;
}

} // namespace

// Waits on all the listening sockets at once. Entry i of fds belongs to endpoint i, which is how
// an accepted socket finds its host.
void ConsoleService::Impl::listen()
{
    std::vector<pollfd> fds;
    for (const auto &e : endpoints)
        fds.push_back({e->listenFd, POLLIN, 0});
    while (!stopping) {
        if (::poll(fds.data(), fds.size(), kPollMs) <= 0)
            continue;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            const int fd = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            // Tracked before its thread starts, so that the destructor can shut the socket down
            // whatever the thread is blocked on.
            track(fd);
            HostEndpoint *ep = endpoints[i].get();
            // Held while the thread is added; a connection that ends at once waits here before it
            // lowers the count.
            std::lock_guard lock(mutex);
            ++openConnections;
            connections.emplace_back([this, ep, fd] {
                serve(ep, fd);
                std::lock_guard lock(mutex);
                --openConnections;
            });
        }
    }
}

// Reads and throws away what the client sends, until the client closes or the service stops.
void ConsoleService::Impl::hold(int fd)
{
    char sink[512];
    pollfd p{fd, POLLIN, 0};
    while (!stopping) {
        if (::poll(&p, 1, kPollMs) > 0 && ::recv(fd, sink, sizeof sink, 0) <= 0)
            break;
    }
    closeTracked(fd);
}

void ConsoleService::Impl::serve(HostEndpoint *ep, int fd)
{
    // A host that is down takes the connection and never answers, as a silent host on the wire.
    if (ep->host->isDown()) {
        hold(fd);
        return;
    }
    // Without a limit, a client that connects and sends nothing would keep this thread in
    // peekByte().
    timeval timeout{kFirstBytesTimeoutS, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    int first = peekByte(fd);
    QString machineId;
    // 0x03 starts a TPKT packet, so the client went straight to the X.224 negotiation without
    // naming a machine and gets the host's desktop. Anything else must be a pre-connection PDU.
    if (first != 0x03) {
        const std::optional<QString> blob = first < 0 ? std::nullopt : readPreconnectionPdu(fd);
        // A PDU with an empty blob, as version 1 gives, counts as unknown and is closed; the
        // desktop is reached only by sending no PDU.
        const bool known = blob && !blob->isEmpty() &&
                           ep->host->withState([&](HostState &s) { return s.machine(*blob) != nullptr; });
        // The blob is noted before the unknown ones are turned away, so those are in the list too.
        if (blob) {
            std::lock_guard lock(mutex);
            ep->blobs << *blob;
        }
        if (!known) {
            closeTracked(fd);
            return;
        }
        machineId = *blob;
        // The PDU has been taken off the socket, so this looks at what follows it: 0x03 for a
        // normal negotiation or 0x16 for a TLS handshake record.
        first = peekByte(fd);
    }
    // A zero time-out means none; a session may stay silent for as long as its user does nothing.
    timeval none{0, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
    if (first == 0x03) {
        runPeer(ep, fd, machineId);
        return;
    }
    if (first != 0x16) {
        closeTracked(fd);
        return;
    }
    // TLS straight after the PDU: the peer is given the negotiation the client skipped, its answer
    // is dropped, and the rest is relayed both ways.
    int pair[2];
    // pair[1] becomes the peer's socket and pair[0] stands for the wire: what relay() writes there
    // looks to the library like the client's traffic.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        closeTracked(fd);
        return;
    }
    track(pair[0]);
    track(pair[1]);
    // Written before the relay starts, so the peer reads the made-up request ahead of the client's
    // first TLS bytes.
    const QByteArray request = x224ConnectionRequest(kProtocolSsl);
    if (!writeAll(pair[0], request.constData(), request.size())) {
        closeTracked(pair[0]);
        closeTracked(pair[1]);
        closeTracked(fd);
        return;
    }
    std::thread relayThread([this, fd, side = pair[0]] { relay(fd, side); });
    // Blocks for the whole session and also disposes of pair[1], which is why only the other two
    // sockets are closed below.
    runPeer(ep, pair[1], machineId);
    ::shutdown(pair[0], SHUT_RDWR);
    ::shutdown(fd, SHUT_RDWR);
    // The shutdowns above wake the relay from a blocking read. It must have ended before the
    // sockets are closed, or it could go on using a number that already belongs to another
    // connection.
    relayThread.join();
    closeTracked(pair[0]);
    closeTracked(fd);
}

void ConsoleService::Impl::relay(int clientFd, int peerSide)
{
    QByteArray confirm;
    // Takes exactly one packet, the peer's answer to the made-up request, which the client never
    // asked for. Bytes after it are left on the socket for the loop below.
    if (!readTpkt(peerSide, confirm)) {
        ::shutdown(clientFd, SHUT_RDWR);
        return;
    }
    pollfd fds[2] = {{clientFd, POLLIN, 0}, {peerSide, POLLIN, 0}};
    char buffer[65536];
    while (!stopping) {
        if (::poll(fds, 2, kPollMs) <= 0)
            continue;
        bool ended = false;
        for (int i = 0; i < 2 && !ended; ++i) {
            // Hang-ups and errors are let through to recv(), whose result then ends the relay.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
            // What came from one side goes to the other: index 0 writes to 1 and 1 to 0. A closed
            // side or a failed write ends both directions.
            ended = n <= 0 || !writeAll(fds[1 - i].fd, buffer, n);
        }
        if (ended)
            break;
    }
    ::shutdown(clientFd, SHUT_RDWR);
    ::shutdown(peerSide, SHUT_RDWR);
}

void ConsoleService::Impl::runPeer(HostEndpoint *ep, int peerFd, const QString &machineId)
{
    // Lives on this thread's stack while the peer's context points to it, so the context must be
    // freed before this function returns.
    Connection c;
    c.service = this;
    c.endpoint = ep;
    c.machineId = machineId;
    freerdp_peer *client = freerdp_peer_new(peerFd);
    if (!client) {
        closeTracked(peerFd);
        return;
    }
    // Must be set before the context is created, because the library allocates this many bytes,
    // with room for the connection pointer.
    client->ContextSize = sizeof(PeerContext);
    if (!freerdp_peer_context_new(client)) {
        freerdp_peer_free(client);
        closeTracked(peerFd);
        return;
    }
    reinterpret_cast<PeerContext *>(client->context)->connection = &c;
    rdpSettings *s = client->settings;
    freerdp_settings_set_string(s, FreeRDP_CertificateFile, certificate.certificateFile().toUtf8().constData());
    freerdp_settings_set_string(s, FreeRDP_PrivateKeyFile, certificate.privateKeyFile().toUtf8().constData());
    // TLS is the only security layer offered. With NLA off, the user name and password arrive in
    // the logon information, where peerCapabilities() checks them.
    freerdp_settings_set_bool(s, FreeRDP_RdpSecurity, FALSE);
    freerdp_settings_set_bool(s, FreeRDP_TlsSecurity, TRUE);
    freerdp_settings_set_bool(s, FreeRDP_NlaSecurity, FALSE);
    // Matches the four bytes a pixel that sendFrame() copies out of the screen. With both codecs
    // below turned off, the tiles go out raw.
    freerdp_settings_set_uint32(s, FreeRDP_ColorDepth, 32);
    freerdp_settings_set_bool(s, FreeRDP_SurfaceCommandsEnabled, TRUE);
    freerdp_settings_set_bool(s, FreeRDP_SurfaceFrameMarkerEnabled, TRUE);
    freerdp_settings_set_bool(s, FreeRDP_RemoteFxCodec, FALSE);
    freerdp_settings_set_bool(s, FreeRDP_NSCodec, FALSE);
    freerdp_settings_set_uint32(s, FreeRDP_DesktopWidth, uint32_t(options.width));
    freerdp_settings_set_uint32(s, FreeRDP_DesktopHeight, uint32_t(options.height));
    client->Capabilities = peerCapabilities;
    client->PostConnect = peerPostConnect;
    client->Activate = peerActivate;
    client->input->KeyboardEvent = peerKeyboard;
    client->input->UnicodeKeyboardEvent = peerUnicode;
    client->input->MouseEvent = peerMouse;
    client->input->ExtendedMouseEvent = peerMouse;
    client->input->SynchronizeEvent = peerSynchronize;

    using Clock = std::chrono::steady_clock;
    // 15 frames a second give 1000 / 15 = 66 ms. A rate of zero or less is taken as one, which
    // avoids a division by zero.
    const auto period = std::chrono::milliseconds(1000 / std::max(1, options.framesPerSecond));
    auto next = Clock::now();
    if (client->Initialize(client)) {
        while (!stopping && !c.gone) {
            HANDLE handles[32];
            const DWORD count = client->GetEventHandles(client, handles, 32);
            if (count == 0)
                break;
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
            // Wakes for network traffic or when the next frame is due. An overdue frame gives a
            // negative wait, raised to 0, and the upper bound lets the loop see stopping.
            if (WaitForMultipleObjects(count, handles, FALSE, DWORD(std::clamp<long long>(wait, 0, kPollMs))) == WAIT_FAILED)
                break;
            if (!client->CheckFileDescriptor(client))
                break;
            if (c.activated && Clock::now() >= next) {
                if (!sendFrame(client, c))
                    break;
                // Counted from now and not from the missed time, so a slow frame is not followed
                // by a burst to catch up.
                next = Clock::now() + period;
            }
        }
    }
    untrack(peerFd);   // the library closes it
    client->Disconnect(client);
    freerdp_peer_context_free(client);
    freerdp_peer_free(client);
}

ConsoleService::ConsoleService(Lab &lab, ConsoleServiceOptions options) : d(std::make_unique<Impl>(lab, options))
{
    // Without it OpenSSL 3 lacks what the library's TLS needs.
    winpr_InitializeSSL(WINPR_SSL_INIT_DEFAULT);
    // A client that goes away is the service's daily bread, not an error; WLOG_LEVEL still rules.
    if (qEnvironmentVariableIsEmpty("WLOG_LEVEL"))
        WLog_SetLogLevel(WLog_GetRoot(), WLOG_FATAL);
    // All sockets are opened before any name is published, so a failure here leaves no published
    // endpoint behind.
    for (const std::shared_ptr<Host> &host : lab.hosts()) {
        auto ep = std::make_unique<HostEndpoint>();
        ep->host = host;
        ep->names = publishedNamesOf(*host);
        ep->listenFd = listenOnLoopback(ep->port);
        if (ep->listenFd < 0) {
            // The destructor does not run when a constructor throws, so the sockets opened so far
            // are closed by hand.
            for (const auto &e : d->endpoints)
                ::close(e->listenFd);
            throw std::runtime_error("the console service cannot listen on the loopback address");
        }
        d->endpoints.push_back(std::move(ep));
    }
    // Both service ports lead to the same socket; serve() tells a machine from the desktop by the
    // first bytes, not by the port.
    for (const auto &e : d->endpoints)
        for (const QString &name : e->names)
            for (quint16 servicePort : {platform::rdp::kVmConsolePort, platform::rdp::kHostDesktopPort})
                platform::rdp::publishEndpoint(name, servicePort, {QStringLiteral("127.0.0.1"), e->port});
    d->listener = std::thread([this] { d->listen(); });
}

ConsoleService::~ConsoleService()
{
    // The names go first, so that no new client is sent to an endpoint that is closing.
    for (const auto &e : d->endpoints)
        for (const QString &name : e->names)
            for (quint16 servicePort : {platform::rdp::kVmConsolePort, platform::rdp::kHostDesktopPort})
                platform::rdp::withdrawEndpoint(name, servicePort);
    d->stopping = true;
    // Once the listener has ended, no thread or socket of a new connection can be added behind the
    // steps below.
    d->listener.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(d->mutex);
        for (int fd : d->openFds)
            ::shutdown(fd, SHUT_RDWR);
        // The threads are moved out and joined without the lock, since each needs the mutex to
        // untrack its sockets and lower the count; joining under it would deadlock.
        threads.swap(d->connections);
    }
    for (std::thread &t : threads)
        t.join();
    for (const auto &e : d->endpoints)
        ::close(e->listenFd);
}

// Needs no lock, because the port is fixed before the constructor returns.
quint16 ConsoleService::port(const QString &hostName) const
{
    const HostEndpoint *e = d->endpoint(hostName);
    return e ? e->port : 0;
}

std::vector<QStringList> ConsoleService::publishedNames() const
{
    std::vector<QStringList> result;
    for (const auto &e : d->endpoints)
        result.push_back(e->names);
    return result;
}

// Returns a copy made under the lock, as connection threads may be adding to the list; an unknown
// host gives an empty one.
QStringList ConsoleService::routedBlobs(const QString &hostName) const
{
    std::lock_guard lock(d->mutex);
    const HostEndpoint *e = d->endpoint(hostName);
    return e ? e->blobs : QStringList();
}

std::vector<ConsoleKey> ConsoleService::keys(const QString &hostName) const
{
    std::lock_guard lock(d->mutex);
    const HostEndpoint *e = d->endpoint(hostName);
    return e ? e->keys : std::vector<ConsoleKey>();
}

int ConsoleService::refusedLogons(const QString &hostName) const
{
    std::lock_guard lock(d->mutex);
    const HostEndpoint *e = d->endpoint(hostName);
    return e ? e->refused : 0;
}

int ConsoleService::framesSent(const QString &hostName) const
{
    std::lock_guard lock(d->mutex);
    const HostEndpoint *e = d->endpoint(hostName);
    return e ? e->frames : 0;
}

// Counts the accepted connections whose serve() has not returned, including those held by a host
// that is down.
int ConsoleService::openConnections() const
{
    std::lock_guard lock(d->mutex);
    return d->openConnections;
}

} // namespace lab
