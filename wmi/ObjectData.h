#pragma once
// The plain data that crosses the provider interface: class definitions and objects (instances,
// method parameters, embedded instances). All of it can be written to and read from JSON.
#include "wmi/CimValue.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace wmi {

struct PropertyDef {
    QString name;
    CimType type = CimType::String;
    bool isArray = false;
    bool isKey = false;
    QString refClass;        // for references and embedded objects: the class they name, if known
};

struct MethodDef {
    QString name;
    std::vector<PropertyDef> in;    // in-parameters, in signature order
    std::vector<PropertyDef> out;   // out-parameters; "ReturnValue" (uint32) first
    bool isStatic = false;
};

struct ClassDef {
    QString name;
    QString superclass;               // empty for a root class
    QStringList derivation;           // superclasses, nearest first (__DERIVATION)
    std::vector<PropertyDef> properties;   // inherited ones first, in declared order
    std::vector<MethodDef> methods;
    bool isAssociation = false;
    QString server;                   // the computer that answered, as its __SERVER; empty when not said

    const PropertyDef *property(const QString &name) const;   // case-insensitive
    const MethodDef *method(const QString &name) const;       // case-insensitive
    QStringList keys() const;                                  // key properties in declared order
};

struct PropertyData {
    QString name;
    Value value;      // carries the CIM type, also when null
};

struct ObjectData {
    QString className;         // __CLASS
    QString server;            // __SERVER (empty for embedded or new objects)
    QString nameSpace;         // __NAMESPACE, e.g. "root\virtualization\v2"
    QString relPath;           // __RELPATH, e.g. Msvm_ComputerSystem.CreationClassName="...",Name="..."
    QStringList derivation;    // __DERIVATION
    bool isClass = false;
    std::vector<PropertyData> properties;   // in the class's order

    const PropertyData *property(const QString &name) const;   // case-insensitive
    PropertyData *property(const QString &name);
    QString path() const;      // \\SERVER\namespace:relpath, empty when relPath is empty
};

// The answer to ExecQuery: the objects in the host's order, and, when the host failed part-way,
// the error that the enumeration raises after the last object.
struct QueryResult {
    std::vector<ObjectData> objects;
    std::optional<uint32_t> failureCode;
    QString failureText;
};

struct ConnectRequest {
    QString server;
    QString nameSpace;
    QString user;
    QString password;
    QString locale;
    QString authority;
    int securityFlags = 0;
    int authenticationLevel = 0;
    int impersonationLevel = 0;
};

// JSON forms, for a provider that lives in another process.
QJsonObject toJson(const Value &);
Value valueFromJson(const QJsonObject &);
QJsonObject toJson(const ObjectData &);
ObjectData objectFromJson(const QJsonObject &);
QJsonObject toJson(const ClassDef &);
ClassDef classFromJson(const QJsonObject &);
QJsonObject toJson(const QueryResult &);
QueryResult queryResultFromJson(const QJsonObject &);
QJsonObject toJson(const ConnectRequest &);
ConnectRequest connectRequestFromJson(const QJsonObject &);

} // namespace wmi
