#pragma once
// Object paths as a Windows host writes them:
//   \\SERVER\root\virtualization\v2:Msvm_ComputerSystem.CreationClassName="Msvm_ComputerSystem",Name="..."
// String keys are double-quoted with '\' and '"' escaped by a backslash; single-quoted ones (with
// '\'' escaped) are read too, as Windows reads them; numbers and Booleans are bare; a singleton is
// Class=@; a relative path has no \\SERVER\namespace: prefix. toString() writes this form, so a
// path parsed from it gives back the same text.
#include "wmi/CimValue.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace wmi {

struct ObjectData;

class ObjectPath {
public:
    enum class KeyKind { String, Number, Boolean };
    struct Key {
        QString name;      // empty for the implied key of Class="value"
        QString value;     // a string key unescaped; a number or Boolean as written
        KeyKind kind = KeyKind::String;

        Value toValue() const;   // string, sint64/uint64, or Boolean
        bool operator==(const Key &) const = default;
    };

    QString server;          // empty for a relative path
    QString nameSpace;       // e.g. root\virtualization\v2
    QString className;
    std::vector<Key> keys;   // in the class's key order
    bool singleton = false;  // Class=@

    // Throws WbemError::invalidParameter() for a malformed text.
    static ObjectPath parse(const QString &text);
    static std::optional<ObjectPath> tryParse(const QString &text);

    // A key typed after its value: strings, date-times and references quoted, integers in decimal,
    // Booleans TRUE/FALSE. Throws WbemError::invalidParameter() for a null or a value no key can hold.
    static Key keyFor(const QString &name, const Value &value);
    // The relative path of an instance from the values of its key properties, in the order given.
    static QString relPathOf(const ObjectData &instance, const QStringList &keyNames);

    bool isRelative() const { return server.isEmpty() && nameSpace.isEmpty(); }
    bool isClass() const { return keys.empty() && !singleton; }
    const Key *key(const QString &name) const;   // case-insensitive

    QString relPath() const;    // Class.Key=...,  Class=@  or  Class
    QString toString() const;   // \\SERVER\namespace:relpath when a server is set

    bool operator==(const ObjectPath &) const = default;
};

} // namespace wmi
