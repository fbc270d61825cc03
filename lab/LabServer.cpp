/*
 * Answers JSON requests on a Unix domain socket by passing them to sessions of a wmi::Directory.
 * start() binds the socket and launches a thread for acceptLoop(), which gives an accepted
 * descriptor its own Connection record and a thread running serve(). serve() reads one message,
 * runs it and writes the answer before reading the next, so calls on one connection do not
 * overlap. The connection list and the stop flag are shared between threads under m_mutex. On
 * destruction the descriptors are shut down first to wake blocked threads, then the threads are
 * joined, and only then are the descriptors closed.
 */
#include "lab/LabServer.h"

#include "wmi/LabSocket.h"
#include "wmi/ObjectData.h"
#include "wmi/WbemError.h"

#include <QFile>
#include <QJsonArray>

#include <atomic>
#include <cstring>
#include <map>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace lab {

using namespace wmi;

// The thread keeps a reference to its record, so the record must stay at one address and may be
// erased only after the join. done is atomic because it is set by the connection's thread and read
// by others.
struct LabServer::Connection {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
};

namespace {

// A request that does not have the shape of one.
struct MalformedRequest {};

// The code travels as a double because JSON numbers are doubles here. A double holds every 32-bit
// value exactly, while a code such as 0x80041001 (2147749889) would not fit a signed int.
QJsonObject errorAnswer(uint32_t code, const QString &text)
{
    return {{QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), double(code)}, {QStringLiteral("text"), text}}}};
}

// A missing key gives an undefined value, so it is refused just like a value of the wrong type. An
// empty text passes.
QString text(const QJsonObject &m, const char *key)
{
    const QJsonValue v = m.value(QLatin1String(key));
    if (!v.isString())
        throw MalformedRequest{};
    return v.toString();
}

QJsonObject object(const QJsonObject &m, const char *key)
{
    const QJsonValue v = m.value(QLatin1String(key));
    if (!v.isObject())
        throw MalformedRequest{};
    return v.toObject();
}

int integer(const QJsonObject &m, const char *key)
{
    const QJsonValue v = m.value(QLatin1String(key));
    if (!v.isDouble())
        throw MalformedRequest{};
    // A number that is not whole, such as 2.5, comes back as 0, the default of toInt(), and is not
    // refused.
    return v.toInt();
}

} // namespace

LabServer::LabServer(std::shared_ptr<Directory> directory, QString socketPath, std::function<QJsonArray()> consoles)
    : m_directory(std::move(directory)), m_socketPath(std::move(socketPath)), m_consoles(std::move(consoles))
{
}

void LabServer::start()
{
    const QByteArray path = QFile::encodeName(m_socketPath);
    sockaddr_un address{};
    // A length equal to the array's size is refused too, which leaves room for the terminating
    // zero that the zeroed address supplies.
    if (size_t(path.size()) >= sizeof address.sun_path)
        throw std::runtime_error("the socket path is too long");
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    ::unlink(path.constData());   // a socket left by a program that ended
    m_listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0)
        throw std::runtime_error("no socket");
    // Owner-only from its creation on: nobody else can open it in between.
    const mode_t oldMask = ::umask(0177);
    // The mask 0177 leaves at most mode 0600. It applies to the whole process, so it is put back
    // right after bind, before anything can throw.
    const int bound = ::bind(m_listenFd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    ::umask(oldMask);
    if (bound != 0 || ::chmod(path.constData(), 0600) != 0 || ::listen(m_listenFd, 16) != 0) {
        ::close(m_listenFd);
        // Tells the destructor that there is no socket to shut down, close or unlink.
        m_listenFd = -1;
        throw std::runtime_error(std::string("cannot listen on ") + path.constData() + ": " + std::strerror(errno));
    }
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

LabServer::~LabServer()
{
    {
        // With the flag set under the lock, a new client is either already listed and shut down
        // here, or acceptLoop() sees the flag and closes it itself.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        for (const auto &c : m_connections)
            ::shutdown(c->fd, SHUT_RDWR);
    }
    // Wakes the blocked accept4. The lock is released by now, because acceptLoop() takes it before
    // it looks at the flag.
    if (m_listenFd >= 0)
        ::shutdown(m_listenFd, SHUT_RDWR);
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    for (const auto &c : m_connections)
        if (c->thread.joinable())
            c->thread.join();
    // Closing waits for the joins, since a closed descriptor number could be reused while a thread
    // still reads from it.
    for (const auto &c : m_connections)
        ::close(c->fd);
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        ::unlink(QFile::encodeName(m_socketPath).constData());
    }
}

