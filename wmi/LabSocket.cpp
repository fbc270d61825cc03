#include "wmi/LabSocket.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace wmi::labsocket {

namespace {

bool readAll(int fd, char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

} // namespace

bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        // No SIGPIPE when the peer has gone: the write fails instead.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

ReadResult readMessage(int fd)
{
    unsigned char header[4];
    if (!readAll(fd, reinterpret_cast<char *>(header), sizeof header))
        return {ReadStatus::Closed, {}};
    const uint32_t length = (uint32_t(header[0]) << 24) | (uint32_t(header[1]) << 16) | (uint32_t(header[2]) << 8) | header[3];
    if (length > kMaxMessageBytes)
        return {ReadStatus::Oversized, {}};
    QByteArray body(qsizetype(length), Qt::Uninitialized);
    if (length > 0 && !readAll(fd, body.data(), length))
        return {ReadStatus::Closed, {}};
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return {ReadStatus::Malformed, {}};
    return {ReadStatus::Ok, doc.object()};
}

bool writeMessage(int fd, const QJsonObject &message)
{
    const QByteArray body = QJsonDocument(message).toJson(QJsonDocument::Compact);
    if (uint64_t(body.size()) > kMaxMessageBytes)
        return false;
    const uint32_t length = uint32_t(body.size());
    const unsigned char header[4] = {uchar(length >> 24), uchar(length >> 16), uchar(length >> 8), uchar(length)};
    return writeAll(fd, reinterpret_cast<const char *>(header), sizeof header) && writeAll(fd, body.constData(), size_t(body.size()));
}

int connectTo(const QString &socketPath)
{
    const QByteArray path = QFile::encodeName(socketPath);
    sockaddr_un address{};
    if (size_t(path.size()) >= sizeof address.sun_path)
        return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

QString runtimeSocketPath(const QString &name)
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath() + QStringLiteral("/vantrix-") + QString::number(::getuid());
    QDir().mkpath(folder);
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    return folder + QLatin1Char('/') + name;
}

} // namespace wmi::labsocket
