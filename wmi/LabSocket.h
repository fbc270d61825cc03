#pragma once
// The messages between a served lab and its clients over a local stream socket: a 4-byte length
// (big-endian) and that many bytes of a JSON object. Every message is bounded; a reader refuses a
// longer one before reading it. Blocking calls on a descriptor, any thread (one per descriptor).
#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <optional>

namespace wmi::labsocket {

inline constexpr uint32_t kMaxMessageBytes = 16u << 20;

enum class ReadStatus { Ok, Closed, Oversized, Malformed };

struct ReadResult {
    ReadStatus status = ReadStatus::Closed;
    QJsonObject message;
};

// Reads one message; Closed when the peer went (or any transport failure).
ReadResult readMessage(int fd);
// Writes one message; false when the peer is gone or the message is too long.
bool writeMessage(int fd, const QJsonObject &message);
// Raw bytes, for tests that send what a well-behaved client never would.
bool writeAll(int fd, const char *data, size_t size);

// A connected client socket for the path; -1 on failure.
int connectTo(const QString &socketPath);

// The socket of a served lab in the user's runtime folder (created owner-only when missing).
QString runtimeSocketPath(const QString &name);

} // namespace wmi::labsocket
