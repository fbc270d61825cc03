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

// Follows the job until it ends or waitMs pass (engine clock); true when it completed. The
// calling thread serves nothing meanwhile.
bool HostJobCompleted(wmi::SWbemServices &services, const QString &jobPath, qint64 waitMs);
