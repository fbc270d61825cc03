#pragma once
// The instances of one namespace of one host, in order of creation, with the methods bound to
// their classes. Not guarded itself: its host serialises every use.
#include "lab/Schema.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace lab {

class Repository;

using InstanceId = size_t;
using PropertyValues = std::vector<std::pair<QString, wmi::Value>>;
// Fills the properties that move with time or with the host's state into a copy about to be read.
using Refresh = std::function<void(wmi::ObjectData &)>;

struct MethodCall {
    Repository &repository;
    const wmi::ObjectData &target;          // the instance (refreshed), or the class for a static method
    const wmi::ObjectData *in = nullptr;    // nullptr when the caller passed no in-parameters
    wmi::ObjectData out;                    // "__PARAMETERS", ReturnValue first, typed nulls

    wmi::Value input(const QString &name) const;   // a null when absent
    void setOutput(const QString &name, wmi::Value value);
    void setReturnValue(uint32_t code);
};
using MethodHandler = std::function<void(MethodCall &)>;

class Repository {
public:
    Repository(std::shared_ptr<const Schema> schema, QString server);

    const Schema &schema() const { return *m_schema; }
    QString server() const { return m_server; }
    QString nameSpace() const { return m_schema->nameSpace(); }

    // A new instance; properties not given are typed nulls. Throws std::logic_error for a class
    // or property the schema lacks (a fault in the lab's own code or data).
    InstanceId add(const QString &className, const PropertyValues &values, Refresh refresh = {});
    void remove(InstanceId id);
    void clear();

    // The current state of an instance, refreshed.
    wmi::ObjectData object(InstanceId id) const;
    // The instance as it was added, unrefreshed: its keys never change.
    const wmi::ObjectData &stored(InstanceId id) const { return m_instances.at(id).data; }
    QString path(InstanceId id) const;
    // Every live instance of the class and its subclasses, in order of creation.
    std::vector<InstanceId> instancesOf(const QString &className) const;
    // The instance a path names (full or relative; the class may be a superclass of the instance's).
    std::optional<InstanceId> find(const QString &objectPath) const;
    // Every live association instance with a reference to the instance, with the name of that
    // reference, in order of creation; without a scan of the associations.
    std::vector<std::pair<InstanceId, QString>> referrersOf(InstanceId target) const;

    // A class as an object (__CLASS, __DERIVATION, typed nulls), e.g. for ClassDefsOnly.
    wmi::ObjectData classObject(const QString &className) const;
    // A new object of the class without identity (an embedded instance).
    wmi::ObjectData spawn(const QString &className) const;

    void bindMethod(const QString &className, const QString &method, MethodHandler handler);
    // The handler for the method of the class or of its nearest superclass that has one.
    const MethodHandler *handler(const QString &className, const QString &method) const;

private:
    struct Instance {
        wmi::ObjectData data;
        Refresh refresh;
        bool live = true;
    };
    bool matchesKey(const wmi::Value &value, const QString &text) const;

    std::shared_ptr<const Schema> m_schema;
    QString m_server;
    std::vector<Instance> m_instances;
    QHash<QString, InstanceId> m_byPath;   // lower-case __PATH and __RELPATH: the paths the lab itself writes
    QHash<QString, std::vector<InstanceId>> m_byClass;   // lower-case class name, in order of creation
    // Instances by the case-folded text of each key that compares as text, in order of creation:
    // a path the lab did not write itself is matched against these instead of the whole class.
    QHash<QString, std::vector<InstanceId>> m_byKeyText;
    // Associations by the instance each reference named when the association was added; those
    // whose reference named nothing then are resolved again after instances came or went, into
    // an index of their own that serves the look-ups until the next change.
    QHash<InstanceId, std::vector<std::pair<InstanceId, QString>>> m_referrers;
    std::vector<InstanceId> m_unresolved;
    void indexUnresolved() const;
    uint64_t m_changes = 0;   // instances added or removed
    mutable uint64_t m_unresolvedIndexedAt = ~uint64_t(0);
    mutable QHash<InstanceId, std::vector<std::pair<InstanceId, QString>>> m_unresolvedReferrers;
    struct Binding {
        QString className, method;
        MethodHandler handler;
    };
    std::vector<Binding> m_methods;
};

} // namespace lab
