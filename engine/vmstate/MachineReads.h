#pragma once
// What the reads of one machine's settings share: their query, and the write of what they read
// into the host's machine of that Name. A machine is found anew for each write, under the
// inventory lock and never across a WMI call, so one that a poll freed meanwhile is not touched.
#include "engine/core/EngineTypes.h"
#include "wmi/WbemScripting.h"

#include <QSet>
#include <QString>

#include <functional>

class TVirtualMachineItem;

// WQL with flags 48 (return at once, forward only).
wmi::SWbemObjectSet QueryMachineSettings(const wmi::SWbemServices &AServices, const QString &AWql);

// Runs AWrite on the machine that the host's list holds under AName (a..z case ignored), under the
// inventory lock; false when the list holds none.
bool WriteHostMachine(THyperVServerItem *AServer, const QString &AName, const std::function<void(TVirtualMachineItem &)> &AWrite);

// A write into one machine as a read finds it: runs the write on the machine and answers true, or
// answers false when the machine is gone.
using TMachineWrite = std::function<bool(const std::function<void(TVirtualMachineItem &)> &AWrite)>;

// The memory read of GetVirtualMachineMemoryInt with the caller's way of finding the machine for
// each write (the summary refresh finds it through its index of the host's machines).
bool ReadVirtualMachineMemory(wmi::SWbemServices *wmiServices, const QString &MachineName, THyperVServerItem *AServer,
                              const TMachineWrite &AWrite);

// The memory settings of the host's machines named in AMachineNames (upper-cased a..z), read with
// one query of all the host's memory settings; AWrite writes into the machine of a Name as
// TMachineWrite does. False when the query fails.
using TNamedMachineWrite = std::function<bool(const QString &AName, const std::function<void(TVirtualMachineItem &)> &AWrite)>;
bool ReadHostMemorySettings(wmi::SWbemServices *wmiServices, THyperVServerItem *AServer, const QSet<QString> &AMachineNames,
                            const TNamedMachineWrite &AWrite);

// The text form as a 32-bit integer; throws when it is none (a null reads "NULL").
qint32 StrictTextAsInt(const QString &AText);
