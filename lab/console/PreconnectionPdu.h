#pragma once
// The first bytes a console client sends: the pre-connection PDU that names the machine, and
// what the service makes up for a client that then skips the X.224 negotiation.
#include <QByteArray>
#include <QString>

#include <optional>

namespace lab {

// The blob of an RDP_PRECONNECTION_PDU_V1/V2 read from fd (blocking, the socket's own time-out):
// empty for a V1 PDU, nullopt when the bytes are no such PDU or the client stops sending.
std::optional<QString> readPreconnectionPdu(int fd);

// The first byte waiting on fd without taking it; -1 when the peer closed or sent nothing in time.
int peekByte(int fd);

// An X.224 Connection Request with an RDP negotiation request for the protocols given
// (PROTOCOL_SSL 1, PROTOCOL_HYBRID 2).
QByteArray x224ConnectionRequest(quint32 requestedProtocols);

// Reads one TPKT packet (header and body) from fd; false when the bytes are no TPKT.
bool readTpkt(int fd, QByteArray &packet);

bool readExactly(int fd, char *data, qsizetype size);
bool writeAll(int fd, const char *data, qsizetype size);

} // namespace lab
