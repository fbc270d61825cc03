#pragma once
// The path of an object (Path_): the full path, its relative part and its pieces.
#include "wmi/ObjectPath.h"

#include <QString>

#include <vector>

namespace wmi {

struct ObjectData;

class SWbemObjectPath {
public:
    SWbemObjectPath() = default;
    // From a path text; a text that is no path keeps Path() and leaves the pieces empty.
    static SWbemObjectPath fromText(const QString &path);
    // The path of an object: empty Path() and RelPath() for a new instance, Class() still set.
    static SWbemObjectPath of(const ObjectData &object);

    QString Path() const { return m_path; }
    QString RelPath() const { return m_relPath; }
    QString Class() const { return m_class; }
    QString Server() const { return m_server; }
    QString Namespace() const { return m_nameSpace; }
    bool IsClass() const { return m_isClass; }
    // Read from the relative path when asked: most paths are only passed on as texts.
    bool IsSingleton() const;
    std::vector<ObjectPath::Key> Keys() const;

private:
    QString m_path;
    QString m_relPath;
    QString m_class;
    QString m_server;
    QString m_nameSpace;
    bool m_isClass = false;
};

} // namespace wmi
