#pragma once
// WQL as a Windows host accepts it: the parser turns a query text into one of three forms, and
// the evaluator tests a WHERE condition against an object's properties.
#include "wmi/CimValue.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace lab::wql {

struct Condition;  // a WHERE expression tree; opaque to users of the parser

struct SelectQuery {
    QStringList properties;   // empty for SELECT *
    QString className;        // as written
    std::shared_ptr<const Condition> where;   // nullptr when there is no WHERE
};

struct AssociatorsQuery {
    QString objectPath;       // the text between the braces
    QString assocClass, resultClass, resultRole, role, requiredQualifier, requiredAssocQualifier;
    bool classDefsOnly = false;
    bool schemaOnly = false;
};

struct ReferencesQuery {
    QString objectPath;
    QString resultClass, role, requiredQualifier;
    bool classDefsOnly = false;
    bool schemaOnly = false;
};

using Query = std::variant<SelectQuery, AssociatorsQuery, ReferencesQuery>;

// Throws wmi::WbemError::invalidQuery() for a text the host would refuse.
Query parse(const QString &text);

// The value of a property of the object under test, or nullopt when the class has no such
// property (which makes the query invalid, as on a host).
using PropertyLookup = std::function<std::optional<wmi::Value>(const QString &name)>;

// Throws wmi::WbemError::invalidQuery() when the condition names an unknown property.
bool matches(const Condition &where, const PropertyLookup &property);

// Every property name the condition refers to, as written (for checking them against the class).
QStringList referencedProperties(const Condition &where);

} // namespace lab::wql
