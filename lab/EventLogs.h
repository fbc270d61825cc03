#pragma once
// The event logs of a host's root\CIMV2: Win32_NTEventlogFile for Application, System, Security
// and, on Hyper-V hosts, the Hyper-V management service's admin channel; Win32_NTLogEvent for
// their records. Each log gains a record at its own pace on the lab's clock; a record's number,
// time, type, source and message follow from the host, the log and the number alone, so every
// query sees the same history. Records come newest first, as Windows returns them, with their
// times in UTC.
#include "lab/HostState.h"
#include "lab/Repository.h"

#include "wmi/Provider.h"

#include <optional>

namespace lab {

class Host;

void populateEventLogs(Repository &repository, HostState &host);

// The answer to a SELECT on Win32_NTLogEvent in root\CIMV2, made for that query from the logs the
// host lists; nullopt for any other query (the ordinary route answers it).
std::optional<wmi::QueryResult> answerEventLogQuery(Host &host, const QString &nameSpaceKey, const QString &wql);

} // namespace lab
