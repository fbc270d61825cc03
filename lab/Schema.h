#pragma once
// The classes of one namespace as data: names, superclasses, keys, property CIM types, methods.
// Loaded from the JSON files under lab/schema/ (embedded as resources); inheritance is resolved
// on load, so every ClassDef carries its inherited properties and its __DERIVATION.
#include "wmi/ObjectData.h"

#include <QHash>
#include <QJsonObject>
#include <QString>

#include <memory>
#include <vector>

namespace lab {

struct ClassInfo {
    wmi::ClassDef def;
    bool singleton = false;   // instances are addressed as Class=@
};

class Schema {
public:
    // Throws std::runtime_error naming the file (origin) and the class at fault.
    static Schema fromJson(const QJsonObject &json, const QString &origin);
    // One of the embedded files: "cimv2", "default", "virtualization-v1", "virtualization-v2".
    // Loaded once per process and shared (a schema never changes after load).
    static std::shared_ptr<const Schema> embedded(const QString &name);

    QString nameSpace() const { return m_nameSpace; }   // as the host writes it in __NAMESPACE
    const ClassInfo *find(const QString &className) const;   // case-insensitive
    // className is ancestor or derives from it (case-insensitive); false if either is unknown.
    bool isA(const QString &className, const QString &ancestor) const;
    const std::vector<ClassInfo> &classes() const { return m_classes; }   // in declared order

    // A copy without one property of a class (and of the classes derived from it): the class as
    // an older release has it.
    std::shared_ptr<const Schema> without(const QString &className, const QString &property) const;

private:
    QString m_nameSpace;
    std::vector<ClassInfo> m_classes;
    QHash<QString, size_t> m_index;   // lower-case name -> m_classes index
};

// Makes the lab's embedded files (schemas, demo lab) reachable; safe to call more than once.
void initResources();

} // namespace lab
