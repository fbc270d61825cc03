#pragma once
// What the configuration writes share: a bag value put into a WMI property, the check that a text
// can travel in an embedded instance, and whether the host accepted a
// change (done at once, or a job that completed).
#include "engine/core/WmiSteps.h"
#include "wmi/WbemScripting.h"

#include <QString>
#include <QVariant>

#include <stdexcept>

class TPropertyBag;

// A change the engine refuses to send: the text says what is wrong with it.
class EConfigValueError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The bag's value in the property: Booleans, integers, reals, texts, lists of texts, and variant
// arrays (VariantArrayToVarArray) whose elements are of one of those kinds. Raises WbemError when
// the property refuses it.
void SetPropertyFromBag(const wmi::SWbemProperty &AProperty, const QVariant &AValue);

// EConfigValueError when a text of the bag (or of one of its arrays) holds a character that an
// embedded instance cannot carry: a control character other than tab, line feed and carriage return.
void RequireXmlTexts(const TPropertyBag &ABag);

// The host's answer to a change: ReturnValue 0, or 4096 with a job that completes within AWaitMs.
bool HostAccepted(wmi::SWbemServices &AServices, const wmi::SWbemObject &AOut, qint64 AWaitMs);
// The same, telling a refusal or a failed job (Failed) from a job still under way when the wait
// ran out (Running), which the host may yet carry out.
TJobEnd HostOutcome(wmi::SWbemServices &AServices, const wmi::SWbemObject &AOut, qint64 AWaitMs);

// The host lacks an object the change needs (its management service, the machine, the setting),
// or names more than one: nothing was sent.
class EConfigObjectMissing : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How long a configuration write follows the host's job.
qint64 ConfigJobWaitMs(qint32 AWmiTimeOutMs);

// EConfigValueError for system settings a host cannot take: texts it cannot read, a boot order
// that is not the four boot devices each once.
void RequireSystemSettingValues(const TPropertyBag &ABag);

// EConfigValueError for a memory bag that a 2012-generation host's command line cannot be built
// from: a missing key, an amount or a Boolean that is none.
void RequireMemoryValues(const TPropertyBag &ABag);
