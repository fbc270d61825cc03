#pragma once
// What the device additions and removals share: the device classes they accept, the last object
// of a query, a value of the property bag written into a settings object, and a host job
// followed to its end.
#include "wmi/WbemScripting.h"

#include <QString>
#include <QVariant>

// The settings classes a device is added or removed in; empty means
// Msvm_ResourceAllocationSettingData. No other text ever follows FROM.
bool IsDeviceSettingsClass(const QString &AClass);
QString DeviceSettingsClass(const QString &AClass);   // the class a query reads

// The last object the query returns; no object when it returns none.
wmi::SWbemObject LastObjectOf(wmi::SWbemServices &services, const QString &wql, int flags = 48);

// The bag's value into the property: as a one-element array when AsArray, else as it is.
void SetPropertyFromVariant(const wmi::SWbemProperty &property, const QVariant &value, bool AsArray);

// Follows the job until it ends or waitMs pass (engine clock); true when it completed.
bool HostJobCompleted(wmi::SWbemServices &services, const QString &jobPath, qint64 waitMs);

// The out-parameters' ReturnValue; -1 when there is none.
qint64 ReturnValueOf(const wmi::SWbemObject &out);
