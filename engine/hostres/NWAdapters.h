#pragma once
// One physical network adapter of a host as EnumerateNWCards lists it: a plain value, copied to
// whoever shows it. Every field is the host's value as text (arrays joined with "|"); a value the
// host reports as null, or an adapter without a configuration, leaves the field empty.
#include <QString>

struct TNWAdaptersObject {
    QString ElementName;   // Msvm_ExternalEthernetPort ElementName
    QString ID;            // its DeviceID without the "Microsoft:" prefix: the configuration's SettingID
    QString IP;
    QString Mask;
    QString MAC;
    QString GateWay;
};
