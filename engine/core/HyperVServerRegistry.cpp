// The host's registry under HKEY_LOCAL_MACHINE, through the host's StdRegProv.
#include "engine/core/HostWmiConnection.h"
#include "engine/core/HyperVServerItem.h"

#include "wmi/WbemScripting.h"

#include <utility>
#include <vector>

namespace {

using Params = std::vector<std::pair<const char *, QString>>;

// One connection per call, late-bound: no security levels of our own.
wmi::SWbemServices registryConnection(const THyperVServerItem &host)
{
    return ConnectHostWmi(host, TWmiConnectOptions::LateBound(QStringLiteral("root\\CIMV2")));
}

// Runs a StdRegProv method with the in-parameters given; the hive is left at its default,
// HKEY_LOCAL_MACHINE.
wmi::SWbemObject callRegistry(const wmi::SWbemServices &services, const QString &method, const Params &in)
{
    const wmi::SWbemObject provider = services.Get(QStringLiteral("StdRegProv"));
    // The in-parameters object is spawned from the method's own signature, so each name in the
    // list must be a parameter which that method declares.
    const wmi::SWbemObject inParams = provider.Methods_().Item(method).InParameters().SpawnInstance_();
    for (const auto &[name, value] : in)
        inParams.Properties_().Item(QString::fromLatin1(name)).SetValue(value);
    return services.ExecMethod(QStringLiteral("StdRegProv"), method, inParams);
}

// A refusal by the provider comes back as a ReturnValue, not as an exception: 0 is success, 2 for
// instance means that the key or value was not found. An answer without a ReturnValue counts as
// failure.
bool succeeded(const wmi::SWbemObject &outParams)
{
    const wmi::Value rv = outParams.Properties_().Item(QStringLiteral("ReturnValue")).Value();
    return !rv.isNull() && rv.toInt64() == 0;
}

// Serves both enumerations, since EnumKey and EnumValues each put their list in sNames. Names are
// added after what Keys already holds, so a caller who wants only this key's names passes an empty
// list.
void appendNames(const THyperVServerItem &host, const QString &method, const QString &sSubKeyName, QStringList &Keys)
{
    try {
        const wmi::SWbemObject out = callRegistry(registryConnection(host), method, {{"sSubKeyName", sSubKeyName}});
        const wmi::Value names = out.Properties_().Item(QStringLiteral("sNames")).Value();
        // A key with nothing to list gives a null sNames instead of an empty array.
        if (names.isNull())
            return;
        for (const wmi::Value &name : names.elements())
            Keys << wmi::VariantToText(name);
    } catch (...) {
        // A read that fails leaves Keys as it was.
    }
}

} // namespace

void THyperVServerItem::GetRegSubKeys(const QString &sSubKeyName, QStringList &Keys) const
{
    appendNames(*this, QStringLiteral("EnumKey"), sSubKeyName, Keys);
}

// Lists values of every registry type, while GetRegStr reads string values only, so a name from
// here may still give an empty text there.
void THyperVServerItem::GetRegValueNames(const QString &sSubKeyName, QStringList &Keys) const
{
    appendNames(*this, QStringLiteral("EnumValues"), sSubKeyName, Keys);
}

// An empty result can mean a failed connection, a missing key or value, or a stored empty string;
// the caller cannot tell which.
QString THyperVServerItem::GetRegStr(const QString &sSubKeyName, const QString &sValueName) const
{
    QString Result;
    try {
        const wmi::SWbemObject out = callRegistry(registryConnection(*this), QStringLiteral("GetStringValue"),
                                                  {{"sSubKeyName", sSubKeyName}, {"sValueName", sValueName}});
        const wmi::Value value = out.Properties_().Item(QStringLiteral("sValue")).Value();
        if (!value.isNull())
            Result = wmi::VariantToText(value);
    } catch (...) {
    }
    return Result;
}

// True only when a value was really removed: for one that does not exist the provider answers 2,
// which gives false.
bool THyperVServerItem::DelRegValue(const QString &sSubKeyName, const QString &sValueName) const
{
    try {
        return succeeded(callRegistry(registryConnection(*this), QStringLiteral("DeleteValue"),
                                      {{"sSubKeyName", sSubKeyName}, {"sValueName", sValueName}}));
    } catch (...) {
        return false;
    }
}

bool THyperVServerItem::SetRegStr(const QString &sSubKeyName, const QString &sValueName, const QString &AValue) const
{
    try {
        // Opened outside the inner try, so a failed connection ends in false at once, while a
        // CreateKey that throws still lets the write go ahead on the same connection.
        const wmi::SWbemServices services = registryConnection(*this);
        try {
            // An existing key answers as a created one; any other refusal shows in the write below.
            callRegistry(services, QStringLiteral("CreateKey"), {{"sSubKeyName", sSubKeyName}});
        } catch (...) {
        }
        // SetStringValue does not create a missing key, hence the CreateKey before it; this answer
        // alone decides the result.
        return succeeded(callRegistry(services, QStringLiteral("SetStringValue"),
                                      {{"sSubKeyName", sSubKeyName}, {"sValueName", sValueName}, {"sValue", AValue}}));
    } catch (...) {
        return false;
    }
}
