#pragma once
// The checks of what the user types when registering a host or cluster. Each answers the empty
// text when the input is usable, else the message to show.
#include <QString>

namespace orsk {

// A host or cluster name or address: a DNS or NetBIOS name, an IPv4 or IPv6 address (brackets and
// a zone allowed), or "." for the local computer. kind names it in the message ("host",
// "cluster").
QString checkHostName(const QString &name, const QString &kind = QStringLiteral("host"));
// An RDP port: a decimal number from 1 to 65535.
QString checkRdpPort(const QString &port);

} // namespace orsk
