/*
 * Puts bag values into WMI properties, refuses texts that an embedded instance cannot carry, and
 * reads the host's answer to a change. SetPropertyFromBag does not check texts itself, so
 * RequireXmlTexts has to run over the bag before the write. Once the method has been called,
 * HostOutcome judges its ReturnValue and follows a started job within the caller's wait, and
 * HostAccepted reduces that to yes or no.
 */
#include "engine/vmconfig/ConfigWrite.h"

#include "engine/core/PropertyBag.h"
#include "engine/core/WmiSteps.h"

namespace {

constexpr uint32_t kCompleted = 0;
constexpr uint32_t kJobStarted = 4096;

// The type held in the variant decides the CIM type, and integers widen to 64 bits: an Int of 5
// goes as SInt64, a UInt of 5 through uint64. Kinds not listed go as their text.
wmi::Value ScalarAsWmi(const QVariant &AValue)
{
    switch (AValue.typeId()) {
    case QMetaType::Bool:
        return wmi::Value::boolean(AValue.toBool());
    case QMetaType::Int:
    case QMetaType::LongLong:
        return wmi::Value::sint(wmi::CimType::SInt64, AValue.toLongLong());
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return wmi::Value::uint64(AValue.toULongLong());
    case QMetaType::Double:
        return wmi::Value::real(wmi::CimType::Real64, AValue.toDouble());
    default:
        return wmi::Value::string(AValue.toString());
    }
}

bool XmlCarries(const QString &AText)
{
    for (const QChar c : AText) {
        const char16_t u = c.unicode();
        // U+0009 passes but U+000B does not; the two noncharacters at the end of the 16-bit range
        // are refused as well.
        if ((u < 0x20 && u != '\t' && u != '\n' && u != '\r') || u == 0xFFFE || u == 0xFFFF)
            return false;
    }
    return true;
}

void RequireXmlText(const QString &AName, const QVariant &AValue)
{
    QStringList texts;
    if (AValue.typeId() == QMetaType::QString)
        texts << AValue.toString();
    else if (AValue.typeId() == QMetaType::QStringList)
        texts = AValue.toStringList();
    else if (AValue.typeId() == QMetaType::QVariantList)
        for (const QVariant &e : AValue.toList())
            if (e.typeId() == QMetaType::QString)
                texts << e.toString();
    for (const QString &t : texts)
        if (!XmlCarries(t))
            throw EConfigValueError(QStringLiteral("The value of %1 holds a control character that the host cannot read.")
                                        .arg(AName)
                                        .toStdString());
}

} // namespace

void SetPropertyFromBag(const wmi::SWbemProperty &AProperty, const QVariant &AValue)
{
    switch (AValue.typeId()) {
    case QMetaType::UnknownType:
        AProperty.SetNull();
        return;
    case QMetaType::QStringList:
        AProperty.SetValue(AValue.toStringList());
        return;
    case QMetaType::QVariantList: {
        std::vector<wmi::Value> elements;
        wmi::CimType type = wmi::CimType::String;
        // The last element sets the type of the whole array; an empty list goes as an array of
        // strings.
        for (const QVariant &e : AValue.toList()) {
            elements.push_back(ScalarAsWmi(e));
            type = elements.back().type();
        }
        AProperty.SetValue(wmi::Value::array(type, std::move(elements)));
        return;
    }
    default:
        AProperty.SetValue(ScalarAsWmi(AValue));
        return;
    }
}

void RequireXmlTexts(const TPropertyBag &ABag)
{
    for (int i = 0; i < ABag.Count(); ++i)
        RequireXmlText(ABag.Strings(i), ABag.Objects(i).Value);
}

TJobEnd HostOutcome(wmi::SWbemServices &AServices, const wmi::SWbemObject &AOut, qint64 AWaitMs)
{
    const qint64 code = ReturnValueOf(AOut);
    if (code == kCompleted)
        return TJobEnd::Completed;
    // Only 4096 comes with a job to follow, so a code such as 5 fails at once without waiting.
    if (code != kJobStarted)
        return TJobEnd::Failed;
    return HostJobEnd(AServices, AOut.Properties_().Item(QStringLiteral("Job")).Value().toString(), AWaitMs);
}

bool HostAccepted(wmi::SWbemServices &AServices, const wmi::SWbemObject &AOut, qint64 AWaitMs)
{
    return HostOutcome(AServices, AOut, AWaitMs) == TJobEnd::Completed;
}

qint64 ConfigJobWaitMs(qint32 AWmiTimeOutMs)
{
    // Zero or a negative setting gives 10000 ms; 3000 stays 3000.
    return AWmiTimeOutMs > 0 ? AWmiTimeOutMs : 10000;
}
