#include "lab/StdRegProv.h"

#include "lab/Registry.h"

namespace lab {

namespace {

using wmi::Value;

enum : uint32_t {
    kDone = 0,
    kFileNotFound = 2,    // ERROR_FILE_NOT_FOUND
    kAccessDenied = 5,    // ERROR_ACCESS_DENIED
    kInvalidHandle = 6,   // ERROR_INVALID_HANDLE
};
constexpr int32_t kRegSz = 1;

const QString kClass = QStringLiteral("StdRegProv");

// The hive an in-parameter names: HKEY_LOCAL_MACHINE when the caller left it out. The lab keeps
// values in HKEY_LOCAL_MACHINE only; the other hives are there and empty.
enum class Hive { LocalMachine, Empty, Unknown };

Hive hiveOf(const MethodCall &call)
{
    const Value v = call.input(QStringLiteral("hDefKey"));
    if (v.isNull())
        return Hive::LocalMachine;
    switch (uint32_t(v.toUInt64())) {
    case kHkeyLocalMachine:
        return Hive::LocalMachine;
    case kHkeyClassesRoot:
    case kHkeyCurrentUser:
    case kHkeyUsers:
    case kHkeyCurrentConfig:
    case kHkeyDynData:
        return Hive::Empty;
    default:
        return Hive::Unknown;
    }
}

QString text(const MethodCall &call, const char *name)
{
    return call.input(QLatin1String(name)).toString();
}

Value stringArray(const QStringList &list)
{
    std::vector<Value> e;
    for (const QString &s : list)
        e.push_back(Value::string(s));
    return Value::array(wmi::CimType::String, std::move(e));
}

// The key a call names. An empty hive has its root and nothing below it.
struct Target {
    Hive hive;
    QString path;
    bool inEmptyHive() const { return hive == Hive::Empty; }
    bool isRoot() const { return path.split(QLatin1Char('\\'), Qt::SkipEmptyParts).isEmpty(); }
};

std::optional<uint32_t> readRefusal(const Target &t, const Registry &registry)
{
    if (t.hive == Hive::Unknown)
        return kInvalidHandle;
    if (t.inEmptyHive())
        return t.isRoot() ? std::nullopt : std::optional<uint32_t>(kFileNotFound);
    return registry.hasKey(t.path) ? std::nullopt : std::optional<uint32_t>(kFileNotFound);
}

// A write needs its key (CreateKey makes it) and a host that takes writes; the empty hives take
// none.
std::optional<uint32_t> writeRefusal(const Target &t, const Registry &registry, bool keyMustExist)
{
    if (t.hive == Hive::Unknown)
        return kInvalidHandle;
    if (keyMustExist) {
        if (const auto r = readRefusal(t, registry))
            return r;
    }
    if (t.inEmptyHive() || registry.writesRefused())
        return kAccessDenied;
    return std::nullopt;
}

} // namespace

void bindStdRegProv(Repository &repo, HostState &host)
{
    HostState *h = &host;
    auto target = [](const MethodCall &call) { return Target{hiveOf(call), text(call, "sSubKeyName")}; };

    repo.bindMethod(kClass, QStringLiteral("GetStringValue"), [h, target](MethodCall &call) {
        const Target t = target(call);
        if (const auto r = readRefusal(t, h->registry()))
            return call.setReturnValue(*r);
        const std::optional<QString> v = t.inEmptyHive() ? std::nullopt : h->registry().value(t.path, text(call, "sValueName"));
        if (!v)
            return call.setReturnValue(kFileNotFound);
        call.setOutput(QStringLiteral("sValue"), Value::string(*v));
        call.setReturnValue(kDone);
    });

    repo.bindMethod(kClass, QStringLiteral("SetStringValue"), [h, target](MethodCall &call) {
        const Target t = target(call);
        if (const auto r = writeRefusal(t, h->registry(), true))
            return call.setReturnValue(*r);
        h->registry().setValue(t.path, text(call, "sValueName"), text(call, "sValue"));
        call.setReturnValue(kDone);
    });

    repo.bindMethod(kClass, QStringLiteral("CreateKey"), [h, target](MethodCall &call) {
        const Target t = target(call);
        if (const auto r = writeRefusal(t, h->registry(), false))
            return call.setReturnValue(*r);
        h->registry().createKey(t.path);
        call.setReturnValue(kDone);
    });

    repo.bindMethod(kClass, QStringLiteral("DeleteValue"), [h, target](MethodCall &call) {
        const Target t = target(call);
        if (const auto r = writeRefusal(t, h->registry(), true))
            return call.setReturnValue(*r);
        call.setReturnValue(h->registry().deleteValue(t.path, text(call, "sValueName")) ? kDone : kFileNotFound);
    });

    // A key without subkeys or values answers 0 with null arrays, as a host does.
    repo.bindMethod(kClass, QStringLiteral("EnumKey"), [h, target](MethodCall &call) {
        const Target t = target(call);
        if (const auto r = readRefusal(t, h->registry()))
            return call.setReturnValue(*r);
        const QStringList names = t.inEmptyHive() ? QStringList() : h->registry().subKeys(t.path).value_or(QStringList());
        if (!names.isEmpty())
            call.setOutput(QStringLiteral("sNames"), stringArray(names));
        call.setReturnValue(kDone);
    });

    repo.bindMethod(kClass, QStringLiteral("EnumValues"), [h, target](MethodCall &call) {
        const Target t = target(call);
        if (const auto r = readRefusal(t, h->registry()))
            return call.setReturnValue(*r);
        const QStringList names = t.inEmptyHive() ? QStringList() : h->registry().valueNames(t.path).value_or(QStringList());
        if (!names.isEmpty()) {
            call.setOutput(QStringLiteral("sNames"), stringArray(names));
            std::vector<Value> types(size_t(names.size()), Value::sint32(kRegSz));
            call.setOutput(QStringLiteral("Types"), Value::array(wmi::CimType::SInt32, std::move(types)));
        }
        call.setReturnValue(kDone);
    });
}

} // namespace lab
