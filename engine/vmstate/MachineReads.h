#pragma once
// What the reads of one machine's settings share: their query, and the write of what they read
// into the host's machine of that Name. A machine is found anew for each write, under the
// inventory lock and never across a WMI call, so one that a poll freed meanwhile is not touched.
#include "engine/core/EngineTypes.h"
#include "wmi/WbemScripting.h"

#include <QString>

#include <functional>

class TVirtualMachineItem;

// WQL with flags 48 (return at once, forward only).
wmi::SWbemObjectSet QueryMachineSettings(const wmi::SWbemServices &AServices, const QString &AWql);

// Runs AWrite on the machine that the host's list holds under AName (a..z case ignored), under the
// inventory lock; false when the list holds none.
bool WriteHostMachine(THyperVServerItem *AServer, const QString &AName, const std::function<void(TVirtualMachineItem &)> &AWrite);

// The text form as a 32-bit integer; throws when it is none (a null reads "NULL").
qint32 StrictTextAsInt(const QString &AText);
