/*
 * Reads and writes the opening bytes of a console connection on blocking sockets.
 * readPreconnectionPdu() and readTpkt() take a fixed header first, check the length in it and then
 * read exactly the rest, so bytes that follow stay on the socket for the next reader. A read that
 * fails midway does not put back what it took, so the connection cannot be parsed again.
 */
#include "lab/console/PreconnectionPdu.h"

#include <QtEndian>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace lab {

namespace {

constexpr quint32 kPduHeader = 16;           // cbSize, Flags, Version, Id
// 16 + 2 + 2048 = 2066 bytes: header, character count and 1024 UTF-16 units.
constexpr quint32 kMaxPdu = kPduHeader + 2 + 2 * 1024;   // a GUID needs 74 bytes; leave room, refuse floods
constexpr quint32 kVersion1 = 1, kVersion2 = 2;

} // namespace

bool readExactly(int fd, char *data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size_t(size), 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means that the peer closed; a time-out is negative and ends the read as well.
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

bool writeAll(int fd, const char *data, qsizetype size)
{
    while (size > 0) {
        // MSG_NOSIGNAL turns a vanished peer into an error result; without it, SIGPIPE could end
        // the process.
        const ssize_t n = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

int peekByte(int fd)
{
    unsigned char b = 0;
    for (;;) {
        const ssize_t n = ::recv(fd, &b, 1, MSG_PEEK);
        if (n < 0 && errno == EINTR)
            continue;
        return n == 1 ? int(b) : -1;
    }
}

std::optional<QString> readPreconnectionPdu(int fd)
{
    char header[kPduHeader];
    if (!readExactly(fd, header, kPduHeader))
        return std::nullopt;
    const quint32 cbSize = qFromLittleEndian<quint32>(header);
    const quint32 version = qFromLittleEndian<quint32>(header + 8);
    // Checked before the buffer is allocated; the lower bound also keeps the subtraction below
    // from wrapping around.
    if (cbSize < kPduHeader || cbSize > kMaxPdu || (version != kVersion1 && version != kVersion2))
        return std::nullopt;
    QByteArray rest(qsizetype(cbSize - kPduHeader), Qt::Uninitialized);
    if (!readExactly(fd, rest.data(), rest.size()))
        return std::nullopt;
    if (version == kVersion1)
        return QString();
    if (rest.size() < 2)
        return std::nullopt;
    const quint16 cch = qFromLittleEndian<quint16>(rest.constData());
    // The count is in UTF-16 units: 37 of them need 2 + 74 = 76 bytes.
    if (qsizetype(2 + 2 * cch) > rest.size())
        return std::nullopt;
    QString blob = QString::fromUtf16(reinterpret_cast<const char16_t *>(rest.constData() + 2), cch);
    // The count may include a terminating zero, which would spoil a comparison with a machine's
    // name.
    while (blob.endsWith(QChar(0)))
        blob.chop(1);
    return blob;
}

QByteArray x224ConnectionRequest(quint32 requestedProtocols)
{
    QByteArray p;
    p.append(char(0x03)).append(char(0x00)).append(char(0x00)).append(char(19));   // TPKT, 19 bytes
    // The length indicator leaves out itself and the four TPKT bytes: 19 - 4 - 1 = 14.
    p.append(char(14)).append(char(0xE0));                                          // LI, CR CDT
    p.append(char(0)).append(char(0)).append(char(0)).append(char(0)).append(char(0));   // refs, class 0
    p.append(char(0x01)).append(char(0x00)).append(char(0x08)).append(char(0x00));     // RDP_NEG_REQ, length 8
    char protocols[4];
    qToLittleEndian(requestedProtocols, protocols);
    p.append(protocols, 4);
    return p;
}

bool readTpkt(int fd, QByteArray &packet)
{
    char header[4];
    if (!readExactly(fd, header, 4) || header[0] != 0x03)
        return false;
    // The length is big-endian and includes the header, so 19 means 15 more bytes.
    const quint16 length = qFromBigEndian<quint16>(header + 2);
    if (length < 4)
        return false;
    packet = QByteArray(header, 4);
    packet.resize(length);
    return readExactly(fd, packet.data() + 4, length - 4);
}

} // namespace lab
