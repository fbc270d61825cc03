#pragma once
// Win32_PingStatus, the ping a host sends when a client queries it: one row per Address the
// WHERE clause names, StatusCode 0 when a lab host of that name (any of its names, its computer
// name or DNS name, any case) is up, 11010 (timed out) when it is down or an address no lab host
// has; a name no lab host has does not resolve: StatusCode Null, PrimaryAddressResolutionStatus
// 11001.
#include "wmi/ObjectData.h"

#include <optional>

namespace lab {

class Host;

constexpr uint32_t kPingSuccess = 0;
constexpr uint32_t kPingTimedOut = 11010;   // IP_REQ_TIMED_OUT
constexpr uint32_t kPingHostNotFound = 11001;   // WSAHOST_NOT_FOUND

// The answer to the query when it reads Win32_PingStatus in the host's root\CIMV2 (nameSpaceKey
// as Host::namespaceKey writes it); nullopt for any other query. Call it without the host's lock:
// it looks at the other hosts. Throws wmi::WbemError like any query; a query that names no
// Address raises "Provider is not capable of the attempted operation".
std::optional<wmi::QueryResult> answerPing(Host &pinger, const QString &nameSpaceKey, const QString &wql);

} // namespace lab
