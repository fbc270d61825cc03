#pragma once
// Small steps the engine's workers take over an open connection: the last object a query
// returns, a method's ReturnValue, and a host job followed to its end.
#include "wmi/WbemScripting.h"

#include <QString>

// The last object the query returns (flags 48 unless given); no object when it returns none.
wmi::SWbemObject LastObjectOf(wmi::SWbemServices &services, const QString &wql,
                              int flags = wmi::wbemFlagReturnImmediately | wmi::wbemFlagForwardOnly);

// The text as a double-quoted WQL literal, its quotes and backslashes escaped.
QString WqlQuoted(const QString &value);

// The out-parameters' ReturnValue; -1 when there is none.
qint64 ReturnValueOf(const wmi::SWbemObject &out);

// How a host's job stands at the end of a wait.
enum class TJobEnd {
    Completed,   // 7, or 32768 (completed with warnings) with ErrorCode 0
    Failed,      // any other end, or no job to follow
    Running,     // the wait ran out first: the host may still carry it out
};

// Follows the job until it ends or waitMs pass (engine clock). The calling thread serves nothing
// meanwhile.
TJobEnd HostJobEnd(wmi::SWbemServices &services, const QString &jobPath, qint64 waitMs);
// The same: true only when the job completed.
bool HostJobCompleted(wmi::SWbemServices &services, const QString &jobPath, qint64 waitMs);