int LabServer::connectionCount() const
{
    std::lock_guard lock(m_mutex);
    int n = 0;
    // Ended connections stay listed until the next accept, so they have to be skipped here.
    for (const auto &c : m_connections)
        n += c->done ? 0 : 1;
    return n;
}

void LabServer::acceptLoop()
{
    for (;;) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        // Taken only after accept4 returns, so waiting for a client blocks nobody. It is held
        // until the new thread is stored, so the destructor does not meet a record whose thread is
        // still to come.
        std::lock_guard lock(m_mutex);
        if (m_stopping) {
            if (fd >= 0)
                ::close(fd);
            return;
        }
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        // Connections that ended are let go here, so a long run does not gather them.
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            if ((*it)->done) {
                (*it)->thread.join();
                ::close((*it)->fd);
                it = m_connections.erase(it);
            } else {
                ++it;
            }
        }
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        // Stays valid after the move, which hands over the pointer and leaves the object where it
        // is.
        Connection &ref = *c;
        m_connections.push_back(std::move(c));
        ref.thread = std::thread([this, &ref] {
            serve(ref);
            // The client sees the end at once; the descriptor is closed when the thread is let go.
            ::shutdown(ref.fd, SHUT_RDWR);
            ref.done = true;
        });
    }
}

void LabServer::serve(Connection &connection)
{
    std::map<int, std::unique_ptr<Session>> sessions;   // this connection's own
    int nextSession = 1;
    for (;;) {
        const labsocket::ReadResult in = labsocket::readMessage(connection.fd);
        if (in.status == labsocket::ReadStatus::Closed)
            return;
        if (in.status == labsocket::ReadStatus::Oversized) {
            labsocket::writeMessage(connection.fd, errorAnswer(wbemErrInvalidParameter, QStringLiteral("Message too long")));
            return;
        }
        QJsonObject answer;
        try {
            if (in.status != labsocket::ReadStatus::Ok)
                throw MalformedRequest{};
            const QJsonObject &m = in.message;
            const QString op = text(m, "op");
            // Requests carry no session number, so they go to the session opened last: after
            // connects 1 and 2, a query runs on 2. Session 1 lives on until the connection ends.
            auto session = [&]() -> Session & {
                if (sessions.empty())
                    throw MalformedRequest{};
                return *sessions.rbegin()->second;
            };
            QJsonValue result;
            if (op == QLatin1String("describe")) {
                QJsonArray servers;
                for (const QString &name : m_directory->names())
                    servers.append(name);
                result = QJsonObject{{QStringLiteral("servers"), servers},
                                     {QStringLiteral("consoles"), m_consoles ? m_consoles() : QJsonArray()}};
            } else if (op == QLatin1String("connect")) {
                const QString server = text(m, "server");
                const ConnectRequest request = connectRequestFromJson(object(m, "request"));
                // The right side is evaluated first, so a connect that throws adds no entry and
                // uses up no number.
                sessions[nextSession++] = m_directory->resolve(server)->connect(request);
                result = true;
            } else if (op == QLatin1String("query")) {
                result = toJson(session().execQuery(text(m, "wql"), integer(m, "flags")));
            } else if (op == QLatin1String("get")) {
                result = toJson(session().getObject(text(m, "path")));
            } else if (op == QLatin1String("class")) {
                result = toJson(session().getClass(text(m, "name")));
            } else if (op == QLatin1String("method")) {
                std::optional<ObjectData> parameters;
                if (m.contains(QStringLiteral("in")))
                    parameters = objectFromJson(object(m, "in"));
                result = toJson(session().execMethod(text(m, "path"), text(m, "method"), parameters));
            } else if (op == QLatin1String("put")) {
                result = session().putInstance(objectFromJson(object(m, "instance")), integer(m, "flags"));
            } else if (op == QLatin1String("delete")) {
                session().deleteInstance(text(m, "path"));
                result = true;
            } else {
                throw MalformedRequest{};
            }
            answer = {{QStringLiteral("result"), result}};
        } catch (const MalformedRequest &) {
            labsocket::writeMessage(connection.fd, errorAnswer(wbemErrInvalidParameter, QStringLiteral("Malformed message")));
            return;
        } catch (const WbemError &e) {
            // A call that fails is an ordinary answer: the loop goes on and the sessions stay
            // usable.
            answer = errorAnswer(e.code(), e.description());
        } catch (const std::exception &e) {
            answer = errorAnswer(wbemErrFailed, QString::fromUtf8(e.what()));
        }
        if (!labsocket::writeMessage(connection.fd, answer))
            return;   // the client went away during the call
    }
}

} // namespace lab
