#pragma once
// What the device additions and removals share: the device classes they accept and a value of
// the property bag written into a settings object.
#include "engine/core/WmiSteps.h"
#include "wmi/WbemScripting.h"

#include <QString>
#include <QVariant>

class THyperV_Manager;
class THyperVServerItem;

// The settings classes a device is added or removed in; empty means
// Msvm_ResourceAllocationSettingData. No other text ever follows FROM.
bool IsDeviceSettingsClass(const QString &AClass);
QString DeviceSettingsClass(const QString &AClass);   // the class a query reads

// The bag's value into the property: as a one-element array when AsArray, else as it is.
void SetPropertyFromVariant(const wmi::SWbemProperty &property, const QVariant &value, bool AsArray);

// The 2008 generation's switch port that an adapter's Connection path names, deleted on the host
// and then from the host's port list. Its Name comes from that list, or from the host when the
// poll has not listed it yet. A port the host no longer has, or one it keeps, is left alone.
void RemoveSwitchPortAt(THyperV_Manager &AManager, wmi::SWbemServices &AServices, THyperVServerItem &AServer,
                        const QString &APortPath);
